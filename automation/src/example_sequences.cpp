#include "pollwick/automation/example_sequences.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

std::string ExampleSequenceError::message() const {
  switch (kind) {
    case Kind::commandMissing: return fmt::format("The {} command isn't in the profile.", text);
    case Kind::notVerified:
      return fmt::format(
          "{} is {}. The example only uses commands whose effect is Documented (with a source) or Verified.", text,
          title(verification));
    case Kind::notAnIndicator:
      return fmt::format("{} is {}. The blink example only uses indicator (or read-only) commands.", text,
                         title(safety));
    case Kind::illumination:
      return fmt::format("{} controls sensor illumination on a biometric device, which Pollwick never controls.",
                         text);
    case Kind::limits: return text;
    case Kind::invalid: return fmt::format("The sequence isn't valid: {}", fmt::join(problems, " "));
    case Kind::sameCommand: return "ON and OFF must be different commands.";
  }
  return {};
}

std::size_t hashValue(const ExampleSequenceError& e) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(e.kind));
  h.addText(e.text);
  h.add(static_cast<std::uint64_t>(e.verification));
  h.add(static_cast<std::uint64_t>(e.safety));
  h.add(e.problems.size());
  for (const std::string& p : e.problems) h.addText(p);
  return h.value();
}

namespace ExampleSequences {

namespace {

// Refuses a command the blink example must not send.
void checkBlinkCommand(const DeviceProfile& profile, const CommandDefinition& command) {
  if (!allowsSending(command.verification)) {
    fail(ExampleSequenceError::notVerified(command.name, command.verification));
  }
  if (command.verification == VerificationStatus::documented && isBlankText(command.sourceReference)) {
    fail(ExampleSequenceError::notVerified(command.name, VerificationStatus::documented));
  }
  if (command.safety > SafetyClass::indicator) fail(ExampleSequenceError::notAnIndicator(command.name, command.safety));
  if (profile.safety.isBiometricDevice && command.category == CommandCategory::illumination) {
    fail(ExampleSequenceError::illumination(command.name));
  }
}

// cycles × 2 × wait (both at least 0) above the limit, an overflowing
// product counting as above.
bool blinkTooLong(std::int64_t cycles, std::int64_t waitMs) {
  std::int64_t total = 0;
  if (__builtin_mul_overflow(cycles, std::int64_t{2}, &total) || __builtin_mul_overflow(total, waitMs, &total)) {
    return true;
  }
  return total > maximumSeconds * 1000;
}

}  // namespace

TestSequence ledBlink(const DeviceProfile& profile, const UUID& onCommandID, const UUID& offCommandID,
                      std::int64_t waitMs, std::int64_t cycles, std::string name) {
  if (onCommandID == offCommandID) fail(ExampleSequenceError::sameCommand());
  const auto on = profile.command(onCommandID);
  if (!on) fail(ExampleSequenceError::commandMissing("LED ON"));
  const auto off = profile.command(offCommandID);
  if (!off) fail(ExampleSequenceError::commandMissing("LED OFF"));
  checkBlinkCommand(profile, *on);
  checkBlinkCommand(profile, *off);

  if (cycles < 1 || cycles > maximumCycles) {
    fail(ExampleSequenceError::limits(fmt::format("Blink tests run 1…{}.", countedText(maximumCycles, "cycle", "cycles"))));
  }
  const std::int64_t minimumInterval = profile.safety.minimumCommandIntervalMs;
  if ((minimumInterval > 0 && waitMs < minimumInterval) || (minimumInterval <= 0 && waitMs < 0)) {
    fail(ExampleSequenceError::limits(
        fmt::format("The wait ({} ms) is shorter than the profile's minimum command interval ({} ms).", waitMs,
                    minimumInterval)));
  }
  if (blinkTooLong(cycles, waitMs)) {
    fail(ExampleSequenceError::limits(
        fmt::format("{} with {} ms waits {} longer than {} s.", countedText(cycles, "cycle", "cycles"), waitMs,
                    cycles == 1 ? "takes" : "take", maximumSeconds)));
  }

  const auto assertSuccess = [](std::string note) {
    TestStep step = TestStep::make(TestStep::AssertLastResponse{});
    step.note = std::move(note);
    step.expectedStatus = CompletionStatus::success;
    return step;
  };
  std::vector<TestStep> steps;
  steps.push_back(TestStep::make(TestStep::AssertConnected{}));
  steps.push_back(TestStep::make(TestStep::LoopStart{cycles}));
  steps.push_back(TestStep::make(TestStep::Command{on->id}));
  steps.push_back(assertSuccess("LED ON completed"));
  steps.push_back(TestStep::make(TestStep::Wait{waitMs}));
  steps.push_back(TestStep::make(TestStep::Command{off->id}));
  steps.push_back(assertSuccess("LED OFF completed"));
  steps.push_back(TestStep::make(TestStep::Wait{waitMs}));
  steps.push_back(TestStep::make(TestStep::LoopEnd{}));

  TestSequence sequence = TestSequence::make(UUID::random(), std::move(name), profile.id, std::move(steps), true,
                                             ledBlinkMaximumDurationSeconds);
  if (std::vector<std::string> problems = sequence.validate(profile); !problems.empty()) {
    fail(ExampleSequenceError::invalid(std::move(problems)));
  }
  return sequence;
}

}  // namespace ExampleSequences

}  // namespace pollwick
