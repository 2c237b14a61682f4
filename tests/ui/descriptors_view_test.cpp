// A device's descriptors tab over a simulated bus: loading, the picker's
// entries and order, the confirmation and its two messages, reads that
// replace earlier ones, the busy state, the export name and the hex copy,
// and the empty state with the first access error.

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app_model_world.hpp"
#include "external_tools.hpp"
#include "pollwick/app_devices/descriptors_tab.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/ui_devices/descriptor_workspace_view.hpp"
#include "pollwick/ui_devices/descriptors_view.hpp"
#include "pollwick/ui_devices/device_views.hpp"
#include "pollwick/ui_devices/inspector_view.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/failure_banner.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access_simulator/simulated_device.hpp"
#include "ui_test_support.hpp"

namespace pollwick::descriptors_view_test {

const Bytes report{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0};

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DescriptorsViewTest : public ::testing::Test {
 protected:
  testing::AppModelWorld w;
  ui_test::FakeDialogs dialogs;

  AppModel& model() { return *w.model; }

  USBDevice attach(SimulatedDevice simulated) { return w.attach(std::move(simulated)); }

  // A keyboard with two HID interfaces in one configuration.
  USBDevice keyboard() {
    SimulatedDescriptors::InterfaceFacts first{.number = 0, .interfaceClass = 3};
    SimulatedDescriptors::InterfaceFacts second{.number = 1, .interfaceClass = 3};
    return attach(SimulatedDeviceBuilder(0x046D, 0xC52B)
                      .strings("Quillory", "Keys <b>&</b> Co")
                      .interface(first, std::string("usbhid"), report)
                      .interface(second, std::string("usbhid"), report)
                      .build());
  }
  USBDevice vendorDevice() {
    return attach(SimulatedDeviceBuilder(0x1209, 0x0002)
                      .at(1, {2})
                      .deviceClass(0xFF)
                      .interface({.number = 0, .interfaceClass = 0xFF})
                      .build());
  }

  // Runs the main executor and the Qt loop until `done` holds; the jobs work
  // on their own threads meanwhile.
  template <class F>
  void until(F done) {
    for (int i = 0; i < 10000 && !done(); ++i) {
      w.world->runReady();
      ui_test::settle();
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done());
  }
  void untilIdle(const USBDevice& d) {
    until([&] { return !model().busy().contains(d.id); });
  }
  // The tab of `d` shown in `window`, its cached read done.
  ui::DeviceDescriptorsView* shownTab(QWidget& window, const USBDevice& d) {
    auto* view = new ui::DeviceDescriptorsView(model(), d, &dialogs, &window);
    window.resize(1000, 700);
    window.show();
    untilIdle(d);
    return view;
  }
  // Asks to read from the device and confirms; the read is under way.
  void confirmRead(ui::DeviceDescriptorsView& view) {
    view.askToRead();
    ASSERT_NE(view.confirmation(), nullptr);
    view.confirmation()->findChild<QPushButton*>(QStringLiteral("confirmRead"))->click();
    ui_test::settle();
  }
  QStringList entries(const ui::DeviceDescriptorsView& view) {
    QStringList out;
    for (int i = 0; i < view.picker()->count(); ++i) out << view.picker()->itemText(i);
    return out;
  }
};

TEST_F(DescriptorsViewTest, LoadsCachedBuffersInPickerOrderAndShowsTheFirst) {
  const USBDevice d = keyboard();
  ui::DeviceDescriptorsView view(model(), d, &dialogs);
  // The cached job runs: loading, progress shown, reading refused.
  EXPECT_EQ(view.shownContent(), view.loading());
  EXPECT_TRUE(model().busy().contains(d.id));
  EXPECT_FALSE(view.progress()->isHidden());
  EXPECT_FALSE(view.readButton()->isEnabled());
  EXPECT_FALSE(view.exportButton()->isEnabled());
  untilIdle(d);
  ui_test::settle();

  const QString cached = ui::qstr(title(DataSource::osCachedDescriptor));
  const QString registry = ui::qstr(title(DataSource::ioRegistry));
  const QString dash = QStringLiteral(" \u2014 ");
  EXPECT_EQ(entries(view), (QStringList{QStringLiteral("Configuration 1") + dash + cached,
                                        QStringLiteral("Device (cached)") + dash + cached,
                                        QStringLiteral("HID Report (Interface 0)") + dash + registry,
                                        QStringLiteral("HID Report (Interface 1)") + dash + registry}));
  ASSERT_NE(view.workspace(), nullptr);
  EXPECT_EQ(view.shownContent(), view.workspace());
  EXPECT_EQ(view.workspace()->blob().title, "Configuration 1");
  EXPECT_TRUE(view.progress()->isHidden());
  EXPECT_TRUE(view.readButton()->isEnabled());
  EXPECT_TRUE(view.exportButton()->isEnabled());

  // Another buffer; a tab built afresh starts at the first again.
  view.picker()->activated(3);
  EXPECT_EQ(view.workspace()->blob().title, "HID Report (Interface 1)");
  EXPECT_EQ(view.workspace()->blob().kind, DescriptorBufferKind::hidReport);
  ui::DeviceDescriptorsView again(model(), d, &dialogs);
  ASSERT_NE(again.workspace(), nullptr);
  EXPECT_EQ(again.workspace()->blob().title, "Configuration 1");
  EXPECT_FALSE(model().busy().contains(d.id));  // no second cached job
  EXPECT_TRUE(ui_test::inaccessibleControls(&view).isEmpty())
      << ui_test::inaccessibleControls(&view).join(", ").toStdString();
}

TEST_F(DescriptorsViewTest, ConfirmedReadsAppendTheirBuffersOnceAndEscapeCancels) {
  const USBDevice d = keyboard();
  QWidget window;
  ui::DeviceDescriptorsView* view = shownTab(window, d);
  const auto trafficBefore = w.bus->trafficTo(d.id).size();

  view->askToRead();
  QMessageBox* box = view->confirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->text(), QStringLiteral("Read descriptors from Keys <b>&</b> Co?"));
  EXPECT_TRUE(box->informativeText().endsWith(QStringLiteral("only continue if it's yours or you manage it.")));
  QTest::keyClick(box, Qt::Key_Escape);
  ui_test::settle();
  EXPECT_EQ(view->confirmation(), nullptr);
  EXPECT_FALSE(model().busy().contains(d.id));
  EXPECT_EQ(w.bus->trafficTo(d.id).size(), trafficBefore);

