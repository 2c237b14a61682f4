#pragma once

// The records through which the system knows a USB device: the device as the
// device registry shows it (`USBDevice`, with its interfaces, drivers and
// power figures), its bus speed, raw descriptor bytes with their provenance
// (`DescriptorBlob`), the nodes of the bus tree (`TopologyNode`) and the
// events of the device stream (`USBDeviceEvent`).
//
// Every fact the registry may fail to show is an Observed value: the model
// never turns a missing fact into a number. Texts that come from the device
// or the registry are made valid UTF-8 by whoever fills the record; the JSON
// writers repair them again, so a record always writes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/data_source.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/observed.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"

namespace pollwick {

// Bus speed, ordered as declared: comparisons follow this order, so `other`
// ranks above every real speed.
enum class USBSpeed { low, full, high, superSpeed, superSpeedPlus, superSpeedPlusBy2, other };

// Every case in declaration order.
const std::array<USBSpeed, 7>& allUSBSpeeds();
// "low", "superSpeedPlus", ... (the JSON text).
std::string_view rawValue(USBSpeed speed);
std::optional<USBSpeed> usbSpeedFromRaw(std::string_view raw);
// "Low Speed", "SuperSpeed+ Gen 2", ...
std::string_view title(USBSpeed speed);
// "1.5 Mb/s", "10 Gb/s", "—" for `other`.
std::string_view rateText(USBSpeed speed);
// superSpeed, superSpeedPlus, superSpeedPlusBy2 (never `other`).
bool isSuperSpeedOrFaster(USBSpeed speed);
// From the integer coding of the host-connection speed property (1 full,
// 2 low, 3 high, 4 to 6 the SuperSpeed rates, 7 other); nothing otherwise.
std::optional<USBSpeed> usbSpeedFromHostConnectionSpeed(std::int64_t value);
// From the integer coding of the device-speed property (0 low to 5
// SuperSpeed+ Gen 2x2); nothing otherwise.
std::optional<USBSpeed> usbSpeedFromDeviceSpeed(std::int64_t value);

namespace json {
Value toJSON(USBSpeed speed);
// One of the seven raw values; anything else fails.
USBSpeed readUSBSpeed(const In& in);
}  // namespace json

// A driver object attached to a device or an interface.
struct USBDriverInfo {
  std::string className;                          // the driver's class (on Linux: the kernel driver's name)
  std::optional<std::string> bundleIdentifier;    // the bundle of the driver's code, when known

  nlohmann::json toJSON() const;
  static USBDriverInfo fromJSON(const json::In& in);
  friend bool operator==(const USBDriverInfo&, const USBDriverInfo&) = default;
};

// Power figures in milliamperes, as the system reports them for the device.
struct USBPowerInfo {
  Observed<std::int64_t> allocatedCurrent;
  Observed<std::int64_t> sinkCapability;
  Observed<std::int64_t> failedRequestedPower;

  nlohmann::json toJSON() const;
  static USBPowerInfo fromJSON(const json::In& in);
  friend bool operator==(const USBPowerInfo&, const USBPowerInfo&) = default;
};

// What the kernel publishes in sysfs of a device's power: the active
// configuration's bMaxPower (what the device declares it may draw, never a
// measurement) and the runtime power-management attributes of its power/
// folder. Each is absent where this device's sysfs doesn't publish it.
// Optional in JSON (the object and each key), left out when absent.
struct USBSysfsPower {
  std::optional<std::int64_t> maxPower;            // bMaxPower, in mA
  std::optional<std::string> control;              // power/control ("auto", "on")
  std::optional<std::int64_t> autosuspendDelayMs;  // power/autosuspend_delay_ms
  std::optional<std::string> runtimeStatus;        // power/runtime_status ("active", "suspended", ...)
  std::optional<std::int64_t> activeDurationMs;    // power/active_duration

  bool empty() const { return *this == USBSysfsPower{}; }
  nlohmann::json toJSON() const;
  static USBSysfsPower fromJSON(const json::In& in);
  friend bool operator==(const USBSysfsPower&, const USBSysfsPower&) = default;
};

// One line of what sysfs publishes of a device's power: the attribute's
// sysfs name ("bMaxPower", "control"), its value as shown ("100 mA",
// "auto") and its file ("/sys/bus/usb/devices/1-2/power/control").
struct SysfsPowerFact {
  std::string name;
  std::string value;
  std::string file;
  friend bool operator==(const SysfsPowerFact&, const SysfsPowerFact&) = default;
};

struct USBInterfaceInfo {
  std::uint64_t id = 0;  // registry entry ID of the interface
  Observed<std::uint8_t> number;
  Observed<std::uint8_t> alternateSetting;
  Observed<std::uint8_t> interfaceClass;
  Observed<std::uint8_t> interfaceSubClass;
  Observed<std::uint8_t> interfaceProtocol;
  Observed<std::string> name;
  std::vector<USBDriverInfo> drivers;
  std::optional<Bytes> hidReportDescriptor;  // published below the interface, when there is one

