#include "pollwick/ui_projects/project_detail.hpp"

#include <cmath>
#include <limits>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_projects/project_rows.hpp"
#include "pollwick/app_research/research_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/badge.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_projects/project_dates.hpp"
#include "pollwick/ui_projects/project_sheets.hpp"
#include "pollwick/ui_projects/project_sidebar.hpp"

namespace pollwick::ui {

namespace project_detail_widgets {

using projects_view::Tint;
using RowKind = ProjectItemsModel::RowKind;

QColor tintColour(Tint tint) {
  switch (tint) {
    case Tint::orange: return colour(Colour::orange);
    case Tint::blue: return colour(Colour::blue);
    case Tint::green: return colour(Colour::green);
    case Tint::red: return colour(Colour::red);
  }
  return colour(Colour::label);
}

std::string listDate(Date date) { return abbreviatedDateTimeText(date, QLocale()).toStdString(); }

// Draws the rows: a banner's tinted symbol, wrapped text and button; a
// section's header; an item's icon, name, detail line and trailing button
// or "Damaged". A press on a row's button runs `pressed`.
class ItemRowDelegate final : public QStyledItemDelegate {
 public:
  using Pressed = std::function<void(const QModelIndex&)>;
  ItemRowDelegate(Pressed pressed, QObject* parent) : QStyledItemDelegate(parent), pressed_(std::move(pressed)) {}

  static constexpr int margin = 8;

  static QRect buttonRect(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const QString text = index.data(ProjectItemsModel::buttonRole).toString();
    if (text.isEmpty()) return {};
    const QFontMetrics metrics(ui::font(TextStyle::caption));
    const int width = metrics.horizontalAdvance(text) + 12;
    const int height = metrics.height() + 6;
    return {option.rect.right() - margin - width, option.rect.center().y() - height / 2, width, height};
  }

