// The Test Sequences pane's rules over the real application model: the
// sidebar's three sections, what a selection opens (also once its stored
// run is gone), when the delete button may act, the New menu's profiles and
// the sequence it makes, the top bar's status, and the texts of the run
// log, the run detail and the history entry.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../app_lab/lab_devices.hpp"
#include "comma_locale.hpp"
#include "pollwick/app_control/test_sequences.hpp"
#include "scoped_environment.hpp"

namespace pollwick::test_sequences_test {
using Item = sequences::TestAutomationItem;
using DetailKind = sequences::Detail::Kind;
using Outcome = TestRunResult::Outcome;
using Code = TestStopReason::Code;

TestRunResult resultOf(std::string name, Outcome outcome, double started = 0) {
  TestRunResult r;
  r.id = UUID::random();
  r.sequenceID = UUID::random();
  r.sequenceName = std::move(name);
  r.profileName = "Widget";
  r.profileRevision = 3;
  r.deviceLabel = "Widget (1209:0001)";
  r.startedAt = Date{started};
  r.finishedAt = Date{started + 0.5};
  r.outcome = outcome;
  return r;
}

StoredTestRun storedOf(TestRunResult result, bool legacy = false) {
  StoredTestRun run;
  if (!legacy) run.sequence = TestSequence::make(result.sequenceID, result.sequenceName, UUID::random(), {}, true, 600);
  run.result = std::move(result);
  run.generator = "Pollwick 1.0";
  return run;
}

class TestSequencesTest : public ::testing::Test {
 protected:
  Lab& lab() { return world_.model->lab(); }
  AppModel& model() { return *world_.model; }
  TestSequence sequenceFor(std::string name, const UUID& profileID, std::size_t steps = 0) {
    std::vector<TestStep> s;
    for (std::size_t i = 0; i < steps; ++i) s.push_back(TestStep::make(TestStep::Wait{100}));
    return TestSequence::make(UUID::random(), std::move(name), profileID, std::move(s), true, 600);
  }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld world_;
};

TEST_F(TestSequencesTest, TheSidebarListsSequencesTheNewest50ResultsAndTheNewest100HistoryEntries) {
  sequences::Sidebar empty = sequences::sidebar(lab());
  EXPECT_TRUE(empty.sequences.empty());  // the view shows "None yet"
  EXPECT_TRUE(empty.results.empty());
  EXPECT_FALSE(empty.historyTitle.has_value());

  DeviceProfile profile = testing::sendingProfile(0x0001);
  profile.name = "Widget & LEDs";
  lab().saveProfile(profile, "");
  const TestSequence known = sequenceFor("Blink <b>", profile.id, 2);
  const TestSequence orphan = sequenceFor("Orphan", UUID::random());
  lab().saveSequence(known);
  lab().saveSequence(orphan);

  std::vector<StoredTestRun> runs;
  for (int i = 0; i < 60; ++i) runs.push_back(storedOf(resultOf(fmt::format("Run {}", i), i % 2 ? Outcome::passed : Outcome::emergencyStopped)));
  lab().runs.set(runs);
  TestExecutionHistory history;
  for (int i = 0; i < 1000; ++i) {
    TestRunResult r = resultOf(fmt::format("H{}", i), Outcome::failed);
    if (i == 999) r.stopReason = TestStopReason{Code::deviceDisconnected, 2, "gone"};
    history.append(r);
  }
  lab().testHistory.set(history);

  const sequences::Sidebar s = sequences::sidebar(lab());
  ASSERT_EQ(s.sequences.size(), 2u);
  EXPECT_EQ(s.sequences[0], (sequences::SidebarRow{Item::sequence(known.id), "Blink <b>", "Widget & LEDs \u00b7 2 steps"}));
  EXPECT_EQ(s.sequences[1].caption, "missing profile \u00b7 0 steps");

  ASSERT_EQ(s.results.size(), 50u);
  for (std::size_t i = 0; i < s.results.size(); ++i) {
    EXPECT_EQ(s.results[i].item, Item::run(runs[i].result.id));
    EXPECT_EQ(s.results[i].orange, runs[i].result.outcome != Outcome::passed);
  }
  EXPECT_EQ(s.results[0].title, "Run 0 \u00b7 Emergency Stop");
  EXPECT_EQ(s.results[1].title, "Run 1 \u00b7 Passed");
  EXPECT_EQ(s.results[0].started, runs[0].result.startedAt);

  EXPECT_EQ(s.historyTitle, "History (1000 runs)");
  ASSERT_EQ(s.history.size(), 100u);
  EXPECT_EQ(s.history.front().item, Item::history(history.entries.back().id));
  EXPECT_EQ(s.history.front().title, "H999 \u00b7 Failed");
  EXPECT_EQ(s.history.front().caption, " \u00b7 0 sent, 0 failed \u00b7 Device disconnected");
  EXPECT_EQ(s.history[1].caption, " \u00b7 0 sent, 0 failed");
  EXPECT_EQ(s.history.back().item, Item::history(history.entries[900].id));
}

TEST_F(TestSequencesTest, RunAndHistoryItemsOpenTheStoredRunElseTheHistoryEntry) {
  const TestRunResult kept = resultOf("Kept", Outcome::passed);
  const TestRunResult gone = resultOf("Gone", Outcome::failed);
  lab().runs.set({storedOf(kept), storedOf(gone)});
  TestExecutionHistory history;
  history.append(kept);
  history.append(gone);
  lab().testHistory.set(history);
  const TestSequence sequence = sequenceFor("S", UUID::random());
  lab().saveSequence(sequence);

  struct Case {
    std::optional<Item> item;
    DetailKind kind;
  };
  const std::vector<Case> before = {
      {std::nullopt, DetailKind::placeholder},         {Item::sequence(sequence.id), DetailKind::sequence},
      {Item::sequence(UUID::random()), DetailKind::placeholder}, {Item::run(kept.id), DetailKind::run},
      {Item::history(kept.id), DetailKind::run},       {Item::history(gone.id), DetailKind::run},
      {Item::run(UUID::random()), DetailKind::placeholder},
  };
  for (const Case& c : before) EXPECT_EQ(sequences::resolve(lab(), c.item).kind, c.kind);
  EXPECT_EQ(sequences::resolve(lab(), Item::history(kept.id)).run->result.id, kept.id);

  lab().deleteRun(gone.id);
  for (const Item item : {Item::history(gone.id), Item::run(gone.id)}) {
    const sequences::Detail d = sequences::resolve(lab(), item);
    EXPECT_EQ(d.kind, DetailKind::history);
    ASSERT_NE(d.entry, nullptr);
    EXPECT_EQ(d.entry->sequenceName, "Gone");
  }
  lab().deleteSequence(sequence.id);
  EXPECT_EQ(sequences::resolve(lab(), Item::sequence(sequence.id)).kind, DetailKind::placeholder);
}

TEST_F(TestSequencesTest, DeleteIsRefusedForNothingTheRunningSequenceAndHistoryEntries) {
  const TestSequence running = sequenceFor("Running", UUID::random());
  const TestSequence idle = sequenceFor("Idle", UUID::random());
  lab().saveSequence(running);
  lab().saveSequence(idle);
  lab().runningSequence.set(running.id);
  const TestRunResult result = resultOf("R", Outcome::passed);
  lab().runs.set({storedOf(result)});
  struct Case {
    std::optional<Item> item;
    bool enabled;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, false},
                                         {Item::sequence(running.id), false},
                                         {Item::sequence(idle.id), true},
                                         {Item::run(result.id), true},
                                         {Item::history(result.id), false},
                                         {Item::sequence(UUID::random()), true},
                                         {Item::run(UUID::random()), true}}) {
    EXPECT_EQ(sequences::canDelete(lab(), c.item), c.enabled);
  }
  sequences::deleteItem(lab(), Item::sequence(UUID::random()));  // vanished: nothing changes
  sequences::deleteItem(lab(), Item::history(result.id));
  EXPECT_EQ(lab().sequences().size(), 2u);
  EXPECT_EQ(lab().runs().size(), 1u);
  sequences::deleteItem(lab(), Item::sequence(idle.id));
  sequences::deleteItem(lab(), Item::run(result.id));
  ASSERT_EQ(lab().sequences().size(), 1u);
  EXPECT_EQ(lab().sequences()[0].id, running.id);
  EXPECT_TRUE(lab().runs().empty());
}

