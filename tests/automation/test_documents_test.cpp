// The result file and the execution history: round trips, the reading order
// (whole document, tag, version), the history's limit, and other programs
// (jq, Python's json) reading all three documents.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "automation_fixtures.hpp"
#include "comma_locale.hpp"
#include "external_tools.hpp"
#include "pollwick/automation/test_execution_history.hpp"
#include "pollwick/automation/test_result_file.hpp"
#include "pollwick/core/files.hpp"
#include "test_paths.hpp"

namespace pollwick::test_documents_test {

using automation_testing::fixedUUID;
using automation_testing::textOf;

TestResultFile resultFile() {
  return TestResultFile::make("Pollwick 0.1", automation_testing::sequence(), automation_testing::runResult());
}

// A result whose dates and durations carry fractions of a second.
TestRunResult resultWithFractions(std::uint8_t id) {
  TestRunResult r = automation_testing::runResult();
  r.id = fixedUUID(id);
  r.startedAt.sinceReferenceDate += 0.75;
  r.finishedAt.sinceReferenceDate += 0.25;
  r.results[0].date.sinceReferenceDate += 0.5;
  return r;
}

template <class Document>
std::optional<TestSequenceFileError> fileError(const json::Value& d) {
  try {
    Document::decode(json::write(d));
  } catch (const TestSequenceFileFailure& f) {
    return f.error;
  }
  return std::nullopt;
}

// MARK: - Result file

TEST(TestResultFileTest, RoundTripsWithWholeSecondDates) {
  TestResultFile f = resultFile();
  f.result = resultWithFractions(60);
  const TestResultFile again = TestResultFile::decode(f.encoded());
  TestResultFile expected = f;
  expected.result = automation_testing::runResult();
  EXPECT_EQ(again, expected);
  EXPECT_EQ(hashValue(again), hashValue(expected));
  EXPECT_EQ(again.encoded(), TestResultFile::decode(again.encoded()).encoded());
  EXPECT_EQ(TestResultFile::fileName(fixedUUID(0xAB)), "result-00000000-0000-0000-0000-0000000000AB.json");
}

// The dates keep whole seconds; the run's duration keeps its fraction, and
// a file written before the duration was kept reads without one.
TEST(TestResultFileTest, KeepsTheRunsDurationBesideItsWholeSecondDates) {
  TestResultFile f = resultFile();
  f.result = resultWithFractions(61);
  f.result.duration = 0.011;
  const TestResultFile again = TestResultFile::decode(f.encoded());
  EXPECT_EQ(again.result.duration, 0.011);
  EXPECT_EQ(again.result.finishedAt.sinceReferenceDate - again.result.startedAt.sinceReferenceDate, 12.0);
  EXPECT_EQ(json::parse(textOf(f.encoded()))["result"]["duration"], 0.011);

  json::Value older = json::parse(textOf(f.encoded()));
  older["result"].erase("duration");
  EXPECT_EQ(TestResultFile::decode(json::write(older)).result.duration, std::nullopt);
  json::Value text = older;
  text["result"]["duration"] = "0.011";
  EXPECT_THROW(TestResultFile::decode(json::write(text)), json::JSONFailure);
}

TEST(TestResultFileTest, LeavesOutAnAbsentStopReason) {
  TestResultFile f = resultFile();
  f.result.stopReason.reset();
  const json::Value d = json::parse(textOf(f.encoded()));
  EXPECT_FALSE(d["result"].contains("stopReason"));
  EXPECT_EQ(TestResultFile::decode(f.encoded()), f);
}

TEST(TestResultFileTest, ChecksTheTagAfterTheWholeDocumentThenTheVersion) {
  const json::Value good = json::parse(textOf(resultFile().encoded()));
  json::Value sequenceTag = good;
  sequenceTag["format"] = "pollwick.sequence";
  EXPECT_EQ(fileError<TestResultFile>(sequenceTag), TestSequenceFileError::notASequence());
  json::Value newer = good;
  newer["formatVersion"] = 2;
  EXPECT_EQ(fileError<TestResultFile>(newer), TestSequenceFileError::newerFormat(2));
  json::Value older = good;
  older["formatVersion"] = 0;
  EXPECT_EQ(TestResultFile::decode(json::write(older)).formatVersion, 0);

  // Another kind of document fails in the decoder before its tag is looked at.
  EXPECT_THROW(TestResultFile::decode(automation_testing::sequence().encoded()), json::JSONFailure);
  json::Value broken = newer;
  broken["sequence"]["steps"][0]["kind"] = json::parse(R"({"pause": {}})");
  EXPECT_THROW(TestResultFile::decode(json::write(broken)), json::JSONFailure);
  json::Value noGenerator = good;
  noGenerator.erase("generator");
  EXPECT_THROW(TestResultFile::decode(json::write(noGenerator)), json::JSONFailure);
}

TEST(TestResultFileTest, NumbersIgnoreTheProcessLocale) {
  const testing::CommaLocale comma;
  TestResultFile f = resultFile();
  f.sequence.steps[4].kind = TestStep::Wait{1234567};
  const std::string text = textOf(f.encoded());
  EXPECT_NE(text.find("\"time\": 1.25"), std::string::npos);
  EXPECT_NE(text.find("\"duration\": 0.002"), std::string::npos);
  EXPECT_EQ(f.sequence.steps[4].title(nullptr), "Wait 1234567 ms");
  EXPECT_EQ(TestResultFile::decode(f.encoded()), f);
}

TEST(TestResultFileTest, RefusesANumberThatCannotBeWritten) {
  TestResultFile f = resultFile();
  f.result.log[0].time = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(f.encoded(), json::JSONFailure);
}

// MARK: - History

TEST(TestExecutionHistoryTest, EntrySummarisesTheResult) {
  TestRunResult r = automation_testing::runResult();
  r.results = {automation_testing::commandResult(1, CompletionStatus::timeout, std::nullopt),
               automation_testing::commandResult(2, CompletionStatus::success, false),
               automation_testing::commandResult(3, CompletionStatus::success, std::nullopt),
               automation_testing::commandResult(4, CompletionStatus::success, true)};
  r.commandsSent = 4;
  const auto e = TestExecutionHistory::Entry::make(r);
  EXPECT_EQ(e.failedCommands, 2);
  EXPECT_EQ(e.commandsSent, 4);
  EXPECT_EQ(e.id, r.id);
  EXPECT_EQ(e.sequenceID, r.sequenceID);
  EXPECT_EQ(e.stopReason, r.stopReason);
  EXPECT_EQ(e.outcome, r.outcome);
  EXPECT_EQ(e.deviceLabel, r.deviceLabel);
  EXPECT_EQ(e.finishedAt, r.finishedAt);
}

TestRunResult numbered(int n, UUID sequenceID = fixedUUID(50)) {
  TestRunResult r = automation_testing::runResult();
  r.id = fixedUUID(1);
  r.id.bytes[0] = static_cast<std::uint8_t>(n >> 8);
  r.id.bytes[1] = static_cast<std::uint8_t>(n);
  r.sequenceID = sequenceID;
  return r;
}

TEST(TestExecutionHistoryTest, AppendKeepsTheNewestThousand) {
  TestExecutionHistory h;
  for (int i = 0; i < 1000; ++i) h.append(numbered(i));
  ASSERT_EQ(h.entries.size(), 1000u);
  h.append(numbered(1000));
  ASSERT_EQ(h.entries.size(), 1000u);
  EXPECT_EQ(h.entries.front().id, numbered(1).id);
  EXPECT_EQ(h.entries.back().id, numbered(1000).id);

  // A file may hold more: reading keeps them all, the next append trims.
  for (int i = 1001; i < 1006; ++i) h.entries.push_back(TestExecutionHistory::Entry::make(numbered(i)));
  TestExecutionHistory read = TestExecutionHistory::decode(h.encoded());
  ASSERT_EQ(read.entries.size(), 1005u);
  EXPECT_EQ(read, h);
  read.append(numbered(1006));
  ASSERT_EQ(read.entries.size(), 1000u);
  EXPECT_EQ(read.entries.front().id, numbered(7).id);
  EXPECT_EQ(read.entries.back().id, numbered(1006).id);
}

TEST(TestExecutionHistoryTest, ListsTheEntriesOfOneSequence) {
  TestExecutionHistory h;
  h.append(numbered(1, fixedUUID(7)));
  h.append(numbered(2, fixedUUID(8)));
  h.append(numbered(3, fixedUUID(7)));
  const auto entries = h.entriesForSequence(fixedUUID(7));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, numbered(1).id);
  EXPECT_EQ(entries[1].id, numbered(3).id);
  EXPECT_TRUE(h.entriesForSequence(fixedUUID(9)).empty());
}