  static int textWidth(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const int button = buttonRect(option, index).width();
    return std::max(40, option.rect.width() - 2 * margin - 24 - (button > 0 ? button + 8 : 0));
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto kind = static_cast<RowKind>(index.data(ProjectItemsModel::rowKindRole).toInt());
    const int width = option.rect.width() > 0 ? option.rect.width() : 400;
    QStyleOptionViewItem sized = option;
    sized.rect.setWidth(width);
    switch (kind) {
      case RowKind::banner: {
        const QFontMetrics metrics(ui::font(TextStyle::callout));
        const QRect text = metrics.boundingRect(QRect(0, 0, textWidth(sized, index), 10000), Qt::TextWordWrap,
                                                index.data(Qt::DisplayRole).toString());
        return {width, text.height() + 10};
      }
      case RowKind::item: {
        return {width, QFontMetrics(ui::font(TextStyle::body)).height() + QFontMetrics(ui::font(TextStyle::caption)).height() + 9};
      }
      case RowKind::section: return {width, QFontMetrics(ui::font(TextStyle::headline)).height() + 12};
      default: {
        const QFontMetrics metrics(monospacedFont(TextStyle::caption));
        const QRect text = metrics.boundingRect(QRect(0, 0, width - 2 * margin - 24, 10000), Qt::TextWrapAnywhere,
                                                index.data(Qt::DisplayRole).toString());
        return {width, text.height() + 6};
      }
    }
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto kind = static_cast<RowKind>(index.data(ProjectItemsModel::rowKindRole).toInt());
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    base.text.clear();
    base.icon = QIcon();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &base, painter, option.widget);
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    const QColor text = selected ? palette.color(QPalette::HighlightedText) : colour(Colour::label, palette);
    const QColor secondary = selected ? text : colour(Colour::secondaryLabel, palette);
    const QRect rect = option.rect.adjusted(margin, 0, -margin, 0);
    const QString display = index.data(Qt::DisplayRole).toString();
    const std::string symbol = index.data(ProjectItemsModel::symbolRole).toString().toStdString();
    const QColor tint = tintColour(static_cast<Tint>(index.data(ProjectItemsModel::tintRole).toInt()));
    const QRect button = buttonRect(option, index);
    switch (kind) {
      case RowKind::banner: {
        const QFontMetrics metrics(ui::font(TextStyle::callout));
        painter->drawPixmap(rect.left(), rect.top() + 5, symbolPixmap(symbol, 16, tint, painter->device()->devicePixelRatioF()));
        painter->setFont(ui::font(TextStyle::callout));
        painter->setPen(text);
        painter->drawText(QRect(rect.left() + 24, rect.top() + 5, textWidth(option, index), rect.height() - 10),
                          Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, display);
        break;
      }
      case RowKind::section: {
        painter->drawPixmap(rect.left(), rect.center().y() - 7, symbolPixmap(symbol, 14, secondary, painter->device()->devicePixelRatioF()));
        painter->setFont(ui::font(TextStyle::headline));
        painter->setPen(secondary);
        painter->drawText(rect.adjusted(22, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, display);
        break;
      }
      case RowKind::item: {
        const bool damaged = index.data(ProjectItemsModel::damagedRole).toBool();
        const QColor iconColour = damaged ? colour(Colour::red, palette) : secondary;
        painter->drawPixmap(rect.left(), rect.center().y() - 8, symbolPixmap(symbol, 16, iconColour, painter->device()->devicePixelRatioF()));
        int right = rect.right();
        if (damaged) {
          QFont bold = ui::font(TextStyle::captionSemibold);
          painter->setFont(bold);
          painter->setPen(colour(Colour::red, palette));
          const QString word = ProjectDetail::tr("Damaged");
          const int w = QFontMetrics(bold).horizontalAdvance(word);
          painter->drawText(QRect(right - w, rect.top(), w, rect.height()), Qt::AlignVCenter | Qt::AlignRight, word);
          right -= w + 8;
        } else if (!button.isEmpty()) {
          painter->setFont(ui::font(TextStyle::caption));
          painter->setPen(selected ? text : colour(Colour::accent, palette));
          painter->drawText(button, Qt::AlignCenter, index.data(ProjectItemsModel::buttonRole).toString());
          right = button.left() - 8;
        }
        const int left = rect.left() + 24;
        const QFontMetrics nameMetrics(ui::font(TextStyle::body));
        const QFontMetrics detailMetrics(ui::font(TextStyle::caption));
        const int top = rect.top() + (rect.height() - nameMetrics.height() - detailMetrics.height() - 1) / 2;
        painter->setFont(ui::font(TextStyle::body));
        painter->setPen(text);
        painter->drawText(QRect(left, top, right - left, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          nameMetrics.elidedText(display, Qt::ElideRight, right - left));
        painter->setFont(ui::font(TextStyle::caption));
        painter->setPen(secondary);
        painter->drawText(QRect(left, top + nameMetrics.height() + 1, right - left, detailMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          detailMetrics.elidedText(index.data(ProjectItemsModel::detailRole).toString(),
                                                   Qt::ElideRight, right - left));
        break;
      }
      case RowKind::none: {
        painter->setFont(ui::font(TextStyle::caption));
        painter->setPen(colour(Colour::tertiaryLabel, palette));
        painter->drawText(rect.adjusted(24, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, display);
        break;
      }
      case RowKind::untrackedLabel: {
        const bool open = index.data(ProjectItemsModel::damagedRole).toBool();
        painter->drawPixmap(rect.left(), rect.center().y() - 6,
                            symbolPixmap(open ? "chevron.down" : "chevron.right", 12, secondary, painter->device()->devicePixelRatioF()));
        painter->setFont(ui::font(TextStyle::caption));
        painter->setPen(text);
        painter->drawText(rect.adjusted(24, 0, 0, 0), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, display);
        break;
      }
      case RowKind::problem:
      case RowKind::untracked: {
        painter->setFont(monospacedFont(TextStyle::caption));
        painter->setPen(kind == RowKind::problem ? colour(Colour::red, palette) : secondary);
        painter->drawText(rect.adjusted(24, 0, 0, 0), Qt::TextWrapAnywhere | Qt::AlignLeft | Qt::AlignVCenter, display);
        break;
      }
    }
    painter->restore();
  }

  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (buttonRect(option, index).contains(mouse->position().toPoint())) {
        pressed_(index);
        return true;
      }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  }

 private:
  Pressed pressed_;
};

// A button whose menu is built afresh each time it opens.
void menuButton(QToolButton* button, const QString& text, std::string_view symbol, std::function<void(QMenu*)> fill) {
  button->setText(text);
  button->setIcon(symbolIcon(symbol));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(button);
  button->setMenu(menu);
  QObject::connect(menu, &QMenu::aboutToShow, button, [menu, fill = std::move(fill)] {
    for (QMenu* sub : menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) sub->deleteLater();
    menu->clear();
    fill(menu);
  });
}

// A submenu of the Add menu: one entry per element of `list` (a copy of it
// kept by each entry), or the submenu's inert text when it is empty.
template <class List, class Title, class Add>
void fillSubmenu(QMenu* sub, projects_view::AddEntry entry, List list, Title title, Add add) {
  std::vector<std::string> names;
  for (const auto& element : list) names.push_back(title(element));
  const projects_view::Submenu built = projects_view::submenu(entry, std::move(names));
  if (built.emptyText) sub->addAction(menuText(ProjectDetail::tr(built.emptyText->c_str())))->setEnabled(false);
  for (std::size_t i = 0; i < built.titles.size(); ++i) {
    QObject::connect(sub->addAction(menuText(qstr(built.titles[i]))), &QAction::triggered, sub,
                     [add, element = list[i]] { add(element); });
  }
}

}  // namespace project_detail_widgets

using namespace project_detail_widgets;

// ---- The rows ----

void ProjectItemsModel::setContent(projects_view::BannerRegion region, std::vector<ResearchProjectItem> items,
                                   const std::set<UUID>& damaged, const projects_view::DateText& date) {
  region_ = std::move(region);
  items_ = std::move(items);
  itemRows_.clear();
  itemRows_.reserve(items_.size() + 14);
  // The items by kind, each kind in manifest order.
  std::vector<std::vector<std::size_t>> byKind(allResearchItemKinds().size());
  for (std::size_t i = 0; i < items_.size(); ++i) byKind[static_cast<std::size_t>(items_[i].kind)].push_back(i);
  for (const ResearchItemKind kind : allResearchItemKinds()) {
    Row header;
    header.kind = RowKind::section;
    header.text = std::string(title(kind));
    header.symbol = std::string(symbolName(kind));
    itemRows_.push_back(std::move(header));
    const auto& indices = byKind[static_cast<std::size_t>(kind)];
    if (indices.empty()) {
      Row none;
      none.kind = RowKind::none;
      none.text = "None";
      itemRows_.push_back(std::move(none));
    }
    for (const std::size_t i : indices) {
      const ResearchProjectItem& item = items_[i];
      Row row;
      row.kind = RowKind::item;
      row.text = item.displayName;
      row.damaged = damaged.contains(item.id);
      row.symbol = std::string(projects_view::itemRowSymbol(kind, row.damaged));
      row.detail = projects_view::itemDetailLine(item, date);
      if (auto button = projects_view::itemRowButton(kind, row.damaged)) row.button = std::string(*button);
      row.item = i;
      itemRows_.push_back(std::move(row));
    }
  }
  beginResetModel();
  layoutRows();
  endResetModel();
}

void ProjectItemsModel::layoutRows() {
  rows_.clear();
  for (std::size_t b = 0; b < region_.banners.size(); ++b) {
    const projects_view::Banner& banner = region_.banners[b];
    Row row;
    row.kind = RowKind::banner;
    row.text = banner.text;
    row.symbol = banner.symbol;
    row.tint = banner.tint;
    row.banner = b;
    if (banner.openForEditing) row.button = "Open for Editing";
    rows_.push_back(row);
    const bool integrity = banner.kind == projects_view::Banner::Kind::integrityHealthy ||
                           banner.kind == projects_view::Banner::Kind::integrityProblems;
    if (!integrity) continue;
    for (const std::string& line : region_.problemLines) rows_.push_back({RowKind::problem, line});
    if (region_.untrackedLabel) {
      rows_.push_back({RowKind::untrackedLabel, *region_.untrackedLabel});
      if (untrackedOpen_) {
        for (const std::string& line : region_.untrackedLines) rows_.push_back({RowKind::untracked, line});
      }
    }
  }
  itemRow_.clear();
  for (const Row& row : itemRows_) {
    if (row.kind == RowKind::item) itemRow_.emplace(items_[row.item].id, static_cast<int>(rows_.size()));
    rows_.push_back(row);
  }
}

void ProjectItemsModel::setUntrackedOpen(bool open) {
  if (open == untrackedOpen_) return;
  beginResetModel();
  untrackedOpen_ = open;
  layoutRows();
  endResetModel();
}

int ProjectItemsModel::rowOfItem(const UUID& id) const {
  const auto found = itemRow_.find(id);
  return found == itemRow_.end() ? -1 : found->second;
}

int ProjectItemsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ProjectItemsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& r = row(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return r.kind == RowKind::none || r.kind == RowKind::section ? ProjectDetail::tr(r.text.c_str()) : qstr(r.text);
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
      return r.kind == RowKind::item ? plainToolTipText(qstr(r.text + "\n" + r.detail)) : QVariant();
    case rowKindRole: return static_cast<int>(r.kind);
    case symbolRole: return qstr(r.symbol);
    case tintRole: return static_cast<int>(r.tint);
    case detailRole: return qstr(r.detail);
    case damagedRole: return r.kind == RowKind::untrackedLabel ? untrackedOpen_ : r.damaged;
    case buttonRole: return r.button.empty() ? QString() : ProjectDetail::tr(r.button.c_str());
    case itemIndexRole: return r.kind == RowKind::item ? QVariant(static_cast<qulonglong>(r.item)) : QVariant();
    default: return {};
  }
}

Qt::ItemFlags ProjectItemsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const RowKind kind = row(index.row()).kind;
  if (kind == RowKind::item) return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  return Qt::ItemIsEnabled;
}

// ---- The pane ----

ProjectDetail::ProjectDetail(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      title_(new PlainLabel(this)),
      badge_(new Badge(tr("Read-Only"), colour(Colour::orange), this)),
      facts_(new ElidedLabel(this, Qt::ElideRight)),
      path_(new ElidedLabel(this, Qt::ElideMiddle)),
      add_(new QToolButton(this)),
      project_(new QToolButton(this)),
      list_(new QListView(this)),
      items_(new ProjectItemsModel(this)) {
  setObjectName(QStringLiteral("projectDetail"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* header = new QHBoxLayout();
  header->setContentsMargins(12, 12, 12, 12);
  header->setSpacing(12);
  auto* details = new QVBoxLayout();
  details->setSpacing(3);
  auto* titleLine = new QHBoxLayout();
  titleLine->setSpacing(6);
  title_->setObjectName(QStringLiteral("projectTitle"));
  title_->setFont(ui::font(TextStyle::title));
  title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  titleLine->addWidget(title_);
  titleLine->addWidget(badge_);
  titleLine->addStretch(1);
  badge_->setObjectName(QStringLiteral("readOnlyBadge"));
  facts_->setObjectName(QStringLiteral("projectFacts"));
  facts_->setFont(ui::font(TextStyle::caption));
  setTextColour(facts_, Colour::secondaryLabel);
  path_->setObjectName(QStringLiteral("projectPath"));
  path_->setFont(monospacedFont(TextStyle::caption));
  path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextColour(path_, Colour::tertiaryLabel);
  details->addLayout(titleLine);
  details->addWidget(facts_);
  details->addWidget(path_);
  header->addLayout(details, 1);

  add_->setObjectName(QStringLiteral("addMenuButton"));
  menuButton(add_, tr("Add"), "plus", [this](QMenu* menu) { fillAddMenu(menu); });
  project_->setObjectName(QStringLiteral("projectMenuButton"));
  menuButton(project_, tr("Project"), "ellipsis.circle", [this](QMenu* menu) { fillProjectMenu(menu); });
  header->addWidget(add_, 0, Qt::AlignTop);
  header->addWidget(project_, 0, Qt::AlignTop);
  layout->addLayout(header);
  layout->addWidget(horizontalDivider(this));

  list_->setObjectName(QStringLiteral("projectItems"));
  list_->setModel(items_);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setResizeMode(QListView::Adjust);
  list_->setWordWrap(true);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setAccessibleName(tr("Project items"));
  list_->setItemDelegate(new ItemRowDelegate(
      [this](const QModelIndex& index) {
        const auto& row = items_->row(index.row());
        if (row.kind == RowKind::banner) {
          openForEditing();
        } else if (row.kind == RowKind::item) {
          openItem(items_->items()[row.item]);
        }
      },
      list_));
  layout->addWidget(list_, 1);

  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
    if (items_->row(index.row()).kind == RowKind::untrackedLabel) items_->setUntrackedOpen(!items_->untrackedOpen());
  });
  // A double click, or Return on the selected row, opens the item.
  connect(list_, &QListView::activated, this, [this](const QModelIndex& index) {
    const auto& row = items_->row(index.row());
    if (row.kind == RowKind::item) openItem(items_->items()[row.item]);
  });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex index = list_->indexAt(at);
    if (!index.isValid()) return;
    const RowKind kind = items_->row(index.row()).kind;
    if (kind == RowKind::banner || kind == RowKind::problem || kind == RowKind::untracked) {
      // The banners' and findings' texts can be copied as they are.
      QMenu menu;
      const QString text = qstr(items_->row(index.row()).text);
      connect(menu.addAction(tr("Copy")), &QAction::triggered, this,
              [text] { QGuiApplication::clipboard()->setText(text); });
      menu.exec(list_->viewport()->mapToGlobal(at));
      return;
    }
    if (kind != RowKind::item) return;
    std::unique_ptr<QMenu> menu(makeItemMenu({items_->items()[items_->row(index.row()).item].id}));
    if (menu) menu->exec(list_->viewport()->mapToGlobal(at));
  });
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (selecting_) return;
    const QModelIndexList selected = list_->selectionModel()->selectedIndexes();
    std::optional<UUID> id;
    if (!selected.isEmpty() && items_->row(selected.front().row()).kind == RowKind::item) {
      id = items_->items()[items_->row(selected.front().row()).item].id;
    }
    model_.research().selectedItemID.set(id);
  });

  ResearchProjects& research = model_.research();
  watch(this, {&research.current, &research.manifest, &research.isReadOnly}, [this] { refreshHeader(); });
  watch(this,
        {&research.items, &research.verification, &research.recovery, &research.migratedFrom, &research.isReadOnly,
         &research.readOnlyReason, &research.annotationProblems, &research.current},
        [this] { rebuild(); });
  watch(this, {&research.selectedItemID}, [this] { followSelection(); });
  refreshHeader();
  rebuild();
}

