#pragma once

// Transfers and device information for the class decoder tests, shared by
// their files (one definition each in a unity batch).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transfer_builders.hpp"

#include "pollwick/discovery_decoders/captured_device_info.hpp"

namespace pollwick::testing {

// How a control transfer's data stage was kept.
enum class Kept { captured, withheld, unavailable };

// A control transfer of device "1:7" with the setup packet and, when
// `kept` is captured, the payload `bytes`.
inline TransferEvent controlTransfer(std::uint64_t id, SetupPacket setup, Bytes bytes = {},
                                     Kept kept = Kept::captured) {
  TransferEvent e = transferAt(0.5 + 0.001 * static_cast<double>(id), "1:7", "Device 7");
  e.id = id;
  e.direction = setup.direction();
  e.transferType = TransferType::control;
  e.endpointAddress = std::uint8_t{static_cast<std::uint8_t>(setup.bmRequestType & 0x80)};
  e.setup = setup;
  e.status = CompletionStatus::success;
  switch (kept) {
    case Kept::captured: {
      const auto length = static_cast<std::int64_t>(bytes.size());
      e.actualLength = length;
      e.payload = PayloadState::captured(std::move(bytes), length);
      break;
    }
    case Kept::withheld: e.payload = PayloadState::withheld("payload policy"); break;
    case Kept::unavailable: e.payload = PayloadState::unavailable(); break;
  }
  return e;
}

// A bulk or interrupt transfer of device "1:7" on `endpoint`.
inline TransferEvent pipeTransfer(std::uint64_t id, std::uint8_t endpoint, TransferType type, Bytes bytes) {
  TransferEvent e = transferAt(1.0 + 0.25 * static_cast<double>(id), "1:7", "Device 7");
  e.id = id;
  e.direction = (endpoint & 0x80) != 0 ? IN : OUT;
  e.transferType = type;
  e.endpointAddress = endpoint;
  const auto length = static_cast<std::int64_t>(bytes.size());
  e.actualLength = length;
  e.payload = PayloadState::captured(std::move(bytes), length);
  e.status = CompletionStatus::success;
  return e;
}

// Device information of "1:7" holding only `interfaces`.
inline CapturedDeviceInfo deviceWith(std::vector<CapturedDeviceInfo::Interface> interfaces) {
  CapturedDeviceInfo info;
  info.deviceKey = "1:7";
  info.interfaces = std::move(interfaces);
  return info;
}

inline CapturedDeviceInfo::Interface interfaceOf(std::int64_t number, std::uint8_t cls, std::uint8_t subclass,
                                                  std::uint8_t protocol,
                                                  std::vector<CapturedDeviceInfo::Endpoint> endpoints = {}) {
  CapturedDeviceInfo::Interface i;
  i.number = number;
  i.interfaceClass = cls;
  i.interfaceSubClass = subclass;
  i.interfaceProtocol = protocol;
  i.endpoints = std::move(endpoints);
  return i;
}

// A DFU-mode configuration (one interface, class 0xFE/0x01/0x02) whose
// functional descriptor announces `bcdDFUVersion`, as captured.
inline CapturedDeviceInfo dfuDevice(std::uint16_t bcdDFUVersion) {
  CapturedDeviceInfo info = deviceWith({interfaceOf(0, 0xFE, 0x01, 0x02)});
  info.configurationDescriptor = Bytes{
      0x09, 0x02, 0x1B, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,  // configuration, 27 bytes
      0x09, 0x04, 0x00, 0x00, 0x00, 0xFE, 0x01, 0x02, 0x00,  // interface 0, DFU mode
      0x09, 0x21, 0x0B, 0xFF, 0x00, 0x00, 0x08,              // functional: attributes, detach, transfer size
      static_cast<std::uint8_t>(bcdDFUVersion & 0xFF), static_cast<std::uint8_t>(bcdDFUVersion >> 8)};
  return info;
}

}  // namespace pollwick::testing
