#include <memory>

#include "app_model_world.hpp"
#include "pollwick/app_shell/event_console.hpp"
#include "pollwick/ui_devices/console_view.hpp"
#include "pollwick/ui_devices/device_views.hpp"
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
  static const auto world = [] {
    auto w = std::make_unique<testing::AppModelWorld>();
    w->addRecordings(testing::umockdevRecordings());
    return w;
  }();
  return *world;
}

testing::AppModelWorld& empty() {
  static const auto world = std::make_unique<testing::AppModelWorld>();
  return *world;
}

// The recorded keyboard's registry ID (the first HID device).
std::uint64_t keyboardID() {
  for (const auto& d : recorded().model->devices()) {
    if (d.primaryClass() == 0x03) return d.id;
  }
  return recorded().model->devices().empty() ? 0 : recorded().model->devices().front().id;
}

QWidget* keyboardTab(const char* tab) {
  recorded().settings->setText("PollwickScreens.deviceTab", tab);
  return new ui::DeviceDetailView(*recorded().model, keyboardID(), "PollwickScreens");
}
}  // namespace devices_screens

void addDevicesScreens(std::vector<Screen>& screens) {
  using namespace devices_screens;
  screens.push_back({"event-console", QSize(900, 180), [] { return new ui::ConsoleView(devices_screens::console()); }, {}});
  screens.push_back({"device-list", QSize(1280, 360), [] {
                       recorded().model->searchText.set("");
                       return new ui::DeviceTableView(*recorded().model);
                     },
                     {}});
  screens.push_back({"device-list-empty", QSize(900, 300), [] { return new ui::DeviceTableView(*empty().model); }, {}});
  screens.push_back({"device-list-no-match", QSize(900, 300), [] {
                       recorded().model->searchText.set("no such device");
                       return new ui::DeviceTableView(*recorded().model);
                     },
                     {}});
  screens.push_back({"device-overview", QSize(900, 900), [] { return keyboardTab("overview"); }, {}});
  screens.push_back({"device-interfaces", QSize(900, 300), [] { return keyboardTab("interfaces"); }, {}});
  screens.push_back({"device-power", QSize(900, 420), [] { return keyboardTab("power"); }, {}});
}

}  // namespace pollwick::screens
