#pragma once

// Profiles, sequences and results the automation tests share.

#include <cstdint>
#include <string>
#include <vector>

#include "pollwick/automation/test_result_file.hpp"
#include "pollwick/automation/test_run_result.hpp"
#include "pollwick/automation/test_sequence.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace pollwick::automation_testing {

// A UUID that is all zeros but for its last byte.
inline UUID fixedUUID(std::uint8_t last) {
  UUID u;
  u.bytes[15] = last;
  return u;
}

inline CommandDefinition command(std::uint8_t id, std::string name, VerificationStatus verification,
                                 SafetyClass safety, CommandCategory category = CommandCategory::led) {
  CommandDefinition c;
  c.id = fixedUUID(id);
  c.name = std::move(name);
  c.category = category;
  c.transport = CommandTransport::control({0x40, 0x01, 0x0001, 0, 0});
  c.timeoutMs = 1000;
  c.safety = safety;
  c.verification = verification;
  c.sourceReference = "Datasheet p. 4";
  return c;
}

// Command ids of `profile()`.
inline const UUID ledOn = fixedUUID(1);
inline const UUID ledOff = fixedUUID(2);

// Two verified indicator commands, LED on and LED off.
inline DeviceProfile profile(std::vector<CommandDefinition> more = {}) {
  DeviceProfile p;
  p.id = fixedUUID(100);
  p.name = "Blinker";
  p.revision = 3;
  p.commands = {command(1, "LED on", VerificationStatus::verified, SafetyClass::indicator),
                command(2, "LED off", VerificationStatus::verified, SafetyClass::indicator)};
  for (CommandDefinition& c : more) p.commands.push_back(std::move(c));
  return p;
}

inline TestStep step(std::uint8_t id, TestStep::Kind kind) {
  TestStep s;
  s.id = fixedUUID(id);
  s.kind = std::move(kind);
  return s;
}

// A sequence using every kind of step, notes and an expected status, with
// "/" in its texts.
inline TestSequence sequence() {
  std::vector<TestStep> steps = {
      step(11, TestStep::AssertConnected{}),
      step(12, TestStep::LoopStart{3}),
      step(13, TestStep::Command{ledOn}),
      step(14, TestStep::AssertLastResponse{}),
      step(15, TestStep::Wait{250}),
      step(16, TestStep::Confirm{"Is the LED on/off?"}),
      step(17, TestStep::Marker{"LED ON"}),
      step(18, TestStep::LoopEnd{}),
  };
  steps[2].timeoutMs = 1500;
  steps[3].note = "LED ON completed";
  steps[3].expectedStatus = CompletionStatus::success;
  return TestSequence::make(fixedUUID(50), "Blink / check", fixedUUID(100), std::move(steps), true, 600);
}

inline const Date started = *parseISO8601("2026-12-01T10:00:00Z");

inline CommandResult commandResult(std::uint8_t id, CompletionStatus status, std::optional<bool> matched) {
  CommandResult r;
  r.id = fixedUUID(id);
  r.commandID = ledOn;
  r.commandName = "LED on";
  r.date = Date{started.sinceReferenceDate + 1};
  r.status = status;
  r.message = "Sent.";
  r.sentBytes = {0x40, 0x01};
  r.responseMatched = matched;
  r.duration = 0.002;
  return r;
}

// A finished run of `sequence()`: log lines with and without a step, two
// command results and two confirmations.
inline TestRunResult runResult() {
  TestRunResult r;
  r.id = fixedUUID(60);
  r.sequenceID = fixedUUID(50);
  r.sequenceName = "Blink / check";
  r.profileName = "Blinker";
  r.profileRevision = 3;
  r.deviceLabel = "Blinker (04A4:005B)";
  r.startedAt = started;
  r.finishedAt = Date{started.sinceReferenceDate + 12};
  r.outcome = TestRunResult::Outcome::failed;
  r.log = {TestLogEntry{fixedUUID(70), 0, std::nullopt, TestLogEntry::Level::info, "Run started."},
           TestLogEntry{fixedUUID(71), 1.25, 2, TestLogEntry::Level::pass, "Sent LED on."},
           TestLogEntry{fixedUUID(72), 11.5, 3, TestLogEntry::Level::fail, "Status was Timeout."}};
  r.results = {commandResult(80, CompletionStatus::success, std::nullopt),
               commandResult(81, CompletionStatus::timeout, std::nullopt)};
  r.commandsSent = 2;
  r.confirmations = {{"6: Is the LED on/off?", true}, {"9: Still on?", false}};
  r.stopReason = TestStopReason{TestStopReason::Code::assertionFailed, 3, "Status was Timeout."};
  return r;
}

inline std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace pollwick::automation_testing
