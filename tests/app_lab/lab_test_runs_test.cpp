// Test runs through the workspace model: the real runner on the simulated
// bus in virtual time with the LED blink example, refusals, the stored run
// and its three files, the closing lines, a device removed mid-run, the
// operator's questions and the emergency stop.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "lab_devices.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/automation/example_sequences.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "scoped_environment.hpp"
#include "test_paths.hpp"
#include "text_files.hpp"
#include "umockdev_child.hpp"

namespace pollwick::lab_test_runs_test {
namespace fs = std::filesystem;
using Level = ConsoleEntry::Level;
using Outcome = TestRunResult::Outcome;
using Code = TestStopReason::Code;
using namespace std::chrono_literals;

using testing::sendingProfile;
using testing::verifiedCommand;

class TestRunsTest : public ::testing::Test {
 public:  // for the tables' actions
  void SetUp() override {
    widget_ = testing::connect(w_, testing::widgetBuilder().build());
    testing::answerVendorOut(*w_.bus, widget_.id);
    DeviceProfile p = sendingProfile(0x0001);
    p.commands = {verifiedCommand("LED on", 0x0001, CommandTransport::control({0x40, 0x01, 1, 0, 0})),
                  verifiedCommand("LED off", 0x0001, CommandTransport::control({0x40, 0x01, 0, 0, 0}))};
    profile_ = p;
    lab().saveProfile(p, "");
  }

  AppModel& model() { return *w_.model; }
  Lab& lab() { return w_.model->lab(); }
  fs::path results() const { return xdg::applicationDataFolder() / "Results"; }

  TestSequence blink() const {
    return ExampleSequences::ledBlink(profile_, profile_.commands[0].id, profile_.commands[1].id, 20, 1, "LED Blink");
  }
  TestSequence sequenceOf(std::string name, std::vector<TestStep> steps) const {
    return TestSequence::make(UUID::random(), std::move(name), profile_.id, std::move(steps), true, 600);
  }
  static TestStep confirmStep(std::string question, std::int64_t timeoutMs = 10000) {
    TestStep s = TestStep::make(TestStep::Confirm{std::move(question)});
    s.timeoutMs = timeoutMs;
    return s;
  }

  // Starts the run; the result slot is filled when `done` is called.
  void start(const TestSequence& s, std::optional<std::optional<StoredTestRun>>& out, Lab::RunLog log = {}) {
    lab().runSequence(s, widget_, std::move(log), [&out](std::optional<StoredTestRun> r) { out = std::move(r); });
  }
  // Turns the main executor, a millisecond of virtual time a turn, until
  // the run has ended.
  StoredTestRun finish(std::optional<std::optional<StoredTestRun>>& out) {
    testing::awaitOnMain(w_, [&] { return out.has_value(); }, 1ms);
    EXPECT_TRUE(out && *out);
    return out && *out ? **out : StoredTestRun{};
  }
  // The question on screen, once there is one other than `other`.
  PendingConfirmation question(const std::optional<UUID>& other = std::nullopt) {
    testing::awaitOnMain(w_, [&] {
      return lab().pendingConfirmation().has_value() && lab().pendingConfirmation()->id != other;
    });
    return *lab().pendingConfirmation();
  }
  // What the answering view does.
  void answer(const PendingConfirmation& q, std::optional<bool> a) {
    q.answer(a);
    lab().pendingConfirmation.set(std::nullopt);
  }
  // jq's compact answer for the file.
  static std::string jq(const std::string& filter, const fs::path& file) {
    auto [output, status] = testing::runCommand("jq -c " + testing::shellQuoted(filter) + " " +
                                                testing::shellQuoted(file.string()));
    EXPECT_EQ(status, 0) << output;
    return output;
  }
  std::vector<std::pair<Level, std::string>> linesSince(std::size_t from) const {
    std::vector<std::pair<Level, std::string>> out;
    const auto& all = w_.model->console.entries();
    for (std::size_t i = from; i < all.size(); ++i) out.emplace_back(all[i].level, all[i].message);
    return out;
  }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld w_;
  USBDevice widget_;
  DeviceProfile profile_;
};

TEST_F(TestRunsTest, RefusedRunsChangeAndWriteNothing) {
  const std::size_t lines = model().console.entries().size();
  std::optional<std::optional<StoredTestRun>> refused;
  TestSequence unknown = blink();
  unknown.profileID = UUID::random();
  start(unknown, refused);
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->has_value());
  EXPECT_FALSE(lab().runningSequence().has_value());