TEST_F(TestSequencesTest, TestExecutionReportPointsTheStudioAtTheRunAndSelectsIt) {
  ReportStudioState& studio = lab().reports;
  studio.choice.set(ReportChoice::diagnostic);
  studio.buildError.set("An earlier failure.");
  const TestRunResult result = resultOf("R", Outcome::failed);
  lab().runs.set({storedOf(result, true)});  // a legacy run too: it needs only the result
  int selections = 0;
  const Connection heard = model().selection.observe([&](const auto&) { ++selections; });
  for (int press = 0; press < 2; ++press) sequences::openTestExecutionReport(model(), result.id);
  EXPECT_EQ(studio.choice(), ReportChoice::testExecution);
  EXPECT_EQ(studio.runID(), result.id);
  EXPECT_FALSE(studio.buildError());
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::reports));
  EXPECT_EQ(selections, 1);  // the second press stores the same selection
  EXPECT_EQ(lab().runs().size(), 1u);
}

TEST_F(TestSequencesTest, TheNewMenuListsUserThenBuiltInProfilesOncePerIdAndMakesAnEmptySequence) {
  const auto& builtIn = lab().builtInProfiles();
  ASSERT_FALSE(builtIn.empty());
  DeviceProfile mine = testing::sendingProfile(0x0001);
  mine.name = "Mine";
  DeviceProfile shadow = builtIn.front();  // the user's copy of a built-in profile
  shadow.name = "My copy";
  lab().saveProfile(mine, "");
  lab().saveProfile(shadow, "");

  const std::vector<const DeviceProfile*> choices = sequences::profileChoices(lab());
  ASSERT_EQ(choices.size(), 2 + builtIn.size() - 1);
  EXPECT_EQ(choices[0]->name, "Mine");  // the library in name order
  EXPECT_EQ(choices[1]->name, "My copy");
  for (std::size_t i = 2; i < choices.size(); ++i) EXPECT_NE(choices[i]->id, shadow.id);

  const Item item = sequences::createSequence(lab(), mine.id);
  ASSERT_EQ(lab().sequences().size(), 1u);
  const TestSequence& made = lab().sequences()[0];
  EXPECT_EQ(item, Item::sequence(made.id));
  EXPECT_EQ(made.name, "New Sequence");
  EXPECT_EQ(made.profileID, mine.id);
  EXPECT_TRUE(made.steps.empty());
  EXPECT_TRUE(made.stopOnError);
  EXPECT_EQ(made.maximumDurationSeconds, 600);
  EXPECT_NE(sequences::newSequence(mine.id).id, made.id);
}

