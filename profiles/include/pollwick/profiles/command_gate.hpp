#pragma once

// The one safety decision in front of every command sent to a device.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/profiles/command_definition.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/profiles/target_device_facts.hpp"

namespace pollwick {

// A pure function of the command, its profile and the facts of the attached
// device: no state, no clock, callable from any thread. It runs every check
// that applies, even after one failed, and lists each with its identifier,
// result and message (the rule it enforces, the same text whether it passed
// or not). A command may be sent only when every check passed.
//
// The order: connected, verification, profileCommands, safety, biometric and
// illumination (biometric profiles only), systemInput, storage, vidpid,
// revision (when a revision list applies), interface (when the command names
// one); then by transport: control: standardRequest (standard requests;
// refuses CLEAR_FEATURE, SET_FEATURE, SET_ADDRESS, SET_DESCRIPTOR,
// SET_CONFIGURATION, SET_INTERFACE, SET_SEL 0x30 and SET_ISOCH_DELAY 0x31,
// whatever the direction bit), reserved, length (host to device); interrupt and bulk OUT: endpoint,
// endpointInterface (endpoint found and interface named), packet (endpoint
// found, interrupt only); HID reports: hid; last payloadSize.
struct CommandGate {
  CommandGate() = delete;

  // The largest payload any command may carry.
  static constexpr std::size_t maximumPayload = 4096;

  // The standard requests that change a device's state, never sent:
  // CLEAR_FEATURE (1), SET_FEATURE (3), SET_ADDRESS (5), SET_DESCRIPTOR (7),
  // SET_CONFIGURATION (9), SET_INTERFACE (11), and USB 3's SET_SEL (48) and
  // SET_ISOCH_DELAY (49). Commands drafted from captured traffic are refused
  // by the same table.
  static constexpr std::array<std::uint8_t, 8> stateChangingStandardRequests{1, 3, 5, 7, 9, 11, 48, 49};
  // True for a standard request (request type 0) in that table, whatever
  // the direction bit and recipient.
  static bool refusesStandardRequest(std::uint8_t bmRequestType, std::uint8_t bRequest);

  struct Check {
    std::string id;
    bool passed = false;
    std::string message;

    friend bool operator==(const Check&, const Check&) = default;
  };

  struct Decision {
    std::vector<Check> checks;  // in the order they ran

    // True when every check passed (also for no checks).
    bool allowed() const;
    // The failed checks, in order.
    std::vector<Check> failures() const;
    // Their messages, in order: what a refused send reports.
    std::vector<std::string> failureMessages() const;

    friend bool operator==(const Decision&, const Decision&) = default;
  };

  static Decision evaluate(const CommandDefinition& command, const DeviceProfile& profile,
                           const TargetDeviceFacts& facts);
};

std::size_t hashValue(const CommandGate::Check& c);
std::size_t hashValue(const CommandGate::Decision& d);

}  // namespace pollwick

template <>
struct std::hash<pollwick::CommandGate::Check> {
  std::size_t operator()(const pollwick::CommandGate::Check& c) const { return pollwick::hashValue(c); }
};
template <>
struct std::hash<pollwick::CommandGate::Decision> {
  std::size_t operator()(const pollwick::CommandGate::Decision& d) const { return pollwick::hashValue(d); }
};
