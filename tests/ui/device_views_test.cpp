// The device list (filter bar, table, star, opening, row menu) and the
// device detail pane (tabs per window, overview facts, interfaces, power).

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QMenu>
#include <QStyle>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include "../usb_devices/usb_device_builders.hpp"
#include "app_model_world.hpp"
#include "pollwick/reporting/device_text.hpp"
#include "pollwick/ui_devices/descriptor_workspace_view.hpp"
#include "pollwick/ui_devices/device_views.hpp"
#include "pollwick/ui_devices/feature_status_view.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "ui_test_support.hpp"

namespace pollwick::device_views_test {
using device_texts::DeviceColumn;
using device_texts::DeviceTab;

USBDevice device(std::uint64_t id, std::string product, std::uint16_t pid) {
  return testing::listedDevice(id, std::move(product), pid);
}

USBDeviceEvent updated(USBDevice d) { return USBDeviceEvent{USBDeviceEvent::Updated{std::move(d)}}; }

class DeviceViewsTest : public ::testing::Test {
 protected:
  void addThree() {
    model().upsertDevice(device(1, "Keys & <b>Co</b>", 0x0002));
    model().upsertDevice(device(2, "Zeta", 0x0001));
    USBDevice nameless = device(3, "", 0);
    nameless.product = Observed<std::string>::unavailable();
    nameless.productID = Observed<std::uint16_t>::unavailable();
    model().upsertDevice(nameless);
  }
  AppModel& model() { return *world_.model; }

  testing::AppModelWorld world_;
  ui_test::FakeDialogs dialogs_;
};

TEST_F(DeviceViewsTest, EmptyStateOnlyWithoutDevicesAndTheCountText) {
  ui::DeviceTableView view(model());
  QAbstractItemModelTester tester(view.tableModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_TRUE(view.showsEmptyState());
  EXPECT_EQ(view.emptyState()->title(), QStringLiteral("No USB Devices"));
  EXPECT_FALSE(view.emptyState()->message().contains(QLatin1String("macOS")));
  EXPECT_EQ(view.filterBar()->countText(), QStringLiteral("0 of 0 devices"));
  addThree();
  ui_test::settle();
  EXPECT_FALSE(view.showsEmptyState());
  EXPECT_EQ(view.filterBar()->countText(), QStringLiteral("3 of 3 devices"));
  model().searchText.set("nothing like it");
  ui_test::settle();
  EXPECT_FALSE(view.showsEmptyState());
  EXPECT_EQ(view.tableModel()->rowCount(), 0);
  EXPECT_EQ(view.filterBar()->countText(), QStringLiteral("0 of 3 devices"));
  EXPECT_TRUE(ui_test::inaccessibleControls(&view).isEmpty()) << ui_test::inaccessibleControls(&view).join(", ").toStdString();
}

TEST_F(DeviceViewsTest, EachPageIsMadeTheFirstTimeItShowsAndKeptAfter) {
  // EmptyState has no meta-object of its own: found by its real type.
  const auto emptyStates = [](const QWidget& view) {
    int found = 0;
    for (QWidget* w : view.findChildren<QWidget*>()) found += dynamic_cast<ui::EmptyState*>(w) != nullptr ? 1 : 0;
    return found;
  };
  {
    ui::DeviceTableView view(model());
    EXPECT_EQ(view.findChild<QTableView*>(), nullptr) << "no devices: no table yet";
    EXPECT_EQ(emptyStates(view), 1);
    EXPECT_EQ(view.selection(), std::nullopt);
    model().upsertDevice(device(7, "Pad", 0x0007));
    ui_test::settle();
    ASSERT_NE(view.findChild<QTableView*>(), nullptr);
    EXPECT_FALSE(view.showsEmptyState());
    EXPECT_EQ(view.table()->model()->rowCount(), 1);
    view.table()->selectRow(0);
    EXPECT_EQ(view.selection(), 7U);
    EXPECT_EQ(model().tableDevice(), 7U) << "the selection reaches the model";
  }
  // Devices from the start: the table only, and the row the model had chosen.
  ui::DeviceTableView view(model());
  EXPECT_EQ(emptyStates(view), 0);
  ASSERT_NE(view.findChild<QTableView*>(), nullptr);
  EXPECT_EQ(view.selection(), 7U);
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{7, "Pad"}});
  ui_test::settle();
  EXPECT_TRUE(view.showsEmptyState());
  EXPECT_EQ(emptyStates(view), 1);
  EXPECT_EQ(view.findChildren<QTableView*>().size(), 1) << "the table stays for the next device";
}