TEST_F(TestSequencesTest, TheTopBarNamesTheRunningSequenceAndAMissingDevice) {
  EXPECT_EQ(sequences::topBar(model()), (sequences::TopBar{false, "No test is running.", false}));
  const USBDevice widget = testing::connect(world_, testing::widgetBuilder().build());
  const TestSequence s = sequenceFor("Blink", UUID::random());
  lab().saveSequence(s);

  lab().runningSequence.set(s.id);
  EXPECT_EQ(sequences::topBar(model()), (sequences::TopBar{true, "Running Blink", false}));  // no device id
  lab().runDeviceID.set(widget.id);
  EXPECT_EQ(sequences::topBar(model()), (sequences::TopBar{true, "Running Blink", false}));
  lab().runDeviceID.set(widget.id + 1000);
  EXPECT_EQ(sequences::topBar(model()), (sequences::TopBar{true, "Running Blink", true}));
  lab().runningSequence.set(UUID::random());  // not listed
  EXPECT_EQ(sequences::topBar(model()), (sequences::TopBar{false, "No test is running.", false}));
}

TEST(TestSequencesText, RunLogRowsKeepTheirColumnsWhateverTheLocale) {
  const testing::CommaLocale comma;
  struct Case {
    double time;
    std::optional<std::int64_t> step;
    TestLogEntry::Level level;
    sequences::RunLogRow row;
  };
  for (const Case& c : std::vector<Case>{
           {3.5, 0, TestLogEntry::Level::pass, {"   3.500", "#1", "PASS", "m"}},
           {12345.6789, std::nullopt, TestLogEntry::Level::error, {"12345.679", "", "ERROR", "m"}},
           {0, 41, TestLogEntry::Level::stop, {"   0.000", "#42", "STOP", "m"}},
       }) {
    EXPECT_EQ(sequences::runLogRow(TestLogEntry{UUID::random(), c.time, c.step, c.level, "m"}), c.row);
  }
}

