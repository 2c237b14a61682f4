#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "automation_fixtures.hpp"
#include "broken_documents.hpp"
#include "pollwick/automation/test_run_result.hpp"
#include "pollwick/core/json_writer.hpp"

namespace pollwick::test_run_result_test {

using automation_testing::fixedUUID;
using Code = TestStopReason::Code;
using Outcome = TestRunResult::Outcome;

TEST(TestRunRecords, StopCodesHaveSentenceCaseTitlesInOrder) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"completed", "Completed"},
      {"completedWithFailures", "Completed with failures"},
      {"invalidSequence", "Invalid sequence"},
      {"alreadyRunning", "Another run in progress"},
      {"commandFailed", "Command failed"},
      {"assertionFailed", "Assertion failed"},
      {"confirmationFailed", "Confirmation failed"},
      {"executorError", "Executor error"},
      {"blockedByGate", "Blocked by Command Gate"},
      {"stepTimeout", "Step timeout"},
      {"deviceDisconnected", "Device disconnected"},
      {"emergencyStop", "Emergency stop"},
      {"stopped", "Stopped"},
      {"maximumDurationExceeded", "Maximum duration exceeded"},
      {"stepLimitExceeded", "Step limit exceeded"},
  };
  ASSERT_EQ(allStopCodes().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Code code = allStopCodes()[i];
    EXPECT_EQ(rawValue(code), expected[i].first);
    EXPECT_EQ(title(code), expected[i].second);
    EXPECT_EQ(stopCodeFromRaw(expected[i].first), code);
  }
}

TEST(TestRunRecords, OutcomesHaveTitleCaseTitles) {
  const struct {
    Outcome outcome;
    const char* raw;
    const char* title;
  } cases[] = {
      {Outcome::passed, "passed", "Passed"},
      {Outcome::failed, "failed", "Failed"},
      {Outcome::stopped, "stopped", "Stopped"},
      {Outcome::emergencyStopped, "emergencyStopped", "Emergency Stop"},
      {Outcome::disconnected, "disconnected", "Device Disconnected"},
      {Outcome::invalid, "invalid", "Invalid Sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rawValue(c.outcome), c.raw);
    EXPECT_EQ(title(c.outcome), c.title);
    EXPECT_EQ(outcomeFromRaw(c.raw), c.outcome);
  }
  EXPECT_FALSE(outcomeFromRaw("Passed").has_value());
}

template <class Record>
json::Value valueOf(const Record& r) {
  json::ValueBuilder builder;
  r.write(builder);
  return builder.take();
}

TEST(TestRunRecords, OptionalMembersAreLeftOutNotNull) {
  EXPECT_EQ(valueOf(TestStopReason{Code::completed, std::nullopt, ""}),
            json::parse(R"({"code": "completed", "detail": ""})"));
  EXPECT_EQ(valueOf(TestStopReason{Code::commandFailed, 0, "Timeout"}),
            json::parse(R"({"code": "commandFailed", "detail": "Timeout", "stepIndex": 0})"));

  // The single line of a refused run.
  const TestLogEntry refused{fixedUUID(1), 0, std::nullopt, TestLogEntry::Level::error, "Another run is in progress."};
  EXPECT_EQ(valueOf(refused), json::parse(R"({"id": "00000000-0000-0000-0000-000000000001", "level": "error",
                                              "message": "Another run is in progress.", "time": 0.0})"));
  const TestLogEntry line{fixedUUID(2), 1.5, 4, TestLogEntry::Level::stop, "Stopped."};
  EXPECT_EQ(valueOf(line)["stepIndex"], 4);

  TestRunResult r = automation_testing::runResult();
  r.stopReason.reset();
  json::ValueBuilder builder;
  r.write(builder, DateForm::iso8601);
  const json::Value v = builder.take();
  EXPECT_FALSE(v.contains("stopReason"));
  EXPECT_EQ(v["startedAt"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(v["results"][0].contains("responseMatched"), false);
  EXPECT_EQ(TestRunResult::fromJSON(json::In(v), DateForm::iso8601), r);
}

TEST(TestRunRecords, ConfirmationKeysKeepEachStepNumber) {
  TestRunResult r = automation_testing::runResult();
  r.confirmations = {{"2: Is the LED on?", true}, {"5: Is the LED on?", false}};
  json::ValueBuilder builder;
  r.write(builder, DateForm::iso8601);
  const json::Value v = builder.take();
  EXPECT_EQ(v["confirmations"], json::parse(R"({"2: Is the LED on?": true, "5: Is the LED on?": false})"));
  EXPECT_EQ(TestRunResult::fromJSON(json::In(v), DateForm::iso8601).confirmations, r.confirmations);
}

TEST(TestRunRecords, TextsThatAreNotUTF8AreWrittenWithReplacements) {
  TestRunResult r = automation_testing::runResult();
  r.deviceLabel = "Pad \xFF";
  r.confirmations = {{"3: Lit\xC3?", true}, {"3: Lit\xEF\xBF\xBD?", false}, {"2: On?", true}};
  json::ValueBuilder builder;
  r.write(builder, DateForm::iso8601);
  const json::Value v = builder.take();
  EXPECT_EQ(v["deviceLabel"], "Pad \uFFFD");
  // The repaired key meets an equal one: the later answer in byte order stays.
  EXPECT_EQ(v["confirmations"], json::parse(R"({"2: On?": true, "3: Lit\uFFFD?": false})"));
}

TEST(TestRunRecords, RefusesUnknownTextsAndMissingMembers) {
  json::ValueBuilder builder;
  automation_testing::runResult().write(builder, DateForm::iso8601);
  const json::Value good = builder.take();
  const testing::DocumentChange cases[] = {
      {"outcome", "/outcome", "Passed", false},
      {"outcome as number", "/outcome", 0, false},
      {"stop code", "/stopReason/code", "halted", false},
      {"stop detail missing", "/stopReason/detail", nullptr, true},
      {"stop detail null", "/stopReason/detail", nullptr, false},
      {"log level", "/log/0/level", "warning", false},
      {"log time as text", "/log/0/time", "0", false},
      {"log step index with a fraction", "/log/1/stepIndex", 1.5, false},
      {"commands sent beyond 64 bits", "/commandsSent", json::parse("18446744073709551616"), false},
      {"confirmation not a boolean", "/confirmations/9: Still on?", 0, false},
      {"confirmations missing", "/confirmations", nullptr, true},
      {"results missing", "/results", nullptr, true},
      {"command result status", "/results/0/status", "fine", false},
      {"date with fraction", "/startedAt", "2026-12-01T10:00:00.5Z", false},
  };
  for (const testing::DocumentChange& c : cases) {
    const json::Value changed = testing::changed(good, c);
    EXPECT_THROW(TestRunResult::fromJSON(json::In(changed), DateForm::iso8601), json::JSONFailure) << c.name;
  }
}

TEST(TestRunRecords, EqualityAndHashCoverEveryField) {
  const TestRunResult r = automation_testing::runResult();
  EXPECT_EQ(hashValue(r), hashValue(automation_testing::runResult()));
  std::vector<TestRunResult> changed(6, r);
  changed[0].log[1].time = 1.2500000001;
  changed[1].confirmations["9: Still on?"] = true;
  changed[2].stopReason->stepIndex.reset();
  changed[3].results[1].status = CompletionStatus::stall;
  changed[4].outcome = Outcome::stopped;
  changed[5].log[0].stepIndex = 0;
  for (const TestRunResult& c : changed) {
    EXPECT_NE(c, r);
    EXPECT_NE(hashValue(c), hashValue(r));
  }
}

}  // namespace pollwick::test_run_result_test
