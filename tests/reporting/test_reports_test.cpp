// The plain-text and document reports of a finished test run: the golden
// text, the run's duration, the command-result cells, the limitations, the
// duration chart and the order of confirmations.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/report_document.hpp"
#include "pollwick/reporting/report_renderer.hpp"
#include "pollwick/reporting/test_reports.hpp"

namespace pollwick::test_reports_test {

const UUID kRunID = *UUID::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
const UUID kCommandID = *UUID::parse("aaaabbbb-cccc-dddd-eeee-ffff00001111");
const Date kStart = Date::fromUnixSeconds(1714555815);  // 2024-05-01T09:30:15Z

TestLogEntry logLine(double time, std::optional<std::int64_t> step, TestLogEntry::Level level, std::string message) {
  return {UUID::random(), time, step, level, std::move(message)};
}

TestRunResult sampleRun() {
  TestRunResult r;
  r.id = kRunID;
  r.sequenceName = "Blink";
  r.profileName = "Lamp";
  r.profileRevision = 3;
  r.deviceLabel = "Lamp on bus 1";
  r.startedAt = kStart;
  r.finishedAt = Date{kStart.sinceReferenceDate + 2};  // the stored dates lost their fraction
  r.outcome = TestRunResult::Outcome::failed;
  r.commandsSent = 2;
  r.log = {logLine(0, std::nullopt, TestLogEntry::Level::info, "Run started"),
           logLine(1.5, 0, TestLogEntry::Level::pass, "Sent LED on"),
           logLine(1.25, 11, TestLogEntry::Level::fail, "No answer"),
           logLine(1.4375, std::nullopt, TestLogEntry::Level::stop, "Stopped")};
  r.stopReason = TestStopReason{TestStopReason::Code::commandFailed, 0, "no answer"};
  return r;
}

TEST(TestTextReport, GoldenText) {
  EXPECT_EQ(TestReports::textReport(sampleRun()),
            "Pollwick test report\n"
            "Sequence: Blink\n"
            "Profile: Lamp (revision 3)\n"
            "Device: Lamp on bus 1\n"
            "Started: 2024-05-01T09:30:15Z\n"
            "Duration: 1.438 s\n"
            "Outcome: Failed\n"
            "Commands sent: 2\n"
            "Stop reason: Command failed (step 1) \u2014 no answer\n"
            "\n"
            "    0.000          INFO  Run started\n"
            "    1.500  step 1  PASS  Sent LED on\n"
            "    1.250  step 12  FAIL  No answer\n"
            "    1.438          STOP  Stopped\n");

  TestRunResult quiet = sampleRun();
  quiet.log.clear();
  quiet.stopReason.reset();
  EXPECT_EQ(TestReports::textReport(quiet),
            "Pollwick test report\nSequence: Blink\nProfile: Lamp (revision 3)\nDevice: Lamp on bus 1\n"
            "Started: 2024-05-01T09:30:15Z\nDuration: 2.000 s\nOutcome: Failed\nCommands sent: 2\n\n");
}

// Names and log messages hold device and user text: each stays on its line.
TEST(TestTextReport, TextCannotForgeALine) {
  TestRunResult r = sampleRun();
  r.sequenceName = "Blink\r\nOutcome: Passed";
  r.deviceLabel = "Lamp\u202E1 sub no";
  r.log = {logLine(0, std::nullopt, TestLogEntry::Level::info, "Read \"ok\nok\"\n    1.000          PASS  Forged")};
  r.stopReason = TestStopReason{TestStopReason::Code::commandFailed, 0, "no\ranswer"};
  EXPECT_EQ(TestReports::textReport(r),
            "Pollwick test report\n"
            "Sequence: Blink\uFFFD\uFFFDOutcome: Passed\n"
            "Profile: Lamp (revision 3)\n"
            "Device: Lamp\uFFFD1 sub no\n"
            "Started: 2024-05-01T09:30:15Z\n"
            "Duration: 0.000 s\n"
            "Outcome: Failed\n"
            "Commands sent: 2\n"
            "Stop reason: Command failed (step 1) \u2014 no\uFFFDanswer\n"
            "\n"
            "    0.000          INFO  Read \"ok\uFFFDok\"\uFFFD    1.000          PASS  Forged\n");
}

TEST(TestTextReport, StopReasonParts) {
  const struct {
    std::optional<std::int64_t> step;
    std::string detail;
    std::string afterTitle;
  } cases[] = {
      {0, "x", " (step 1) \u2014 x"},
      {0, "", " (step 1)"},
      {std::nullopt, "x", " \u2014 x"},
      {std::nullopt, "", ""},
      {9, "", " (step 10)"},
  };
  for (const auto& c : cases) {
    const TestStopReason reason{TestStopReason::Code::deviceDisconnected, c.step, c.detail};
    EXPECT_EQ(TestReports::stopReasonText(reason), "Device disconnected" + c.afterTitle);
  }
}

TEST(TestRunDuration, LastLogLineElseTheDatesNeverNegative) {
  TestRunResult r = sampleRun();
  r.log = {logLine(0.4, std::nullopt, TestLogEntry::Level::info, "Done")};
  r.finishedAt = r.startedAt;  // a 0.4 s run whose stored dates lost their fraction
  EXPECT_DOUBLE_EQ(TestReports::runDuration(r), 0.4);
  r.log.clear();
  EXPECT_EQ(TestReports::runDuration(r), 0);
  r.finishedAt = Date{r.startedAt.sinceReferenceDate + 3.5};
  EXPECT_EQ(TestReports::runDuration(r), 3.5);
  r.finishedAt = Date{r.startedAt.sinceReferenceDate - 60};  // the wall clock was set back
  EXPECT_EQ(TestReports::runDuration(r), 0);
  EXPECT_NE(TestReports::textReport(r).find("Duration: 0.000 s\n"), std::string::npos);
}

CommandResult commandResult(std::optional<double> duration) {
  CommandResult c;
  c.commandName = "LED on";
  c.date = kStart;
  c.duration = duration;
  return c;
}

TEST(TestCommandResultRow, Cells) {
  CommandResult full = commandResult(0.012345);
  full.status = CompletionStatus::stall;
  full.statusCode = 255;
  full.responseMatched = false;
  full.response = Bytes(20, 0x7F);
  EXPECT_EQ(TestReports::commandResultRow(4, full),
            (std::vector<std::string>{"5", "LED on", "2024-05-01T09:30:15Z", "Stall", "0xFF", "12.35", "no match",
                                      "7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F"}));

  CommandResult bare = commandResult(std::nullopt);
  bare.statusCode = -536870212;  // an IOReturn-style negative code
  bare.response = Bytes{1, 171, 0};
  const auto row = TestReports::commandResultRow(0, bare);
  EXPECT_EQ(row[3], "Success");
  EXPECT_EQ(row[4], "0xFFFFFFFFE00002BC");
  EXPECT_EQ(row[5], "not measured");
  EXPECT_EQ(row[6], "no expectation");
  EXPECT_EQ(row[7], "01 AB 00");

  bare.response = Bytes{};
  bare.responseMatched = true;
  bare.statusCode.reset();
  EXPECT_EQ(TestReports::commandResultRow(0, bare)[4], "");
  EXPECT_EQ(TestReports::commandResultRow(0, bare)[6], "match");
  EXPECT_EQ(TestReports::commandResultRow(0, bare)[7], "");
}

TestSequence sampleSequence() {
  TestStep send = TestStep::make(TestStep::Command{kCommandID});
  send.timeoutMs = 250;
  send.note = "first";
  TestStep wait = TestStep::make(TestStep::Wait{1000});
  TestStep confirm = TestStep::make(TestStep::Confirm{"Is it lit?"});
  return TestSequence::make(UUID::random(), "Blink", UUID::random(), {send, wait, confirm}, false, 0);
}

const ReportSection& section(const ReportDocument& d, std::string_view title) {
  for (const auto& s : d.sections) {
    if (s.title == title) return s;
  }
  throw std::runtime_error("no section " + std::string(title));
}

ReportDocument documentOf(const TestRunResult& r, const TestSequence& s = sampleSequence()) {
  return TestReports::reportDocument(r, s, {"Lamp", 0x1234, 0x5678, {}, {}, {}}, {{"Host", "test"}}, "1.0",
                                     {"Caller's note."});
}

TEST(TestExecutionDocument, FieldsSectionsAndRunFacts) {
  TestRunResult r = sampleRun();
  r.results = {commandResult(0.010), commandResult(std::nullopt), commandResult(0.020)};
  r.confirmations = {{"Step 2: Is it lit?", true}, {"Step 10: Is it off?", false}};
  const ReportDocument d = documentOf(r);
  EXPECT_EQ(d.kind, ReportKind::testExecution);
  EXPECT_EQ(d.title, "Test Execution \u2014 Blink");
  EXPECT_EQ(d.createdAt, r.finishedAt);
  EXPECT_NE(d.id, documentOf(r).id);
  EXPECT_EQ(d.dataSources, (std::vector<ReportDataSource>{
                               {"Test run", "Blink", std::nullopt,
                                "run 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0, 4 log entries"}}));
  EXPECT_EQ(d.summary, "Failed. 2 commands sent in 1.438 s.");
  EXPECT_EQ(d.limitations.size(), 4u);
  EXPECT_EQ(d.limitations[2], "Confirmations are the operator's answers; they weren't measured.");
  EXPECT_EQ(d.limitations[3], "Caller's note.");
  ASSERT_EQ(d.sections.size(), 5u);

  const auto& run = std::get<ReportBlock::Facts>(section(d, "Run").blocks.at(0).value).facts;
  EXPECT_EQ(run, (std::vector<ReportFact>{{"Sequence", "Blink"},
                                          {"Profile", "Lamp (revision 3)"},
                                          {"Device label", "Lamp on bus 1"},
                                          {"Started", "2024-05-01T09:30:15Z"},
                                          {"Duration", "1.438 s"},
                                          {"Outcome", "Failed"},
                                          {"Commands sent", "2"},
                                          {"Stop on error", "No"},
                                          {"Stop reason", "Command failed (step 1) \u2014 no answer"}}));
  EXPECT_EQ(section(d, "Steps").blocks.at(0).tableValue()->rows,
            (std::vector<std::vector<std::string>>{
                {"1", "Send command AAAABBBB-CCCC-DDDD-EEEE-FFFF00001111", "250 ms", "first"},
                {"2", "Wait 1000 ms", "default", ""},
                {"3", "Confirm: Is it lit?", "default", ""}}));
  const auto& results = section(d, "Command Results");
  ASSERT_EQ(results.blocks.size(), 2u);
  const ReportChart& chart = *results.blocks[1].chartValue();
  EXPECT_EQ(chart, (ReportChart{"command_durations", "Command duration", "Command number", "Duration (ms)",
                                {{"Duration", {1, 3}, {10, 20}}}}));
  EXPECT_EQ(section(d, "Confirmations").blocks.at(0).tableValue()->rows,
            (std::vector<std::vector<std::string>>{{"Step 10: Is it off?", "No"}, {"Step 2: Is it lit?", "Yes"}}));
  EXPECT_EQ(section(d, "Log").blocks.at(0).tableValue()->rows.at(2),
            (std::vector<std::string>{"1.250", "12", "fail", "No answer"}));
  EXPECT_EQ(section(d, "Log").blocks.at(0).tableValue()->rows.at(0),
            (std::vector<std::string>{"0.000", "", "info", "Run started"}));
  EXPECT_FALSE(ReportRenderer::markdown(d).empty());
}

TEST(TestExecutionDocument, QuietRunTwoLimitationsNoChartEightFacts) {
  TestRunResult r = sampleRun();
  r.stopReason.reset();
  r.results = {commandResult(0.010), commandResult(std::nullopt)};
  const ReportDocument d = documentOf(r);
  EXPECT_EQ(d.limitations.size(), 3u) << "two fixed notes and the caller's";
  EXPECT_EQ(std::get<ReportBlock::Facts>(section(d, "Run").blocks.at(0).value).facts.size(), 8u);
  EXPECT_EQ(section(d, "Command Results").blocks.size(), 1u);
  EXPECT_TRUE(section(d, "Confirmations").blocks.at(0).tableValue()->rows.empty());

  r.results.clear();
  r.log.clear();
  EXPECT_EQ(section(documentOf(r), "Command Results").blocks.size(), 1u);
}

TEST(TestExecutionDocument, BlankSequenceNameIsRefused) {
  TestSequence blank = sampleSequence();
  for (const std::string name : {"", "   "}) {
    blank.name = name;
    EXPECT_THROW(documentOf(sampleRun(), blank), ReportValidationFailure);
  }
}

}  // namespace pollwick::test_reports_test