  // A second run while one waits at a question.
  const TestSequence asking = sequenceOf("Ask", {confirmStep("Ready?")});
  std::optional<std::optional<StoredTestRun>> first;
  start(asking, first);
  const PendingConfirmation q = question();
  const auto log = lab().runLog();
  std::optional<std::optional<StoredTestRun>> second;
  start(blink(), second);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  EXPECT_EQ(lab().runningSequence(), asking.id);
  EXPECT_EQ(lab().runDeviceID(), widget_.id);
  EXPECT_EQ(lab().runLog(), log);
  EXPECT_EQ(linesSince(lines), (std::vector<std::pair<Level, std::string>>{
                                   {Level::warning, "Running test sequence Ask on Widget."}}));
  EXPECT_TRUE(fs::is_empty(results()));

  answer(q, true);
  EXPECT_EQ(finish(first).result.outcome, Outcome::passed);
}

TEST_F(TestRunsTest, ABlinkRunIsStoredFirstWithItsResultDeviceAndHistoryFiles) {
  POLLWICK_REQUIRE_TOOLS("jq");
  const std::size_t lines = model().console.entries().size();
  std::vector<TestLogEntry> heard;
  std::optional<std::optional<StoredTestRun>> out;
  const TestSequence sequence = blink();
  start(sequence, out, [&](const TestLogEntry& e) { heard.push_back(e); });
  EXPECT_EQ(lab().runningSequence(), sequence.id);
  const StoredTestRun run = finish(out);

  EXPECT_EQ(run.result.outcome, Outcome::passed);
  EXPECT_EQ(run.result.commandsSent, 2);
  EXPECT_EQ(run.result.deviceLabel, "Widget (1209:0001)");
  EXPECT_EQ(run.sequence, sequence);
  EXPECT_EQ(run.generator, generatorText());
  ASSERT_TRUE(run.device.has_value());
  EXPECT_EQ(run.device->name, "Widget");
  EXPECT_EQ(run.fileName, "result-" + run.result.id.text() + ".json");
  ASSERT_FALSE(lab().runs().empty());
  EXPECT_EQ(lab().runs().front(), run);
  EXPECT_EQ(lab().runLog(), run.result.log);
  EXPECT_EQ(heard, run.result.log);
  EXPECT_FALSE(lab().runningSequence().has_value());
  EXPECT_FALSE(lab().runDeviceID().has_value());
  ASSERT_EQ(lab().testHistory().entries.size(), 1u);
  EXPECT_EQ(lab().testHistory().entries[0].id, run.result.id);

  // Every command of the run is on the console as if sent from the studio.
  const auto written = linesSince(lines);
  ASSERT_GE(written.size(), 4u);
  EXPECT_EQ(written.front(), std::make_pair(Level::warning, std::string("Running test sequence LED Blink on Widget.")));
  EXPECT_EQ(written[1].first, Level::request);
  EXPECT_EQ(written[1].second.rfind("Command LED on \u2192 Widget: ", 0), 0u) << written[1].second;
  EXPECT_EQ(written.back(), std::make_pair(Level::info, std::string("Test sequence LED Blink: Passed. Completed")));

  const std::string id = run.result.id.text();
  lab().waitForWrites();
  EXPECT_EQ(jq("[.format, .formatVersion, .generator, .result.id, .result.outcome, .sequence.id]",
               results() / run.fileName),
            "[\"pollwick.testresult\",1,\"" + generatorText() + "\",\"" + id + "\",\"passed\",\"" +
                sequence.id.text() + "\"]\n");
  EXPECT_EQ(jq("[.name, .vendorID, .productID, .serialNumber, (.facts | length > 0)]",
               results() / ("device-" + id + ".json")),
            "[\"Widget\",4617,1,\"SN-42\",true]\n");
  EXPECT_EQ(jq("[.format, (.entries | length), .entries[0].id, .entries[0].outcome]", results() / "history.json"),
            "[\"pollwick.testhistory\",1,\"" + id + "\",\"passed\"]\n");
}

