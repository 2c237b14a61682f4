// The device exports menu and Copy Details, the panel switches, the registry
// tab, the bus topology pane, the descriptor analyzer and the feature status
// table, over an application model on the simulated bus.

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "app_model_world.hpp"
#include "external_tools.hpp"
#include "pollwick/app_devices/registry_texts.hpp"
#include "pollwick/app_devices/topology_texts.hpp"
#include "pollwick/app_shell/device_exports.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/reporting/device_export.hpp"
#include "pollwick/reporting/device_text.hpp"
#include "pollwick/ui_devices/descriptor_file_view.hpp"
#include "pollwick/ui_devices/descriptor_workspace_view.hpp"
#include "pollwick/ui_devices/device_views.hpp"
#include "pollwick/ui_devices/feature_status_view.hpp"
#include "pollwick/ui_devices/panes.hpp"
#include "pollwick/ui_devices/registry_view.hpp"
#include "pollwick/ui_devices/topology_view.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_shell/device_exports_menu.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "test_paths.hpp"
#include "ui_test_support.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::window_panes_ui_test {

USBDevice device(std::uint64_t id, std::optional<std::uint16_t> vendor, std::string product) {
  USBDevice d;
  d.id = id;
  d.vendorID = vendor ? Observed<std::uint16_t>(*vendor) : Observed<std::uint16_t>::unavailable();
  d.productID = Observed<std::uint16_t>(static_cast<std::uint16_t>(id));
  d.product = Observed<std::string>(std::move(product));
  d.locationID = Observed<std::uint32_t>(static_cast<std::uint32_t>(id << 20));
  return d;
}

QStringList texts(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("[") + a->text() + "]" : a->text());
  return out;
}

QAction* actionNamed(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions()) {
    if (a->text() == text) return a;
  }
  return nullptr;
}

std::string contents(const std::filesystem::path& path) {
  const Bytes bytes = readFileLimited(path, 1 << 24);
  return std::string(bytes.begin(), bytes.end());
}

class WindowPanesTest : public ::testing::Test {
 protected:
  AppModel& model() { return *world_.model; }
  // Lets a background read end and delivers its result.
  template <class View>
  void deliver(View& view) {
    view.waitForRead();
    world_.world->runReady();
    ui_test::settle();
  }
  void addKeyboardRecording() {
    for (const auto& file : testing::umockdevRecordings()) {
      if (file.filename() == "usbkbd.umockdev") world_.addRecordings({file});
    }
  }
  std::uint64_t idOf(std::string_view vidPid) {
    for (const USBDevice& d : model().devices()) {
      if (d.vidPidText() == vidPid) return d.id;
    }
    ADD_FAILURE() << vidPid << " not listed";
    return 0;
  }

  testing::AppModelWorld world_;
  ui_test::FakeDialogs dialogs_;
  testing::TemporaryFolder folder_;
};

// ---- Export menu, Copy Details, switches ----

TEST_F(WindowPanesTest, ExportMenuShowsThisDeviceOnlyForAListedSelection) {
  model().upsertDevice(device(1, 0x1209, "One"));
  QWidget window;
  QMenu menu;
  ui::fillExportMenu(&menu, model(), dialogs_, &window);
  EXPECT_EQ(texts(&menu), (QStringList{"[All Devices]", "JSON\u2026", "CSV\u2026", "Text\u2026"}));
  model().setSelection(WorkspaceSelection::device(1));
  ui::fillExportMenu(&menu, model(), dialogs_, &window);
  EXPECT_EQ(texts(&menu), (QStringList{"[All Devices]", "JSON\u2026", "CSV\u2026", "Text\u2026", "[This Device]",
                                       "Snapshot (JSON)\u2026", "Copy Details"}));
  model().setSelection(WorkspaceSelection::device(2));
  ui::fillExportMenu(&menu, model(), dialogs_, &window);
  EXPECT_EQ(menu.actions().size(), 4);
}

