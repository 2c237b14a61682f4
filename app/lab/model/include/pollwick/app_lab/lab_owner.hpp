#pragma once

// What the workspace model asks of the application model that owns it: the
// event console, the connected devices and the descriptors read per device.
// The application model implements it and hands the Lab a weak reference
// once it is built; while the Lab has none, console lines are skipped, the
// device list counts as empty and no descriptors are known.

#include <cstdint>
#include <functional>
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
  // The descriptor buffers held for the device with this registry ID; null
  // when none are. Valid until the owner's descriptors next change.
  virtual const std::vector<DescriptorBlob>* descriptors(std::uint64_t registryID) const = 0;
  // Reads the configuration descriptors the system cached for the device (no
  // bus traffic) unless that was done; `done` runs on the main thread once
  // they are stored, or at once when the read is refused.
  virtual void loadCachedDescriptors(const USBDevice& device, std::function<void()> done) = 0;
  // Puts the protocol inspector in the main window's detail area.
  virtual void openInspectorPane() {}

 protected:
  ~LabOwner() = default;
};

}  // namespace pollwick
