#include "pollwick/ui_projects/project_sidebar.hpp"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::ui {

namespace project_sidebar {

enum Role { kindRole = Qt::UserRole + 1, subtitleRole, problemRole, openRole };
enum Kind { headerKind = 1, hintKind, rowKind };

constexpr int rowHeight = 38;

// Draws a project row: its symbol, title over subtitle (shortened in the
// middle), and the green dot of the open project; headers and hints as
// plain text.
class RowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int kind = index.data(kindRole).toInt();
    if (kind == rowKind) return {option.rect.width(), rowHeight};
    const QFont f = index.data(Qt::FontRole).value<QFont>();
    const QFontMetrics metrics(f);
    if (kind == hintKind) {
      const int width = std::max(40, option.widget ? option.widget->width() - 32 : 200);
      const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, index.data().toString());
      return {width, std::min(bounds.height(), metrics.lineSpacing() * 3) + 8};
    }
    return {option.rect.width(), metrics.height() + (index.row() == 0 ? 8 : 14)};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int kind = index.data(kindRole).toInt();
    const QPalette& palette = option.palette;
    const QRect r = option.rect.adjusted(10, 0, -10, 0);
    painter->save();
    if (kind == headerKind) {
      painter->setFont(index.data(Qt::FontRole).value<QFont>());
      painter->setPen(colour(Colour::secondaryLabel, palette));
      painter->drawText(r.adjusted(0, 0, 0, -3), Qt::AlignLeft | Qt::AlignBottom, index.data().toString());
    } else if (kind == hintKind) {
      painter->setFont(index.data(Qt::FontRole).value<QFont>());
      painter->setPen(colour(Colour::secondaryLabel, palette));
      const QFontMetrics metrics(painter->font());
      const QRect area = r.adjusted(22, 4, 0, 0);
      const QRect text(area.left(), area.top(), area.width(), std::min(area.height(), metrics.lineSpacing() * 3));
      painter->setClipRect(text);
      painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, index.data().toString());
    } else {
      const bool problem = index.data(problemRole).toBool();
      const bool open = index.data(openRole).toBool();
      if (option.state.testFlag(QStyle::State_HasFocus)) {
        // The keyboard's row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(colour(Colour::accent, palette), 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option.rect).adjusted(4.5, 1.5, -4.5, -1.5), 5, 5);
        painter->restore();
      }
      const qreal ratio = painter->device()->devicePixelRatioF();
      const QPixmap symbol =
          symbolPixmap(problem ? "exclamationmark.triangle" : "shippingbox", 16,
                       problem ? colour(Colour::orange, palette) : colour(Colour::secondaryLabel, palette), ratio);
      painter->drawPixmap(QRect(r.left(), r.center().y() - 8, 16, 16), symbol);
      int right = r.right();
      if (open) {
        const QPixmap dot = symbolPixmap("circle.fill", 6, colour(Colour::green, palette), ratio);
        painter->drawPixmap(QRect(right - 6, r.center().y() - 3, 6, 6), dot);
        right -= 12;
      }
      const int left = r.left() + 22;
      const int width = std::max(0, right - left);
      QFont titleFont = ui::font(TextStyle::body);
      if (open) titleFont.setWeight(QFont::DemiBold);
      const QFont subtitleFont = ui::font(TextStyle::caption);
      const QFontMetrics titleMetrics(titleFont);
      const QFontMetrics subtitleMetrics(subtitleFont);
      const int total = titleMetrics.height() + 1 + subtitleMetrics.height();
      const int top = r.center().y() - total / 2;
      painter->setFont(titleFont);
      painter->setPen(palette.color(QPalette::Text));
      painter->drawText(QRect(left, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        titleMetrics.elidedText(index.data().toString(), Qt::ElideRight, width));
      painter->setFont(subtitleFont);
      painter->setPen(colour(Colour::secondaryLabel, palette));
      painter->drawText(QRect(left, top + titleMetrics.height() + 1, width, subtitleMetrics.height()),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        subtitleMetrics.elidedText(index.data(subtitleRole).toString(), Qt::ElideMiddle, width));
    }
    painter->restore();
  }
};

QToolButton* barButton(const QString& text, std::string_view symbol, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setIcon(symbolIcon(symbol));
  button->setAutoRaise(true);
  button->setIconSize({14, 14});
  button->setFont(ui::font(TextStyle::small));
  return button;
}

}  // namespace project_sidebar

using namespace project_sidebar;

void revealInFileManager(const std::filesystem::path& package) {
  const QString uri = QUrl::fromLocalFile(qstr(package.string())).toString(QUrl::FullyEncoded);
  const QUrl folder = QUrl::fromLocalFile(qstr(package.parent_path().string()));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QDesktopServices::openUrl(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{uri} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
    if (watcher->isError()) QDesktopServices::openUrl(folder);
    watcher->deleteLater();
  });
}