TEST_F(DeviceViewsTest, CellsArePlainTextAndTheFilterBarSetsTheFilters) {
  addThree();
  ui::DeviceTableView view(model());
  auto* rows = view.tableModel();
  const auto cell = [&](int row, DeviceColumn column) {
    return rows->index(row, static_cast<int>(column)).data().toString();
  };
  EXPECT_EQ(cell(0, DeviceColumn::name), QStringLiteral("Keys & <b>Co</b>"));
  EXPECT_EQ(cell(2, DeviceColumn::productID), QStringLiteral("Unavailable"));
  EXPECT_EQ(rows->index(2, static_cast<int>(DeviceColumn::productID)).data(Qt::FontRole).value<QFont>().family(),
            ui::monospacedFont(ui::TextStyle::body).family());
  // Where it sits as Linux names it: the bus its location ID names.
  EXPECT_EQ(cell(0, DeviceColumn::registryID), QStringLiteral("000"));
  EXPECT_EQ(rows->headerData(static_cast<int>(DeviceColumn::registryID), Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Bus"));
  EXPECT_EQ(rows->headerData(static_cast<int>(DeviceColumn::location), Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Port Path"));
  EXPECT_FALSE(cell(0, DeviceColumn::firstSeen).isEmpty());
  EXPECT_EQ(rows->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString());
  EXPECT_EQ(view.table()->horizontalHeader()->sectionSize(0), 18);

  auto* speed = view.filterBar()->speedMenu();
  EXPECT_EQ(speed->itemText(0), QStringLiteral("All Speeds"));
  speed->setCurrentIndex(speed->findText(QStringLiteral("High Speed")));
  speed->activated(speed->currentIndex());
  EXPECT_EQ(model().speedFilter(), USBSpeed::high);
  ui_test::settle();
  EXPECT_EQ(view.filterBar()->countText(), QStringLiteral("0 of 3 devices"));
  speed->activated(0);
  EXPECT_EQ(model().speedFilter(), std::nullopt);
  view.filterBar()->favoritesBox()->setChecked(true);
  EXPECT_TRUE(model().favoritesOnly());
}

TEST_F(DeviceViewsTest, EveryColumnTitleIsWholeAtItsFirstWidth) {
  addThree();
  ui::DeviceTableView view(model());
  auto* header = view.table()->horizontalHeader();
  const QFontMetrics metrics(header->font());
  const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  for (int section = 0; section < header->count(); ++section) {
    const QString title = view.tableModel()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
    if (title.isEmpty()) continue;
    EXPECT_GE(header->sectionSize(section), metrics.horizontalAdvance(title) + margins) << title.toStdString();
  }
}

TEST_F(DeviceViewsTest, TheStarTogglesAndFavouritesAreWrittenSorted) {
  addThree();
  ui::DeviceTableView view(model());
  view.resize(900, 300);
  view.show();
  ui_test::settle();
  auto* table = view.table();
  const auto clickStar = [&](int row) {
    const QRect rect = table->visualRect(view.tableModel()->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
    ui_test::settle();
  };
  clickStar(1);
  clickStar(0);
  EXPECT_EQ(world_.settings->texts("favorites"), (std::vector<std::string>{"1209:0001", "1209:0002"}));
  EXPECT_EQ(view.tableModel()->index(0, 0).data(Qt::AccessibleTextRole).toString(),
            QStringLiteral("Remove from Favorites"));
  clickStar(1);
  EXPECT_EQ(world_.settings->texts("favorites"), (std::vector<std::string>{"1209:0002"}));
  EXPECT_EQ(view.tableModel()->index(1, 0).data(Qt::AccessibleTextRole).toString(),
            QStringLiteral("Add to Favorites"));
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::devices));
}

TEST_F(DeviceViewsTest, ReturnOpensOnlyWithASelectedRow) {
  addThree();
  ui::DeviceTableView view(model());
  view.show();
  ui_test::settle();
  view.table()->setFocus();
  view.table()->clearSelection();
  view.table()->setCurrentIndex({});
  QTest::keyClick(view.table(), Qt::Key_Return);
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::devices));
  view.table()->selectRow(1);
  EXPECT_EQ(view.selection(), 2u);
  QTest::keyClick(view.table(), Qt::Key_Return);
  EXPECT_EQ(model().selection(), WorkspaceSelection::device(2));

  model().setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::devices));
  const QRect rect = view.table()->visualRect(view.tableModel()->index(2, 1));
  // A double click comes after the press of its first click.
  QTest::mouseClick(view.table()->viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(view.table()->viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_EQ(model().selection(), WorkspaceSelection::device(3));
}

// Tab takes the focus out of a table at once; the arrows move within it.
// No table of the device pages walks its cells with Tab.
TEST_F(DeviceViewsTest, TabLeavesTheTablesAndArrowsMoveWithin) {
  addThree();
  ui::DeviceTableView view(model());
  view.resize(900, 400);
  view.show();
  QApplication::setActiveWindow(&view);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  QTableView* table = view.table();
  table->setFocus();
  table->setCurrentIndex(view.tableModel()->index(0, 1));
  QTest::keyClick(table, Qt::Key_Down);
  EXPECT_EQ(table->currentIndex().row(), 1);
  QTest::keyClick(table, Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), table);
  EXPECT_EQ(table->currentIndex().row(), 1);

  DescriptorBlob configuration;
  configuration.title = "Configuration 0";
  configuration.kind = DescriptorBufferKind::configuration;
  configuration.bytes = Bytes{0x09, 0x02, 0x12, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
                              0x09, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x03};
  USBDevice withInterface = device(4, "Pad", 4);
  withInterface.interfaces = {testing::usbInterface(0, std::uint8_t{3})};
  model().upsertDevice(withInterface);
  world_.settings->setText("TestWindow.deviceTab", "interfaces");
  ui::DeviceDetailView interfaces(model(), 4, "TestWindow", dialogs_);
  ui::DescriptorWorkspace workspace(model(), configuration, false);
  ui::FeatureStatusView features;
  for (QWidget* page : {static_cast<QWidget*>(&view), static_cast<QWidget*>(&interfaces),
                        static_cast<QWidget*>(&workspace), static_cast<QWidget*>(&features)}) {
    const auto tables = page->findChildren<QTableView*>();
    EXPECT_FALSE(tables.isEmpty());
    for (QTableView* t : tables) EXPECT_FALSE(t->tabKeyNavigation()) << t->objectName().toStdString();
  }
}

