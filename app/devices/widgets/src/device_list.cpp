#include <algorithm>

#include <fmt/format.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QVBoxLayout>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/reporting/device_text.hpp"
#include "pollwick/ui_devices/device_views.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

using device_texts::DeviceColumn;

void nameTableParts(QTableView* table) {
  table->horizontalHeader()->setAccessibleName(QStringLiteral("Columns"));
  table->verticalHeader()->setAccessibleName(QStringLiteral("Rows"));
  // The corner button selects every row.
  for (auto* button : table->findChildren<QAbstractButton*>()) {
    if (button->parent() == table) button->setAccessibleName(QStringLiteral("Select All"));
  }
}

void resizeSectionToFit(QHeaderView* header, int section, int width) {
  QStyleOptionHeader option;
  option.initFrom(header);
  option.section = section;
  option.text = header->model() != nullptr
                    ? header->model()->headerData(section, header->orientation(), Qt::DisplayRole).toString()
                    : QString();
  const int titleWidth = header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header).width();
  header->resizeSection(section, std::max(width, titleWidth));
}

// ---- Table model ----

DeviceTableModel::DeviceTableModel(const AppModel& model, QObject* parent)
    : QAbstractTableModel(parent), model_(model), monospaced_(monospacedFont(TextStyle::body)) {
  fill(model_.filteredDevices());
}

int DeviceTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DeviceTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(device_texts::deviceColumns().size());
}

QVariant DeviceTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  const auto row = static_cast<std::size_t>(index.row());
  const auto column = static_cast<DeviceColumn>(index.column());
  const bool favorite = favorites_[row];
  switch (role) {
    case Qt::DisplayRole: return cells_[row][static_cast<std::size_t>(index.column())];
    case Qt::DecorationRole:
      if (column == DeviceColumn::name) return symbol(device_texts::symbolName(rows_[row]), Colour::secondaryLabel, 1.0);
      if (column == DeviceColumn::favorite) {
        return favorite ? symbol("star.fill", Colour::yellow, 1.0) : symbol("star", Colour::secondaryLabel, 0.4);
      }
      return {};
    case Qt::FontRole:
      if (device_texts::column(column).monospaced) return monospaced_;
      return {};
    case Qt::AccessibleTextRole:
      if (column == DeviceColumn::favorite) {
        return favorite ? QStringLiteral("Remove from Favorites") : QStringLiteral("Add to Favorites");
      }
      return cells_[row][static_cast<std::size_t>(index.column())];
    case Qt::ToolTipRole:
      if (column == DeviceColumn::name || column == DeviceColumn::manufacturer ||
          column == DeviceColumn::serialNumber) {
        return plainToolTipText(cells_[row][static_cast<std::size_t>(index.column())]);
      }
      return {};
    default: return {};
  }
}

void DeviceTableModel::fill(std::vector<USBDevice> rows) {
  // Every cell's text is made here once; painting only reads them.
  rows_ = std::move(rows);
  cells_.clear();
  favorites_.clear();
  const QLocale locale;
  for (const auto& d : rows_) {
    auto& cells = cells_.emplace_back();
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const auto column = static_cast<DeviceColumn>(c);
      cells[c] = column == DeviceColumn::firstSeen ? timeOfDayText(d.firstSeen, locale)
                                                   : qstr(device_texts::deviceCell(d, column));
    }
    favorites_.push_back(model_.isFavorite(d));
  }
}

QPixmap DeviceTableModel::symbol(std::string_view name, Colour role, double opacity) const {
  // Drawn once per name: painting the rows then only copies pixmaps.
  const std::string key = fmt::format("{}/{}/{}", name, static_cast<int>(role), opacity);
  auto found = symbols_.find(key);
  if (found == symbols_.end()) {
    QColor c = colour(role);
    c.setAlphaF(c.alphaF() * static_cast<float>(opacity));
    found = symbols_.emplace(key, symbolPixmap(name, 16, c, qApp->devicePixelRatio())).first;
  }
  return found->second;
}

QVariant DeviceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  const auto& column = device_texts::deviceColumns()[static_cast<std::size_t>(section)];
  if (role == Qt::DisplayRole) return qstr(column.title);
  if (role == Qt::AccessibleTextRole && column.title.empty()) return QStringLiteral("Favorite");
  return {};
}

void DeviceTableModel::refresh() {
  auto rows = model_.filteredDevices();
  ++refreshes_;
  const bool sameRows = std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                                   [](const USBDevice& a, const USBDevice& b) { return a.id == b.id; });
  if (sameRows) {
    // The same devices in the same order: new values, the selection and
    // the header stay.
    fill(std::move(rows));
    if (!rows_.empty()) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    return;
  }
  beginResetModel();
  fill(std::move(rows));
  endResetModel();
}