TEST(TestSequencesText, StopReasonsDurationsAndFactsOfARunAndAHistoryEntry) {
  const testing::CommaLocale comma;
  struct Case {
    Code code;
    std::optional<std::int64_t> step;
    const char* detail;
    const char* run;
    const char* history;
  };
  const Case cases[] = {
      {Code::commandFailed, 0, "", "Command failed \u00b7 step 1", "Command failed"},
      {Code::stopped, std::nullopt, "", "Stopped", "Stopped"},
      {Code::blockedByGate, std::nullopt, "Refused", "Blocked by Command Gate \u2014 Refused",
       "Blocked by Command Gate \u2014 Refused"},
      {Code::stepTimeout, 4, "5 s", "Step timeout \u00b7 step 5 \u2014 5 s", "Step timeout \u2014 5 s"},
  };
  for (const Case& c : cases) {
    const TestStopReason reason{c.code, c.step, c.detail};
    EXPECT_EQ(sequences::stopReasonText(reason), c.run);
    EXPECT_EQ(sequences::historyStopReasonText(reason), c.history);
  }
  EXPECT_EQ(sequences::durationText(Date{10}, Date{10.5}), "0.500 s");
  EXPECT_EQ(sequences::durationText(Date{10}, Date{8.75}), "-1.250 s");
  // A run's stored duration wins over its dates, which keep whole seconds
  // once read from a file.
  TestRunResult read = resultOf("Read", Outcome::passed);
  read.startedAt = Date{10};
  read.finishedAt = Date{11};
  EXPECT_EQ(sequences::durationText(read), "1.000 s");
  read.duration = 0.011;
  EXPECT_EQ(sequences::durationText(read), "0.011 s");

  const auto date = [](const Date&) { return std::string("DATE"); };
  StoredTestRun legacy = storedOf(resultOf("Legacy", Outcome::passed), true);
  legacy.result.commandsSent = 12;
  legacy.generator = "Pollwick 0.9";
  EXPECT_TRUE(legacy.isLegacy());
  EXPECT_EQ(sequences::runFacts(legacy, date),
            (std::vector<device_texts::Fact>{{"Sequence", "Legacy", ""},
                                             {"Profile", "Widget (rev 3)", ""},
                                             {"Device", "Widget (1209:0001)", ""},
                                             {"Started", "DATE", ""},
                                             {"Duration", "0.500 s", ""},
                                             {"Commands sent", "12", ""},
                                             {"Made by", "Pollwick 0.9", ""}}));
  TestExecutionHistory::Entry entry = TestExecutionHistory::Entry::make(legacy.result);
  EXPECT_EQ(sequences::historyFacts(entry, date),
            (std::vector<device_texts::Fact>{{"Sequence", "Legacy", ""},
                                             {"Profile", "Widget (rev 3)", ""},
                                             {"Device", "Widget (1209:0001)", ""},
                                             {"Started", "DATE", ""},
                                             {"Commands sent", "12", ""},
                                             {"Failed commands", "0", ""}}));
}

TEST(TestSequencesText, FileNamesOfARunAreSafeWhateverItsSequenceIsCalled) {
  TestRunResult r = resultOf("", Outcome::stopped);
  r.id = *UUID::parse("0A1B2C3D-0000-4000-8000-000000000001");
  struct Case {
    std::string name;
    std::string base;
  };
  const std::string eighty(80, 'x');
  for (const Case& c : std::vector<Case>{{"", "report"},
                                         {"   ", "report"},
                                         {"a/b.c:d", "a-b-c-d"},
                                         {"***", "---"},
                                         {std::string(100, 'x'), eighty},
                                         {"Cafe\u0301 test_1", "Cafe\u0301 test_1"}}) {
    r.sequenceName = c.name;
    EXPECT_EQ(sequences::resultFileName(r), c.base + "-result.json") << c.name;
    EXPECT_EQ(sequences::reportFileName(r), c.base + "-report.txt");
    EXPECT_EQ(sequences::projectFileName(r), c.base + "-0A1B2C3D.testresult.json");
  }
  r.sequenceName = "Blink";
  EXPECT_EQ(sequences::projectDisplayName(r), "Blink \u2014 Stopped");
}

}  // namespace pollwick::test_sequences_test