TEST_F(WindowPanesTest, ExportsWriteTheFilteredDevicesAndTheSnapshot) {
  model().upsertDevice(device(1, 0x1209, "Alpha"));
  model().upsertDevice(device(2, std::nullopt, "Beta"));
  model().searchText.set("beta");
  model().setSelection(WorkspaceSelection::device(2));
  QWidget window;
  QMenu menu;
  ui::fillExportMenu(&menu, model(), dialogs_, &window);
  dialogs_.saveAnswer = folder_.path() / "all.json";
  actionNamed(&menu, "JSON\u2026")->trigger();
  const auto all = nlohmann::json::parse(contents(folder_.path() / "all.json"));
  ASSERT_EQ(all["payload"].size(), 1u);
  EXPECT_EQ(all["payload"][0]["id"], 2);
  EXPECT_EQ(all["source"], "Linux sysfs and udev (usb_device)");
  dialogs_.saveAnswer = folder_.path() / "all.csv";
  actionNamed(&menu, "CSV\u2026")->trigger();
  EXPECT_EQ(contents(folder_.path() / "all.csv"), Exporters::deviceListCSV(model().filteredDevices()));
  dialogs_.saveAnswer = folder_.path() / "one.json";
  actionNamed(&menu, "Snapshot (JSON)\u2026")->trigger();
  EXPECT_EQ(nlohmann::json::parse(contents(folder_.path() / "one.json"))["payload"]["id"], 2);
  // A search that matches nothing writes an empty payload.
  model().searchText.set("nothing like it");
  dialogs_.saveAnswer = folder_.path() / "none.json";
  actionNamed(&menu, "JSON\u2026")->trigger();
  EXPECT_EQ(nlohmann::json::parse(contents(folder_.path() / "none.json"))["payload"], nlohmann::json::array());
  ASSERT_EQ(dialogs_.saveRequests.size(), 4u);
  EXPECT_EQ(dialogs_.saveRequests[0].suggestedName, "usb-devices.json");
  EXPECT_EQ(dialogs_.saveRequests[1].suggestedName, "usb-devices.csv");
  EXPECT_EQ(dialogs_.saveRequests[2].suggestedName, QStringLiteral("?\?\?\?-0002-snapshot.json"));
}

// Copy Details from the Export menu, the device list's row menu and the
// reusable action (which the navigator and the inspector place) all put
// the same detail text on the clipboard, replacing what it held.
TEST_F(WindowPanesTest, CopyDetailsEverywhereReplacesTheClipboard) {
  const USBDevice d = device(4, 0x1209, "Keys & <b>Co</b>");
  model().upsertDevice(d);
  model().setSelection(WorkspaceSelection::device(4));
  const QString expected = ui::qstr(Exporters::deviceDetailText(d));
  auto fresh = [] {
    auto* mime = new QMimeData;
    mime->setData("application/octet-stream", "binary");
    QApplication::clipboard()->setMimeData(mime);
  };

  QWidget window;
  QMenu menu;
  ui::fillExportMenu(&menu, model(), dialogs_, &window);
  fresh();
  actionNamed(&menu, "Copy Details")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), expected);
  EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasFormat("application/octet-stream"));

  ui::DeviceTableView list(model());
  std::unique_ptr<QMenu> rowMenu(list.contextMenu(list.tableModel()->index(0, 1)));
  ASSERT_TRUE(rowMenu);
  fresh();
  actionNamed(rowMenu.get(), "Copy Details")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), expected);

  QAction* action = ui::makeCopyDetailsAction(model(), 4, &window);
  fresh();
  action->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), expected);
  // Once the device has gone the action does nothing.
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{4, "Keys"}});
  QApplication::clipboard()->setText("kept");
  action->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "kept");
}