TEST_F(TestRunsTest, ARunDeletedAsItEndsLeavesNoFileBehind) {
  std::optional<std::optional<StoredTestRun>> out;
  start(sequenceOf("Mark", {TestStep::make(TestStep::Marker{"Here"})}), out);
  const StoredTestRun run = finish(out);
  // Before the worker has written the run's files.
  lab().deleteRun(run.result.id);
  lab().waitForWrites();
  const std::string id = run.result.id.text();
  EXPECT_FALSE(fs::exists(results() / run.fileName));
  EXPECT_FALSE(fs::exists(results() / ("device-" + id + ".json")));
  EXPECT_TRUE(fs::exists(xdg::homeTrash() / "files" / run.fileName));
  EXPECT_TRUE(fs::exists(xdg::homeTrash() / "files" / ("device-" + id + ".json")));
  EXPECT_TRUE(fs::exists(results() / "history.json"));
  EXPECT_TRUE(Lab::loadStoredRuns().first.empty());
}

// The Results folder's place taken by a file (a read-only folder would not
// stop root): the run's files and the history can't be written. Each is said,
// the run stays listed and unsaved, and Try Again stores them for the next
// start.
TEST_F(TestRunsTest, ARunWhoseFilesCantBeWrittenIsSaidKeptAndStoredByTryAgain) {
  fs::remove_all(results());
  testing::writeFileText(results(), "not a folder");
  std::optional<std::optional<StoredTestRun>> out;
  start(sequenceOf("Mark", {TestStep::make(TestStep::Marker{"Here"})}), out);
  const StoredTestRun run = finish(out);
  lab().waitForWrites();
  w_.world->runReady();
  const auto lines = linesSince(0);
  for (const std::string what : {"the results of test sequence Mark", "the test history"}) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         std::make_pair(Level::error, "Couldn't save " + what + ": Not a directory.")),
              1)
        << what;
  }
  EXPECT_EQ(lab().runs().front(), run);
  EXPECT_EQ(lab().unsavedWriteNames(),
            (std::vector<std::string>{"the test history", "the results of test sequence Mark"}));  // by file
  EXPECT_TRUE(Lab::loadStoredRuns().first.empty());

  fs::remove(results());
  fs::create_directories(results());
  EXPECT_TRUE(lab().retryUnsavedWrites());
  const auto [stored, history] = Lab::loadStoredRuns();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].result.id, run.result.id);
  ASSERT_EQ(history.entries.size(), 1u);
}

