#pragma once

// Profiles the generator tests share: HID reports only, pipes and control
// requests only, a mix with expected responses, and no commands at all.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/codegen/sdk_generator.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace pollwick::codegen_test {

inline CommandDefinition makeCommand(std::string name, CommandTransport transport, Bytes payload = {},
                                     VerificationStatus verification = VerificationStatus::verified,
                                     SafetyClass safety = SafetyClass::indicator) {
  CommandDefinition command;
  command.id = UUID::random();
  command.name = std::move(name);
  command.transport = transport;
  command.payload = std::move(payload);
  command.verification = verification;
  command.safety = safety;
  command.timeoutMs = 1000;
  command.sourceReference = "vendor manual p. 12";
  return command;
}

inline ResponseExpectation expectation(Bytes pattern, Bytes mask = {}, std::optional<std::int64_t> length = {},
                                       std::optional<std::uint8_t> endpoint = {}, std::int64_t timeoutMs = 500) {
  ResponseExpectation e;
  e.pattern = std::move(pattern);
  e.mask = std::move(mask);
  e.length = length;
  e.endpointAddress = endpoint;
  e.timeoutMs = timeoutMs;
  return e;
}

inline InterfaceDefinition interface(std::int64_t number, std::uint8_t interfaceClass) {
  InterfaceDefinition i;
  i.number = number;
  i.interfaceClass = interfaceClass;
  return i;
}

inline DeviceProfile baseProfile(std::string name) {
  DeviceProfile profile;
  profile.id = UUID::random();
  profile.name = std::move(name);
  profile.vendorID = 0x04A4;
  profile.productID = 0x005B;
  profile.revision = 3;
  profile.safety.isBiometricDevice = false;
  profile.safety.minimumCommandIntervalMs = 120;
  return profile;
}

// Output report 0 (01 02), feature report 2 (AA), feature read 2 of 7 bytes
// expecting 5A ?? (mask F0) at its start.
inline DeviceProfile hidOnlyProfile() {
  DeviceProfile profile = baseProfile("HID lamp");
  profile.interfaces = {interface(0, 0x03)};
  profile.commands.push_back(makeCommand("LED On", CommandTransport::hidOutputReport(0), {0x01, 0x02}));
  profile.commands.push_back(makeCommand("Beep", CommandTransport::hidFeatureReport(2), {0xAA}));
  CommandDefinition status = makeCommand("Read Status", CommandTransport::hidGetFeatureReport(2, 7));
  status.expectedResponse = expectation({0x5A, 0x30}, {0xFF, 0xF0});
  profile.commands.push_back(status);
  return profile;
}

// Bulk OUT 0x02 on interface 1 with a response on 0x82, interrupt OUT 0x01
// without interface, vendor control OUT on interface 2, vendor control IN.
inline DeviceProfile pipesOnlyProfile() {
  DeviceProfile profile = baseProfile("Pipe board");
  profile.interfaces = {interface(0, 0xFF), interface(1, 0xFF)};
  CommandDefinition bulk = makeCommand("Set LED", CommandTransport::bulkOut(), {0x10, 0x20, 0x30});
  bulk.endpointAddress = 0x02;
  bulk.interfaceNumber = 1;
  bulk.expectedResponse = expectation({0x10, 0x0F}, {0xFF, 0x0F}, std::nullopt, 0x82);
  profile.commands.push_back(bulk);
  CommandDefinition interrupt = makeCommand("Set LED", CommandTransport::interruptOut(), {0x05});
  interrupt.endpointAddress = 0x01;
  profile.commands.push_back(interrupt);
  CommandDefinition controlOut = makeCommand("Vendor Out", CommandTransport::control({0x40, 0x09, 0x0100, 0x0002, 1}),
                                             {0x01});
  controlOut.interfaceNumber = 2;
  profile.commands.push_back(controlOut);
  profile.commands.push_back(makeCommand("Vendor In", CommandTransport::control({0xC0, 0x01, 0x0000, 0x0000, 4})));
  return profile;
}

// HID output with a response, control IN with a response, bulk with a
// response on 0x81 of exactly 4 bytes, and commands that are left out.
inline DeviceProfile mixedProfile() {
  DeviceProfile profile = baseProfile("Mixed unit");
  profile.interfaces = {interface(0, 0x03), interface(1, 0xFF)};
  CommandDefinition ping = makeCommand("Ping", CommandTransport::hidOutputReport(1), {0x07});
  ping.expectedResponse = expectation({0x01, 0x07});
  profile.commands.push_back(ping);
  CommandDefinition version = makeCommand("Get Version", CommandTransport::control({0xC0, 0x30, 0, 0, 2}));
  version.expectedResponse = expectation({0x02}, {}, 2);
  profile.commands.push_back(version);
  CommandDefinition query = makeCommand("Query", CommandTransport::bulkOut(), {0x51, 0x00});
  query.endpointAddress = 0x01;
  query.interfaceNumber = 1;
  query.expectedResponse = expectation({0xA0, 0x00}, {0xFF, 0x00}, 4, 0x81);
  profile.commands.push_back(query);
  profile.commands.push_back(makeCommand("Flash Firmware", CommandTransport::bulkOut(), {0xDE, 0xAD},
                                         VerificationStatus::verified, SafetyClass::firmware));
  profile.commands.push_back(makeCommand("Mystery", CommandTransport::hidOutputReport(0), {0x99},
                                         VerificationStatus::observed));
  return profile;
}

// One vendor interface, nothing to send.
inline DeviceProfile noCommandsProfile() {
  DeviceProfile profile = baseProfile("Silent box");
  profile.interfaces = {interface(0, 0xFF)};
  return profile;
}

// The command with an expected response.
inline CommandDefinition respondingWith(CommandDefinition command, ResponseExpectation expected) {
  command.expectedResponse = std::move(expected);
  return command;
}

// An interrupt or bulk command on OUT endpoint `endpoint`.
inline CommandDefinition pipe(CommandTransport transport, Bytes payload, std::uint8_t endpoint) {
  CommandDefinition command = makeCommand("Pipe", std::move(transport), std::move(payload));
  command.endpointAddress = endpoint;
  return command;
}

// One command function's case: the texts it must and must not contain.
struct FunctionCase {
  std::string what;
  CommandDefinition command;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

// A fixed day for the header.
inline Date fixedDay() { return Date::fromUnixSeconds(1797379200.0); }  // 2026-12-16T00:00:00Z

inline GeneratedCode generateFixed(const DeviceProfile& profile, CodegenLanguage language,
                                   CodegenPlatform platform = CodegenPlatform::linux) {
  return SDKGenerator::generate(profile, language, platform, "Pollwick 1.0", [] { return fixedDay(); });
}

}  // namespace pollwick::codegen_test