TEST_F(WindowPanesTest, SwitchesFollowTheModelAndTheirHelpTheSelection) {
  QWidget window;
  QAction* panel = ui::makeBottomPanelSwitch(model(), &window);
  QAction* inspector = ui::makeInspectorSwitch(model(), &window);
  EXPECT_EQ(panel->toolTip(), "Show or hide the Event Console (Ctrl+Shift+Y)");
  EXPECT_EQ(inspector->toolTip(), "Show or hide the right pane (Ctrl+Alt+0)");
  model().setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::discovery));
  ui_test::settle();
  EXPECT_EQ(panel->toolTip(), "Show or hide the log at the bottom (Ctrl+Shift+Y)");
  panel->trigger();
  inspector->trigger();
  EXPECT_FALSE(model().showConsole());
  EXPECT_FALSE(model().showInspector());
  model().showConsole.set(true);
  ui_test::settle();
  EXPECT_TRUE(panel->isChecked());
  auto* button = ui::makeExportButton(model(), dialogs_, &window);
  EXPECT_EQ(button->text(), "Export");
  EXPECT_EQ(button->toolTip(), "Export device information");
}

// ---- Registry tab ----

TEST_F(WindowPanesTest, RegistryTabFiltersExportsAndEmptiesWhenTheDeviceGoes) {
  POLLWICK_REQUIRE_FIXTURES();
  addKeyboardRecording();
  const auto keyboard = model().deviceWithRegistryID(idOf("05F3:0007"));
  ASSERT_TRUE(keyboard);
  ui::RegistryView view(model(), dialogs_, *keyboard);
  EXPECT_FALSE(view.exportButton()->isEnabled());
  view.exportJSON();  // before the first snapshot: nothing
  EXPECT_TRUE(dialogs_.saveRequests.empty());
  deliver(view);
  ASSERT_TRUE(view.snapshot());
  EXPECT_TRUE(view.exportButton()->isEnabled());
  EXPECT_TRUE(view.capturedLabel()->text().startsWith("Captured "));
  const int all = view.tree()->topLevelItemCount();
  // Every property but the synthesised location ID.
  EXPECT_EQ(all, static_cast<int>(view.snapshot()->properties.size()) - 1);
  view.filterField()->setText("IDVEND");
  ASSERT_EQ(view.tree()->topLevelItemCount(), 1);
  EXPECT_EQ(view.tree()->topLevelItem(0)->text(0), "idVendor");
  view.filterField()->setText("no key has this");
  EXPECT_EQ(view.tree()->topLevelItemCount(), 0);
  view.filterField()->clear();
  EXPECT_EQ(view.tree()->topLevelItemCount(), all);

  dialogs_.saveAnswer = folder_.path() / "registry.json";
  view.exportJSON();
  ASSERT_EQ(dialogs_.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs_.saveRequests[0].suggestedName, "05F3-0007-registry.json");
  const auto saved = nlohmann::json::parse(contents(folder_.path() / "registry.json"));
  EXPECT_EQ(saved["id"], keyboard->id);
  EXPECT_TRUE(saved.contains("capturedAt"));

  // Two quick refreshes: the newer read's result is the one kept.
  view.refresh();
  view.refresh();
  deliver(view);
  EXPECT_TRUE(view.snapshot());
  // The device goes: the next read finds no entry, and the table empties.
  world_.bus->detach(keyboard->id);
  world_.world->runReady();
  view.filterField()->setText("id");
  view.refresh();
  deliver(view);
  EXPECT_FALSE(view.snapshot());
  EXPECT_EQ(view.tree()->topLevelItemCount(), 0);
  EXPECT_FALSE(view.exportButton()->isEnabled());
  EXPECT_TRUE(ui_test::inaccessibleControls(&view).isEmpty())
      << ui_test::inaccessibleControls(&view).join(", ").toStdString();
}

