#include "pollwick/ui_shell/navigator.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QVBoxLayout>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_shell/device_fact_texts.hpp"
#include "pollwick/app_shell/shell_rules.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_shell/device_exports_menu.hpp"

namespace pollwick::ui {

namespace navigator_rows {
constexpr int iconSize = 16;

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

// A pane row: symbol, title, and a trailing indicator slot.
QWidget* paneRow(const shell::NavigatorRow& row, QLabel** indicator, QWidget* parent) {
  auto* widget = new QWidget(parent);
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(8, 3, 8, 3);
  layout->setSpacing(6);
  QLabel* symbol = symbolLabel(row.symbol, colour(Colour::accent, widget->palette()), 14, widget);
  symbol->setObjectName(QStringLiteral("symbol"));
  symbol->setProperty("symbolName", QString::fromLatin1(row.symbol.data(), static_cast<qsizetype>(row.symbol.size())));
  layout->addWidget(symbol);
  auto* title = new QLabel(QCoreApplication::translate("Navigator", std::string(row.title).c_str()), widget);
  title->setObjectName(QStringLiteral("title"));
  title->setFont(ui::font(TextStyle::body));
  layout->addWidget(title);
  layout->addStretch(1);
  if (row.indicator != shell::Indicator::none) {
    // Capturing is red; an open project and the Remote Lab are green, the
    // project's dot smaller.
    const bool capture = row.indicator == shell::Indicator::capture;
    const int size = row.indicator == shell::Indicator::project ? 8 : 10;
    const QColor tint = colour(capture ? Colour::red : Colour::green, widget->palette());
    auto* mark = symbolLabel(shell::indicatorSymbol(row.indicator), tint, size, widget);
    // Drawn again in the highlight's text colour while the row is chosen.
    mark->setProperty("symbolName", QString::fromLatin1(shell::indicatorSymbol(row.indicator).data(),
                                                        static_cast<qsizetype>(shell::indicatorSymbol(row.indicator).size())));
    mark->setProperty("symbolSize", size);
    mark->setProperty("tint", tint);
    mark->setAccessibleName(QCoreApplication::translate("Navigator", std::string(shell::indicatorLabel(row.indicator)).c_str()));
    mark->setObjectName(QStringLiteral("indicator"));
    mark->hide();
    layout->addWidget(mark);
    *indicator = mark;
  }
  return widget;
}

// A device row: its symbol, its name over its VID:PID, and the star.
QWidget* deviceRow(const USBDevice& device, bool favorite, QWidget* parent) {
  auto* widget = new QWidget(parent);
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(8, 2, 8, 2);
  layout->setSpacing(6);
  layout->addWidget(symbolLabel(device_texts::symbolName(device), colour(Colour::secondaryLabel, widget->palette()),
                                14, widget));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  auto* name = new PlainLabel(qstr(device.displayName()), widget);
  name->setObjectName(QStringLiteral("name"));
  name->setFont(ui::font(TextStyle::body));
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

// A history row: the name (secondary once the device left) over the VID:PID
// and the time it connected.
QWidget* historyRow(const ConnectionRecord& record, QWidget* parent) {
  auto* widget = new QWidget(parent);
  auto* texts = new QVBoxLayout(widget);
  texts->setContentsMargins(8 + iconSize + 6, 2, 8, 2);
  texts->setSpacing(0);
  auto* name = new PlainLabel(qstr(record.name), widget);
  name->setObjectName(QStringLiteral("name"));
  name->setFont(ui::font(TextStyle::body));
  tint(name, colour(record.disconnectedAt ? Colour::secondaryLabel : Colour::label, widget->palette()));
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
      auto* item = new QListWidgetItem(list_);
      item->setData(Qt::AccessibleTextRole, tr(std::string(row.title).c_str()));
      item->setData(kindRole, static_cast<int>(row.kind));
      item->setData(registryIDRole, QVariant::fromValue<qulonglong>(0));
      item->setData(rowRole, static_cast<int>(Row::pane));
      item->setData(Qt::UserRole, tr(std::string(row.title).c_str()));
      QLabel* indicator = nullptr;
      QWidget* widget = navigator_rows::paneRow(row, &indicator, list_);
      item->setSizeHint(QSize(0, 24));
      list_->setItemWidget(item, widget);
      if (row.indicator == shell::Indicator::capture) captureIndicator_ = indicator;
      if (row.indicator == shell::Indicator::remoteLab) remoteLabIndicator_ = indicator;
      if (row.indicator == shell::Indicator::project) projectIndicator_ = indicator;
    }
  }
  fixedRows_ = list_->count();
}

void Navigator::refresh() {
  ++refreshes_;
  syncing_ = true;
  if (captureIndicator_) captureIndicator_->setVisible(model_.lab().activeSourceCount() > 0);
  if (projectIndicator_) projectIndicator_->setVisible(model_.research().current() != nullptr);
  if (remoteLabIndicator_) remoteLabIndicator_->setVisible(model_.remoteLab() && model_.remoteLab()->switchedOn());
  std::vector<ConnectionRecord> recent;
  for (const ConnectionRecord* record : shell::recentlySeen(model_.history())) recent.push_back(*record);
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
  for (const USBDevice& device : *shownDevices_) {
    auto* item = new QListWidgetItem(list_);
    item->setData(kindRole, static_cast<int>(WorkspaceSelection::Kind::device));
    item->setData(registryIDRole, QVariant::fromValue<qulonglong>(device.id));
    item->setData(rowRole, static_cast<int>(Row::device));
    item->setData(Qt::UserRole, qstr(device.displayName()));
    item->setData(Qt::AccessibleTextRole, qstr(device.displayName()));
    QWidget* widget = navigator_rows::deviceRow(device, shownFavorites_.contains(device.identityKey()), list_);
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
    // A pane row's symbol is drawn in the accent colour, and its symbol and
    // title in the highlight's text colour on the chosen row.
    if (i < fixedRows_) {
      if (QWidget* widget = list_->itemWidget(item)) {
        if (auto* title = widget->findChild<QLabel*>(QStringLiteral("title"))) {
          title->setForegroundRole(chosen ? QPalette::HighlightedText : QPalette::WindowText);
        }
        if (auto* symbol = widget->findChild<QLabel*>(QStringLiteral("symbol"))) {
          const QColor tint = chosen ? list_->palette().color(QPalette::HighlightedText)
                                     : colour(Colour::accent, list_->palette());
          symbol->setPixmap(symbolPixmap(symbol->property("symbolName").toString().toStdString(), 14, tint,
                                         devicePixelRatioF()));
        }
        if (auto* mark = widget->findChild<QLabel*>(QStringLiteral("indicator"))) {
          const QColor tint =
              chosen ? list_->palette().color(QPalette::HighlightedText) : mark->property("tint").value<QColor>();
          mark->setPixmap(symbolPixmap(mark->property("symbolName").toString().toStdString(),
                                       mark->property("symbolSize").toInt(), tint, devicePixelRatioF()));
        }
      }
    }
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

bool Navigator::indicatorShown(WorkspaceSelection::Kind kind) const {
  if (kind == WorkspaceSelection::Kind::monitor && captureIndicator_) return !captureIndicator_->isHidden();
  if (kind == WorkspaceSelection::Kind::projects && projectIndicator_) return !projectIndicator_->isHidden();
  if (kind == WorkspaceSelection::Kind::remoteLab && remoteLabIndicator_) return !remoteLabIndicator_->isHidden();
  return false;
}

}  // namespace pollwick::ui