TEST_F(TestRunsTest, AHistoryThatCouldNotBeReadIsKeptAsideBeforeANewOneIsWritten) {
  // The next start finds history.json unusable: the first run's write keeps
  // it beside the new one and says so.
  const std::string damaged = "{\"format\": \"pollwick.testhistory\", \"entries\": ";
  testing::writeFileText(results() / "history.json", damaged);
  testing::AppModelWorld again;
  const USBDevice widget = testing::connect(again, testing::widgetBuilder().build());
  testing::answerVendorOut(*again.bus, widget.id);
  Lab& lab = again.model->lab();
  EXPECT_EQ(lab.testHistory().entries.size(), 0u);
  std::optional<std::optional<StoredTestRun>> out;
  lab.runSequence(sequenceOf("Mark", {TestStep::make(TestStep::Marker{"Here"})}), widget, {},
                  [&out](std::optional<StoredTestRun> r) { out = std::move(r); });
  testing::awaitOnMain(again, [&] { return out.has_value(); }, 1ms);
  ASSERT_TRUE(out && *out);
  lab.waitForWrites();
  testing::awaitOnMain(again, [&] {
    const auto& lines = again.model->console.entries();
    return !lines.empty() && lines.back().message.starts_with("The test history file");
  });

  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(results())) {
    if (entry.path().filename().string().starts_with("history.unreadable-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testing::fileText(aside[0]), damaged);
  EXPECT_EQ(again.model->console.entries().back().level, Level::warning);
  EXPECT_EQ(again.model->console.entries().back().message,
            "The test history file couldn't be read, so it was kept as " + aside[0].filename().string() +
                " and a new one was started.");
  EXPECT_EQ(jq("[.format, (.entries | length), .entries[0].id]", results() / "history.json"),
            "[\"pollwick.testhistory\",1,\"" + (*out)->result.id.text() + "\"]\n");

  // The second run's write has nothing to move.
  out.reset();
  lab.runSequence(sequenceOf("Mark", {TestStep::make(TestStep::Marker{"Here"})}), widget, {},
                  [&out](std::optional<StoredTestRun> r) { out = std::move(r); });
  testing::awaitOnMain(again, [&] { return out.has_value(); }, 1ms);
  lab.waitForWrites();
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(results())) {
    kept += entry.path().filename().string().starts_with("history.unreadable-") ? 1 : 0;
  }
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(jq("(.entries | length)", results() / "history.json"), "2\n");
}

TEST_F(TestRunsTest, TheClosingLineNamesTheOutcomeAndAnyStop) {
  struct Case {
    Outcome outcome;
    std::optional<TestStopReason> stop;
    Level level;
    std::string line;
  };
  const Case cases[] = {
      {Outcome::passed, std::nullopt, Level::info, "Test sequence S: Passed."},
      {Outcome::failed, TestStopReason{Code::commandFailed, 2, ""}, Level::warning, "Test sequence S: Failed. Command failed"},
      {Outcome::failed, TestStopReason{Code::assertionFailed, 3, "LED on: mismatch."}, Level::warning,
       "Test sequence S: Failed. Assertion failed: LED on: mismatch."},
      {Outcome::stopped, TestStopReason{Code::stopped, std::nullopt, ""}, Level::warning, "Test sequence S: Stopped. Stopped"},
      {Outcome::emergencyStopped, TestStopReason{Code::emergencyStop, 0, ""}, Level::warning,
       "Test sequence S: Emergency Stop. Emergency stop"},
      {Outcome::disconnected, TestStopReason{Code::deviceDisconnected, 1, ""}, Level::warning,
       "Test sequence S: Device Disconnected. Device disconnected"},
      {Outcome::invalid, TestStopReason{Code::invalidSequence, std::nullopt, "Step 1: no command."}, Level::warning,
       "Test sequence S: Invalid Sequence. Invalid sequence: Step 1: no command."},
  };
  for (const Case& c : cases) {
    TestRunResult result;
    result.outcome = c.outcome;
    result.stopReason = c.stop;
    EXPECT_EQ(Lab::runClosingLine("S", result), std::make_pair(c.level, c.line));
  }
}

TEST_F(TestRunsTest, ADeviceRemovedMidRunIsReportedAndEndsTheRunAtItsNextCheck) {
  TestStep wait = TestStep::make(TestStep::Wait{200});
  const TestSequence sequence = sequenceOf("Hold", {wait, TestStep::make(TestStep::AssertConnected{})});
  std::optional<std::optional<StoredTestRun>> out;
  start(sequence, out);
  testing::awaitOnMain(w_, [&] { return !lab().runLog().empty(); });
  const std::size_t lines = model().console.entries().size();
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{widget_.id, "Widget"}});
  EXPECT_EQ(linesSince(lines),
            (std::vector<std::pair<Level, std::string>>{
                {Level::error,
                 "The device under test was disconnected. The test run stops at its next command or check; nothing is "
                 "sent to a missing device."},
                {Level::disconnect, "Disconnected: Widget"}}));
  EXPECT_EQ(lab().runningSequence(), sequence.id);

  const StoredTestRun run = finish(out);
  EXPECT_EQ(run.result.outcome, Outcome::disconnected);
  EXPECT_EQ(model().console.entries().back().message, "Test sequence Hold: Device Disconnected. Device disconnected");
}