  confirmRead(*view);
  EXPECT_TRUE(model().busy().contains(d.id));
  EXPECT_FALSE(view->readButton()->isEnabled());
  EXPECT_FALSE(view->progress()->isHidden());
  EXPECT_TRUE(view->exportButton()->isEnabled());
  untilIdle(d);
  const QStringList afterOne = entries(*view);
  ASSERT_GT(afterOne.size(), 4);
  const QString fromDevice = ui::qstr(title(DataSource::deviceRequest));
  for (int i = 4; i < afterOne.size(); ++i) EXPECT_TRUE(afterOne[i].endsWith(fromDevice)) << afterOne[i].toStdString();
  EXPECT_EQ(view->workspace()->blob().title, "Configuration 1");

  confirmRead(*view);
  untilIdle(d);
  EXPECT_EQ(entries(*view), afterOne);
}

// A read from the device that fails says why in the tab, though the cached
// buffers stay shown; the next read clears it.
TEST_F(DescriptorsViewTest, AFailedReadFromTheDeviceSaysWhyInTheTab) {
  const USBDevice d = keyboard();
  QWidget window;
  ui::DeviceDescriptorsView* view = shownTab(window, d);
  ASSERT_EQ(view->shownContent(), view->workspace());
  w.bus->failDeviceOpen(d.id, IOReturn::notPrivileged);
  confirmRead(*view);
  untilIdle(d);
  const auto& errors = model().descriptors().at(d.id).errors;
  ASSERT_FALSE(errors.empty());
  EXPECT_FALSE(view->readFailure()->isHidden());
  const QString shown = view->readFailure()->text();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Couldn't read all descriptors from Keys <b>&</b> Co:\n")))
      << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(ui::qstr(errors.back().description()))) << shown.toStdString();
  EXPECT_EQ(view->shownContent(), view->workspace());

  w.bus->failDeviceOpen(d.id, IOReturn::success);
  confirmRead(*view);
  untilIdle(d);
  EXPECT_TRUE(view->readFailure()->isHidden());
}