TEST_F(DeviceViewsTest, RowMenuOnRowsOnlyAndCopiesTheVidPid) {
  addThree();
  ui::DeviceTableView view(model());
  EXPECT_EQ(view.contextMenu({}), nullptr);
  std::unique_ptr<QMenu> menu(view.contextMenu(view.tableModel()->index(2, 3)));
  ASSERT_NE(menu, nullptr);
  QStringList titles;
  for (QAction* a : menu->actions()) titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(titles, (QStringList{"Open", "Add to Favorites", "-", "Copy Details", "Copy VID:PID"}));
  menu->actions().at(3)->trigger();
  const auto device = model().deviceWithRegistryID(3);
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), Exporters::deviceDetailText(*device));
  menu->actions().last()->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("1209:????"));
  menu->actions().at(1)->trigger();
  ui_test::settle();
  std::unique_ptr<QMenu> again(view.contextMenu(view.tableModel()->index(2, 3)));
  EXPECT_EQ(again->actions().at(1)->text(), QStringLiteral("Remove from Favorites"));
  menu->actions().first()->trigger();
  EXPECT_EQ(model().selection(), WorkspaceSelection::device(3));

  // A device that went away meanwhile has no menu.
  model().devices.update([](std::vector<USBDevice>& list) { list.pop_back(); });
  EXPECT_EQ(view.contextMenu(view.tableModel()->index(2, 3)), nullptr);
}