projects_view::DetailState ProjectDetail::state() const { return projects_view::detailState(model_.research()); }

void ProjectDetail::refreshHeader() {
  const ResearchProjects& research = model_.research();
  const auto& manifest = research.manifest();
  title_->setText(manifest ? qstr(manifest->title) : QString());
  badge_->setVisible(research.isReadOnly());
  facts_->setVisible(manifest.has_value());
  if (manifest) facts_->setFullText(qstr(projects_view::factsLine(*manifest, listDate)));
  const auto& project = research.current();
  path_->setVisible(project != nullptr);
  if (project) {
    path_->setFullText(qstr(projects_view::abbreviatingWithTilde(project->url().string(), projects_view::homeFolder())));
  }
  const bool canAdd = projects_view::addMenuEnabled(state());
  add_->setEnabled(canAdd);
  add_->setToolTip(plainToolTipText(qstr(projects_view::addMenuTooltip(research.editBlockedReason()))));
}

void ProjectDetail::rebuild() {
  ++rebuilds_;
  const ResearchProjects& research = model_.research();
  items_->setContent(projects_view::bannerRegion(state()), research.items(),
                     projects_view::damagedItemIDs(research.verification()), listDateWords());
  followSelection();
}

void ProjectDetail::followSelection() {
  const auto& id = model_.research().selectedItemID();
  const int row = id ? items_->rowOfItem(*id) : -1;
  selecting_ = true;
  if (row < 0) {
    list_->selectionModel()->clearSelection();
  } else {
    const QModelIndex index = items_->index(row);
    list_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  }
  selecting_ = false;
}