ProjectSidebar::ProjectSidebar(AppModel& model, Trash trash, QWidget* parent)
    : QWidget(parent), model_(model), trash_(std::move(trash)), reveal_(revealInFileManager), list_(new QListWidget(this)) {
  setObjectName(QStringLiteral("projectSidebar"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  list_->setObjectName(QStringLiteral("projectList"));
  list_->setAccessibleName(tr("Projects"));
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setItemDelegate(new RowDelegate(list_));
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setResizeMode(QListView::Adjust);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  column->addWidget(list_, 1);
  column->addWidget(horizontalDivider(this));

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("projectBar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(6);
  auto* add = barButton(tr("New"), "plus", bar);
  add->setObjectName(QStringLiteral("newProjectButton"));
  add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  auto* open = barButton(tr("Open"), "folder", bar);
  open->setObjectName(QStringLiteral("openMenuButton"));
  open->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  open->setPopupMode(QToolButton::InstantPopup);
  auto* openMenu = new QMenu(open);
  openMenu->setObjectName(QStringLiteral("openMenu"));
  QAction* openProject = openMenu->addAction(tr("Open Project\u2026"));
  QAction* openReadOnly = openMenu->addAction(tr("Open Read-Only\u2026"));
  open->setMenu(openMenu);
  auto* reload = barButton({}, "arrow.clockwise", bar);
  reload->setObjectName(QStringLiteral("reloadButton"));
  reload->setToolTip(tr("Reload the list"));
  reload->setAccessibleName(tr("Reload the list"));
  row->addWidget(add);
  row->addWidget(open);
  row->addStretch(1);
  row->addWidget(reload);
  column->addWidget(bar);

  ResearchProjects& research = model_.research();
  connect(add, &QToolButton::clicked, this, [&research] { research.showNewProject.set(true); });
  connect(openProject, &QAction::triggered, this, [&research] { research.chooseAndOpenProject(false); });
  connect(openReadOnly, &QAction::triggered, this, [&research] { research.chooseAndOpenProject(true); });
  connect(reload, &QToolButton::clicked, this, [&research] { research.reloadLibrary(); });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    for (std::size_t i = 0; i < rowItems_.size(); ++i) {
      if (rowItems_[i] == item) openRow(i);
    }
  });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QListWidgetItem* item = list_->itemAt(at);
    for (std::size_t i = 0; i < rowItems_.size(); ++i) {
      if (rowItems_[i] == item) popUpMenu(i, at);
    }
  });
  list_->installEventFilter(this);
  watch(this, {&research.library, &research.recents, &research.current}, [this] { refresh(); });
  refresh();
}

QListWidgetItem* ProjectSidebar::itemOfRow(std::size_t index) const {
  return index < rowItems_.size() ? rowItems_[index] : nullptr;
}

std::optional<std::size_t> ProjectSidebar::currentRow() const {
  QListWidgetItem* current = list_->currentItem();
  for (std::size_t i = 0; i < rowItems_.size(); ++i) {
    if (rowItems_[i] == current) return i;
  }
  return std::nullopt;
}

void ProjectSidebar::setCurrentRow(std::size_t index) {
  if (index >= rowItems_.size()) return;
  list_->setCurrentItem(rowItems_[index], QItemSelectionModel::NoUpdate);
  list_->scrollToItem(rowItems_[index]);
}