TEST_F(DeviceViewsTest, OneTableRefreshPerDeviceEvent) {
  for (std::uint64_t id = 1; id <= 20; ++id) model().upsertDevice(device(id, "Device", static_cast<std::uint16_t>(id)));
  ui::DeviceTableView view(model());
  view.table()->selectRow(4);
  const int before = view.tableModel()->refreshCount();
  for (int i = 0; i < 5; ++i) {
    USBDevice d = device(7, "Renamed " + std::to_string(i), 7);
    model().handleDeviceEvent(updated(d));
    ui_test::settle();
  }
  EXPECT_EQ(view.tableModel()->refreshCount() - before, 5);
  EXPECT_EQ(view.selection(), 5u);  // the selected row stays selected
}

TEST_F(DeviceViewsTest, TheTabIsKeptPerWindowAndAcrossDevices) {
  addThree();
  world_.settings->setText("PollwickMainWindow.deviceTab", "nonsense");
  {
    ui::DeviceDetailView view(model(), 1, "PollwickMainWindow", dialogs_);
    EXPECT_EQ(view.tab(), DeviceTab::overview);
    view.tabControl()->segment(4)->click();
    EXPECT_EQ(view.tab(), DeviceTab::power);
    EXPECT_EQ(view.content()->objectName(), QStringLiteral("powerView"));
  }
  {
    ui::DeviceDetailView other(model(), 2, "PollwickOtherWindow", dialogs_);
    EXPECT_EQ(other.tab(), DeviceTab::overview);
    other.tabControl()->segment(1)->click();
  }
  ui::DeviceDetailView again(model(), 2, "PollwickMainWindow", dialogs_);
  EXPECT_EQ(again.tab(), DeviceTab::power);
  EXPECT_EQ(world_.settings->text("PollwickOtherWindow.deviceTab"), "interfaces");
  EXPECT_EQ(again.tabControl()->segment(3)->text().contains(QLatin1String("I/O Registry")), false);
}

TEST_F(DeviceViewsTest, HeaderFactsAndTheValueRules) {
  addThree();
  USBDevice kb = *model().deviceWithRegistryID(1);
  kb.interfaces.resize(1);
  kb.interfaces[0].interfaceClass = Observed<std::uint8_t>(0x03);
  model().upsertDevice(kb);
  ui::DeviceDetailView view(model(), 1, "PollwickHeaderWindow", dialogs_);
  view.show();
  ui_test::settle();
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("deviceName"))->text(), QStringLiteral("Keys & <b>Co</b>"));
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("deviceName"))->textFormat(), Qt::PlainText);
  EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("inputCaution"))->isVisible());

  const auto values = view.content()->findChildren<ui::PlainLabel*>(QStringLiteral("factValue"));
  ASSERT_EQ(values.size(), 24);
  const QString mono = ui::monospacedFont(ui::TextStyle::body).family();
  const auto valueOf = [&](const QString& label) -> ui::PlainLabel* {
    for (auto* v : values) {
      if (v->accessibleName() == label) return v;
    }
    return nullptr;
  };
  auto* vendor = valueOf(QStringLiteral("Vendor ID"));
  EXPECT_EQ(vendor->text(), QStringLiteral("0x1209"));
  EXPECT_EQ(vendor->font().family(), mono);
  auto* serial = valueOf(QStringLiteral("Serial Number"));
  EXPECT_EQ(serial->text(), QStringLiteral("Unavailable"));
  EXPECT_NE(serial->font().family(), mono);
  EXPECT_EQ(serial->palette().color(QPalette::WindowText), ui::colour(ui::Colour::secondaryLabel));
  EXPECT_EQ(valueOf(QStringLiteral("Device Name"))->palette().color(QPalette::WindowText),
            ui::colour(ui::Colour::label));

  // An update of the same device redraws the facts.
  kb.product = Observed<std::string>("7 Keys");
  model().handleDeviceEvent(updated(kb));
  ui_test::settle();
  ui_test::settle();
  auto* name = view.content()->findChildren<ui::PlainLabel*>(QStringLiteral("factValue")).first();
  EXPECT_EQ(name->text(), QStringLiteral("7 Keys"));
  EXPECT_EQ(name->font().family(), mono);  // begins with a number

  view.tabControl()->segment(1)->click();
  auto* interfaces = qobject_cast<QTableView*>(view.content());
  ASSERT_NE(interfaces, nullptr);
  QAbstractItemModelTester tester(interfaces->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(interfaces->model()->index(0, 2).data().toString(), QStringLiteral("0x03 HID"));
  EXPECT_EQ(interfaces->model()->index(0, 6).data().toString(), QStringLiteral("None"));
  EXPECT_EQ(interfaces->model()->index(0, 6).data(Qt::ForegroundRole).value<QColor>(),
            ui::colour(ui::Colour::secondaryLabel));
  EXPECT_TRUE(ui_test::inaccessibleControls(&view).isEmpty()) << ui_test::inaccessibleControls(&view).join(", ").toStdString();
}

