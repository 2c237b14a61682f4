#include "pollwick/ui_shell/navigator.hpp"

#include <memory>

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_shell/device_fact_texts.hpp"
#include "pollwick/app_shell/shell_rules.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_shell/device_exports_menu.hpp"

namespace pollwick::ui {

namespace navigator_rows {
constexpr int iconSize = 16;
// The rows' symbols, in that column: the pane rows' delegate and the device rows.
constexpr int symbolSize = 14;

QLabel* symbolLabel(std::string_view symbol, const QColor& tint, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedWidth(iconSize);
  label->setAlignment(Qt::AlignCenter);
  label->setPixmap(symbolPixmap(symbol, size, tint, parent->devicePixelRatioF()));
  return label;
}

void tint(QWidget* widget, const QColor& colour) {
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, colour);
  widget->setPalette(p);
}

// What a pane row's delegate draws, in the row's item data: the symbol's
// name (Latin-1), the indicator (a shell::Indicator) and whether it shows,
// and whether the row is the model's selection.
constexpr int symbolRole = Navigator::rowRole + 1;
constexpr int indicatorRole = Navigator::rowRole + 2;
constexpr int indicatorShownRole = Navigator::rowRole + 3;
constexpr int chosenRole = Navigator::rowRole + 4;

// A pane row's box: the list's panel (hover, selection, focus) beneath; the
// symbol centred in the icon column, the title after it, and the indicator
// (while it shows) at the end, in a box of margins 8, 3, 8, 3 and spacing 6.
// The chosen row draws all three in the highlight's text colour. The
// symbols take the palette's active colours (the accent stays while the
// window is in the background); the title follows the window's state as a
// label's text does.
class PaneRowDelegate final : public QStyledItemDelegate {
 public:
  explicit PaneRowDelegate(QListWidget* list)
      : QStyledItemDelegate(list), font_(ui::font(TextStyle::body).resolve(list->font())) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    const QVariant symbol = index.data(symbolRole);
    if (!symbol.isValid()) return;
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    const QPalette palette = view ? view->palette() : option.palette;
    QPalette active = palette;
    active.setCurrentColorGroup(QPalette::Active);
    const qreal ratio = view ? view->devicePixelRatioF() : painter->device()->devicePixelRatioF();
    const bool chosen = index.data(chosenRole).toBool();
    const QColor highlighted = active.color(QPalette::HighlightedText);
    const QRect box = option.rect.adjusted(8, 3, -8, -3);
    constexpr int spacing = 6;

    const QByteArray name = symbol.toByteArray();
    style->drawItemPixmap(painter, QRect(box.left(), box.top(), iconSize, box.height()), Qt::AlignCenter,
                          symbolPixmap(std::string_view(name.constData(), static_cast<std::size_t>(name.size())), symbolSize,
                                       chosen ? highlighted : colour(Colour::accent, active), ratio));
    const bool marked = index.data(indicatorShownRole).toBool();
    if (marked) {
      const auto indicator = static_cast<shell::Indicator>(index.data(indicatorRole).toInt());
      style->drawItemPixmap(painter, QRect(box.right() + 1 - iconSize, box.top(), iconSize, box.height()),
                            Qt::AlignCenter,
                            symbolPixmap(shell::indicatorSymbol(indicator), indicatorSize(indicator),
                                         chosen ? highlighted : indicatorTint(indicator, active), ratio));
    }
    // The title after the symbol, as wide as its text or what is left
    // before the indicator or the box's end; a title with less room ends in
    // an ellipsis there.
    const QString title = index.data(Qt::UserRole).toString();
    const int left = box.left() + iconSize + spacing;
    const int room = std::max(0, box.right() + 1 - left - (marked ? spacing + iconSize : 0));
    const int width = titleWidth(title);
    const QRect titleBox(left, box.top(), std::min(width, room), box.height());
    painter->save();
    painter->setClipRect(titleBox, Qt::IntersectClip);
    painter->setFont(font_);
    style->drawItemText(painter, titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextExpandTabs | Qt::TextForceLeftToRight,
                        palette, option.state.testFlag(QStyle::State_Enabled),
                        width <= room ? title : QFontMetrics(font_).elidedText(title, Qt::ElideRight, room),
                        chosen ? QPalette::HighlightedText : QPalette::WindowText);
    painter->restore();
  }

  // Capturing is red; an open project and the Remote Lab are green, the
  // project's dot smaller.
  static int indicatorSize(shell::Indicator indicator) { return indicator == shell::Indicator::project ? 8 : 10; }
  static QColor indicatorTint(shell::Indicator indicator, const QPalette& palette) {
    return colour(indicator == shell::Indicator::capture ? Colour::red : Colour::green, palette);
  }