QMenu* ProjectDetail::makeAddMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  fillAddMenu(menu);
  return menu;
}

void ProjectDetail::fillAddMenu(QMenu* menu) {
  ResearchProjects& research = model_.research();
  Lab& lab = model_.lab();
  for (const projects_view::AddMenuEntry& entry : projects_view::addMenuEntries()) {
    using projects_view::AddEntry;
    if (entry.entry == AddEntry::divider) {
      menu->addSeparator();
      continue;
    }
    if (!entry.submenu) {
      QAction* action = menu->addAction(menuText(tr(entry.title.c_str())));
      if (entry.entry == AddEntry::newNote) {
        connect(action, &QAction::triggered, this, [this] { showNewNote(); });
      } else if (entry.fileKind) {
        const ResearchItemKind kind = *entry.fileKind;
        connect(action, &QAction::triggered, this, [&research, kind] { research.addFiles(kind); });
      }
      continue;
    }
    QMenu* sub = menu->addMenu(menuText(tr(entry.title.c_str())));
    switch (entry.entry) {
      case AddEntry::captureFromThisComputer:
        fillSubmenu(sub, entry.entry, lab.sessions(), [](const auto& s) { return s->name; },
                    [&research](const auto& s) { research.addCapture(*s); });
        break;
      case AddEntry::deviceSnapshot:
        fillSubmenu(sub, entry.entry, model_.devices(), [](const USBDevice& d) { return d.captureLabel(); },
                    [&research](const USBDevice& d) { research.addDeviceSnapshot(d); });
        break;
      case AddEntry::discoverySession:
        fillSubmenu(sub, entry.entry, lab.discoverySessions(), [](const DiscoverySession& s) { return s.name; },
                    [&research](const DiscoverySession& s) { research.addDiscoverySession(s); });
        break;
      case AddEntry::testResult:
        fillSubmenu(
            sub, entry.entry, projects_view::offeredRuns(lab.runs()),
            [](const StoredTestRun& r) { return projects_view::testRunLabel(r.result, listDate); },
            [&research](const StoredTestRun& r) { research.addTestResult(r.result); });
        break;
      default: break;
    }
  }
}

