#pragma once

// Ready-made test sequences built from a profile's commands: the LED blink
// example, which switches an LED on and off a number of times at a pace and
// checks every command's result.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/automation/test_sequence.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/profiles/command_vocabulary.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace pollwick {

// Why an example could not be built.
struct ExampleSequenceError {
  enum class Kind { commandMissing, notVerified, notAnIndicator, illumination, limits, invalid, sameCommand };

  Kind kind = Kind::sameCommand;
  // commandMissing: "LED ON" or "LED OFF"; notVerified, notAnIndicator,
  // illumination: the command's name; limits: the whole sentence.
  std::string text;
  VerificationStatus verification = VerificationStatus::observed;  // notVerified
  SafetyClass safety = SafetyClass::readOnly;                      // notAnIndicator
  std::vector<std::string> problems;                               // invalid

  static ExampleSequenceError commandMissing(std::string which) { return {Kind::commandMissing, std::move(which), {}, {}, {}}; }
  static ExampleSequenceError notVerified(std::string name, VerificationStatus status) {
    return {Kind::notVerified, std::move(name), status, {}, {}};
  }
  static ExampleSequenceError notAnIndicator(std::string name, SafetyClass safety) {
    return {Kind::notAnIndicator, std::move(name), {}, safety, {}};
  }
  static ExampleSequenceError illumination(std::string name) { return {Kind::illumination, std::move(name), {}, {}, {}}; }
  static ExampleSequenceError limits(std::string sentence) { return {Kind::limits, std::move(sentence), {}, {}, {}}; }
  static ExampleSequenceError invalid(std::vector<std::string> problems) {
    return {Kind::invalid, {}, {}, {}, std::move(problems)};
  }
  static ExampleSequenceError sameCommand() { return {Kind::sameCommand, {}, {}, {}, {}}; }

  std::string message() const;
  std::string description() const { return message(); }

  friend bool operator==(const ExampleSequenceError&, const ExampleSequenceError&) = default;
};

using ExampleSequenceFailure = Failure<ExampleSequenceError>;

namespace ExampleSequences {

// The most blink cycles, and the longest the waits of a blink may add up to.
inline constexpr std::int64_t maximumCycles = 20;
inline constexpr std::int64_t maximumSeconds = 30;
// The maximum duration of a blink sequence: ten seconds above the waits'.
inline constexpr std::int64_t ledBlinkMaximumDurationSeconds = 40;

// A new sequence that checks the device is connected, then repeats `cycles`
// times: send ON, assert success ("LED ON completed"), wait, send OFF,
// assert success ("LED OFF completed"), wait. Checks, in this order, the
// first failing one thrown as ExampleSequenceFailure: ON and OFF differ
// (sameCommand); both are in the profile (commandMissing, ON first); each
// command, ON first, is Documented with a source reference or Verified
// (notVerified), at most an indicator (notAnIndicator) and no sensor
// illumination on a biometric device (illumination); 1…20 cycles, a wait no
// shorter than the profile's minimum command interval (or than 0), and
// cycles × 2 × wait within 30 s (limits); finally the sequence validates
// against the profile (invalid). Stops on the first error, runs at most 40 s.
TestSequence ledBlink(const DeviceProfile& profile, const UUID& onCommandID, const UUID& offCommandID,
                      std::int64_t waitMs, std::int64_t cycles, std::string name);

}  // namespace ExampleSequences

std::size_t hashValue(const ExampleSequenceError& e);

}  // namespace pollwick

template <>
struct std::hash<pollwick::ExampleSequenceError> {
  std::size_t operator()(const pollwick::ExampleSequenceError& e) const { return pollwick::hashValue(e); }
};