 private:
  int titleWidth(const QString& title) const {
    auto width = titleWidths_.constFind(title);
    if (width == titleWidths_.constEnd()) {
      // As a label measures its text.
      width = titleWidths_.insert(
          title, QFontMetrics(font_).boundingRect(0, 0, 2000, 2000, Qt::AlignLeft | Qt::TextExpandTabs, title).width());
    }
    return *width;
  }

  QFont font_;
  mutable QHash<QString, int> titleWidths_;  // the titles' own widths, once measured
};

// A device row: its symbol, its name over its VID:PID, and the star.
QWidget* deviceRow(const USBDevice& device, bool favorite, const std::shared_ptr<ElidedLabel::Peers>& names,
                   QWidget* parent) {
  auto* widget = new QWidget(parent);
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(8, 2, 8, 2);
  layout->setSpacing(6);
  layout->addWidget(symbolLabel(device_texts::symbolName(device), colour(Colour::secondaryLabel, widget->palette()),
                                symbolSize, widget));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  // The name is cut with an ellipsis, and never so that two devices read
  // alike; the whole name is its tooltip.
  auto* name = new ElidedLabel(widget, Qt::ElideRight);
  name->setObjectName(QStringLiteral("name"));
  name->setFont(ui::font(TextStyle::body));
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  name->setFullText(qstr(device.displayName()));
  name->joinPeers(names);
  auto* vidPid = new PlainLabel(qstr(device.vidPidText()), widget);
  vidPid->setFont(monospacedFont(TextStyle::caption));
  tint(vidPid, colour(Colour::secondaryLabel, widget->palette()));
  texts->addWidget(name);
  texts->addWidget(vidPid);
  layout->addLayout(texts, 1);
  layout->addSpacing(2);
  if (favorite) {
    auto* star = symbolLabel("star.fill", colour(Colour::yellow, widget->palette()), 10, widget);
    star->setObjectName(QStringLiteral("favoriteStar"));
    star->setAccessibleName(QCoreApplication::translate("Navigator", std::string(shell::favoriteLabel).c_str()));
    layout->addWidget(star);
  }
  return widget;
}

// A history row: the name, secondary (the device isn't connected now), over
// the VID:PID and the time it last connected.
QWidget* historyRow(const ConnectionRecord& record, QWidget* parent) {
  auto* widget = new QWidget(parent);
  auto* texts = new QVBoxLayout(widget);
  texts->setContentsMargins(8 + iconSize + 6, 2, 8, 2);
  texts->setSpacing(0);
  auto* name = new ElidedLabel(widget, Qt::ElideRight);
  name->setObjectName(QStringLiteral("name"));
  name->setFont(ui::font(TextStyle::body));
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  name->setFullText(qstr(record.name));
  tint(name, colour(Colour::secondaryLabel, widget->palette()));
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(
      static_cast<qint64>(record.connectedAt.unixSeconds() * 1000.0));
  const QString time = QLocale().toString(at.time(), QLocale::ShortFormat);
  auto* detail = new PlainLabel(qstr(shell::historyDetail(record, time.toStdString())), widget);
  detail->setObjectName(QStringLiteral("detail"));
  detail->setFont(monospacedFont(TextStyle::caption));
  tint(detail, colour(Colour::tertiaryLabel, widget->palette()));
  texts->addWidget(name);
  texts->addWidget(detail);
  return widget;
}
// The sidebar's list: the arrow keys (and Home, End, Page Up and Page Down)
// step over rows that cannot be chosen (section headers, "None", Recently
// Seen) to the next row that can, and stay put when none is left that way.
class NavigatorList final : public QListWidget {
 public:
  using QListWidget::QListWidget;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
    const QModelIndex moved = QListWidget::moveCursor(action, modifiers);
    int step = 0;
    switch (action) {
      case MoveUp:
      case MovePrevious:
      case MovePageUp:
      case MoveEnd: step = -1; break;
      case MoveDown:
      case MoveNext:
      case MovePageDown:
      case MoveHome: step = 1; break;
      default: return moved;
    }
    if (!moved.isValid()) return moved;
    // Home and End look inward from the first or last row.
    for (int row = moved.row(); row >= 0 && row < count(); row += step) {
      if (item(row)->flags() & Qt::ItemIsSelectable) return model()->index(row, 0);
    }
    return currentIndex();
  }
};

}  // namespace navigator_rows