TEST_F(WindowPanesTest, RegistryValuesAreShownAsPlainTextWithTheirChildren) {
  POLLWICK_REQUIRE_FIXTURES();
  addKeyboardRecording();
  const auto keyboard = model().deviceWithRegistryID(idOf("05F3:0007"));
  ASSERT_TRUE(keyboard);
  ui::RegistryView view(model(), dialogs_, *keyboard);
  deliver(view);
  ASSERT_TRUE(view.snapshot());
  // Each row is the property's key, type name and summary as sysfs names
  // them, its children below it; no row names another system's key.
  const auto shown = registry_texts::shownProperties(view.snapshot(), "");
  ASSERT_EQ(view.tree()->topLevelItemCount(), static_cast<int>(shown.size()));
  using Column = registry_texts::RegistryColumn;
  QStringList keys;
  for (int i = 0; i < view.tree()->topLevelItemCount(); ++i) {
    const auto* item = view.tree()->topLevelItem(i);
    const RegistryProperty& p = *shown[static_cast<std::size_t>(i)];
    EXPECT_EQ(item->text(0), ui::qstr(registry_texts::registryCell(p, Column::key)));
    EXPECT_EQ(item->text(1), ui::qstr(registry_texts::registryCell(p, Column::type)));
    EXPECT_EQ(item->text(2), ui::qstr(registry_texts::registryCell(p, Column::value)));
    EXPECT_EQ(item->childCount(), p.value.children() ? static_cast<int>(p.value.children()->size()) : 0);
    keys << item->text(0);
    EXPECT_FALSE(item->text(0).startsWith(QStringLiteral("kUSB"))) << item->text(0).toStdString();
  }
  EXPECT_TRUE(keys.contains(QStringLiteral("bConfigurationValue")));
  EXPECT_TRUE(keys.contains(QStringLiteral("devpath")));
  EXPECT_FALSE(keys.contains(QStringLiteral("locationID")));
}

// The device page's registry tab keeps its snapshot and filter when the same
// device's record changes, and starts afresh when the tab is shown again.
TEST_F(WindowPanesTest, RegistryTabSurvivesAnUpdateOfItsDevice) {
  POLLWICK_REQUIRE_FIXTURES();
  addKeyboardRecording();
  const std::uint64_t id = idOf("05F3:0007");
  world_.settings->setText(ui::DeviceDetailView::settingKey("Main"), "registry");
  ui::DeviceDetailView page(model(), id, "Main", dialogs_);
  auto* registry = dynamic_cast<ui::RegistryView*>(page.content());
  ASSERT_TRUE(registry);
  deliver(*registry);
  registry->filterField()->setText("vendor");
  USBDevice changed = *model().deviceWithRegistryID(id);
  changed.product = Observed<std::string>("Renamed");
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Updated{changed}});
  ui_test::settle();
  EXPECT_EQ(page.content(), registry);
  EXPECT_EQ(registry->filterField()->text(), "vendor");
  EXPECT_TRUE(registry->snapshot());
  EXPECT_EQ(registry->device().product, changed.product);
  // The user picks Overview, then the registry tab again.
  Q_EMIT page.tabControl()->currentIndexChanged(0);
  Q_EMIT page.tabControl()->currentIndexChanged(static_cast<int>(device_texts::DeviceTab::registry));
  auto* again = dynamic_cast<ui::RegistryView*>(page.content());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->filterField()->text().isEmpty());
  EXPECT_FALSE(again->snapshot());
  deliver(*again);
}

// ---- Bus topology ----

