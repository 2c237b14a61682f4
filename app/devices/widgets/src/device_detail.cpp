#include <algorithm>

#include <QAbstractButton>
#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

#include "pollwick/app_devices/device_header.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_devices/descriptors_view.hpp"
#include "pollwick/ui_devices/device_views.hpp"
#include "pollwick/ui_devices/registry_view.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

using device_texts::DeviceTab;
using device_texts::InterfaceColumn;

namespace device_detail {

QLabel* symbolLabel(std::string_view name, int size, Colour role, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(symbolPixmap(name, size, colour(role), label->devicePixelRatioF()));
  label->setFixedSize(size, size);
  return label;
}

// A vertically scrolling page of blocks, 6 apart, inset 14 on every side.
QScrollArea* page(QWidget* parent, QVBoxLayout*& column) {
  auto* scroll = new QScrollArea(parent);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* body = new QWidget(scroll);
  column = new QVBoxLayout(body);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(6);
  column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  scroll->setWidget(body);
  return scroll;
}

QLabel* calloutText(const QString& text, QWidget* parent) {
  auto* label = new PlainLabel(text, parent);
  label->setFont(ui::font(TextStyle::callout));
  label->setWordWrap(true);
  setTextColour(label, Colour::secondaryLabel);
  return label;
}

// The interfaces as table rows.
class InterfaceTableModel final : public QAbstractTableModel {
 public:
  InterfaceTableModel(std::vector<USBInterfaceInfo> interfaces, QObject* parent)
      : QAbstractTableModel(parent), interfaces_(std::move(interfaces)) {}
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(interfaces_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(device_texts::interfaceColumns().size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const auto& info = interfaces_[static_cast<std::size_t>(index.row())];
    const auto column = static_cast<InterfaceColumn>(index.column());
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole: return qstr(device_texts::interfaceCell(info, column));
      case Qt::FontRole:
        if (device_texts::column(column).monospaced) return monospacedFont(TextStyle::body);
        return {};
      case Qt::ForegroundRole:
        if (column == InterfaceColumn::driver && info.drivers.empty()) return colour(Colour::secondaryLabel);
        return {};
      case Qt::ToolTipRole:
        if (column == InterfaceColumn::name || column == InterfaceColumn::driver) {
          return plainToolTipText(qstr(device_texts::interfaceCell(info, column)));
        }
        return {};
      default: return {};
    }
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
    return qstr(device_texts::interfaceColumns()[static_cast<std::size_t>(section)].title);
  }

