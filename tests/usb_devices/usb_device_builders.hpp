#pragma once

// Device records for the USB access tests. The test files share these, so a
// test binary built in unity batches holds one definition of each.

#include <cstdint>
#include <string>
#include <utility>

#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick::testing {

// An interface with a number and a class; every other fact unavailable.
inline USBInterfaceInfo usbInterface(std::uint8_t number, Observed<std::uint8_t> interfaceClass,
                                     Observed<std::uint8_t> protocol = Observed<std::uint8_t>::unavailable()) {
  USBInterfaceInfo i;
  i.id = 1000 + number;
  i.number = number;
  i.interfaceClass = interfaceClass;
  i.interfaceProtocol = protocol;
  return i;
}

// A device whose every fact is missing but its registry ID.
inline USBDevice bareDevice(std::uint64_t id = 4294971000) {
  USBDevice d;
  d.id = id;
  return d;
}

// A full-speed vendor device with one vendor-specific interface, every
// fact present, first seen at a whole second.
inline USBDevice vendorDevice() {
  USBDevice d;
  d.id = 4294971234;
  d.registryClass = "usb_device";
  d.registryPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
  d.parentID = 4294970000;
  d.vendorID = std::uint16_t{0x1209};
  d.productID = std::uint16_t{0x0001};
  d.manufacturer = std::string("Quillory");
  d.product = std::string("Widget");
  d.serialNumber = std::string("SN-42");
  d.releaseNumber = std::uint16_t{0x0100};
  d.usbVersion = std::uint16_t{0x0200};
  d.deviceClass = std::uint8_t{0};
  d.deviceSubClass = std::uint8_t{0};
  d.deviceProtocol = std::uint8_t{0};
  d.maxPacketSize0 = std::uint8_t{64};
  d.numberOfConfigurations = std::uint8_t{1};
  d.currentConfiguration = std::uint8_t{1};
  d.speed = USBSpeed::full;
  d.locationID = std::uint32_t{0x01100000};
  d.tunneled = false;
  d.builtIn = false;
  d.power.allocatedCurrent = std::int64_t{100};
  d.power.sinkCapability = std::int64_t{500};
  d.power.failedRequestedPower = Observed<std::int64_t>::notSupported();
  USBInterfaceInfo i = usbInterface(0, std::uint8_t{0xFF}, std::uint8_t{0});
  i.alternateSetting = std::uint8_t{0};
  i.interfaceSubClass = std::uint8_t{0};
  i.name = std::string("Vendor");
  i.drivers = {{"usbfs", std::nullopt}};
  i.hidReportDescriptor = Bytes{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0};
  d.interfaces = {i};
  d.drivers = {{"usb", std::string("org.kernel.usb")}};
  d.firstSeen = Date{800000000};
  return d;
}

}  // namespace pollwick::testing