TEST_F(WindowPanesTest, TopologyOpensListedDevicesHubsIncludedAndExports) {
  POLLWICK_REQUIRE_FIXTURES();
  addKeyboardRecording();
  ui::TopologyView view(model(), dialogs_);
  view.resize(900, 500);
  view.show();
  deliver(view);
  ASSERT_FALSE(view.nodes().empty());
  const TopologyNode& controller = view.nodes().front();
  EXPECT_EQ(controller.kind, TopologyNode::Kind::controller);
  model().setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::topology));
  EXPECT_FALSE(view.activate(view.itemOf(controller.id)));
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::topology));
  const std::uint64_t hub = idOf("05F3:0081");
  QTreeWidgetItem* hubRow = view.itemOf(hub);
  ASSERT_TRUE(hubRow);
  EXPECT_EQ(hubRow->text(1), "Hub");
  view.tree()->setCurrentItem(hubRow);
  Q_EMIT view.tree()->itemDoubleClicked(hubRow, 0);
  EXPECT_EQ(model().selection(), WorkspaceSelection::device(hub));
  // An interface row opens nothing.
  const std::uint64_t keyboard = idOf("05F3:0007");
  QTreeWidgetItem* keyboardRow = view.itemOf(keyboard);
  ASSERT_TRUE(keyboardRow);
  ASSERT_GT(keyboardRow->childCount(), 0);
  EXPECT_EQ(keyboardRow->child(0)->text(1), "Interface");
  EXPECT_FALSE(view.activate(keyboardRow->child(0)));

  dialogs_.saveAnswer = folder_.path() / "tree.txt";
  view.exportMenu()->actions().at(0)->trigger();
  EXPECT_EQ(contents(folder_.path() / "tree.txt"), Exporters::topologyText(view.nodes()));
  dialogs_.saveAnswer = folder_.path() / "tree.json";
  view.exportMenu()->actions().at(1)->trigger();
  EXPECT_EQ(nlohmann::json::parse(contents(folder_.path() / "tree.json")).size(), view.nodes().size());
  EXPECT_EQ(dialogs_.saveRequests.at(0).suggestedName, "usb-topology.txt");
  EXPECT_EQ(dialogs_.saveRequests.at(1).suggestedName, "usb-topology.json");

  // A device leaving the list reads the tree again; the selected row stays.
  view.tree()->setCurrentItem(hubRow);
  world_.bus->detach(keyboard);
  world_.world->runReady();
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{keyboard, "Keyboard"}});
  ui_test::settle();
  deliver(view);
  EXPECT_FALSE(view.itemOf(keyboard));
  EXPECT_EQ(view.selectedID(), hub);
  EXPECT_TRUE(ui_test::inaccessibleControls(&view).isEmpty())
      << ui_test::inaccessibleControls(&view).join(", ").toStdString();
}

TEST(WindowPanesSymbols, EverySymbolThePanesNameIsDrawn) {
  for (auto kind : {TopologyNode::Kind::controller, TopologyNode::Kind::hub, TopologyNode::Kind::device,
                    TopologyNode::Kind::interface, TopologyNode::Kind::other}) {
    EXPECT_TRUE(ui::hasSymbol(topology_texts::symbolName(kind))) << topology_texts::symbolName(kind);
  }
  for (const char* name : {"arrow.clockwise", "square.and.arrow.up", "doc", "sidebar.right",
                           "rectangle.bottomthird.inset.filled"}) {
    EXPECT_TRUE(ui::hasSymbol(name)) << name;
  }
}

TEST_F(WindowPanesTest, TopologyOfAnEmptyBusIsEmpty) {
  ui::TopologyView view(model(), dialogs_);
  view.show();
  deliver(view);
  EXPECT_TRUE(view.nodes().empty());
  EXPECT_EQ(view.tree()->topLevelItemCount(), 0);
  dialogs_.saveAnswer = folder_.path() / "empty.txt";
  view.exportText();
  EXPECT_EQ(contents(folder_.path() / "empty.txt"), "No USB host controllers found in sysfs.\n");
}

// ---- Descriptor analyzer ----

