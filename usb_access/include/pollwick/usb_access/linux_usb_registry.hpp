#pragma once

// The device registry on Linux: the USB devices of sysfs in the registry's
// shared vocabulary (usb_platform.hpp). sysfs is read directly (the devices
// of /sys/bus/usb and /sys/bus/hid, each file opened and read once per
// reading); libudev's monitor gives the arrivals and departures.
//
// Entries: one root; one host controller per root hub ("usb1": class = the
// controller's kernel driver, "usb_hcd" when none is bound, conforming to
// IOUSBHostController whatever the driver; name = the root hub's product
// text); one device per other USB device (class "usb_device", udev's device
// type, conforming to IOUSBHostDevice), below its hub in both planes; below
// a device in the service plane its interfaces ("usb_interface", conforming
// to IOUSBHostInterface), below an interface the kernel driver bound to it
// (class = the driver's name), and below that driver the HID devices it made
// (with their report descriptors). Root hubs are controllers, never devices.
// An entry's path is its sysfs folder (a driver's: the "driver" link in its
// interface's folder), in either plane.
//
// Each property comes from a sysfs attribute and is left out when the
// attribute is missing or does not read: numbers from idVendor, bcdDevice,
// bDeviceClass, ... (hex where sysfs writes hex), bcdUSB from "version",
// the strings from manufacturer, product and serial, the speed from "speed",
// "Built-In" from "removable" (fixed or removable; unknown gives none), the
// location ID made from the bus number and the port path (bus in the top
// byte, then one nibble per port: "1-2.3" is 0x01230000; none where the path
// doesn't fit, see LinuxSysfs::locationID), the port path itself ("1-2.3")
// as "USB Port Path", and the device address as "USB Address".
//
// Entry IDs are made up here: one per connection (a device that is plugged
// in again, at the same port or not, gets a new one), never reused within a
// run. The tables are brought up to date whenever a caller starts from the
// top (matching services, the root, a copy of the whole registry) and when a
// device comes or goes; an arrival, and a copy of one device, look only at
// that device's folder. Without a udev monitor running, every call reads
// sysfs afresh (a call opens each device it needs once) and nothing read is
// kept from one call, or one copy, to the next; while one runs, what was read
// is kept until an event for it comes (the rule is declared in
// linux_usb_registry.cpp, at LinuxUSBRegistry::State). Every call may be
// made from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/usb_access/capture_diagnosis.hpp"
#include "pollwick/usb_access/hidraw_hid_access.hpp"
#include "pollwick/usb_access/libusb_user_clients.hpp"
#include "pollwick/usb_access/usb_backend.hpp"
#include "pollwick/usb_access/usb_platform.hpp"

namespace pollwick {

namespace LinuxSysfs {
// The location ID of a device on `bus` at the port path `ports`: the bus in
// the top byte, then one nibble per port. Only a path of one to six ports,
// each 1 to 15, has one; any other would share its ID with another path
// ("1-2.19" with "1-2.3"), so it has none.
std::optional<std::uint32_t> locationID(std::uint8_t bus, const std::vector<std::uint8_t>& ports);
// The port path as sysfs names the device: "1-2.19".
std::string portPathText(std::uint8_t bus, const std::vector<std::uint8_t>& ports);
// A device's sysfs name ("1-1.5.4") as bus number and port path; nothing
// for root hubs ("usb1"), interfaces and anything malformed.
std::optional<std::pair<std::uint8_t, std::vector<std::uint8_t>>> portPath(std::string_view sysname);
// The bcdUSB of a "version" attribute (" 2.00" is 0x0200).
std::optional<std::uint16_t> bcdVersion(std::string_view text);
}  // namespace LinuxSysfs

class LinuxUSBRegistry final : public USBRegistryAccess, public DeviceNotificationAccess {
 public:
  // Classes the registry gives entries beyond the shared vocabulary.
  static constexpr std::string_view rootClass = "IORegistryEntry";
  static constexpr std::string_view hidDeviceClass = "IOHIDDevice";  // what HID device entries conform to
  static constexpr std::string_view deviceClass = "usb_device";        // the class of a device entry
  static constexpr std::string_view interfaceClass = "usb_interface";  // the class of an interface entry

  // An empty registry when libudev can't start.
  LinuxUSBRegistry();
  ~LinuxUSBRegistry() override;
  LinuxUSBRegistry(const LinuxUSBRegistry&) = delete;
  LinuxUSBRegistry& operator=(const LinuxUSBRegistry&) = delete;

  // Where an entry's device (or interface) is, for the libusb user clients.
  LinuxUSBLocator locator() const;
  // The sysfs name of an entry ("1-1.5.4.2", "1-1.5.4.2:1.0", "usb1").
  std::optional<std::string> sysfsName(RegistryEntryID id);
  // Whether the user may open the USB device node of this device entry
  // (`folder`/BBB/DDD, bus and device number) for reading and writing:
  // unknown when the entry is no device or has no node.
  DeviceNodeAccess deviceNodeAccess(RegistryEntryID device, const std::filesystem::path& folder = "/dev/bus/usb");

  // The hidraw nodes there are now (Hidraw::sysfsNodes), each with the HID
  // device entry it belongs to as its service, so that a listener finds the
  // interface number of each node.
  std::vector<HidrawNode> hidrawNodes(const std::filesystem::path& classFolder = "/sys/class/hidraw",
                                      const std::filesystem::path& deviceFolder = "/dev");

  std::vector<RegistryEntryID> matchingServices(std::string_view className) override;
  bool hasEntry(RegistryEntryID id) override;
  RegistryEntryID rootEntry() override;
  std::optional<std::string> className(RegistryEntryID id) override;
  bool conformsTo(RegistryEntryID id, std::string_view className) override;
  std::optional<std::string> entryName(RegistryEntryID id) override;
  std::optional<std::string> entryPath(RegistryEntryID id, RegistryPlane plane) override;
  std::optional<PropertyValue::Dictionary> properties(RegistryEntryID id) override;
  std::optional<PropertyValue> property(RegistryEntryID id, std::string_view key) override;
  std::optional<RegistryEntryID> parent(RegistryEntryID id, RegistryPlane plane) override;
  std::vector<RegistryEntryID> children(RegistryEntryID id, RegistryPlane plane) override;
  // Reads sysfs once for the copy: each device opened once, each attribute
  // read once, or taken from what is kept while a monitor runs (`mayReuse`).
  // For one device, only that device and what is below it is looked for in
  // sysfs.
  std::shared_ptr<USBRegistryAccess> copyForReading(
      std::optional<RegistryEntryID> device = std::nullopt,
      RegistryReadingMode mode = RegistryReadingMode::mayReuse) override;

  // Watches udev's events of USB and HID devices on a thread of its own;
  // "usb_device" arrivals and departures are posted to `queue`, and every
  // event drops what the registry keeps of its device. Only IOUSBHostDevice
  // is watched.
  std::int32_t addDeviceNotifications(std::string_view className, std::shared_ptr<Executor> queue, Handler arrived,
                                      Handler departed, std::vector<RegistryEntryID>& present,
                                      std::unique_ptr<DeviceNotifications>& registration) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The backend's platform on Linux: this registry, libusb user clients that
// find devices through it, and its udev notifications.
USBBackendPlatform linuxUSBBackendPlatform();

// HID managers on the hidraw nodes, found through `registry`
// (LinuxUSBRegistry::hidrawNodes; the plain sysfs walk once it is gone).
std::shared_ptr<HIDAccess> linuxHIDAccess(const std::shared_ptr<LinuxUSBRegistry>& registry);

}  // namespace pollwick