std::optional<int> DeviceTableModel::rowOf(std::uint64_t registryID) const {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].id == registryID) return static_cast<int>(i);
  }
  return std::nullopt;
}

// ---- Filter bar ----

FilterBar::FilterBar(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), class_(new QComboBox(this)), speed_(new QComboBox(this)),
      favorites_(new QCheckBox(tr("Favorites"), this)), count_(new QLabel(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 6, 10, 6);
  layout->setSpacing(10);
  class_->setObjectName(QStringLiteral("classFilter"));
  class_->setAccessibleName(tr("Class"));
  class_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  speed_->setObjectName(QStringLiteral("speedFilter"));
  speed_->setAccessibleName(tr("Speed"));
  speed_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  favorites_->setObjectName(QStringLiteral("favoritesOnly"));
  count_->setObjectName(QStringLiteral("deviceCount"));
  count_->setFont(ui::font(TextStyle::caption));
  QPalette palette = count_->palette();
  palette.setColor(QPalette::WindowText, colour(Colour::secondaryLabel));
  count_->setPalette(palette);
  for (QWidget* w : {static_cast<QWidget*>(class_), static_cast<QWidget*>(speed_), static_cast<QWidget*>(favorites_)}) {
    w->setFont(ui::font(TextStyle::small));
    layout->addWidget(w, 0, Qt::AlignVCenter);
  }
  layout->addStretch(1);
  layout->addWidget(count_, 0, Qt::AlignVCenter);

  speed_->addItem(tr("All Speeds"));
  speed_->insertSeparator(1);
  for (USBSpeed s : allUSBSpeeds()) speed_->addItem(qstr(title(s)), static_cast<int>(s));

  connect(class_, &QComboBox::activated, this, [this](int index) {
    const QVariant code = class_->itemData(index);
    model_.classFilter.set(code.isValid() ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(code.toInt()))
                                          : std::nullopt);
  });
  connect(speed_, &QComboBox::activated, this, [this](int index) {
    const QVariant code = speed_->itemData(index);
    model_.speedFilter.set(code.isValid() ? std::optional<USBSpeed>(static_cast<USBSpeed>(code.toInt()))
                                          : std::nullopt);
  });
  connect(favorites_, &QCheckBox::toggled, this, [this](bool on) { model_.favoritesOnly.set(on); });
}

void FilterBar::refresh(std::int64_t shown) {
  const QSignalBlocker blockClass(class_);
  const auto& wanted = model_.classFilter();
  auto classes = model_.availableClasses();
  // A chosen class no listed device has any more stays chosen and shown.
  if (wanted && !std::binary_search(classes.begin(), classes.end(), *wanted)) classes.push_back(*wanted);
  if (class_->count() == 0 || classes != classes_) {
    classes_ = classes;
    class_->clear();
    class_->addItem(tr("All Classes"));
    class_->insertSeparator(1);
    for (std::uint8_t code : classes_) {
      class_->addItem(qstr(device_texts::classItemTitle(code)), static_cast<int>(code));
    }
  }
  class_->setCurrentIndex(wanted ? class_->findData(static_cast<int>(*wanted)) : 0);
  const QSignalBlocker blockSpeed(speed_);
  const auto& speed = model_.speedFilter();
  speed_->setCurrentIndex(speed ? speed_->findData(static_cast<int>(*speed)) : 0);
  const QSignalBlocker blockFavorites(favorites_);
  favorites_->setChecked(model_.favoritesOnly());
  count_->setText(qstr(device_texts::countText(shown, static_cast<std::int64_t>(model_.devices().size()))));
}

QString FilterBar::countText() const { return count_->text(); }

// ---- Device table pane ----

