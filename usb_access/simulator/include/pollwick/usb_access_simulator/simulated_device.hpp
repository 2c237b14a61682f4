#pragma once

// How a device of the simulated USB bus (simulated_usb_bus.hpp) is
// described: where it is plugged, its descriptors and strings, which kernel
// drivers hold its interfaces, and its HID report descriptors. A description
// is written in code (SimulatedDescriptors builds the descriptor bytes from a
// few facts) or read from a sysfs recording in umockdev's text format.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/usb_access/registry_snapshot.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

// Descriptor bytes written from facts, as a device would send them.
namespace SimulatedDescriptors {

struct DeviceFacts {
  std::uint16_t usbVersion = 0x0200;  // bcdUSB
  std::uint8_t deviceClass = 0;
  std::uint8_t deviceSubClass = 0;
  std::uint8_t deviceProtocol = 0;
  std::uint8_t maxPacketSize0 = 64;
  std::uint16_t vendorID = 0;
  std::uint16_t productID = 0;
  std::uint16_t release = 0x0100;  // bcdDevice
  std::uint8_t manufacturerIndex = 0;
  std::uint8_t productIndex = 0;
  std::uint8_t serialNumberIndex = 0;
  std::uint8_t numConfigurations = 1;
};

struct EndpointFacts {
  std::uint8_t address = 0;      // bit 7 set for IN
  std::uint8_t attributes = 2;   // transfer type in bits 0 and 1: 1 isochronous, 2 bulk, 3 interrupt
  std::uint16_t maxPacketSize = 64;
  std::uint8_t interval = 0;
};

struct InterfaceFacts {
  std::uint8_t number = 0;
  std::uint8_t alternateSetting = 0;
  std::uint8_t interfaceClass = 0xFF;
  std::uint8_t interfaceSubClass = 0;
  std::uint8_t interfaceProtocol = 0;
  std::uint8_t nameIndex = 0;  // iInterface
  // For a HID interface: the length of its report descriptor, written in a
  // HID class descriptor after the interface descriptor.
  std::optional<std::uint16_t> hidReportDescriptorLength;
  std::vector<EndpointFacts> endpoints;
};

struct ConfigurationFacts {
  std::uint8_t value = 1;  // bConfigurationValue
  std::uint8_t nameIndex = 0;
  std::uint8_t attributes = 0x80;
  std::uint8_t maxPower = 50;  // in 2 mA units
  std::vector<InterfaceFacts> interfaces;
};

// The 18-byte device descriptor.
Bytes device(const DeviceFacts& facts);
// The configuration descriptor with its interfaces and endpoints; wTotalLength
// and bNumInterfaces (distinct interface numbers) are filled in.
Bytes configuration(const ConfigurationFacts& facts);
// A string descriptor holding `text` (UTF-8, written as UTF-16LE; cut to the
// 126 code units a descriptor holds).
Bytes string(std::string_view text);
// String descriptor 0: the language IDs.
Bytes languages(std::span<const std::uint16_t> languageIDs);

}  // namespace SimulatedDescriptors

// One device of the simulated bus.
struct SimulatedDevice {
  // Where it is plugged: the bus number and the port path ("1-2.3" is bus 1,
  // ports {2, 3}). Its parent is the attached device on the same bus whose
  // port path is the longest proper prefix of this one (a hub), else the
  // bus's host controller.
  std::uint8_t bus = 1;
  std::vector<std::uint8_t> ports{1};
  USBSpeed speed = USBSpeed::full;

  Bytes deviceDescriptor;            // 18 bytes
  std::vector<Bytes> configurations; // each a whole descriptor set, in index order
  std::optional<Bytes> bos;
  std::vector<std::uint16_t> languages{0x0409};
  std::map<std::uint8_t, std::string> strings;  // by string index, the same in every language
  std::uint8_t currentConfiguration = 1;        // the bConfigurationValue in use; 0: not configured
  std::map<std::uint8_t, std::uint8_t> alternateSettings;  // interface number → setting in use (else 0)

