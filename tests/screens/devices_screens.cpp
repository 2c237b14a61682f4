#include "pollwick/app_shell/event_console.hpp"
#include "pollwick/ui_devices/console_view.hpp"
#include "screens.hpp"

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
}  // namespace devices_screens

void addDevicesScreens(std::vector<Screen>& screens) {
  screens.push_back({"event-console", QSize(900, 180), [] { return new ui::ConsoleView(devices_screens::console()); }, {}});
}

}  // namespace pollwick::screens