TEST_F(WindowPanesTest, AnalyzerPastedHexAndItsError) {
  ui::DescriptorFileView view(model(), dialogs_);
  EXPECT_TRUE(view.showsEmptyState());
  EXPECT_FALSE(view.analyzeButton()->isEnabled());
  view.editor()->setPlainText(" ");
  EXPECT_TRUE(view.analyzeButton()->isEnabled());
  view.analyzeButton()->click();
  EXPECT_EQ(view.errorLabel()->text(), "That isn't valid hex.");
  EXPECT_FALSE(view.errorLabel()->isHidden());
  EXPECT_FALSE(model().fileBlob());
  view.editor()->setPlainText("0x12,0x01;00-02");
  view.analyzeButton()->click();
  ui_test::settle();
  ASSERT_TRUE(model().fileBlob());
  EXPECT_EQ(model().fileBlob()->bytes, (Bytes{0x12, 0x01, 0x00, 0x02}));
  EXPECT_FALSE(view.showsEmptyState());
  EXPECT_EQ(view.noteLabel()->text(), "Pasted \u00B7 4 bytes");
  EXPECT_EQ(view.editor()->toPlainText(), "0x12,0x01;00-02");
  EXPECT_TRUE(ui_test::inaccessibleControls(&view).isEmpty())
      << ui_test::inaccessibleControls(&view).join(", ").toStdString();
}

TEST_F(WindowPanesTest, AnalyzerOpensFilesAndReinterpretsWithoutReading) {
  const auto text = folder_.path() / "device.txt";
  writeFileAtomically(text, std::string("12 01 00 02 00 00 00 40 6D 04 2B C5 00 02 01 02 00 01"));
  const auto big = folder_.path() / "big.bin";
  writeFileAtomically(big, Bytes(1024 * 1024 + 1, 0));
  ui::DescriptorFileView view(model(), dialogs_);
  dialogs_.openAnswer = big;
  view.openButton()->click();
  const QString tooLarge =
      QStringLiteral("The file couldn't be read: it is 1048577 bytes; the analyzer reads at most 1 MiB (1048576 bytes).");
  EXPECT_EQ(view.errorLabel()->text(), tooLarge);
  EXPECT_FALSE(model().fileBlob());

  dialogs_.openAnswer = text;
  view.openButton()->click();
  ui_test::settle();
  ASSERT_TRUE(model().fileBlob());
  EXPECT_EQ(model().fileBlob()->bytes.size(), 18u);
  EXPECT_EQ(model().console.entries().back().message, "Opened device.txt (18 bytes).");
  EXPECT_TRUE(view.noteLabel()->text().startsWith("device.txt \u00B7 SHA-256 "));
  QWidget* first = view.workspace();
  ASSERT_TRUE(first);
  // "HID Report Descriptor" decodes the same bytes again; the file is not
  // read (it is gone) and the stored kind stays.
  std::filesystem::remove(text);
  view.kindMenu()->setCurrentIndex(view.kindMenu()->findText("HID Report Descriptor"));
  ui_test::settle();
  EXPECT_EQ(view.kind(), DescriptorBufferKind::hidReport);
  ASSERT_TRUE(view.workspace());
  EXPECT_EQ(model().fileBlob()->kind, DescriptorBufferKind::auto_);
  EXPECT_EQ(model().fileBlob()->bytes.size(), 18u);

  // With a buffer shown, a file that can't be read says why where it is
  // seen, and the buffer stays; the next file that opens clears the text.
  view.resize(1000, 600);
  view.show();
  dialogs_.openAnswer = big;
  view.openButton()->click();
  ui_test::settle();
  EXPECT_TRUE(view.toolbarErrorLabel()->isVisible());
  EXPECT_EQ(view.toolbarErrorLabel()->text(), tooLarge);
  EXPECT_EQ(model().fileBlob()->bytes.size(), 18u);
  writeFileAtomically(text, std::string("12 01 00 02"));
  dialogs_.openAnswer = text;
  view.openButton()->click();
  ui_test::settle();
  EXPECT_FALSE(view.toolbarErrorLabel()->isVisible());
  EXPECT_EQ(model().fileBlob()->bytes.size(), 4u);
}