 private:
  std::vector<USBInterfaceInfo> interfaces_;
};

// The header's parts placed by device_header::place: one row while the
// name keeps a useful width, else the tabs below, wrapping where even their
// own row is too narrow. Its height follows its width.
class DeviceHeader final : public QWidget {
 public:
  explicit DeviceHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("deviceHeader"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // The parts, children of the header.
  void setParts(QLabel* symbol, ElidedLabel* name, QLabel* vidPid, QWidget* caution, SegmentedControl* tabs) {
    symbol_ = symbol;
    name_ = name;
    vidPid_ = vidPid;
    caution_ = caution;
    tabs_ = tabs;
    relayout();
  }
  // After a part's text or visibility changed.
  void relayout() {
    updateGeometry();
    arrange();
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return device_header::place(width, parts()).height; }
  QSize sizeHint() const override {
    const int width = device_header::naturalWidth(parts());
    return {width, heightForWidth(width)};
  }
  QSize minimumSizeHint() const override {
    // Never wider than the fixed parts: the name shortens, the tabs wrap.
    const device_header::Parts p = parts();
    int width = 2 * device_header::insetX + p.symbol.width + 2 * device_header::spacing + p.vidPid.width;
    if (p.caution.width > 0) width += device_header::spacing + p.caution.width;
    return {width, heightForWidth(width)};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    arrange();
  }
  bool event(QEvent* event) override {
    // A part's size changed (its text, the caution shown or hidden).
    if (event->type() == QEvent::LayoutRequest) relayout();
    return QWidget::event(event);
  }

 private:
  static device_header::Size sizeOf(const QWidget* w) {
    if (w->isHidden()) return {};
    const QSize hint = w->sizeHint();
    return {hint.width(), hint.height()};
  }
  device_header::Parts parts() const {
    device_header::Parts p;
    if (tabs_ == nullptr) return p;
    p.symbol = sizeOf(symbol_);
    p.name = sizeOf(name_);
    p.vidPid = sizeOf(vidPid_);
    p.caution = sizeOf(caution_);
    for (int i = 0; i < tabs_->count(); ++i) p.segments.push_back(sizeOf(tabs_->segment(i)));
    return p;
  }
  static void put(QWidget* w, const device_header::Box& box) { w->setGeometry(box.x, box.y, box.width, box.height); }
  void arrange() {
    if (tabs_ == nullptr) return;
    const device_header::Placement at = device_header::place(width(), parts());
    put(symbol_, at.symbol);
    put(name_, at.name);
    put(vidPid_, at.vidPid);
    if (!caution_->isHidden()) put(caution_, at.caution);
    put(tabs_, at.tabs);
  }

  QLabel* symbol_ = nullptr;
  ElidedLabel* name_ = nullptr;
  QLabel* vidPid_ = nullptr;
  QWidget* caution_ = nullptr;
  SegmentedControl* tabs_ = nullptr;
};

}  // namespace device_detail

using namespace device_detail;

QWidget* makeOverview(const USBDevice& device, QWidget* parent) {
  QVBoxLayout* column = nullptr;
  QScrollArea* scroll = page(parent, column);
  scroll->setObjectName(QStringLiteral("deviceOverview"));
  scroll->setAccessibleName(QStringLiteral("Overview"));
  QWidget* body = scroll->widget();
  std::vector<FactGrid*> grids;
  const std::string firstSeen = abbreviatedDateTimeText(device.firstSeen, QLocale(), TimeStyle::standard).toStdString();
  for (const auto& section : device_texts::overviewSections(device, firstSeen)) {
    column->addWidget(sectionTitle(qstr(section.title), body));
    grids.push_back(new FactGrid(section.facts, body));
    column->addWidget(grids.back());
  }
  int labelWidth = 0;
  for (auto* grid : grids) labelWidth = std::max(labelWidth, grid->labelWidth());
  for (auto* grid : grids) grid->setLabelWidth(labelWidth);
  column->addWidget(sectionTitle(qstr(device_texts::registryPathTitle()), body));
  auto* path = new PlainLabel(qstr(device.registryPath), body);
  path->setObjectName(QStringLiteral("registryPath"));
  path->setFont(monospacedFont(TextStyle::caption));
  path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextColour(path, Colour::secondaryLabel);
  column->addWidget(path);
  return scroll;
}

QWidget* makeInterfacesView(const USBDevice& device, QWidget* parent) {
  if (device.interfaces.empty()) {
    auto* empty = new EmptyState("square.split.2x1", QStringLiteral("No Interfaces"),
                                 qstr(device_texts::noInterfacesMessage()), parent);
    empty->setObjectName(QStringLiteral("noInterfaces"));
    return empty;
  }
  auto* table = new QTableView(parent);
  table->setObjectName(QStringLiteral("interfaceTable"));
  table->setTabKeyNavigation(false);
  table->setAccessibleName(QStringLiteral("Interfaces"));
  table->setModel(new InterfaceTableModel(device.interfaces, table));
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setFocusPolicy(Qt::NoFocus);
  table->setAlternatingRowColors(true);
  table->setShowGrid(false);
  table->setWordWrap(false);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->hide();
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(22);
  nameTableParts(table);
  auto* header = table->horizontalHeader();
  const auto& columns = device_texts::interfaceColumns();
  header->setStretchLastSection(false);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const int section = static_cast<int>(i);
    if (columns[i].idealWidth > 0) {
      resizeSectionToFit(header, section, columns[i].idealWidth);
    } else {
      header->setSectionResizeMode(section, QHeaderView::Stretch);
    }
  }
  return table;
}

QWidget* makePowerView(const USBDevice& device, QWidget* parent) {
  QVBoxLayout* column = nullptr;
  QScrollArea* scroll = page(parent, column);
  scroll->setObjectName(QStringLiteral("powerView"));
  scroll->setAccessibleName(QStringLiteral("Power"));
  QWidget* body = scroll->widget();
  column->addWidget(sectionTitle(qstr(device_texts::powerReportedTitle()), body));
  column->addWidget(new FactGrid(device_texts::powerFacts(device), body));
  column->addWidget(sectionTitle(qstr(device_texts::powerConfigurationTitle), body));
  column->addWidget(calloutText(qstr(device_texts::powerConfigurationText), body));
  column->addWidget(sectionTitle(qstr(device_texts::powerMeasuredTitle), body));
  column->addWidget(calloutText(qstr(device_texts::powerMeasuredText()), body));
  return scroll;
}

// ---- Detail pane ----