  // Interface number → the kernel driver holding it ("usbhid",
  // "usb-storage", ...). An interface without one can be claimed. A HID
  // driver makes the interface a HID device for HID managers.
  std::map<std::uint8_t, std::string> interfaceDrivers;
  std::map<std::uint8_t, Bytes> reportDescriptors;  // interface number → HID report descriptor
  std::map<std::uint8_t, std::int64_t> maxInputReportSizes;  // published only where given

  // Whether a device request needs the device opened first (answered
  // IOReturn::notOpen until then), as on Linux, where every request goes
  // through the opened device node. Requests to an interface the process has
  // claimed never need it.
  bool requestsNeedOpen = true;

  // Added to the device entry's properties; a key given here replaces the
  // one the bus derives from the descriptors.
  PropertyValue::Dictionary extraProperties;

  // The little-endian 16-bit field of the device descriptor at `offset`.
  std::optional<std::uint16_t> deviceWord(std::size_t offset) const;
  std::optional<std::uint8_t> deviceByte(std::size_t offset) const;
  // The configuration whose bConfigurationValue is in use, if any.
  const Bytes* activeConfiguration() const;
};

// Builds a device from a few facts; the descriptors are written for it.
class SimulatedDeviceBuilder {
 public:
  SimulatedDeviceBuilder(std::uint16_t vendorID, std::uint16_t productID);

  SimulatedDeviceBuilder& at(std::uint8_t bus, std::vector<std::uint8_t> ports);
  SimulatedDeviceBuilder& speed(USBSpeed speed);
  SimulatedDeviceBuilder& usbVersion(std::uint16_t bcdUSB);
  SimulatedDeviceBuilder& release(std::uint16_t bcdDevice);
  SimulatedDeviceBuilder& deviceClass(std::uint8_t deviceClass, std::uint8_t subClass = 0, std::uint8_t protocol = 0);
  // Strings 1, 2 and 3; an empty text leaves its index at 0.
  SimulatedDeviceBuilder& strings(std::string manufacturer, std::string product, std::string serialNumber = {});
  // Adds an interface to the (single) configuration. `driver` holds it; a
  // report descriptor makes it a HID interface (its HID class descriptor is
  // written); `name` becomes its iInterface string.
  SimulatedDeviceBuilder& interface(SimulatedDescriptors::InterfaceFacts facts, std::optional<std::string> driver = {},
                                    std::optional<Bytes> reportDescriptor = {}, std::string name = {});
  SimulatedDeviceBuilder& bos(Bytes bos);
  SimulatedDeviceBuilder& requestsNeedOpen(bool needed);

  SimulatedDevice build() const;

 private:
  SimulatedDevice device_;
  SimulatedDescriptors::DeviceFacts facts_;
  SimulatedDescriptors::ConfigurationFacts configuration_;
};

// A host controller of the simulated bus.
struct SimulatedController {
  std::uint8_t bus = 1;
  std::string className = "xhci_hcd";
  std::string name = "xHCI Host Controller";
  PropertyValue::Dictionary properties;
  // Whether the entry conforms to IOUSBHostController; false makes another
  // kind of entry below the registry root.
  bool hostController = true;
};

// What a sysfs recording describes: its host controllers (from the root
// hubs) and its devices, hubs before the devices plugged into them.
struct SimulatedRecording {
  std::vector<SimulatedController> controllers;
  std::vector<SimulatedDevice> devices;
};

namespace SimulatedRecordings {

// The largest recording read.
inline constexpr std::uint64_t maxRecordingBytes = 16 * 1024 * 1024;

// Reads umockdev's text format: blocks of "P:" (sysfs path), "A:"
// (attribute), "H:" (binary attribute in hex), "E:" (udev property), "L:"
// (link) and "N:" (device node) lines. Every block with a "descriptors"
// binary attribute and a device path is a device (the root hub, device path
// 0, becomes its bus's controller); "usb_interface" blocks give the drivers
// holding interfaces, and "report_descriptor" attributes below them the HID
// report descriptors. Lines it does not understand are skipped.
SimulatedRecording parse(std::string_view text);
// Reads a recording file (at most maxRecordingBytes); throws
// FileSystemFailure when it can't be read.
SimulatedRecording read(const std::filesystem::path& file);

}  // namespace SimulatedRecordings

}  // namespace pollwick