QMenu* ProjectDetail::makeProjectMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  fillProjectMenu(menu);
  return menu;
}

void ProjectDetail::fillProjectMenu(QMenu* menu) {
  ResearchProjects& research = model_.research();
  for (const projects_view::ProjectMenuEntry& entry : projects_view::projectMenu(state())) {
    using A = projects_view::ProjectMenuAction;
    if (entry.action == A::divider) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(menuText(tr(entry.title.c_str())));
    action->setEnabled(entry.enabled);
    switch (entry.action) {
      case A::rename: connect(action, &QAction::triggered, this, [this] { showRenameProject(); }); break;
      case A::duplicate: connect(action, &QAction::triggered, this, [this] { showDuplicateProject(); }); break;
      case A::exportPackage:
        connect(action, &QAction::triggered, this, [&research] { research.exportProject(false); });
        break;
      case A::exportZIP: connect(action, &QAction::triggered, this, [&research] { research.exportProject(true); }); break;
      case A::verifyAgain: connect(action, &QAction::triggered, this, [&research] { research.verifyAgain(); }); break;
      case A::showInFileManager:
        connect(action, &QAction::triggered, this, [this] {
          const auto& project = model_.research().current();
          if (!project) return;
          if (reveal_) {
            reveal_(project->url());
          } else {
            revealInFileManager(project->url());
          }
        });
        break;
      case A::openForEditing: connect(action, &QAction::triggered, this, [this] { openForEditing(); }); break;
      case A::reopenReadOnly:
        connect(action, &QAction::triggered, this, [&research] {
          if (const auto& project = research.current()) research.open(project->url(), true, false);
        });
        break;
      case A::closeProject: connect(action, &QAction::triggered, this, [&research] { research.requestClose(); }); break;
      case A::divider: break;
    }
  }
}

QMenu* ProjectDetail::makeItemMenu(const std::vector<UUID>& ids, QWidget* parent) {
  const std::optional<ResearchProjectItem> item = projects_view::itemUnderClick(ids, model_.research().items());
  if (!item) return nullptr;
  auto* menu = new QMenu(parent);
  const projects_view::DetailState s = state();
  for (const projects_view::MenuEntry& entry : projects_view::itemMenu(item->kind, s.projectOpen && !s.isReadOnly)) {
    using A = projects_view::ItemMenuAction;
    if (entry.action == A::divider) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(menuText(tr(entry.title.c_str())));
    action->setEnabled(entry.enabled);
    const ResearchProjectItem copy = *item;
    switch (entry.action) {
      case A::open: connect(action, &QAction::triggered, this, [this, copy] { openItem(copy); }); break;
      case A::saveCopy:
        connect(action, &QAction::triggered, this, [this, copy] { model_.research().saveCopy(copy); });
        break;
      case A::rename: connect(action, &QAction::triggered, this, [this, copy] { showRenameItem(copy); }); break;
      case A::remove: connect(action, &QAction::triggered, this, [this, copy] { confirmRemoval(copy); }); break;
      case A::divider: break;
    }
  }
  return menu;
}