DeviceDetailView::DeviceDetailView(AppModel& model, std::uint64_t registryID, std::string windowName, Dialogs& dialogs,
                                   QWidget* parent)
    : QWidget(parent), model_(model), registryID_(registryID), windowName_(std::move(windowName)), dialogs_(dialogs) {
  setObjectName(QStringLiteral("deviceDetailView"));
  device_ = model_.deviceWithRegistryID(registryID_).value_or(USBDevice{});
  tab_ = DeviceTab::overview;
  if (const auto& settings = model_.settings()) {
    if (const auto stored = settings->text(settingKey(windowName_))) {
      tab_ = device_texts::deviceTabFromRaw(*stored).value_or(DeviceTab::overview);
    }
  }

  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  header_ = new DeviceHeader(this);
  symbol_ = new QLabel(header_);
  symbol_->setFixedSize(20, 20);
  // A long name is shortened at its end; the whole name stays in the
  // tooltip and for assistive tools.
  name_ = new ElidedLabel(header_, Qt::ElideRight);
  name_->setObjectName(QStringLiteral("deviceName"));
  name_->setFont(ui::font(TextStyle::title));
  vidPid_ = new PlainLabel(header_);
  vidPid_->setObjectName(QStringLiteral("deviceVidPid"));
  vidPid_->setFont(monospacedFont(TextStyle::callout));
  vidPid_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextColour(vidPid_, Colour::secondaryLabel);

  caution_ = new QWidget(header_);
  caution_->setObjectName(QStringLiteral("inputCaution"));
  auto* cautionRow = new QHBoxLayout(caution_);
  cautionRow->setContentsMargins(0, 0, 0, 0);
  cautionRow->setSpacing(4);
  cautionRow->addWidget(symbolLabel("hand.raised", 12, Colour::orange, caution_));
  auto* cautionText = new PlainLabel(qstr(device_texts::cautionText), caution_);
  cautionText->setFont(ui::font(TextStyle::caption));
  setTextColour(cautionText, Colour::orange);
  cautionRow->addWidget(cautionText);
  plainToolTip(caution_, qstr(device_texts::cautionHelp));

  QStringList titles;
  for (DeviceTab tab : device_texts::allDeviceTabs()) titles << qstr(device_texts::title(tab));
  // The tabs wrap onto another row rather than cut a label.
  tabs_ = new SegmentedControl(QStringLiteral("View"), titles, header_, SegmentedControl::Flow::wrapping);
  tabs_->setObjectName(QStringLiteral("deviceTabs"));
  tabs_->setCurrentIndex(static_cast<int>(tab_));

  header_->setParts(symbol_, name_, vidPid_, caution_, tabs_);
  layout_->addWidget(header_);
  layout_->addWidget(horizontalDivider(this));

  connect(tabs_, &SegmentedControl::currentIndexChanged, this, [this](int index) {
    const auto tab = device_texts::allDeviceTabs()[static_cast<std::size_t>(index)];
    if (const auto& settings = model_.settings()) {
      settings->setText(settingKey(windowName_), device_texts::rawValue(tab));
    }
    showTab(tab);
  });
  watch(this, {&model_.devices}, [this] {
    // A new value of the same device redraws the header and the shown tab.
    const auto now = model_.deviceWithRegistryID(registryID_);
    if (!now || *now == device_) return;
    device_ = *now;
    refresh();
  });
  refresh();
}

QWidget* DeviceDetailView::header() const { return header_; }

void DeviceDetailView::refresh() {
  symbol_->setPixmap(symbolPixmap(device_texts::symbolName(device_), 20, colour(Colour::secondaryLabel),
                                  symbol_->devicePixelRatioF()));
  name_->setFullText(qstr(device_.displayName()));
  name_->setAccessibleName(name_->fullText());
  vidPid_->setText(qstr(device_.vidPidText()));
  caution_->setVisible(device_.isInputOrStorageDevice());
  header_->relayout();
  if (descriptors_) {
    // A new value of the same device keeps the tab's chosen buffer.
    descriptors_->setDevice(device_);
    return;
  }
  showTab(tab_);
}

void DeviceDetailView::showTab(DeviceTab tab) {
  // A new value of the same device keeps the registry tab's snapshot and
  // filter.
  if (auto* registry = dynamic_cast<RegistryView*>(content_); registry && tab == DeviceTab::registry && tab_ == tab) {
    registry->setDevice(device_);
    return;
  }
  tab_ = tab;
  if (content_) {
    layout_->removeWidget(content_);
    delete content_;
    content_ = nullptr;
    descriptors_ = nullptr;
  }
  switch (tab) {
    case DeviceTab::overview: content_ = makeOverview(device_, this); break;
    case DeviceTab::interfaces: content_ = makeInterfacesView(device_, this); break;
    case DeviceTab::power: content_ = makePowerView(device_, this); break;
    case DeviceTab::registry: content_ = new RegistryView(model_, dialogs_, device_, this); break;
    case DeviceTab::descriptors:
      descriptors_ = new DeviceDescriptorsView(model_, device_, &dialogs_, this);
      content_ = descriptors_;
      break;
  }
  layout_->addWidget(content_, 1);
}

}  // namespace pollwick::ui