TEST_F(DescriptorsViewTest, TheShorterMessageForOtherDevices) {
  const USBDevice d = vendorDevice();
  ui::DeviceDescriptorsView view(model(), d, &dialogs);
  untilIdle(d);
  view.askToRead();
  ASSERT_NE(view.confirmation(), nullptr);
  EXPECT_EQ(view.confirmation()->informativeText(),
            QStringLiteral("Pollwick sends standard GET_DESCRIPTOR requests on endpoint 0. They only read; nothing "
                           "is written and the device isn't reset."));
  view.confirmation()->reject();
}

TEST_F(DescriptorsViewTest, ExportsTheRawBytesUnderItsNameAndCopiesHex) {
  const USBDevice d = keyboard();
  ui::DeviceDescriptorsView view(model(), d, &dialogs);
  untilIdle(d);
  view.picker()->activated(2);
  testing::TemporaryFolder folder;
  dialogs.saveAnswer = folder.path() / "report.bin";
  view.exportRawAction()->trigger();
  ASSERT_EQ(dialogs.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs.saveRequests[0].suggestedName, QStringLiteral("046D-C52B-HID-Report-(Interface-0).bin"));
  EXPECT_TRUE(dialogs.saveRequests[0].filter == QStringLiteral("All Files (*)"))
      << dialogs.saveRequests[0].filter.toStdString();
  EXPECT_EQ(contents(folder.path() / "report.bin"), std::string(report.begin(), report.end()));
  EXPECT_TRUE(dialogs.alerts.empty());

  // A failed write says so and leaves the file there whole.
  dialogs.saveAnswer = folder.path() / "missing" / "report.bin";
  view.exportRawAction()->trigger();
  EXPECT_EQ(dialogs.alerts.size(), 1u);

  view.copyHexAction()->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("05 01 09 06 A1 01 C0"));

  USBDevice nameless = d;
  nameless.vendorID = Observed<std::uint16_t>::unavailable();
  EXPECT_EQ(descriptors_tab::exportFileName(nameless, model().descriptors().at(d.id).blobs[0]),
            "\?\?\?\?-C52B-Configuration-1.bin");
  DescriptorBlob device;
  device.bytes = Bytes{0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x6D,
                       0x04, 0x2B, 0xC5, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01};
  const std::string text = descriptors_tab::hexText(device);
  EXPECT_EQ(text, "12 01 00 02 00 00 00 40 6D 04 2B C5 00 01 01 02 00 01");
  EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 17);
}

TEST_F(DescriptorsViewTest, NoCachedConfigurationShowsTheFirstErrorAndOffersTheRead) {
  SimulatedDevice bare = SimulatedDeviceBuilder(0x1209, 0x0003).at(1, {3}).deviceClass(0xFF).build();
  bare.configurations.clear();
  const USBDevice d = attach(std::move(bare));
  ui::DeviceDescriptorsView view(model(), d, &dialogs);
  untilIdle(d);
  ui_test::settle();
  ASSERT_EQ(view.shownContent(), view.emptyState());
  EXPECT_EQ(view.emptyState()->title(), QStringLiteral("No Descriptors Yet"));
  const auto& errors = model().descriptors().at(d.id).errors;
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(view.emptyState()->message(), ui::qstr(errors.front().description()));
  EXPECT_FALSE(view.exportButton()->isEnabled());
  view.findChild<QPushButton*>(QStringLiteral("emptyReadFromDevice"))->click();
  ASSERT_NE(view.confirmation(), nullptr);
  view.confirmation()->reject();

  // Without any error the text says no cached descriptors were provided.
  EXPECT_EQ(descriptors_tab::emptyMessage({}),
            PlatformTexts::text(PlatformTexts::Key::descriptorsNoCachedMessage));
}