  nlohmann::json toJSON() const;
  static USBInterfaceInfo fromJSON(const json::In& in);
  friend bool operator==(const USBInterfaceInfo&, const USBInterfaceInfo&) = default;
};

// One device as the device registry shows it; identified by `id` while it
// is attached.
struct USBDevice {
  std::uint64_t id = 0;          // registry entry ID
  std::string registryClass;     // class name of the registry entry
  std::string registryPath;      // path of the entry in the service plane
  std::optional<std::uint64_t> parentID;  // registry entry ID of the parent in the USB plane
  Observed<std::uint16_t> vendorID;
  Observed<std::uint16_t> productID;
  Observed<std::string> manufacturer;
  Observed<std::string> product;
  Observed<std::string> serialNumber;
  Observed<std::uint16_t> releaseNumber;  // bcdDevice
  Observed<std::uint16_t> usbVersion;     // bcdUSB
  Observed<std::uint8_t> deviceClass;
  Observed<std::uint8_t> deviceSubClass;
  Observed<std::uint8_t> deviceProtocol;
  Observed<std::uint8_t> maxPacketSize0;
  Observed<std::uint8_t> numberOfConfigurations;
  Observed<std::uint8_t> currentConfiguration;
  Observed<USBSpeed> speed;
  Observed<std::uint32_t> locationID;
  // The port path as the kernel names the device ("1-2.19"); only where the
  // registry gives one. Optional in JSON, left out when absent.
  std::optional<std::string> portPath;
  Observed<bool> tunneled;
  Observed<bool> builtIn;
  USBPowerInfo power;
  USBSysfsPower sysfsPower;  // Linux only
  std::vector<USBInterfaceInfo> interfaces;  // by interface number, then alternate setting
  std::vector<USBDriverInfo> drivers;        // drivers of the device's own entry
  Date firstSeen;

  // "05AC:12A8", a missing half "????".
  std::string vidPidText() const;
  // vidPidText, then "#" and the serial number when it is known: the
  // port-independent identity of a device.
  std::string identityKey() const;
  // The product string, else the manufacturer string + " device", else
  // "USB Device".
  std::string displayName() const;
  // Where the device sits as the kernel names it: its port path ("1-2.3"),
  // else the one its location ID encodes; none without either.
  std::optional<std::string> kernelName() const;
  // The number of the bus it is on, as the kernel numbers buses; none
  // without a port path or location ID.
  std::optional<unsigned> busNumber() const;
  // The device class unless it is 0 or 0xEF (or missing), else the first
  // known interface class, else the device class (0 or 0xEF); nothing when
  // no class is known.
  std::optional<std::uint8_t> primaryClass() const;
  // An interface of class HID, mass storage or smart card, or a device class
  // of HID or mass storage.
  bool isInputOrStorageDevice() const;
  // Device class 9.
  bool isHub() const;
  // What sysfs publishes of the device's power, in the order bMaxPower,
  // control, autosuspend_delay_ms, runtime_status, active_duration; only
  // what the device's sysfs has.
  std::vector<SysfsPowerFact> sysfsPowerFacts() const;

  // Access rules (access_rules.hpp has the others).

  // Numbers of the interfaces of class HID or with a HID driver bound.
  std::set<std::int64_t> hidInterfaceNumbers() const;
  // A keyboard or mouse: by boot protocol, or by the top-level usages of a
  // published report descriptor.
  bool isSystemInputDevice() const;
  // Device or interface class 8.
  bool isMassStorage() const;
  // Why the system never claims this device's interfaces (hub, system input
  // device, storage device), or nothing.
  std::optional<std::string_view> claimRefusalReason() const;
  // Whether the product or manufacturer name suggests a biometric reader.
  bool looksBiometric() const;
  // The key every recorded transfer of this device carries
  // (`TransferEvent::deviceKey`): the identity key, "@" and the location ID
  // as eight upper-case hex digits; without a location ID the port path
  // ("…@1-2.19"), which, unlike the registry entry ID, stays the same when
  // the device is plugged in again at the same port; the registry entry ID
  // in decimal only when neither is known. This is the only place that builds it: payload
  // policies, response waits, rate limits and per-device indexes are keyed by
  // it.
  std::string captureKey() const;
  // The display name, " (", vidPidText, ")".
  std::string captureLabel() const;