Navigator::Navigator(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), list_(new navigator_rows::NavigatorList(this)) {
  setObjectName(QStringLiteral("navigator"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  list_->setObjectName(QStringLiteral("navigatorList"));
  list_->setAccessibleName(tr("Sidebar"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setUniformItemSizes(false);
  list_->setItemDelegate(new navigator_rows::PaneRowDelegate(list_));
  QPalette p = list_->palette();
  p.setColor(QPalette::Base, p.color(QPalette::Window));
  list_->setPalette(p);
  buildFixedRows();

  connect(list_, &QListWidget::itemSelectionChanged, this, [this] { choose(); });
  connect(list_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (QMenu* menu = contextMenu(list_->itemAt(at))) {
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(list_->viewport()->mapToGlobal(at));
    }
  });
  Lab& lab = model_.lab();
  watch(this,
        {&model_.devices, &model_.history, &model_.favorites, &model_.selection, &lab.hid, &lab.interfaces,
         &model_.research().current},
        [this] { refresh(); });
  if (const auto& host = model_.remoteLab()) watch(this, {&host->switchChanges()}, [this] { refresh(); });
  refresh();
  refreshes_ = 0;
  rebuilds_ = 0;
}

void Navigator::addHeader(const QString& text) {
  auto* item = new QListWidgetItem(text, list_);
  item->setFlags(Qt::ItemIsEnabled);
  item->setData(rowRole, static_cast<int>(Row::header));
  item->setFont(ui::font(TextStyle::captionSemibold));
  item->setForeground(colour(Colour::secondaryLabel, list_->palette()));
  item->setSizeHint(QSize(0, 26));
  item->setTextAlignment(Qt::AlignLeft | Qt::AlignBottom);
}

void Navigator::buildFixedRows() {
  for (const auto& section : shell::navigatorSections()) {
    addHeader(tr(std::string(section.header).c_str()));
    for (const auto& row : section.rows) {
      // Drawn by the list's delegate.
      auto* item = new QListWidgetItem(list_);
      const QString title = tr(std::string(row.title).c_str());
      item->setData(Qt::AccessibleTextRole, title);
      item->setData(kindRole, static_cast<int>(row.kind));
      item->setData(registryIDRole, QVariant::fromValue<qulonglong>(0));
      item->setData(rowRole, static_cast<int>(Row::pane));
      item->setData(Qt::UserRole, title);
      item->setData(navigator_rows::symbolRole,
                    QByteArray(row.symbol.data(), static_cast<qsizetype>(row.symbol.size())));
      item->setData(navigator_rows::chosenRole, false);
      item->setSizeHint(QSize(0, 24));
      if (row.indicator != shell::Indicator::none) {
        item->setData(navigator_rows::indicatorRole, static_cast<int>(row.indicator));
        item->setData(navigator_rows::indicatorShownRole, false);
      }
      if (row.indicator == shell::Indicator::capture) captureRow_ = item;
      if (row.indicator == shell::Indicator::remoteLab) remoteLabRow_ = item;
      if (row.indicator == shell::Indicator::project) projectRow_ = item;
    }
  }
  fixedRows_ = list_->count();
}

void Navigator::refresh() {
  ++refreshes_;
  syncing_ = true;
  showIndicator(captureRow_, model_.lab().activeSourceCount() > 0);
  showIndicator(projectRow_, model_.research().current() != nullptr);
  showIndicator(remoteLabRow_, model_.remoteLab() && model_.remoteLab()->switchedOn());
  std::vector<ConnectionRecord> recent;
  for (const ConnectionRecord* record : shell::recentlySeen(model_.history(), model_.devices())) {
    recent.push_back(*record);
  }
  // Rows are made again only when what they show changed (not on a
  // selection or capture change).
  if (!shownDevices_ || *shownDevices_ != model_.devices() || shownFavorites_ != model_.favorites() ||
      shownRecent_ != recent) {
    rebuildDynamicRows(std::move(recent));
  }
  syncSelection();
  syncing_ = false;
}

void Navigator::rebuildDynamicRows(std::vector<ConnectionRecord> recent) {
  ++rebuilds_;
  shownDevices_ = model_.devices();
  shownFavorites_ = model_.favorites();
  shownRecent_ = std::move(recent);
  while (list_->count() > fixedRows_) delete list_->takeItem(fixedRows_);

  addHeader(tr(std::string(shell::connectedDevicesHeader).c_str()));
  if (shownDevices_->empty()) {
    auto* none = new QListWidgetItem(tr(std::string(shell::noDevicesText).c_str()), list_);
    none->setFlags(Qt::ItemIsEnabled);
    none->setData(rowRole, static_cast<int>(Row::none));
    none->setForeground(colour(Colour::secondaryLabel, list_->palette()));
    none->setData(Qt::UserRole, none->text());
    none->setFont(ui::font(TextStyle::body));
    none->setSizeHint(QSize(0, 22));
  }
  const auto names = std::make_shared<ElidedLabel::Peers>();
  for (const USBDevice& device : *shownDevices_) {
    auto* item = new QListWidgetItem(list_);
    item->setData(kindRole, static_cast<int>(WorkspaceSelection::Kind::device));
    item->setData(registryIDRole, QVariant::fromValue<qulonglong>(device.id));
    item->setData(rowRole, static_cast<int>(Row::device));
    item->setData(Qt::UserRole, qstr(device.displayName()));
    item->setData(Qt::AccessibleTextRole, qstr(device.displayName()));
    QWidget* widget = navigator_rows::deviceRow(device, shownFavorites_.contains(device.identityKey()), names, list_);
    item->setSizeHint(QSize(0, 36));
    list_->setItemWidget(item, widget);
  }
  if (!shownRecent_.empty()) {
    addHeader(tr(std::string(shell::recentlySeenHeader).c_str()));
    for (const ConnectionRecord& record : shownRecent_) {
      auto* item = new QListWidgetItem(list_);
      item->setFlags(Qt::ItemIsEnabled);
      item->setData(rowRole, static_cast<int>(Row::history));
      item->setData(Qt::UserRole, qstr(record.name));
      item->setData(Qt::AccessibleTextRole, qstr(record.name));
      QWidget* widget = navigator_rows::historyRow(record, list_);
      item->setSizeHint(QSize(0, 34));
      list_->setItemWidget(item, widget);
    }
  }
}

std::optional<WorkspaceSelection> Navigator::selectionOf(const QListWidgetItem* item) {
  if (item == nullptr || !(item->flags() & Qt::ItemIsSelectable)) return std::nullopt;
  const QVariant kind = item->data(kindRole);
  if (!kind.isValid()) return std::nullopt;
  return WorkspaceSelection{static_cast<WorkspaceSelection::Kind>(kind.toInt()),
                            static_cast<std::uint64_t>(item->data(registryIDRole).toULongLong())};
}

void Navigator::syncSelection() {
  const auto wanted = model_.selection();
  bool found = false;
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    const bool chosen = !found && wanted && selectionOf(item) == *wanted;
    if (chosen) {
      found = true;
      if (!item->isSelected()) list_->setCurrentItem(item);
    }
    // A pane row draws its symbol, title and indicator in the highlight's
    // text colour while it is the model's selection.
    if (item->data(rowRole).toInt() == static_cast<int>(Row::pane)) item->setData(navigator_rows::chosenRole, chosen);
  }
  if (!found) list_->clearSelection();
}

void Navigator::choose() {
  if (syncing_) return;
  const auto items = list_->selectedItems();
  if (const auto selection = items.isEmpty() ? std::nullopt : selectionOf(items.front())) {
    model_.setSelection(*selection);
    return;
  }
  // A click on a row that cannot be selected clears the list's selection
  // without choosing anything: show the model's selection again.
  syncing_ = true;
  syncSelection();
  syncing_ = false;
}

QListWidgetItem* Navigator::item(Row row, const QString& title) const {
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    if (item->data(rowRole).toInt() != static_cast<int>(row)) continue;
    const QString text = row == Row::header ? item->text() : item->data(Qt::UserRole).toString();
    if (text == title) return item;
  }
  return nullptr;
}

QMenu* Navigator::contextMenu(QListWidgetItem* item) {
  const auto selection = selectionOf(item);
  if (!selection || selection->kind != WorkspaceSelection::Kind::device) return nullptr;
  const auto device = model_.deviceWithRegistryID(selection->registryID);
  if (!device) return nullptr;
  auto* menu = new QMenu(this);
  menu->addAction(tr(std::string(shell::favoriteMenuTitle(model_.isFavorite(*device))).c_str()),
                  [this, d = *device] { model_.toggleFavorite(d); });
  menu->addSeparator();
  menu->addAction(makeCopyDetailsAction(model_, selection->registryID, menu));
  return menu;
}

// The indicator's name reaches assistive tools as the row's description
// while it shows.
void Navigator::showIndicator(QListWidgetItem* row, bool shown) {
  if (row == nullptr) return;
  row->setData(navigator_rows::indicatorShownRole, shown);
  const auto indicator = static_cast<shell::Indicator>(row->data(navigator_rows::indicatorRole).toInt());
  row->setData(Qt::AccessibleDescriptionRole,
               shown ? tr(std::string(shell::indicatorLabel(indicator)).c_str()) : QString());
}

bool Navigator::indicatorShown(WorkspaceSelection::Kind kind) const {
  const QListWidgetItem* row = kind == WorkspaceSelection::Kind::monitor     ? captureRow_
                               : kind == WorkspaceSelection::Kind::projects  ? projectRow_
                               : kind == WorkspaceSelection::Kind::remoteLab ? remoteLabRow_
                                                                             : nullptr;
  return row != nullptr && row->data(navigator_rows::indicatorShownRole).toBool();
}

}  // namespace pollwick::ui