void ProjectSidebar::popUpMenu(std::size_t index, QPoint at) {
  QMenu* menu = makeContextMenu(index, this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(list_->viewport()->mapToGlobal(at));
}

bool ProjectSidebar::eventFilter(QObject* watched, QEvent* event) {
  if (watched != list_) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::FocusIn && !currentRow() && !rowItems_.empty() &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason) {
    // The keyboard lands on the first project, never on a header.
    setCurrentRow(0);
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  const std::optional<std::size_t> current = currentRow();
  if (modifiers == Qt::NoModifier) {
    // The arrows pass the headers and hints, which take no action.
    switch (key->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_Home:
      case Qt::Key_End: {
        if (rowItems_.empty()) return true;
        const std::size_t last = rowItems_.size() - 1;
        std::size_t next = 0;
        if (key->key() == Qt::Key_End) {
          next = last;
        } else if (key->key() == Qt::Key_Up && current) {
          next = *current == 0 ? 0 : *current - 1;
        } else if (key->key() == Qt::Key_Down && current) {
          next = std::min(*current + 1, last);
        }
        setCurrentRow(next);
        return true;
      }
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (current) openRow(*current);
        return current.has_value();
      default:
        break;
    }
  }
  const bool menuKey = (key->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
                       (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
  if (menuKey && current) {
    const QRect row = list_->visualItemRect(rowItems_[*current]);
    popUpMenu(*current, QPoint(row.left() + 32, row.bottom()));
    return true;
  }
  return false;
}

void ProjectSidebar::refresh() {
  ++refreshes_;
  // The keyboard's row stays on its project when the rows are rebuilt.
  std::optional<std::filesystem::path> currentLocation;
  if (const auto current = currentRow(); current && *current < rowLocations_.size()) {
    currentLocation = rowLocations_[*current];
  }
  const ResearchProjects& research = model_.research();
  std::optional<std::filesystem::path> open;
  if (const auto& project = research.current()) open = project->url();
  const projects_view::RowTexts texts{
      [](std::int64_t count) { return countedText(count, "item", "items"); },
      listDateWords()};
  rows_ = projects_view::sidebarRows(research.library(), research.recents(), open, projects_view::homeFolder(), texts);
  rowItems_.clear();
  rowLocations_.clear();
  for (const auto& row : rows_) {
    rowLocations_.push_back(row.section == projects_view::SidebarRow::Section::library
                                ? research.library().at(row.index).url
                                : std::filesystem::path(research.recents().at(row.index).path));
  }
  list_->setUpdatesEnabled(false);
  list_->clear();
  const QFont headerFont = ui::font(TextStyle::captionSemibold);
  auto header = [&](const QString& text) {
    auto* item = new QListWidgetItem(text, list_);
    item->setData(kindRole, headerKind);
    item->setData(Qt::FontRole, headerFont);
    item->setFlags(Qt::ItemIsEnabled);
  };
  auto hint = [&](const QString& text, TextStyle style) {
    auto* item = new QListWidgetItem(text, list_);
    item->setData(kindRole, hintKind);
    item->setData(Qt::FontRole, ui::font(style));
    item->setFlags(Qt::ItemIsEnabled);
  };
  auto addRows = [&](projects_view::SidebarRow::Section section) {
    for (const auto& row : rows_) {
      if (row.section != section) continue;
      auto* item = new QListWidgetItem(qstr(row.title), list_);
      item->setData(kindRole, rowKind);
      item->setData(subtitleRole, qstr(row.subtitle));
      item->setData(problemRole, row.problem);
      item->setData(openRole, row.open);
      item->setToolTip(plainToolTipText(qstr(row.title) + QLatin1Char('\n') + qstr(row.subtitle)));
      item->setFlags(Qt::ItemIsEnabled);
      rowItems_.push_back(item);
    }
  };
  header(qstr(PlatformTexts::text(PlatformTexts::Key::projectsLibrarySection)));
  if (research.library().empty()) hint(tr("No projects yet."), TextStyle::body);
  addRows(projects_view::SidebarRow::Section::library);
  header(tr("Opened from Other Folders"));
  if (research.recents().empty()) {
    hint(qstr(PlatformTexts::text(PlatformTexts::Key::projectsRecentsHint)), TextStyle::caption);
  }
  addRows(projects_view::SidebarRow::Section::recents);
  if (currentLocation) {
    for (std::size_t i = 0; i < rowLocations_.size(); ++i) {
      if (rowLocations_[i] == *currentLocation) {
        setCurrentRow(i);
        break;
      }
    }
  }
  if (!currentRow() && list_->hasFocus()) setCurrentRow(0);
  list_->setUpdatesEnabled(true);
}

void ProjectSidebar::openRow(std::size_t index) {
  if (index >= rows_.size()) return;
  ResearchProjects& research = model_.research();
  const auto& row = rows_[index];
  if (row.section == projects_view::SidebarRow::Section::library) {
    research.open(research.library().at(row.index).url, false, false);
  } else {
    research.openRecent(research.recents().at(row.index), false);
  }
}

QMenu* ProjectSidebar::makeContextMenu(std::size_t index, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("projectRowMenu"));
  if (index >= rows_.size()) return menu;
  ResearchProjects& research = model_.research();
  const auto row = rows_[index];
  if (row.section == projects_view::SidebarRow::Section::library) {
    const ProjectListing listing = research.library().at(row.index);
    menu->addAction(tr("Open"), this, [&research, url = listing.url] { research.open(url, false, false); });
    menu->addAction(tr("Open Read-Only"), this, [&research, url = listing.url] { research.open(url, true, false); });
    menu->addAction(qstr(PlatformTexts::text(PlatformTexts::Key::projectsShowInFileManager)), this,
                    [this, url = listing.url] { reveal_(url); });
    menu->addSeparator();
    menu->addAction(tr("Move to Trash\u2026"), this, [this, listing] { trash_(listing); });
  } else {
    const RecentProject recent = research.recents().at(row.index);
    menu->addAction(tr("Open"), this, [&research, recent] { research.openRecent(recent, false); });
    menu->addAction(tr("Open Read-Only"), this, [&research, recent] { research.openRecent(recent, true); });
    menu->addSeparator();
    menu->addAction(tr("Remove from List"), this, [&research, recent] { research.removeRecent(recent); });
  }
  return menu;
}

}  // namespace pollwick::ui
