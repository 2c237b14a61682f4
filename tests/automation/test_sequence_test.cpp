#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "automation_fixtures.hpp"
#include "broken_documents.hpp"
#include "external_tools.hpp"
#include "pollwick/automation/test_sequence.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick::test_sequence_test {

using automation_testing::command;
using automation_testing::fixedUUID;
using automation_testing::ledOn;
using automation_testing::step;
using automation_testing::textOf;
using Kind = json::JSONError::Kind;

// MARK: - Titles

TEST(TestStepTitle, EachKindHasItsTitle) {
  const DeviceProfile p = automation_testing::profile();
  TestStep expectingCancelled = step(1, TestStep::AssertLastResponse{});
  expectingCancelled.expectedStatus = CompletionStatus::cancelled;
  TestStep withTimeoutAndNote = step(1, TestStep::Wait{1000});
  withTimeoutAndNote.timeoutMs = 5;
  withTimeoutAndNote.note = "note";
  const struct {
    TestStep step;
    std::string title;
  } cases[] = {
      {step(1, TestStep::Command{ledOn}), "Send LED on"},
      {step(1, TestStep::Command{fixedUUID(99)}), "Send missing command"},
      {withTimeoutAndNote, "Wait 1000 ms"},
      {step(1, TestStep::Wait{-5}), "Wait -5 ms"},
      {step(1, TestStep::LoopStart{1}), "Repeat 1 time"},
      {step(1, TestStep::LoopEnd{}), "End Repeat"},
      {step(1, TestStep::AssertLastResponse{}), "Assert Response Matches"},
      {expectingCancelled, "Assert Status Cancelled"},
      {step(1, TestStep::AssertConnected{}), "Assert Device Connected"},
      {step(1, TestStep::Confirm{"Is the LED on?"}), "Confirm: Is the LED on?"},
      {step(1, TestStep::Marker{"LED ON"}), "Marker: LED ON"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.step.title(&p), c.title);
  EXPECT_EQ(step(1, TestStep::Command{ledOn}).title(nullptr), "Send missing command");
}

// MARK: - Validation

struct ValidationCase {
  const char* name;
  std::vector<TestStep> steps;
  std::vector<std::string> problems;
};

TestStep withTimeout(TestStep s, std::int64_t timeoutMs) {
  s.timeoutMs = timeoutMs;
  return s;
}

std::vector<TestStep> markersThen(TestStep last) {
  std::vector<TestStep> steps(9, step(1, TestStep::Marker{"m"}));
  steps.push_back(std::move(last));
  return steps;
}

TEST(TestSequenceValidation, ReportsEveryProblemInOrder) {
  // 3: a candidate power command; 4: a documented state-changing one.
  const DeviceProfile p = automation_testing::profile(
      {command(3, "Zap", VerificationStatus::candidate, SafetyClass::power),
       command(4, "Toggle", VerificationStatus::documented, SafetyClass::stateChanging),
       command(5, "Flash", VerificationStatus::verified, SafetyClass::persistentWrite),
       command(6, "Probe", VerificationStatus::rejected, SafetyClass::readOnly)});
  const auto cmd = [](std::uint8_t id) { return step(1, TestStep::Command{fixedUUID(id)}); };
  const auto wait = [](std::int64_t ms) { return step(1, TestStep::Wait{ms}); };
  const auto repeat = [](std::int64_t times) { return step(1, TestStep::LoopStart{times}); };
  const TestStep end = step(1, TestStep::LoopEnd{});
  const TestStep marker = step(1, TestStep::Marker{""});
  const std::string timeoutText = ": timeout must be 0…600000 ms (0 uses the command's own).";

  const ValidationCase cases[] = {
      {"no steps", {}, {}},
      {"good commands", {cmd(1), cmd(2), cmd(4)}, {}},
      {"missing command hides its timeout", {withTimeout(cmd(9), 700000)},
       {"Step 1: the command is no longer in the profile."}},
      {"step numbers count from 1", markersThen(wait(-1)), {"Step 10: wait must be 0…600000 ms."}},
      {"candidate and power",
       {cmd(3)},
       {"Step 1: Zap is Candidate; only Documented or Verified commands run.",
        "Step 1: Zap is Power and can't be used in tests."}},
      {"persistent write", {cmd(5)}, {"Step 1: Flash is Persistent Write and can't be used in tests."}},
      {"rejected", {cmd(6)}, {"Step 1: Probe is Rejected; only Documented or Verified commands run."}},
      {"wait bounds", {wait(0), wait(600000), wait(-1), wait(600001)},
       {"Step 3: wait must be 0…600000 ms.", "Step 4: wait must be 0…600000 ms."}},
      {"timeout of any kind", {withTimeout(marker, 600000), withTimeout(marker, 600001), withTimeout(end, -1)},
       {"Step 2" + timeoutText, "Step 3: End Repeat without a Repeat.", "Step 3" + timeoutText}},
      {"repeat bounds", {repeat(1), end, repeat(1000), end, repeat(0), end, repeat(1001), end},
       {"Step 5: repeat count must be 1…1000.", "Step 7: repeat count must be 1…1000."}},
      {"a bad repeat still opens a block", {repeat(0), end}, {"Step 1: repeat count must be 1…1000."}},
      {"close before open", {end, repeat(2), end}, {"Step 1: End Repeat without a Repeat."}},
      {"nested blocks", {repeat(2), repeat(3), end, end}, {}},
      {"unclosed blocks reported once, last", {repeat(2), repeat(3), wait(-1)},
       {"Step 3: wait must be 0…600000 ms.", "A Repeat has no End Repeat."}},
      {"wait before timeout", {withTimeout(wait(700000), 700000)},
       {"Step 1: wait must be 0…600000 ms.", "Step 1" + timeoutText}},
  };
  for (const ValidationCase& c : cases) {
    TestSequence s = TestSequence::make(fixedUUID(1), "", fixedUUID(200), c.steps, false, -1);
    EXPECT_EQ(s.validate(p), c.problems) << c.name;
  }
}

TEST(TestSequenceValidation, RangesUseTheEllipsisCharacter) {
  const TestSequence s =
      TestSequence::make(fixedUUID(1), "s", fixedUUID(100), {step(1, TestStep::Wait{-1})}, true, 600);
  const std::vector<std::string> problems = s.validate(automation_testing::profile());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("0\xE2\x80\xA6" "600000"), std::string::npos);
  EXPECT_EQ(problems[0].find("..."), std::string::npos);
}

