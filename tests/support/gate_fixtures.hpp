#pragma once

// A command, a profile and a device's facts that the command gate allows
// together, for tests that change one of them to see a check fail.

#include "pollwick/profiles/command_definition.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/profiles/target_device_facts.hpp"

namespace pollwick::gate_fixtures {

// A verified, read-only vendor control read of 04A4:005B.
inline CommandDefinition vendorRead() {
  return CommandDefinition{
      .name = "Read status",
      .category = CommandCategory::status,
      .vendorID = 0x04A4,
      .productID = 0x005B,
      .transport = CommandTransport::control({0xC0, 0x01, 0, 0, 4}),
      .timeoutMs = 1000,
      .safety = SafetyClass::readOnly,
      .verification = VerificationStatus::verified,
  };
}

// A profile of 04A4:005B that allows commands up to indicator class.
inline DeviceProfile openProfile() {
  DeviceProfile p;
  p.vendorID = 0x04A4;
  p.productID = 0x005B;
  p.safety = SafetyPolicy{.isBiometricDevice = false,
                          .allowPayloadCapture = true,
                          .allowCommands = true,
                          .minimumCommandIntervalMs = 250,
                          .maximumSafetyClass = SafetyClass::indicator};
  return p;
}

// 04A4:005B attached, with two interfaces (the second one HID) and their
// endpoints.
inline TargetDeviceFacts attached() {
  TargetDeviceFacts f;
  f.deviceKey = "@14200000";
  f.vendorID = 0x04A4;
  f.productID = 0x005B;
  f.releaseNumber = 0x0100;
  f.interfaceNumbers = {0, 1};
  f.endpoints = {{0, 0x01, TransferType::bulk, 512},
                 {0, 0x82, TransferType::bulk, 512},
                 {1, 0x81, TransferType::interrupt, 8},
                 {1, 0x02, TransferType::interrupt, 8}};
  f.hidInterfaces = {1};
  f.isConnected = true;
  return f;
}

}  // namespace pollwick::gate_fixtures