TEST_F(TestRunsTest, QuestionsAreAnsweredOnceByThePersonOrTheirTimeOut) {
  struct Case {
    std::string name;
    std::function<void(TestRunsTest&, const PendingConfirmation&)> act;
    Outcome outcome;
    bool confirmed;
    std::string line;  // of the run's log
  };
  const Case cases[] = {
      {"yes", [](TestRunsTest& t, const auto& q) { t.answer(q, true); }, Outcome::passed, true, "Ready? Yes."},
      {"no", [](TestRunsTest& t, const auto& q) { t.answer(q, false); }, Outcome::failed, false, "Ready? No."},
      {"a second answer",
       [](TestRunsTest& t, const auto& q) {
         q.answer(true);
         q.answer(false);
         t.answer(q, std::nullopt);
       },
       Outcome::passed, true, "Ready? Yes."},
      {"no answer",
       [](TestRunsTest& t, const auto&) {
         // The timer answers none and takes its question off the screen.
         t.w_.bus->advance(10s);
         testing::awaitOnMain(t.w_, [&] { return !t.lab().pendingConfirmation().has_value(); });
       },
       Outcome::failed, false, "Ready? No answer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::optional<StoredTestRun>> out;
    start(sequenceOf("Ask", {confirmStep("Ready?")}), out);
    const PendingConfirmation q = question();
    EXPECT_EQ(q.question, "Ready?");
    c.act(*this, q);
    const StoredTestRun run = finish(out);
    EXPECT_EQ(run.result.outcome, c.outcome);
    EXPECT_EQ(run.result.confirmations, (std::map<std::string, bool>{{"1: Ready?", c.confirmed}}));
    EXPECT_TRUE(std::any_of(run.result.log.begin(), run.result.log.end(),
                            [&](const TestLogEntry& e) { return e.message == c.line; }));
    EXPECT_FALSE(lab().pendingConfirmation().has_value());
  }
}

TEST_F(TestRunsTest, AQuestionsTimerWithdrawsOnlyItsOwnQuestion) {
  // Two questions with one text: the first is answered late, so its timer
  // runs out while the second waits.
  std::optional<std::optional<StoredTestRun>> out;
  start(sequenceOf("Twice", {confirmStep("LED lit?"), confirmStep("LED lit?")}), out);
  const PendingConfirmation first = question();
  w_.bus->advance(6s);
  answer(first, true);
  const PendingConfirmation second = question(first.id);
  EXPECT_EQ(second.question, first.question);
  w_.bus->advance(5s);
  w_.world->runReady();
  ASSERT_TRUE(lab().pendingConfirmation().has_value());
  EXPECT_EQ(lab().pendingConfirmation()->id, second.id);

  answer(second, true);
  EXPECT_EQ(finish(out).result.outcome, Outcome::passed);
}

TEST_F(TestRunsTest, EmergencyStopIdleAndAtAQuestion) {
  std::optional<bool> given = true;
  int calls = 0;
  lab().pendingConfirmation.set(PendingConfirmation{UUID::random(), "Left over?", [&](std::optional<bool> a) {
                                                           given = a;
                                                           ++calls;
                                                         }});
  lab().emergencyStop();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(given, std::nullopt);
  EXPECT_FALSE(lab().pendingConfirmation().has_value());
  EXPECT_EQ(linesSince(model().console.entries().size() - 1),
            (std::vector<std::pair<Level, std::string>>{
                {Level::warning, "Emergency Stop pressed. No test sequence was running, so nothing was stopped."}}));

  std::optional<std::optional<StoredTestRun>> out;
  start(sequenceOf("Ask", {confirmStep("Ready?"), TestStep::make(TestStep::Marker{"after"})}), out);
  (void)question();
  const std::size_t lines = model().console.entries().size();
  lab().emergencyStop();
  EXPECT_FALSE(lab().pendingConfirmation().has_value());
  EXPECT_EQ(linesSince(lines), (std::vector<std::pair<Level, std::string>>{{Level::error, "Emergency stop."}}));
  const StoredTestRun run = finish(out);
  EXPECT_EQ(run.result.outcome, Outcome::emergencyStopped);
  EXPECT_TRUE(lab().live().markers().empty());
  EXPECT_EQ(linesSince(lines).back(),
            std::make_pair(Level::warning, std::string("Test sequence Ask: Emergency Stop. Emergency stop")));
}

}  // namespace pollwick::lab_test_runs_test