// The analyzer hosts the device pages' descriptor workspace over the file's
// buffer: the tree, the field table, the bytes and the issues, with a field
// chosen from a byte; another interpretation is another buffer, so what was
// inspected goes.
TEST_F(WindowPanesTest, AnalyzerShowsTheDescriptorWorkspaceOverTheBuffer) {
  ui::DescriptorFileView view(model(), dialogs_);
  view.resize(1200, 700);
  view.show();
  // A device descriptor whose bLength is wrong (17): an issue to list.
  view.editor()->setPlainText("11 01 00 02 00 00 00 40 6D 04 2B C5 00 02 01 02 00");
  view.analyzeButton()->click();
  ui_test::settle();
  auto* workspace = dynamic_cast<ui::DescriptorWorkspace*>(view.workspace());
  ASSERT_NE(workspace, nullptr);
  EXPECT_EQ(workspace->blob().bytes.size(), 17u);
  EXPECT_GT(workspace->treeModel()->rowCount(), 0);
  EXPECT_GT(workspace->issueModel()->rowCount(), 0);
  workspace->selectAt(4);  // bDeviceClass
  ui_test::settle();
  ASSERT_NE(workspace->fieldModel()->descriptor(), nullptr);
  ASSERT_TRUE(model().inspectedField());
  EXPECT_EQ(model().inspectedField()->name, "bDeviceClass");

  view.kindMenu()->setCurrentIndex(view.kindMenu()->findText("HID Report Descriptor"));
  ui_test::settle();
  EXPECT_EQ(view.workspace(), workspace);
  EXPECT_EQ(workspace->blob().kind, DescriptorBufferKind::hidReport);
  EXPECT_FALSE(model().inspectedField());
  EXPECT_TRUE(ui_test::inaccessibleControls(&view).isEmpty())
      << ui_test::inaccessibleControls(&view).join(", ").toStdString();
}

// A report descriptor under "Detect" reads as one, and its items are chosen
// by the arrow keys and by a click like any descriptor.
TEST_F(WindowPanesTest, AnalyzerDetectsAReportDescriptorAndWalksItsItems) {
  ui::DescriptorFileView view(model(), dialogs_);
  view.resize(1200, 700);
  view.show();
  view.editor()->setPlainText("05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02 C0");
  view.analyzeButton()->click();
  ui_test::settle();
  EXPECT_EQ(view.kind(), DescriptorBufferKind::auto_);
  auto* workspace = dynamic_cast<ui::DescriptorWorkspace*>(view.workspace());
  ASSERT_NE(workspace, nullptr);
  EXPECT_EQ(workspace->issueModel()->rowCount(), 0);
  QTreeView* tree = workspace->tree();
  const QModelIndex root = workspace->treeModel()->index(0, 0, {});
  ASSERT_EQ(root.data().toString(), "HID Report Descriptor");
  const auto chosen = [&] {
    const auto& d = model().inspectedDescriptor();
    return d ? std::make_pair(QString::fromStdString(std::string(d->name.view())), d->offset)
             : std::make_pair(QString(), std::int64_t{-1});
  };

  tree->setFocus();
  tree->setCurrentIndex(root);
  tree->expand(root);
  ui_test::settle();
  EXPECT_EQ(chosen(), std::make_pair(QStringLiteral("HID Report Descriptor"), std::int64_t{0}));
  // Down walks the items in order, the first one (at the descriptor's own
  // offset) included.
  const std::pair<QString, std::int64_t> walk[] = {{"Usage Page", 0}, {"Usage", 2}, {"Collection", 4}};
  for (const auto& expected : walk) {
    QTest::keyClick(tree, Qt::Key_Down);
    ui_test::settle();
    EXPECT_EQ(chosen(), expected);
  }
  // A click on an item inside the collection chooses it.
  const QModelIndex collection = tree->currentIndex();
  tree->expand(collection);
  ui_test::settle();
  const QModelIndex inner = workspace->treeModel()->index(1, 0, collection);
  ASSERT_TRUE(inner.isValid());
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(inner).center());
  ui_test::settle();
  EXPECT_EQ(chosen(), std::make_pair(QStringLiteral("Usage Minimum"), std::int64_t{8}));
  EXPECT_EQ(tree->currentIndex(), inner);
}