TEST_F(DeviceViewsTest, NoInterfacesAndPowerFacts) {
  addThree();
  ui::DeviceDetailView view(model(), 2, "PollwickMainWindow", dialogs_);
  view.tabControl()->segment(1)->click();
  auto* empty = dynamic_cast<ui::EmptyState*>(view.content());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->title(), QStringLiteral("No Interfaces"));
  // Power: a device whose sysfs publishes nothing of its power has no row
  // (and no other system's properties); one that does shows them by their
  // sysfs names, each with its file.
  view.tabControl()->segment(4)->click();
  EXPECT_TRUE(view.content()->findChildren<ui::PlainLabel*>(QStringLiteral("factValue")).isEmpty());
  USBDevice powered = *model().deviceWithRegistryID(2);
  powered.portPath = "1-4";
  powered.sysfsPower.maxPower = 100;
  powered.sysfsPower.runtimeStatus = "active";
  model().upsertDevice(powered);
  ui::DeviceDetailView again(model(), 2, "PollwickMainWindow", dialogs_);
  again.tabControl()->segment(4)->click();
  QStringList values;
  for (auto* v : again.content()->findChildren<ui::PlainLabel*>(QStringLiteral("factValue"))) values << v->text();
  EXPECT_EQ(values, (QStringList{QStringLiteral("100 mA (declared)"), QStringLiteral("active")}));
  QStringList texts;
  for (auto* l : again.content()->findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("/sys/bus/usb/devices/1-4/power/runtime_status"))) << texts.join('|').toStdString();
  EXPECT_FALSE(texts.join('|').contains(QStringLiteral("Allocated Current")));
}

TEST(DeviceViewsText, MonospaceRuleAndTimes) {
  EXPECT_TRUE(ui::isMonospacedValue(QStringLiteral("0xZZ")));
  EXPECT_TRUE(ui::isMonospacedValue(QStringLiteral("2.00 (0x0200)")));
  EXPECT_TRUE(ui::isMonospacedValue(QString::fromUtf8("\u0663 Arabic-Indic three")));
  EXPECT_TRUE(ui::isMonospacedValue(QString::fromUtf8("\u00BD half")));
  EXPECT_FALSE(ui::isMonospacedValue(QStringLiteral("Unavailable")));
  EXPECT_FALSE(ui::isMonospacedValue(QStringLiteral("x12")));
  EXPECT_FALSE(ui::isMonospacedValue(QString()));
  const QString time = ui::timeOfDayText(Date::fromUnixSeconds(1'797'458'584), QLocale::c());
  EXPECT_EQ(time.count(QLatin1Char(':')), 2) << time.toStdString();
}

}  // namespace pollwick::device_views_test