void ProjectDetail::openItem(const ResearchProjectItem& item) {
  ResearchProjects& research = model_.research();
  switch (projects_view::openItemAction(item.kind)) {
    case projects_view::OpenItem::captureInInspector: research.openCaptureInInspector(item, std::nullopt); break;
    case projects_view::OpenItem::discoverySession: research.openDiscoverySession(item); break;
    case projects_view::OpenItem::noteInEditor:
      research.notesSelection.set(item.id);
      model_.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::researchNotes));
      break;
    case projects_view::OpenItem::annotationBrowser:
      model_.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::annotations));
      break;
    case projects_view::OpenItem::selectAndInspect:
      research.selectedItemID.set(item.id);
      model_.showInspector.set(true);
      break;
  }
}

void ProjectDetail::openForEditing() {
  ResearchProjects& research = model_.research();
  if (const auto& project = research.current()) research.open(project->url(), false, false);
}

void ProjectDetail::showSheet(ProjectNameSheet* sheet) {
  if (sheet_) sheet_->reject();
  sheet_ = sheet;
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

void ProjectDetail::showRenameProject() {
  ResearchProjects& research = model_.research();
  const auto& manifest = research.manifest();
  std::optional<std::string> footnote;
  if (!research.isCurrentInLibrary()) footnote = projects_view::renameFootnote();
  showSheet(new ProjectNameSheet(
      tr("Rename Project"), tr("Rename"), manifest ? manifest->title : std::string(),
      manifest ? manifest->tags : std::vector<std::string>{}, footnote,
      [&research](std::string title, std::vector<std::string> tags) {
        research.renameProject(std::move(title), std::move(tags));
      },
      this));
}

void ProjectDetail::showDuplicateProject() {
  ResearchProjects& research = model_.research();
  showSheet(new ProjectNameSheet(
      tr("Duplicate Project"), tr("Duplicate"), projects_view::duplicateInitialTitle(research.manifest()),
      std::nullopt, std::string(projects_view::duplicateFootnote()),
      [&research](std::string title, std::vector<std::string>) { research.duplicateProject(title); }, this));
}

void ProjectDetail::showNewNote() {
  ResearchProjects& research = model_.research();
  AppModel& model = model_;
  showSheet(new ProjectNameSheet(
      tr("New Note"), tr("Create"), std::string(), std::nullopt, std::nullopt,
      [&research, &model](std::string title, std::vector<std::string>) {
        const std::string content = projects_view::newNoteContent(title);
        research.addNote(title, content, [&research, &model](std::optional<ResearchProjectItem> item) {
          if (!item) return;
          research.notesSelection.set(item->id);
          model.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::researchNotes));
        });
      },
      this));
}

void ProjectDetail::showRenameItem(const ResearchProjectItem& item) {
  ResearchProjects& research = model_.research();
  showSheet(new ProjectNameSheet(
      tr("Rename Item"), tr("Rename"), item.displayName, std::nullopt, std::nullopt,
      [&research, id = item.id](std::string title, std::vector<std::string>) { research.renameItem(id, title); },
      this));
}

void ProjectDetail::confirmRemoval(const ResearchProjectItem& item) {
  if (removal_) {
    removal_->disconnect(this);
    removal_->close();
  }
  removing_ = item;
  auto* box = projects_view_widgets::alertBox(this, tr("Remove this item from the project?"),
                                             qstr(projects_view::removeMessage(item)));
  removal_ = box;
  box->setObjectName(QStringLiteral("removalAlert"));
  QAbstractButton* remove =
      box->addButton(menuText(qstr(projects_view::removeButtonTitle(item))), QMessageBox::DestructiveRole);
  remove->setObjectName(QStringLiteral("removeItemButton"));
  QAbstractButton* cancel = box->addButton(QMessageBox::Cancel);
  box->setDefaultButton(static_cast<QPushButton*>(cancel));
  box->setEscapeButton(cancel);
  connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
    if (clicked != remove || !removing_) return;
    model_.research().removeItem(removing_->id);
  });
  connect(box, &QDialog::finished, this, [this] { removing_.reset(); });
  box->open();
}

// ---- The annotation views ----