TEST(TestExecutionHistoryTest, RoundTripsAndChecksTagAndVersion) {
  TestExecutionHistory h;
  h.append(resultWithFractions(1));
  TestRunResult noStop = automation_testing::runResult();
  noStop.stopReason.reset();
  h.append(noStop);
  const json::Value d = json::parse(textOf(h.encoded()));
  EXPECT_TRUE(d["entries"][0].contains("stopReason"));
  EXPECT_FALSE(d["entries"][1].contains("stopReason"));
  EXPECT_EQ(d["entries"][0]["startedAt"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(d["entries"][0]["failedCommands"], 1);

  const TestExecutionHistory again = TestExecutionHistory::decode(h.encoded());
  EXPECT_EQ(again.entries[1], h.entries[1]);
  EXPECT_EQ(again.entries[0].startedAt, automation_testing::started);
  EXPECT_EQ(TestExecutionHistory::decode(std::string_view(R"({"entries": [], "format": "pollwick.testhistory",
                                                              "formatVersion": 1})")),
            TestExecutionHistory{});

  json::Value newer = d;
  newer["formatVersion"] = 2;
  EXPECT_EQ(fileError<TestExecutionHistory>(newer), TestSequenceFileError::newerFormat(2));
  json::Value older = d;
  older["formatVersion"] = 0;
  EXPECT_EQ(TestExecutionHistory::decode(json::write(older)).formatVersion, 0);
  json::Value resultTag = d;
  resultTag["format"] = "pollwick.testresult";
  EXPECT_EQ(fileError<TestExecutionHistory>(resultTag), TestSequenceFileError::notASequence());
  // A result file has no "entries": a decoder error, not notASequence.
  EXPECT_THROW(TestExecutionHistory::decode(resultFile().encoded()), json::JSONFailure);
  for (const char* key : {"failedCommands", "deviceLabel", "outcome", "commandsSent"}) {
    json::Value missing = d;
    missing["entries"][1].erase(key);
    EXPECT_THROW(TestExecutionHistory::decode(json::write(missing)), json::JSONFailure) << key;
  }
}

// MARK: - Files

TEST(TestDocumentFiles, RefuseFilesAboveTheirLimitBeforeReading) {
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const auto result = folder.path() / TestResultFile::fileName(fixedUUID(60));
  const auto history = folder.path() / std::string(TestExecutionHistory::fileName);
  resultFile().writeFile(result);
  TestExecutionHistory h;
  h.append(automation_testing::runResult());
  h.writeFile(history);
  EXPECT_EQ(TestResultFile::readFile(result), resultFile());
  EXPECT_EQ(TestExecutionHistory::readFile(history), h);

  for (const auto& path : {result, history}) std::filesystem::resize_file(path, (std::uint64_t{64} << 20) + 1);
  const auto sizeLimit = [](auto&& read) -> std::optional<std::uint64_t> {
    try {
      read();
    } catch (const FileSystemFailure& f) {
      return f.error.sizeLimit;
    }
    return std::nullopt;
  };
  EXPECT_EQ(sizeLimit([&] { TestResultFile::readFile(result); }), TestResultFile::maxFileBytes);
  EXPECT_EQ(sizeLimit([&] { TestExecutionHistory::readFile(history); }), TestExecutionHistory::maxFileBytes);
}

// Python's json and jq read what is written, and find the same values.
TEST(TestDocumentFiles, OtherProgramsReadTheDocuments) {
  for (const char* tool : {"python3", "jq"}) {
    if (!testing::findProgram(tool)) {
      POLLWICK_SKIP_FOR_WANT(tool << " is not installed");
    }
  }
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const auto sequencePath = folder.path() / "sequence.json";
  const auto resultPath = folder.path() / "result.json";
  const auto historyPath = folder.path() / "history.json";
  automation_testing::sequence().writeFile(sequencePath);
  resultFile().writeFile(resultPath);
  TestExecutionHistory h;
  h.append(automation_testing::runResult());
  h.writeFile(historyPath);

  const auto run = [](const std::string& command) {
    const auto [out, status] = testing::runCommand(command);
    EXPECT_EQ(status, 0) << command;
    return out;
  };
  const std::string files =
      testing::shellQuoted(sequencePath.string()) + " " + testing::shellQuoted(resultPath.string()) + " " + testing::shellQuoted(historyPath.string());
  EXPECT_EQ(run("jq -r '[.. | objects | (keys_unsorted == keys)] | all' " + files), "true\ntrue\ntrue\n");
  EXPECT_EQ(run("jq -r '.format, .formatVersion' " + files),
            "pollwick.sequence\n1\npollwick.testresult\n1\npollwick.testhistory\n1\n");
  EXPECT_EQ(run("jq -r '.steps[5].kind.confirm.question, .steps[2].kind.command._0' " + testing::shellQuoted(sequencePath.string())),
            "Is the LED on/off?\n00000000-0000-0000-0000-000000000001\n");
  EXPECT_EQ(run("jq -r '.result.stopReason.code, .result.log[1].time, .result.confirmations[\"6: Is the LED on/off?\"]' " +
                testing::shellQuoted(resultPath.string())),
            "assertionFailed\n1.25\ntrue\n");
  EXPECT_EQ(run("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); e=d[\"entries\"][0]; "
                "print(e[\"failedCommands\"], e[\"stopReason\"][\"stepIndex\"], e[\"sequenceName\"])' " +
                testing::shellQuoted(historyPath.string())),
            "1 3 Blink / check\n");
  // Python writes the result file again with the same layout, but for "\/".
  const std::string python = run(
      "python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])), indent=2, sort_keys=True, "
      "ensure_ascii=False), end=\"\")' " +
      testing::shellQuoted(resultPath.string()));
  std::string ours = textOf(resultFile().encoded());
  for (std::size_t at = ours.find("\\/"); at != std::string::npos; at = ours.find("\\/", at)) ours.erase(at, 1);
  EXPECT_EQ(python, ours);
}

}  // namespace pollwick::test_documents_test
