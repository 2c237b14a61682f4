#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"

namespace pollwick {

// What is known about the attached device at the moment a command is to be
// sent: the command gate judges every command against it. The access rules
// build it from a device record and its cached configuration descriptors.
struct TargetDeviceFacts {
  // One endpoint of the device's configuration descriptors.
  struct Endpoint {
    std::int64_t interfaceNumber = -1;  // -1: listed before any interface descriptor
    std::uint8_t address = 0;           // bEndpointAddress, bit 7 set for IN
    TransferType type = TransferType::control;
    std::int64_t maxPacketSize = 0;

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
  };

  std::string deviceKey;  // the capture key the device's transfer records carry
  std::optional<std::uint16_t> vendorID;
  std::optional<std::uint16_t> productID;
  std::optional<std::uint16_t> releaseNumber;  // bcdDevice
  std::set<std::int64_t> interfaceNumbers;
  std::vector<Endpoint> endpoints;        // in descriptor order
  std::set<std::int64_t> hidInterfaces;   // interfaces a HID driver is bound to
  bool isSystemInputDevice = false;       // keyboard or pointing device
  bool isMassStorage = false;
  bool isConnected = false;

  friend bool operator==(const TargetDeviceFacts&, const TargetDeviceFacts&) = default;
};

std::size_t hashValue(const TargetDeviceFacts::Endpoint& e);
std::size_t hashValue(const TargetDeviceFacts& f);

}  // namespace pollwick

template <>
struct std::hash<pollwick::TargetDeviceFacts> {
  std::size_t operator()(const pollwick::TargetDeviceFacts& f) const { return pollwick::hashValue(f); }
};