TEST_F(DescriptorsViewTest, TheDetailPaneShowsTheTabAndKeepsItsChoiceOnAnUpdate) {
  const USBDevice d = keyboard();
  w.settings->setText("TestWindow.deviceTab", "descriptors");
  ui::DeviceDetailView detail(model(), d.id, "TestWindow", dialogs);
  auto* view = dynamic_cast<ui::DeviceDescriptorsView*>(detail.content());
  ASSERT_NE(view, nullptr);
  untilIdle(d);
  view->picker()->activated(2);
  USBDevice renamed = d;
  renamed.product = Observed<std::string>("Renamed");
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Updated{renamed}});
  ui_test::settle();
  EXPECT_EQ(detail.content(), view);
  EXPECT_EQ(view->workspace()->blob().title, "HID Report (Interface 0)");
}

// The inspector shows a field only while the buffer it was chosen in is
// shown: leaving the tab keeps it, a tab built again over the same buffer
// keeps it, another buffer, another device or the analyzer drops it.
TEST_F(DescriptorsViewTest, TheInspectedFieldGoesWithTheShownDeviceOrBuffer) {
  const USBDevice keys = keyboard();
  const USBDevice other = vendorDevice();
  w.settings->setText("TestWindow.deviceTab", "descriptors");
  model().setSelection(WorkspaceSelection::device(keys.id));
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  auto* detail = new ui::DeviceDetailView(model(), keys.id, "TestWindow", dialogs, &window);
  auto* inspector = new ui::InspectorView(model(), &window);
  row->addWidget(detail, 1);
  row->addWidget(inspector);
  window.resize(1360, 860);
  window.show();
  untilIdle(keys);
  const auto tab = [&](device_texts::DeviceTab t) {
    detail->tabControl()->segment(static_cast<int>(t))->click();
    ui_test::settle();
  };
  const auto workspace = [&] {
    auto* view = dynamic_cast<ui::DeviceDescriptorsView*>(detail->content());
    return view != nullptr ? view->workspace() : nullptr;
  };
  const auto inspectedName = [&] {
    return model().inspectedField() ? model().inspectedField()->name.str() : std::string("none");
  };

  // bMaxPower of the configuration, the buffer shown first.
  ASSERT_NE(workspace(), nullptr);
  workspace()->selectAt(8);
  ui_test::settle();
  ASSERT_EQ(inspectedName(), "bMaxPower");
  EXPECT_EQ(inspector->content(), inspector_column::Content::field);
  tab(device_texts::DeviceTab::overview);
  EXPECT_EQ(inspectedName(), "bMaxPower");
  tab(device_texts::DeviceTab::descriptors);
  EXPECT_EQ(inspectedName(), "bMaxPower");

  // A field of the second buffer; the tab built again shows the first.
  auto* picker = dynamic_cast<ui::DeviceDescriptorsView*>(detail->content())->picker();
  picker->activated(2);
  ui_test::settle();
  const auto& all = workspace()->choice().allDescriptors();
  // An item after the first (which shares the report's offset).
  const auto item =
      std::find_if(all.begin(), all.end(), [](const ParsedDescriptor* d) { return d->offset > 0 && !d->fields.empty(); });
  ASSERT_NE(item, all.end());
  workspace()->selectDescriptor((*item)->id());
  workspace()->selectField((*item)->fields.front().id());
  ui_test::settle();
  ASSERT_NE(inspectedName(), "none");
  tab(device_texts::DeviceTab::overview);
  tab(device_texts::DeviceTab::descriptors);
  EXPECT_EQ(inspectedName(), "none");
  EXPECT_EQ(inspector->content(), inspector_column::Content::device);

  // Another device: its facts, not the keyboard's field.
  workspace()->selectAt(8);
  ui_test::settle();
  ASSERT_EQ(inspectedName(), "bMaxPower");
  model().setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::devices));
  model().setSelection(WorkspaceSelection::device(other.id));
  ui_test::settle();
  EXPECT_EQ(inspectedName(), "none");
  EXPECT_EQ(model().inspectedDescriptor(), std::nullopt);
  EXPECT_EQ(inspector->content(), inspector_column::Content::device);

  // The analyzer shows no field chosen elsewhere either.
  model().setSelection(WorkspaceSelection::device(keys.id));
  workspace()->selectAt(0);
  ui_test::settle();
  ASSERT_EQ(inspectedName(), "bLength");
  model().setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::descriptorFile));
  ui_test::settle();
  EXPECT_EQ(inspector->content(), inspector_column::Content::placeholder);
}

}  // namespace pollwick::descriptors_view_test
