#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation_fixtures.hpp"
#include "pollwick/automation/example_sequences.hpp"

namespace pollwick::example_sequences_test {

using automation_testing::command;
using automation_testing::fixedUUID;
using automation_testing::ledOff;
using automation_testing::ledOn;

struct BlinkCase {
  const char* name;
  std::function<void(DeviceProfile&)> change;  // applied to `profile()`
  UUID on = ledOn;
  UUID off = ledOff;
  std::int64_t waitMs = 500;
  std::int64_t cycles = 3;
  const char* message = nullptr;  // nullptr: the sequence is built
};

CommandDefinition& commandOf(DeviceProfile& p, int index) { return p.commands[static_cast<std::size_t>(index)]; }

TEST(LedBlinkExample, ChecksInOrderWithTheirTexts) {
  const auto none = [](DeviceProfile&) {};
  const auto interval = [](std::int64_t ms) {
    return [ms](DeviceProfile& p) { p.safety.minimumCommandIntervalMs = ms; };
  };
  const BlinkCase cases[] = {
      {"good", none},
      {"same command, even when missing", none, fixedUUID(9), fixedUUID(9), 500, 3,
       "ON and OFF must be different commands."},
      {"both missing: ON first", none, fixedUUID(8), fixedUUID(9), 500, 3, "The LED ON command isn't in the profile."},
      {"OFF missing", none, ledOn, fixedUUID(9), 500, 3, "The LED OFF command isn't in the profile."},
      {"OFF candidate, ON power: ON first",
       [](DeviceProfile& p) {
         commandOf(p, 0).safety = SafetyClass::power;
         commandOf(p, 1).verification = VerificationStatus::candidate;
       },
       ledOn, ledOff, 500, 3, "LED on is Power. The blink example only uses indicator (or read-only) commands."},
      {"OFF candidate after ON passes",
       [](DeviceProfile& p) { commandOf(p, 1).verification = VerificationStatus::candidate; }, ledOn, ledOff, 500, 3,
       "LED off is Candidate. The example only uses commands whose effect is Documented (with a source) or "
       "Verified."},
      {"documented without a source",
       [](DeviceProfile& p) {
         commandOf(p, 0).verification = VerificationStatus::documented;
         commandOf(p, 0).sourceReference = " \n\t\u00A0 ";
       },
       ledOn, ledOff, 500, 3,
       "LED on is Documented. The example only uses commands whose effect is Documented (with a source) or "
       "Verified."},
      {"documented with a source",
       [](DeviceProfile& p) { commandOf(p, 0).verification = VerificationStatus::documented; }},
      {"verified without a source", [](DeviceProfile& p) { commandOf(p, 0).sourceReference = ""; }},
      {"read-only passes", [](DeviceProfile& p) { commandOf(p, 1).safety = SafetyClass::readOnly; }},
      {"state changing", [](DeviceProfile& p) { commandOf(p, 1).safety = SafetyClass::stateChanging; }, ledOn, ledOff,
       500, 3, "LED off is State Changing. The blink example only uses indicator (or read-only) commands."},
      {"illumination on a biometric device",
       [](DeviceProfile& p) {
         p.safety.isBiometricDevice = true;
         commandOf(p, 0).category = CommandCategory::illumination;
       },
       ledOn, ledOff, 500, 3,
       "LED on controls sensor illumination on a biometric device, which Pollwick never controls."},
      {"illumination elsewhere",
       [](DeviceProfile& p) {
         p.safety.isBiometricDevice = false;
         commandOf(p, 0).category = CommandCategory::illumination;
       }},
      {"commands before limits", [](DeviceProfile& p) { commandOf(p, 1).verification = VerificationStatus::observed; },
       ledOn, ledOff, -1, 0,
       "LED off is Observed. The example only uses commands whose effect is Documented (with a source) or "
       "Verified."},
      {"0 cycles", none, ledOn, ledOff, 500, 0, "Blink tests run 1…20 cycles."},
      {"21 cycles", none, ledOn, ledOff, 500, 21, "Blink tests run 1…20 cycles."},
      {"1 cycle", none, ledOn, ledOff, 500, 1},
      {"20 cycles", none, ledOn, ledOff, 500, 20},
      {"cycles before the wait", none, ledOn, ledOff, -1, 21, "Blink tests run 1…20 cycles."},
      {"wait below the interval", interval(250), ledOn, ledOff, 249, 3,
       "The wait (249 ms) is shorter than the profile's minimum command interval (250 ms)."},
      {"wait at the interval", interval(250), ledOn, ledOff, 250, 3},
      {"no interval, wait 0", interval(0), ledOn, ledOff, 0, 3},
      {"no interval, negative wait", interval(0), ledOn, ledOff, -1, 3,
       "The wait (-1 ms) is shorter than the profile's minimum command interval (0 ms)."},
      {"negative interval, negative wait", interval(-5), ledOn, ledOff, -1, 3,
       "The wait (-1 ms) is shorter than the profile's minimum command interval (-5 ms)."},
      {"20 × 750 ms", none, ledOn, ledOff, 750, 20},
      {"20 × 751 ms", none, ledOn, ledOff, 751, 20, "20 cycles with 751 ms waits take longer than 30 s."},
      {"1 × 15000 ms", none, ledOn, ledOff, 15000, 1},
      {"1 × 15001 ms", none, ledOn, ledOff, 15001, 1, "1 cycle with 15001 ms waits takes longer than 30 s."},
      {"product beyond 64 bits", none, ledOn, ledOff, std::numeric_limits<std::int64_t>::max() / 3, 2,
       "2 cycles with 3074457345618258602 ms waits take longer than 30 s."},
      {"largest wait", none, ledOn, ledOff, std::numeric_limits<std::int64_t>::max(), 20,
       "20 cycles with 9223372036854775807 ms waits take longer than 30 s."},
  };
  for (const BlinkCase& c : cases) {
    DeviceProfile p = automation_testing::profile();
    p.safety.minimumCommandIntervalMs = 100;
    c.change(p);
    try {
      const TestSequence s = ExampleSequences::ledBlink(p, c.on, c.off, c.waitMs, c.cycles, "LED Blink");
      EXPECT_EQ(c.message, nullptr) << c.name << ": built";
      EXPECT_TRUE(s.validate(p).empty()) << c.name;
    } catch (const ExampleSequenceFailure& f) {
      EXPECT_STREQ(f.what(), c.message ? c.message : "(none)") << c.name;
    }
  }
}

TEST(LedBlinkExample, BuildsNineStepsThatValidate) {
  const DeviceProfile p = automation_testing::profile();
  const TestSequence s = ExampleSequences::ledBlink(p, ledOn, ledOff, 400, 5, "LED Blink");
  EXPECT_EQ(s.format, "pollwick.sequence");
  EXPECT_EQ(s.formatVersion, 1);
  EXPECT_EQ(s.name, "LED Blink");
  EXPECT_EQ(s.profileID, p.id);
  EXPECT_TRUE(s.stopOnError);
  EXPECT_EQ(s.maximumDurationSeconds, 40);
  std::vector<std::string> titles;
  for (const TestStep& step : s.steps) {
    titles.push_back(step.title(&p));
    EXPECT_EQ(step.timeoutMs, 0);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Assert Device Connected", "Repeat 5 times", "Send LED on",
                                              "Assert Status Success", "Wait 400 ms", "Send LED off",
                                              "Assert Status Success", "Wait 400 ms", "End Repeat"}));
  EXPECT_EQ(s.steps[3].note, "LED ON completed");
  EXPECT_EQ(s.steps[6].note, "LED OFF completed");
  for (std::size_t i : {0, 1, 2, 4, 5, 7, 8}) {
    EXPECT_EQ(s.steps[i].note, "") << i;
    EXPECT_FALSE(s.steps[i].expectedStatus.has_value()) << i;
  }
  EXPECT_EQ(s.steps[3].expectedStatus, CompletionStatus::success);
  EXPECT_EQ(s.steps[6].expectedStatus, CompletionStatus::success);
  EXPECT_TRUE(s.validate(p).empty());

  const TestSequence again = ExampleSequences::ledBlink(p, ledOn, ledOff, 400, 5, "LED Blink");
  EXPECT_NE(again.id, s.id);
  EXPECT_NE(again.steps[0].id, s.steps[0].id);
  EXPECT_NE(s.steps[0].id, s.steps[1].id);
}

TEST(LedBlinkExample, ErrorTexts) {
  EXPECT_EQ(ExampleSequenceError::invalid({"Step 3: a.", "Step 6: b."}).message(),
            "The sequence isn't valid: Step 3: a. Step 6: b.");
  EXPECT_EQ(ExampleSequenceError::limits("Blink tests run 1…20 cycles.").message(), "Blink tests run 1…20 cycles.");
  EXPECT_NE(ExampleSequenceError::notVerified("A", VerificationStatus::candidate),
            ExampleSequenceError::notVerified("A", VerificationStatus::observed));
  EXPECT_NE(hashValue(ExampleSequenceError::commandMissing("LED ON")),
            hashValue(ExampleSequenceError::commandMissing("LED OFF")));
}

}  // namespace pollwick::example_sequences_test