AnnotationDrawingView::AnnotationDrawingView(const AnnotationDrawing& drawing, int maxHeight, QWidget* parent)
    : QWidget(parent), notice_(new PlainLabel(this)), summary_(new PlainLabel(this)) {
  (void)maxHeight;  // no image is drawn here
  setObjectName(QStringLiteral("drawingView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  notice_->setObjectName(QStringLiteral("drawingNotice"));
  notice_->setFont(ui::font(TextStyle::caption));
  notice_->setWordWrap(true);
  setTextColour(notice_, Colour::secondaryLabel);
  auto* noticeRow = new QHBoxLayout();
  noticeRow->setSpacing(4);
  auto* icon = new QLabel(this);
  icon->setPixmap(symbolPixmap("scribble.variable", 12, colour(Colour::secondaryLabel), devicePixelRatioF()));
  noticeRow->addWidget(icon, 0, Qt::AlignTop);
  noticeRow->addWidget(notice_, 1);
  notice_->setText(qstr(projects_view::drawingNotice(drawing)));
  summary_->setObjectName(QStringLiteral("drawingSummary"));
  summary_->setFont(monospacedFont(TextStyle::caption));
  summary_->setWordWrap(true);
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextColour(summary_, Colour::secondaryLabel);
  summary_->setText(qstr(projects_view::drawingSummaryLine(drawing.summary)));
  layout->addLayout(noticeRow);
  layout->addWidget(summary_);
}

AnnotationRowTexts annotationRowTexts(AppModel& model, const Annotation& annotation, bool compact) {
  const ResearchProjects& research = model.research();
  const auto sessions = model.lab().sessions();
  AnnotationRowTexts texts;
  texts.parts = projects_view::annotationRowParts(annotation, compact, research.check(annotation),
                                                  projects_view::captureNamer(research, sessions));
  texts.date = abbreviatedDateTimeText(annotation.createdAt, QLocale());
  if (texts.parts.text) {
    // At most textLines lines: the rest is cut with an ellipsis.
    texts.body = qstr(*texts.parts.text);
    const QStringList lines = texts.body.split(QLatin1Char('\n'));
    if (lines.size() > texts.parts.textLines) {
      texts.body = lines.mid(0, texts.parts.textLines).join(QLatin1Char('\n')) + QStringLiteral("\u2026");
    }
  }
  if (texts.parts.drawingHeight && annotation.content.drawing) texts.drawing = annotation.content.drawing;
  return texts;
}

AnnotationRowPainter::AnnotationRowPainter(const QFont& bodyFont)
    : body_(bodyFont),
      label_(monospacedFont(TextStyle::captionSemibold)),
      caption_(ui::font(TextStyle::caption)),
      monoCaption_(monospacedFont(TextStyle::caption)),
      badge_(ui::font(TextStyle::captionSemibold)) {}

int AnnotationRowPainter::height(const AnnotationRowTexts& texts, int width) const {
  return place(texts, QRect(0, 0, width, 0), nullptr, QPalette(), false);
}

void AnnotationRowPainter::paint(QPainter& painter, const AnnotationRowTexts& texts, const QRect& area,
                                 const QPalette& palette, bool selected) const {
  painter.save();
  place(texts, area, &painter, palette, selected);
  painter.restore();
}

// The row's margins (8 each side, 3 above and below), a header line (the
// symbol, the target elided on one line, the "Stale" badge, the date on the
// right), then the wrapped lines 3 apart, as AnnotationRow's layout.
int AnnotationRowPainter::place(const AnnotationRowTexts& texts, const QRect& area, QPainter* painter,
                                const QPalette& palette, bool selected) const {
  const projects_view::AnnotationRowParts& parts = texts.parts;
  const int left = area.left() + 8;
  const int right = area.right() - 8;
  const int width = std::max(40, right - left + 1);
  const QFontMetrics labelMetrics(label_);
  const QFontMetrics captionMetrics(caption_);
  const QString staleText = AnnotationRow::tr("Stale");
  const QSize badge = parts.staleBadge ? Badge::capsuleSize(badge_, staleText) : QSize();
  const int headerHeight = std::max({12, labelMetrics.height(), captionMetrics.height(), badge.height()});
  int y = area.top() + 3;
  const QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
  if (painter) {
    const qreal ratio = painter->device()->devicePixelRatioF();
    painter->drawPixmap(QRect(left, y + (headerHeight - 12) / 2, 12, 12),
                        symbolPixmap(parts.symbol, 12, colour(Colour::secondaryLabel, palette), ratio));
    const int dateWidth = captionMetrics.horizontalAdvance(texts.date);
    painter->setFont(caption_);
    painter->setPen(colour(Colour::secondaryLabel, palette));
    painter->drawText(QRect(right - dateWidth + 1, y, dateWidth, headerHeight), Qt::AlignRight | Qt::AlignVCenter,
                      texts.date);
    const int labelLeft = left + 12 + 6;
    const int room = std::max(0, right - dateWidth - 6 - labelLeft - (parts.staleBadge ? badge.width() + 6 : 0));
    const QString label = labelMetrics.elidedText(qstr(parts.label), Qt::ElideRight, room);
    painter->setFont(label_);
    painter->setPen(primary);
    painter->drawText(QRect(labelLeft, y, room, headerHeight), Qt::AlignLeft | Qt::AlignVCenter, label);
    if (parts.staleBadge) {
      const int badgeLeft = labelLeft + labelMetrics.horizontalAdvance(label) + 6;
      painter->setFont(badge_);
      Badge::paintCapsule(*painter, QRectF(badgeLeft, y + (headerHeight - badge.height()) / 2.0, badge.width(),
                                           badge.height()).adjusted(0.5, 0.5, -0.5, -0.5),
                          staleText, colour(Colour::orange, palette));
    }
  }
  y += headerHeight;
  // One wrapped block, 3 below the one before, at most `maxHeight` high.
  auto block = [&](const QString& text, const QFont& font, const QColor& tint, int indent = 0,
                   int maxHeight = std::numeric_limits<int>::max()) {
    const QFontMetrics metrics(font);
    const QRect box(left + indent, y + 3, width - indent, 1 << 20);
    const int height =
        std::min(metrics.boundingRect(box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text).height(), maxHeight);
    if (painter) {
      painter->save();
      const QRect shown(box.left(), box.top(), box.width(), height);
      painter->setClipRect(shown);
      painter->setFont(font);
      painter->setPen(tint);
      painter->drawText(shown, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
      painter->restore();
    }
    y += 3 + height;
  };
  const QColor secondary = colour(Colour::secondaryLabel, palette);
  if (parts.captureLine) block(qstr(*parts.captureLine), caption_, secondary);
  if (parts.text) {
    block(texts.body, body_, primary, 0, QFontMetrics(body_).lineSpacing() * parts.textLines + 2);
  }
  if (parts.tags) block(qstr(*parts.tags), caption_, secondary);
  if (parts.staleReason) block(qstr(*parts.staleReason), caption_, colour(Colour::orange, palette));
  if (texts.drawing) {
    // The drawing's notice beside its symbol, then its summary.
    if (painter) {
      painter->drawPixmap(QRect(left, y + 3, 12, 12), symbolPixmap("scribble.variable", 12, secondary,
                                                                    painter->device()->devicePixelRatioF()));
    }
    block(qstr(projects_view::drawingNotice(*texts.drawing)), caption_, secondary, 16);
    y += 1;  // the drawing view's own spacing is 4
    block(qstr(projects_view::drawingSummaryLine(texts.drawing->summary)), monoCaption_, secondary);
  }
  return y + 3 - area.top();
}

AnnotationRow::AnnotationRow(AppModel& model, const Annotation& annotation, bool compact, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("annotationRow"));
  const AnnotationRowTexts texts = annotationRowTexts(model, annotation, compact);
  parts_ = texts.parts;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 3, 0, 3);
  layout->setSpacing(3);
  auto* header = new QHBoxLayout();
  header->setSpacing(6);
  auto* symbol = new QLabel(this);
  symbol->setPixmap(symbolPixmap(parts_.symbol, 12, colour(Colour::secondaryLabel), devicePixelRatioF()));
  header->addWidget(symbol);
  // One line: a long label ends in an ellipsis, the whole as its tooltip.
  auto* label = new ElidedLabel(this, Qt::ElideRight);
  label->setFullText(qstr(parts_.label));
  plainToolTip(label, qstr(parts_.label));
  label->setObjectName(QStringLiteral("annotationTarget"));
  label->setFont(monospacedFont(TextStyle::captionSemibold));
  header->addWidget(label);
  if (parts_.staleBadge) {
    auto* badge = new Badge(tr("Stale"), colour(Colour::orange), this);
    badge->setObjectName(QStringLiteral("staleBadge"));
    header->addWidget(badge);
  }
  header->addStretch(1);
  auto* date = new PlainLabel(texts.date, this);
  date->setFont(ui::font(TextStyle::caption));
  setTextColour(date, Colour::secondaryLabel);
  header->addWidget(date);
  layout->addLayout(header);
  auto caption = [this, layout](const std::string& text, const char* name, Colour role, bool mono) {
    auto* line = new PlainLabel(qstr(text), this);
    line->setObjectName(QString::fromLatin1(name));
    line->setFont(mono ? monospacedFont(TextStyle::caption) : ui::font(TextStyle::caption));
    line->setWordWrap(true);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColour(line, role);
    layout->addWidget(line);
    return line;
  };
  if (parts_.captureLine) caption(*parts_.captureLine, "annotationCapture", Colour::secondaryLabel, false);
  if (parts_.text) {
    auto* body = new PlainLabel(texts.body, this);
    body->setObjectName(QStringLiteral("annotationText"));
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setMaximumHeight(body->fontMetrics().lineSpacing() * parts_.textLines + 2);
    layout->addWidget(body);
  }
  if (parts_.tags) caption(*parts_.tags, "annotationTags", Colour::secondaryLabel, false);
  if (parts_.staleReason) caption(*parts_.staleReason, "annotationStaleReason", Colour::orange, false);
  if (texts.drawing) layout->addWidget(new AnnotationDrawingView(*texts.drawing, *parts_.drawingHeight, this));
}

CheckLabel::CheckLabel(const AnnotationCheck& check, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("checkLabel"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  if (check.kind == AnnotationCheck::Kind::applies) {
    hide();
    return;
  }
  const bool stale = check.kind == AnnotationCheck::Kind::stale;
  const QColor tint = stale ? colour(Colour::orange) : colour(Colour::secondaryLabel);
  auto* icon = new QLabel(this);
  icon->setPixmap(symbolPixmap(stale ? "exclamationmark.triangle.fill" : "questionmark.circle", 12, tint,
                               devicePixelRatioF()));
  auto* text = new PlainLabel(qstr(stale ? projects_view::staleCheckText(check.reason) : check.reason), this);
  text->setFont(ui::font(TextStyle::caption));
  text->setWordWrap(true);
  setTextColour(text, stale ? Colour::orange : Colour::secondaryLabel);
  layout->addWidget(icon, 0, Qt::AlignTop);
  layout->addWidget(text, 1);
}

}  // namespace pollwick::ui