// The device pages get the window's file panels and alerts from the pane
// registry: the registry tab's export asks through them.
TEST_F(WindowPanesTest, TheDevicePaneUsesTheWindowsDialogs) {
  POLLWICK_REQUIRE_FIXTURES();
  addKeyboardRecording();
  const std::uint64_t id = idOf("05F3:0007");
  world_.settings->setText("PaneWindow.deviceTab", "registry");
  ui::PaneRegistry panes;
  ui::devices::registerPanes(panes);
  shell::Route route;
  route.pane = shell::Pane::deviceDetail;
  route.registryID = id;
  QWidget window;
  std::unique_ptr<QWidget> pane(panes.makePane({model(), route, "PaneWindow", dialogs_}, &window));
  auto* detail = dynamic_cast<ui::DeviceDetailView*>(pane.get());
  ASSERT_NE(detail, nullptr);
  auto* registry = dynamic_cast<ui::RegistryView*>(detail->content());
  ASSERT_NE(registry, nullptr);
  deliver(*registry);
  dialogs_.saveAnswer = std::nullopt;
  registry->exportJSON();
  ASSERT_EQ(dialogs_.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs_.saveRequests[0].suggestedName, "05F3-0007-registry.json");
}

// A workspace handed in by the window gets the buffer with the chosen kind.
TEST_F(WindowPanesTest, AnalyzerHandsTheChosenKindToTheWorkspace) {
  std::vector<DescriptorBlob> shown;
  ui::DescriptorFileView view(model(), dialogs_, [&](AppModel&, const DescriptorBlob& blob, QWidget* parent) {
    shown.push_back(blob);
    return new QWidget(parent);
  });
  view.kindMenu()->setCurrentIndex(view.kindMenu()->findText("Device Descriptor"));
  view.editor()->setPlainText("12 01");
  view.analyzeButton()->click();
  ui_test::settle();
  view.kindMenu()->setCurrentIndex(view.kindMenu()->findText("Detect"));
  ui_test::settle();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.front().kind, DescriptorBufferKind::device);
  EXPECT_EQ(shown.back().kind, DescriptorBufferKind::auto_);
  EXPECT_EQ(shown.back().source, DataSource::importedFile);
  EXPECT_EQ(shown.back().bytes, (Bytes{0x12, 0x01}));
}

// ---- Feature status ----

TEST_F(WindowPanesTest, FeatureTableStartsByPhaseAndSortsStatusByRawText) {
  ui::FeatureStatusView view;
  view.resize(1000, 500);
  auto* rows = view.tableModel();
  QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(rows->rowCount(), static_cast<int>(FeatureCatalog::all().size()));
  for (int r = 1; r < rows->rowCount(); ++r) EXPECT_LE(rows->feature(r - 1).phase, rows->feature(r).phase);
  auto* header = view.table()->horizontalHeader();
  header->setSortIndicator(3, Qt::AscendingOrder);
  int lastExperimental = -1, firstImplemented = rows->rowCount();
  for (int r = 0; r < rows->rowCount(); ++r) {
    if (rows->feature(r).status == FeatureStatus::experimental) lastExperimental = r;
    if (rows->feature(r).status == FeatureStatus::implemented) firstImplemented = std::min(firstImplemented, r);
  }
  EXPECT_LT(lastExperimental, firstImplemented);
  // The note column does not sort.
  const Feature before = rows->feature(0);
  header->setSortIndicator(4, Qt::AscendingOrder);
  EXPECT_EQ(rows->feature(0), before);
  EXPECT_EQ(header->sortIndicatorSection(), 3);
  for (int r = 0; r < rows->rowCount(); ++r) {
    const Feature& f = rows->feature(r);
    if (f.note.empty()) continue;
    EXPECT_EQ(rows->data(rows->index(r, 4), Qt::ToolTipRole).toString(), ui::plainToolTipText(ui::qstr(f.note)));
    break;
  }
}

}  // namespace pollwick::window_panes_ui_test
