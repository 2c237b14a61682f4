#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

// Driver and class names the rules test. The registry of one system names a
// driver by its class ("IOUSBHostHIDDevice", "IOUSBHostInterfaceUserClient",
// "AppleUSBXHCI"), the other by its kernel driver ("usbhid", "usbfs",
// "xhci_hcd"); each rule accepts both, and this table lists them side by
// side so they are easy to review.
namespace DriverNames {

enum class Role {
  hidDriver,       // a HID driver bound to an interface
  userClient,      // a user-space program's connection, not a driver owning the interface
  hostController,  // a USB host controller
};

enum class Match {
  contains,  // the name holds the text (case-sensitive)
  equals,    // the name is the text
};

struct Rule {
  Role role;
  Match match;
  std::string_view text;
  std::string_view note;
};

// Every rule, grouped by role.
std::span<const Rule> all();
// True when some rule of `role` accepts `name`.
bool matches(Role role, std::string_view name);

inline bool isHIDDriver(std::string_view className) { return matches(Role::hidDriver, className); }
inline bool isUserClient(std::string_view className) { return matches(Role::userClient, className); }
// The bus topology's test for an entry below the root that the registry does
// not itself know as a host controller.
inline bool isHostController(std::string_view className) { return matches(Role::hostController, className); }

}  // namespace DriverNames

// The drivers that own an interface: `drivers` without user-client
// connections, in order.
std::vector<USBDriverInfo> driversExcludingUserClients(const std::vector<USBDriverInfo>& drivers);

}  // namespace pollwick
