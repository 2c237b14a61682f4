#pragma once

// The pure rules that decide how the system may touch a device and how its
// transfers are named. The rules that read one device record are members of
// USBDevice (usb_device.hpp): hidInterfaceNumbers, isSystemInputDevice,
// isMassStorage, claimRefusalReason, looksBiometric, captureKey and
// captureLabel. Every rule is a pure function: no state, no I/O, callable
// from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/profiles/target_device_facts.hpp"
#include "pollwick/usb_access/usb_device.hpp"

namespace pollwick {

// The user's permission to listen to HID input (on Linux: access to the
// device's hidraw nodes).
enum class HIDListenAccess { granted, denied, unknown };

// "granted", "denied", "unknown".
std::string_view rawValue(HIDListenAccess access);
// Exactly one of the three raw values; nothing for any other text.
std::optional<HIDListenAccess> hidListenAccessFromRaw(std::string_view raw);

// Whether this process may open a device's USB device node for reading and
// writing, which Pollwick's own requests and interface claims need.
enum class DeviceNodeAccess { granted, denied, unknown };

// "granted", "denied", "unknown".
std::string_view rawValue(DeviceNodeAccess access);
std::optional<DeviceNodeAccess> deviceNodeAccessFromRaw(std::string_view raw);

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

namespace HIDTopLevelUsage {

// (usage page, usage) of one top-level collection.
using Usage = std::pair<std::uint32_t, std::uint32_t>;

// The usages of the top-level collections of a HID report descriptor, in
// order, from one forward pass over the items (no tree is built); a
// descriptor cut off inside an item gives the usages found before it.
std::vector<Usage> usages(ByteSpan reportDescriptor);

}  // namespace HIDTopLevelUsage

namespace EndpointMap {

// The endpoints of a configuration descriptor set in descriptor order, each
// with the number of the interface it follows (-1 before any interface);
// an address listed again for the same interface (another alternate setting)
// is left out.
std::vector<TargetDeviceFacts::Endpoint> endpoints(ByteSpan configuration);

}  // namespace EndpointMap

// The facts the command gate checks, from a device record and its
// configuration descriptors (blobs of other kinds are ignored).
TargetDeviceFacts targetDeviceFacts(const USBDevice& device, std::span<const DescriptorBlob> configuration,
                                    bool isConnected);

// The one mapping of a status code to a transfer's completion status, used
// by every capture source. Never `pending`.
CompletionStatus completionStatusForIOReturn(std::int32_t code);

}  // namespace pollwick