// MARK: - The file

const char* const oneStepFile = R"({
  "format": "pollwick.sequence",
  "formatVersion": 1,
  "id": "0A000000-0000-0000-0000-0000000000FF",
  "maximumDurationSeconds": 40,
  "name": "On\/off",
  "profileID": "00000000-0000-0000-0000-000000000064",
  "steps": [
    {
      "id": "00000000-0000-0000-0000-00000000000B",
      "kind": {
        "loopEnd": {}
      },
      "note": "",
      "timeoutMs": 0
    },
    {
      "expectedStatus": "success",
      "id": "00000000-0000-0000-0000-00000000000C",
      "kind": {
        "command": {
          "_0": "00000000-0000-0000-0000-000000000001"
        }
      },
      "note": "a\/b",
      "timeoutMs": 7
    }
  ],
  "stopOnError": false
})";

TEST(TestSequenceFile, WritesSortedPrettyTextWithEscapedSlashes) {
  UUID id = fixedUUID(0xFF);
  id.bytes[0] = 0x0A;
  TestStep command = step(12, TestStep::Command{ledOn});
  command.expectedStatus = CompletionStatus::success;
  command.note = "a/b";
  command.timeoutMs = 7;
  const TestSequence s =
      TestSequence::make(id, "On/off", fixedUUID(100), {step(11, TestStep::LoopEnd{}), command}, false, 40);
  EXPECT_EQ(textOf(s.encoded()), oneStepFile);
}

TEST(TestSequenceFile, RoundTripsEveryKind) {
  const TestSequence s = automation_testing::sequence();
  const TestSequence again = TestSequence::decode(s.encoded());
  EXPECT_EQ(again, s);
  EXPECT_EQ(hashValue(again), hashValue(s));
  EXPECT_EQ(again.encoded(), s.encoded());
  EXPECT_EQ(again.steps[3].expectedStatus, CompletionStatus::success);
  EXPECT_FALSE(again.steps[2].expectedStatus.has_value());
}

