#include <chrono>
#include <memory>
#include <thread>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTreeView>

#include "app_model_world.hpp"
#include "pollwick/app_shell/event_console.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/ui_devices/descriptor_workspace_view.hpp"
#include "pollwick/ui_devices/descriptors_view.hpp"
#include "pollwick/ui_devices/device_views.hpp"
#include "pollwick/ui_devices/inspector_view.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_shell/console_view.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access_simulator/simulated_device.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"
#include "screens.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::screens {

namespace devices_screens {
// A console with a line of every level, at fixed times.
EventConsole& console() {
  static double seconds = 1797429909.25;
  static EventConsole console({}, [] {
    seconds += 0.731;
    return Date::fromUnixSeconds(seconds);
  });
  if (console.empty()) {
    using Level = ConsoleEntry::Level;
    console.append(Level::info, "Watching USB devices through Linux usbfs and sysfs.");
    console.append(Level::connect, "Connected: USB Keyboard (046D:C31C)");
    console.append(Level::request, "GET_DESCRIPTOR Configuration from USB Keyboard: 34 bytes");
    console.append(Level::warning, "Couldn't read the string descriptor 3 of PowerShot SX200 IS: the device stalled.");
    console.append(Level::error, "Couldn't save capture Keyboard session: No space left on device");
    console.append(Level::disconnect, "Disconnected: PowerShot SX200 IS");
    console.append(Level::info, "Device text stays plain: <b>Keys & Co</b> &amp;");
  }
  return console;
}

// Application models that live as long as the screenshots: one with every
// recorded machine of the fixtures, one without devices.
testing::AppModelWorld& recorded() {
  return testing::worldFor<struct Tag>([](testing::AppModelWorld& w) {
    w.addRecordings(testing::umockdevRecordings());
  });
}

testing::AppModelWorld& empty() { return testing::worldFor<struct Tag>(); }

// The recorded keyboard's registry ID (the first HID device).
std::uint64_t keyboardID() {
  for (const auto& d : recorded().model->devices()) {
    if (d.primaryClass() == 0x03) return d.id;
  }
  return recorded().model->devices().empty() ? 0 : recorded().model->devices().front().id;
}

QWidget* keyboardTab(const char* tab) {
  recorded().settings->setText("PollwickScreens.deviceTab", tab);
  return new ui::DeviceDetailView(*recorded().model, keyboardID(), "PollwickScreens", systemDialogs());
}
// Runs the world's main executor and the Qt loop until no descriptor job
// runs for `id` (the jobs read on their own threads).
void settleJobs(testing::AppModelWorld& world, std::uint64_t id) {
  for (int i = 0; i < 5000 && (world.model->busy().contains(id) || !world.model->descriptors().contains(id)); ++i) {
    world.world->runReady();
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  world.world->runReady();
  QApplication::processEvents();
}

// A simulated bus with a keyboard whose interface publishes its report
// descriptor, a device whose cached configuration can't be read, and one
// whose cached read is left running.
struct SimulatedDevices {
  testing::AppModelWorld world;
  USBDevice keyboard;
  USBDevice bare;
  USBDevice waiting;
};
SimulatedDevices& simulated() {
  static const auto devices = [] {
    auto d = std::make_unique<SimulatedDevices>();
    const Bytes report = *Hex::parse(
        "05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02 95 01 75 08 81 01 95 05 75 01 05 08 19 "
        "01 29 05 91 02 95 01 75 03 91 01 95 06 75 08 15 00 25 65 05 07 19 00 29 65 81 00 C0");
    d->keyboard = d->world.attach(SimulatedDeviceBuilder(0x046D, 0xC31C)
                                      .strings("Logitech", "USB Keyboard")
                                      .interface({.number = 0, .interfaceClass = 3, .interfaceSubClass = 1,
                                                  .interfaceProtocol = 1},
                                                 std::string("usbhid"), report)
                                      .build());
    SimulatedDevice bare = SimulatedDeviceBuilder(0x1209, 0x0003).at(1, {3}).deviceClass(0xFF).build();
    bare.configurations.clear();
    d->bare = d->world.attach(std::move(bare));
    d->waiting = d->world.attach(SimulatedDeviceBuilder(0x1209, 0x0004).at(1, {4}).strings("", "Sensor Hub").build());
    return d;
  }();
  return *devices;
}

// The recorded keyboard's configuration with bmAttributes chosen.
const ParsedDescriptor& keyboardConfiguration() {
  static const auto analysis = [] {
    USBDevice keyboard = *recorded().model->deviceWithRegistryID(keyboardID());
    recorded().model->loadCachedDescriptors(keyboard);
    settleJobs(recorded(), keyboard.id);
    return DescriptorParser::parse(recorded().model->descriptors().at(keyboard.id).blobs.at(0).bytes,
                                   DescriptorBufferKind::configuration);
  }();
  return analysis.descriptors.at(0);
}
}  // namespace devices_screens

void addDevicesScreens(std::vector<Screen>& screens) {
  using namespace devices_screens;
  screens.push_back({"event-console", QSize(900, 180), [] { return new ui::ConsoleView(devices_screens::console()); }, {}});
  screens.push_back({"device-list", QSize(1280, 360), [] {
                       recorded().model->searchText.set("");
                       return new ui::DeviceTableView(*recorded().model);
                     },
                     {}, true});
  screens.push_back({"device-list-empty", QSize(900, 300), [] { return new ui::DeviceTableView(*empty().model); }, {}});
  screens.push_back({"device-list-no-match", QSize(900, 300), [] {
                       recorded().model->searchText.set("no such device");
                       return new ui::DeviceTableView(*recorded().model);
                     },
                     {}, true});
  screens.push_back({"device-overview", QSize(900, 900), [] { return keyboardTab("overview"); }, {}, true});
  screens.push_back({"device-interfaces", QSize(900, 300), [] { return keyboardTab("interfaces"); }, {}, true});
  screens.push_back({"device-power", QSize(900, 420), [] { return keyboardTab("power"); }, {}, true});
  screens.push_back({"device-descriptors-configuration", QSize(1100, 760), [] { return keyboardTab("descriptors"); },
                     [](QWidget* w) {
                       settleJobs(recorded(), keyboardID());
                       auto* view = static_cast<ui::DeviceDescriptorsView*>(
                           w->findChild<QWidget*>(QStringLiteral("descriptorsView")));
                       view->workspace()->fieldTable()->selectRow(6);  // bmAttributes
                     }, true});
  screens.push_back({"inspector-field", QSize(300, 620), [] {
                       const ParsedDescriptor& configuration = keyboardConfiguration();
                       recorded().model->setSelection(WorkspaceSelection::device(keyboardID()));
                       recorded().model->inspectedDescriptor.set(configuration);
                       recorded().model->inspectedField.set(configuration.fields.at(6));
                       return new ui::InspectorView(*recorded().model);
                     },
                     {}, true});
  screens.push_back({"inspector-device", QSize(300, 420), [] {
                       recorded().model->setSelection(WorkspaceSelection::device(keyboardID()));
                       recorded().model->inspectedField.set(std::nullopt);
                       return new ui::InspectorView(*recorded().model);
                     },
                     {}, true});
  screens.push_back({"inspector-placeholder", QSize(300, 200),
                     [] { return new ui::InspectorView(*empty().model); }, {}});
  screens.push_back({"device-descriptors-hid-report", QSize(1100, 760),
                     [] { return new ui::DeviceDescriptorsView(*simulated().world.model, simulated().keyboard); },
                     [](QWidget* w) {
                       settleJobs(simulated().world, simulated().keyboard.id);
                       auto* view = static_cast<ui::DeviceDescriptorsView*>(w);
                       view->picker()->activated(1);
                       view->workspace()->selectAt(20);
                     }});
  screens.push_back({"device-descriptors-loading", QSize(900, 360),
                     [] { return new ui::DeviceDescriptorsView(*simulated().world.model, simulated().waiting); }, {}});
  screens.push_back({"device-descriptors-empty", QSize(900, 360),
                     [] { return new ui::DeviceDescriptorsView(*simulated().world.model, simulated().bare); },
                     [](QWidget*) { settleJobs(simulated().world, simulated().bare.id); }});
  screens.push_back({"device-descriptors-confirmation", QSize(900, 500),
                     [] { return new ui::DeviceDescriptorsView(*simulated().world.model, simulated().keyboard); },
                     [](QWidget* w) {
                       settleJobs(simulated().world, simulated().keyboard.id);
                       auto* view = static_cast<ui::DeviceDescriptorsView*>(w);
                       view->askToRead();
                       showSheetInside(w, view->confirmation());
                     }});
  // A read from the device whose opening is refused: why, under the
  // toolbar, over the cached buffers still shown.
  screens.push_back({"device-descriptors-read-failed", QSize(1100, 560),
                     [] { return new ui::DeviceDescriptorsView(*simulated().world.model, simulated().keyboard); },
                     [](QWidget* w) {
                       SimulatedDevices& s = simulated();
                       settleJobs(s.world, s.keyboard.id);
                       s.world.bus->failDeviceOpen(s.keyboard.id, IOReturn::notPrivileged);
                       auto* view = static_cast<ui::DeviceDescriptorsView*>(w);
                       view->askToRead();
                       view->confirmation()->findChild<QPushButton*>(QStringLiteral("confirmRead"))->click();
                       QApplication::processEvents();
                       settleJobs(s.world, s.keyboard.id);
                       s.world.bus->failDeviceOpen(s.keyboard.id, IOReturn::success);
                     }});
}

}  // namespace pollwick::screens
