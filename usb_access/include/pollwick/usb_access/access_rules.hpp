#pragma once

// The pure rules that decide how the system may touch a device and how its
// transfers are named. The rules that read one device record are members of
// USBDevice (usb_devices/usb_device.hpp): hidInterfaceNumbers,
// isSystemInputDevice, isMassStorage, claimRefusalReason, looksBiometric,
// captureKey and captureLabel; the driver name table and the top-level HID
// usage scan they read live beside it. Every rule is a pure function: no
// state, no I/O, callable from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/profiles/target_device_facts.hpp"
#include "pollwick/usb_devices/driver_names.hpp"
#include "pollwick/usb_devices/hid_top_level_usage.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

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