TEST(TestSequenceFile, HashesAgreeWithEquality) {
  const TestSequence s = automation_testing::sequence();
  std::unordered_set<TestStep> steps(s.steps.begin(), s.steps.end());
  EXPECT_EQ(steps.size(), s.steps.size());
  TestStep other = s.steps[4];
  other.kind = TestStep::Wait{251};
  EXPECT_NE(other, s.steps[4]);
  EXPECT_EQ(steps.count(other), 0u);
  // Same payload value, another case.
  EXPECT_NE(TestStep::Kind(TestStep::Wait{3}), TestStep::Kind(TestStep::LoopStart{3}));
}

json::Value documentOf(const TestSequence& s) { return json::parse(textOf(s.encoded())); }

TestSequence decodeValue(const json::Value& document) { return TestSequence::decode(json::write(document)); }

TEST(TestSequenceFile, ReadsLowerCaseUUIDsAndNullExpectedStatus) {
  json::Value d = documentOf(automation_testing::sequence());
  d["id"] = "00000000-0000-0000-0000-0000000000ab";
  d["steps"][3]["expectedStatus"] = nullptr;
  d["steps"][0]["unknown"] = 1;
  const TestSequence s = decodeValue(d);
  EXPECT_EQ(s.id, fixedUUID(0xAB));
  EXPECT_FALSE(s.steps[3].expectedStatus.has_value());
  EXPECT_NE(textOf(s.encoded()).find("\"00000000-0000-0000-0000-0000000000AB\""), std::string::npos);
}

TEST(TestSequenceFile, ChecksTheTagAfterTheWholeDocumentThenTheVersion) {
  const json::Value good = documentOf(automation_testing::sequence());
  for (const std::int64_t version : {std::int64_t{1}, std::int64_t{0}, std::int64_t{-3}}) {
    json::Value d = good;
    d["formatVersion"] = version;
    const TestSequence s = decodeValue(d);
    EXPECT_EQ(s.formatVersion, version);
    EXPECT_EQ(json::parse(textOf(s.encoded()))["formatVersion"], version);
  }
  const auto fileError = [](const json::Value& d) -> std::optional<TestSequenceFileError> {
    try {
      decodeValue(d);
    } catch (const TestSequenceFileFailure& f) {
      return f.error;
    }
    return std::nullopt;
  };
  json::Value newer = good;
  newer["formatVersion"] = 2;
  EXPECT_EQ(fileError(newer), TestSequenceFileError::newerFormat(2));
  EXPECT_EQ(TestSequenceFileError::newerFormat(2).message(),
            "The sequence uses format version 2, which is newer than this version of Pollwick.");
  json::Value other = good;
  other["format"] = "pollwick.testresult";
  other["formatVersion"] = 7;
  EXPECT_EQ(fileError(other), TestSequenceFileError::notASequence());
  EXPECT_EQ(TestSequenceFileError::notASequence().message(), "The file isn't a Pollwick test sequence.");
  // A newer document that no longer decodes is a reader error, not newerFormat.
  newer["steps"][0].erase("note");
  EXPECT_THROW(decodeValue(newer), json::JSONFailure);
}

struct KindCase {
  const char* kind;
  bool reads;
  const char* detail = "";  // the reader error's detail, when it says one
};