DeviceTableView::DeviceTableView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), bar_(new FilterBar(model, this)), stack_(new QStackedWidget(this)),
      rows_(new DeviceTableModel(model, this)) {
  setObjectName(QStringLiteral("deviceTableView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar_);
  layout->addWidget(horizontalDivider(this));
  layout->addWidget(stack_, 1);

  watch(this,
        {&model_.devices, &model_.classFilter, &model_.speedFilter, &model_.favoritesOnly, &model_.favorites,
         &model_.searchText},
        [this] { refresh(); });
  bar_->refresh(rows_->rowCount());
  showPage();
  // The chosen row is the model's, so the inspector column shows its device
  // and the row is chosen again when the table comes back.
  if (const auto& chosen = model_.tableDevice(); chosen && table_ != nullptr) {
    if (const auto row = rows_->rowOf(*chosen)) table_->selectRow(*row);
  }
}

QTableView* DeviceTableView::table() {
  if (table_ != nullptr) return table_;
  table_ = new QTableView(stack_);
  stack_->addWidget(table_);
  table_->setObjectName(QStringLiteral("deviceTable"));
  // Tab leaves the table; the arrows move within it.
  table_->setTabKeyNavigation(false);
  table_->setAccessibleName(tr("Devices"));
  table_->setModel(rows_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSortingEnabled(false);
  table_->setAlternatingRowColors(true);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setIconSize(QSize(16, 16));
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(22);
  auto* header = table_->horizontalHeader();
  header->setMinimumSectionSize(18);
  header->setStretchLastSection(false);
  const auto& columns = device_texts::deviceColumns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const int section = static_cast<int>(i);
    header->setSectionResizeMode(section, columns[i].fixed ? QHeaderView::Fixed : QHeaderView::Interactive);
    resizeSectionToFit(header, section, columns[i].idealWidth);
  }
  connect(header, &QHeaderView::sectionResized, this, [header](int section, int, int size) {
    const auto& column = device_texts::deviceColumns()[static_cast<std::size_t>(section)];
    if (size < column.minimumWidth) header->resizeSection(section, column.minimumWidth);
  });
  nameTableParts(table_);
  table_->installEventFilter(this);

  connect(table_, &QTableView::clicked, this, [this](const QModelIndex& index) {
    if (index.isValid() && index.column() == static_cast<int>(DeviceColumn::favorite)) {
      model_.toggleFavorite(rows_->device(index.row()));
    }
  });
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid() && index.column() != static_cast<int>(DeviceColumn::favorite)) {
      open(rows_->device(index.row()).id);
    }
  });
  connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (QMenu* menu = contextMenu(table_->indexAt(at))) {
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(table_->viewport()->mapToGlobal(at));
    }
  });
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (const auto id = selection()) model_.tableDevice.set(*id);
  });
  return table_;
}

EmptyState* DeviceTableView::emptyState() {
  if (empty_ == nullptr) {
    empty_ = new EmptyState("cable.connector", tr("No USB Devices"),
                            qstr(PlatformTexts::text(PlatformTexts::Key::deviceListEmptyMessage)), stack_);
    stack_->addWidget(empty_);
  }
  return empty_;
}

void DeviceTableView::showPage() {
  // Each page is made the first time it is shown: most starts need only one.
  if (model_.devices().empty()) {
    stack_->setCurrentWidget(emptyState());
  } else {
    stack_->setCurrentWidget(table());
  }
}

bool DeviceTableView::showsEmptyState() const { return empty_ != nullptr && stack_->currentWidget() == empty_; }

std::optional<std::uint64_t> DeviceTableView::selection() const {
  if (table_ == nullptr) return std::nullopt;
  const auto rows = table_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return std::nullopt;
  return rows_->device(rows.first().row()).id;
}

void DeviceTableView::refresh() {
  const auto selected = selection();
  rows_->refresh();
  if (selected) {
    if (const auto row = rows_->rowOf(*selected)) table_->selectRow(*row);
  }
  bar_->refresh(rows_->rowCount());
  showPage();
}

void DeviceTableView::open(std::uint64_t registryID) {
  model_.setSelection(WorkspaceSelection::device(registryID));
}

QMenu* DeviceTableView::contextMenu(const QModelIndex& index) {
  if (!index.isValid()) return nullptr;
  const auto device = model_.deviceWithRegistryID(rows_->device(index.row()).id);
  if (!device) return nullptr;
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("deviceMenu"));
  const std::uint64_t id = device->id;
  menu->addAction(tr("Open"), this, [this, id] { open(id); });
  menu->addAction(model_.isFavorite(*device) ? tr("Remove from Favorites") : tr("Add to Favorites"), this,
                  [this, id] {
                    if (const auto d = model_.deviceWithRegistryID(id)) model_.toggleFavorite(*d);
                  });
  menu->addSeparator();
  const QString details = qstr(Exporters::deviceDetailText(*device));
  menu->addAction(tr("Copy Details"), this, [details] { QApplication::clipboard()->setText(details); });
  const QString vidPid = qstr(device->vidPidText());
  menu->addAction(tr("Copy VID:PID"), this, [vidPid] { QApplication::clipboard()->setText(vidPid); });
  return menu;
}

bool DeviceTableView::eventFilter(QObject* watched, QEvent* event) {
  if (table_ != nullptr && watched == table_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // With no row chosen, the first arrow chooses the row the table stands
    // on (the first when it stands on none) instead of moving past it.
    if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && key->modifiers() == Qt::NoModifier &&
        !table_->selectionModel()->hasSelection() && rows_->rowCount() > 0) {
      const QModelIndex current = table_->currentIndex();
      table_->selectRow(current.isValid() ? current.row() : 0);
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (const auto id = selection()) {
        open(*id);
        return true;
      }
      event->ignore();
      return false;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace pollwick::ui