  // Dates in `dateForm`, the form of the document or message carrying the
  // record. Every key but `parentID` and `portPath` is required on reading.
  nlohmann::json toJSON(DateForm dateForm = DateForm::iso8601) const;
  static USBDevice fromJSON(const json::In& in, DateForm dateForm = DateForm::iso8601);

  friend bool operator==(const USBDevice&, const USBDevice&) = default;
};

// Raw descriptor bytes as read or imported, with where they came from.
struct DescriptorBlob {
  std::string title;  // what the bytes are, as their maker names them
  DescriptorBufferKind kind = DescriptorBufferKind::auto_;
  DataSource source = DataSource::ioRegistry;
  Bytes bytes;
  Date capturedAt;
  std::string note;  // may be empty

  // The title, "-", and the byte count: "Device Descriptor-18".
  std::string id() const;

  nlohmann::json toJSON(DateForm dateForm = DateForm::iso8601) const;
  static DescriptorBlob fromJSON(const json::In& in, DateForm dateForm = DateForm::iso8601);

  friend bool operator==(const DescriptorBlob&, const DescriptorBlob&) = default;
};

// One node of the bus tree.
struct TopologyNode {
  enum class Kind { controller, hub, device, interface, other };

  std::uint64_t id = 0;  // registry entry ID of the node's entry
  Kind kind = Kind::other;
  std::string title;
  std::string detail;
  std::optional<USBSpeed> speed;
  std::optional<std::uint32_t> locationID;
  std::vector<TopologyNode> children;

  // `children`, or nothing (nullptr) for a leaf.
  const std::vector<TopologyNode>* outlineChildren() const { return children.empty() ? nullptr : &children; }

  nlohmann::json toJSON() const;
  static TopologyNode fromJSON(const json::In& in);

  friend bool operator==(const TopologyNode&, const TopologyNode&) = default;
};

// The kernel's name of the place a Linux location ID encodes (the bus in
// the top byte, then a port per nibble, as the Linux registry writes them):
// "1-2.3", or "usb1" for a bus alone (its root hub); none for a location ID
// that encodes no port path.
std::optional<std::string> kernelNameOfLocation(std::uint32_t locationID);

// "controller", "hub", "device", "interface", "other".
std::string_view rawValue(TopologyNode::Kind kind);
std::optional<TopologyNode::Kind> topologyNodeKindFromRaw(std::string_view raw);

// What the device stream delivers. Never encoded.
struct USBDeviceEvent {
  struct Connected {
    USBDevice device;
    friend bool operator==(const Connected&, const Connected&) = default;
  };
  struct Updated {
    USBDevice device;
    friend bool operator==(const Updated&, const Updated&) = default;
  };
  struct Disconnected {
    std::uint64_t id = 0;
    std::string name;  // the display name last read, "USB Device" when none is known
    friend bool operator==(const Disconnected&, const Disconnected&) = default;
  };

  std::variant<Connected, Updated, Disconnected> event;

  friend bool operator==(const USBDeviceEvent&, const USBDeviceEvent&) = default;
};

std::size_t hashValue(const USBDriverInfo& d);
std::size_t hashValue(const USBPowerInfo& p);
std::size_t hashValue(const USBInterfaceInfo& i);
std::size_t hashValue(const USBDevice& d);
std::size_t hashValue(const DescriptorBlob& b);
std::size_t hashValue(const TopologyNode& n);

}  // namespace pollwick

template <>
struct std::hash<pollwick::USBDriverInfo> {
  std::size_t operator()(const pollwick::USBDriverInfo& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::USBPowerInfo> {
  std::size_t operator()(const pollwick::USBPowerInfo& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::USBInterfaceInfo> {
  std::size_t operator()(const pollwick::USBInterfaceInfo& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::USBDevice> {
  std::size_t operator()(const pollwick::USBDevice& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::DescriptorBlob> {
  std::size_t operator()(const pollwick::DescriptorBlob& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::TopologyNode> {
  std::size_t operator()(const pollwick::TopologyNode& v) const { return pollwick::hashValue(v); }
};