TEST(TestSequenceFile, KindObjectsCountOnlyKnownCases) {
  const KindCase cases[] = {
      {R"({"wait": {"milliseconds": 500}, "marker": {"label": "x"}})", false,
       "Invalid number of keys found, expected one"},
      {R"({"pause": {}})", false, "Invalid number of keys found, expected one"},
      {R"({})", false, "Invalid number of keys found, expected one"},
      {R"({"wait": {"milliseconds": 500}, "speed": 3})", true},
      {R"({"loopEnd": {}})", true},
      {R"({"loopEnd": {"extra": [1]}})", true},
      {R"({"marker": {"label": "x", "colour": "red"}})", true},
      {R"({"loopEnd": []})", false},
      {R"({"loopEnd": null})", false},
      {R"({"command": {}})", false},
      {R"({"command": {"_0": "not a uuid"}})", false},
      {R"({"wait": {"milliseconds": 1.5}})", false},
      {R"({"loopStart": {"times": 18446744073709551616}})", false},
      {R"({"loopStart": {"times": "3"}})", false},
      {R"("wait")", false},
  };
  for (const KindCase& c : cases) {
    json::Value d = documentOf(automation_testing::sequence());
    d["steps"][1]["kind"] = json::parse(c.kind);
    if (c.reads) {
      EXPECT_NO_THROW(decodeValue(d)) << c.kind;
      continue;
    }
    try {
      decodeValue(d);
      ADD_FAILURE() << c.kind << " was read";
    } catch (const json::JSONFailure& f) {
      EXPECT_EQ(f.error.path.rfind("steps[1].kind", 0), 0u) << c.kind << ": " << f.error.path;
      if (*c.detail != '\0') {
        EXPECT_EQ(f.error.kind, Kind::typeMismatch) << c.kind;
        EXPECT_EQ(f.error.detail, c.detail) << c.kind;
      }
    }
  }
  json::Value d = documentOf(automation_testing::sequence());
  d["steps"][1]["kind"] = json::parse(R"({"wait": {"milliseconds": 500}, "speed": 3})");
  EXPECT_EQ(decodeValue(d).steps[1].kind, TestStep::Kind(TestStep::Wait{500}));
}

TEST(TestSequenceFile, RefusesMissingAndOutOfRangeMembers) {
  const json::Value good = documentOf(automation_testing::sequence());
  const testing::DocumentChange cases[] = {
      {"note missing", "/steps/0/note", nullptr, true},
      {"timeout missing", "/steps/0/timeoutMs", nullptr, true},
      {"id missing", "/steps/0/id", nullptr, true},
      {"name null", "/name", nullptr, false},
      {"stopOnError missing", "/stopOnError", nullptr, true},
      {"format missing", "/format", nullptr, true},
      {"timeout beyond 64 bits", "/steps/0/timeoutMs", json::parse("9223372036854775808"), false},
      {"timeout far beyond 64 bits", "/steps/0/timeoutMs", json::parse("1e300"), false},
      {"timeout with a fraction", "/steps/0/timeoutMs", 1.5, false},
      {"duration as text", "/maximumDurationSeconds", "600", false},
      {"unknown status", "/steps/3/expectedStatus", "done", false},
      {"status in another case", "/steps/3/expectedStatus", "Success", false},
      {"bad profile id", "/profileID", "00000000-0000-0000-0000", false},
      {"steps not a list", "/steps", json::Value::object(), false},
      {"step not an object", "/steps/0", 3, false},
  };
  for (const testing::DocumentChange& c : cases) {
    EXPECT_THROW(decodeValue(testing::changed(good, c)), json::JSONFailure) << c.name;
  }
  EXPECT_THROW(TestSequence::decode(std::string_view("[]")), json::JSONFailure);
  EXPECT_THROW(TestSequence::decode(std::string_view("{\"format\": ")), json::JSONFailure);
}

TEST(TestSequenceFile, ReadsSequencesThatDoNotValidate) {
  json::Value d = documentOf(automation_testing::sequence());
  d["steps"][1]["kind"]["loopStart"]["times"] = 0;
  const TestSequence s = decodeValue(d);
  EXPECT_EQ(s.validate(automation_testing::profile()),
            std::vector<std::string>{"Step 2: repeat count must be 1…1000."});
}

TEST(TestSequenceFile, ReadsAndWritesFilesWithinTheLimit) {
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const TestSequence s = automation_testing::sequence();
  const auto path = folder.path() / "s.json";
  s.writeFile(path);
  EXPECT_EQ(TestSequence::readFile(path), s);

  const auto large = folder.path() / "large.json";
  std::filesystem::copy_file(path, large);
  std::filesystem::resize_file(large, TestSequence::maxFileBytes + 1);
  try {
    TestSequence::readFile(large);
    ADD_FAILURE() << "the large file was read";
  } catch (const FileSystemFailure& f) {
    EXPECT_EQ(f.error.sizeLimit, TestSequence::maxFileBytes);
  }
}

}  // namespace pollwick::test_sequence_test
