#pragma once

// What the workspace model asks of the application model that owns it: the
// event console and the connected devices. The application model implements
// it and hands the Lab a weak reference once it is built; while the Lab has
// none, console lines are skipped and the device list counts as empty.

#include <string_view>
#include <vector>

#include "pollwick/app_lab/console_entry.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

class LabOwner {
 public:
  virtual void appendConsole(ConsoleEntry::Level level, std::string_view message) = 0;
  // The connected devices, in the device list's order.
  virtual const std::vector<USBDevice>& connectedDevices() const = 0;
  // Puts the protocol inspector in the main window's detail area.
  virtual void openInspectorPane() {}

 protected:
  ~LabOwner() = default;
};

}  // namespace pollwick
