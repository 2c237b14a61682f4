// The command discovery workspace without its widgets: the toolbar's
// enabling, where "Add Event" starts, the session menu, the session file's
// name, the reset on a change of session, the toolbar's actions on the Lab
// and how the console's list follows the analysis log.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../app_lab/lab_world.hpp"
#include "pollwick/app_discovery/analysis_console_rows.hpp"
#include "pollwick/app_discovery/discovery_workspace.hpp"
#include "pollwick/app_shell/app_model.hpp"

namespace pollwick::discovery_workspace_test {

using discovery_pane::DiscoveryWorkspace;
using discovery_pane::ObservationStart;
using discovery_pane::ToolbarInputs;
using discovery_pane::ToolbarState;
using testing::labCapture;
using testing::labTransfer;

SessionCapture sessionCapture(const UUID& id, SessionCaptureRole role, std::string label) {
  SessionCapture c;
  c.id = id;
  c.role = role;
  c.label = std::move(label);
  return c;
}

TEST(DiscoveryToolbar, EnablingFollowsTheSessionItsCapturesReportImportAndAnalysis) {
  struct Case {
    const char* name;
    ToolbarInputs in;
    ToolbarState expected;
  };
  // import, compare, addEvent, run, showsStop, sessionMenu, export, addLoaded
  const std::vector<Case> cases = {
      {"no session", {false, 0, false, false, false, false}, {false, false, false, false, false, false, false, false}},
      {"no session, saved captures", {false, 0, false, false, false, true},
       {false, false, false, false, false, false, false, true}},
      {"empty session", {true, 0, false, false, false, false}, {true, false, false, false, false, true, false, false}},
      {"one capture", {true, 1, false, false, false, false}, {true, false, true, true, false, true, false, false}},
      {"two captures", {true, 2, false, false, false, false}, {true, true, true, true, false, true, false, false}},
      {"a report", {true, 2, true, false, false, false}, {true, true, true, true, false, true, true, false}},
      {"an import running", {true, 2, false, true, false, true}, {false, true, true, true, false, true, false, true}},
      {"an analysis running", {true, 2, false, false, true, false}, {true, true, true, false, true, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(discovery_pane::toolbarState(c.in), c.expected);
  }
}

TEST(DiscoveryToolbar, AddEventStartsAtTheSelectedTransferOfTheTimelineCaptureOnly) {
  const UUID baseline = UUID::random();
  const UUID first = UUID::random();
  const UUID second = UUID::random();
  DiscoverySession session;
  session.captures = {sessionCapture(baseline, SessionCaptureRole::baseline, "Capture A"),
                      sessionCapture(first, SessionCaptureRole::experiment, "Capture B"),
                      sessionCapture(second, SessionCaptureRole::experiment, "Capture C")};
  DiscoverySession baselineOnly;
  baselineOnly.captures = {sessionCapture(baseline, SessionCaptureRole::baseline, "Capture A")};
  // Transfer 7 is in the second capture only, at 2.5 s.
  const discovery_pane::TransferTime timeOf = [&](const UUID& capture, std::uint64_t id) -> std::optional<double> {
    if (capture == second && id == 7) return 2.5;
    return std::nullopt;
  };
  struct Case {
    const char* name;
    const DiscoverySession* session;
    std::optional<UUID> timeline;
    std::optional<std::uint64_t> selected;
    ObservationStart expected;
  };
  const std::vector<Case> cases = {
      {"found in the timeline capture", &session, second, 7, {second, 2.5}},
      {"not in the timeline capture", &session, first, 7, {first, 0}},
      {"nothing selected", &session, second, std::nullopt, {second, 0}},
      {"no timeline capture: first experiment at 0", &session, std::nullopt, 7, {first, 0}},
      {"baseline only: no capture", &baselineOnly, std::nullopt, 7, {std::nullopt, 0}},
      {"no session", nullptr, std::nullopt, std::nullopt, {std::nullopt, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(discovery_pane::observationAtSelection(c.session, c.timeline, c.selected, timeOf), c.expected);
  }
}

TEST(DiscoveryToolbar, SessionMenuChecksTheCurrentSessionAndShowsNamesAsWritten) {
  DiscoverySession a;
  a.id = UUID::random();
  a.name = "R&D keyboard";
  DiscoverySession b;
  b.id = UUID::random();
  b.name = "two\nlines";
  const auto entries = discovery_pane::sessionMenuEntries({a, b}, b.id);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (discovery_pane::SessionMenuEntry{a.id, "R&&D keyboard", false}));
  EXPECT_EQ(entries[1], (discovery_pane::SessionMenuEntry{b.id, "two\uFFFDlines", true}));
  EXPECT_FALSE(discovery_pane::sessionMenuEntries({a, b}, std::nullopt)[0].checked);
  EXPECT_EQ(discovery_pane::sessionSwitcherTitle(nullptr), "Sessions");
  EXPECT_EQ(discovery_pane::sessionSwitcherTitle(&a), "R&&D keyboard");
}

TEST(DiscoveryToolbar, SessionFileNamesStayInTheChosenFolder) {
  const std::map<std::string, std::string> cases = {
      {"LED", "LED.pollwickdiscovery"},
      {"A/B", "A-B.pollwickdiscovery"},
      {"../../etc/x", "..-..-etc-x.pollwickdiscovery"},
      {"a\nb", "a\uFFFDb.pollwickdiscovery"},
  };
  for (const auto& [name, file] : cases) EXPECT_EQ(discovery_pane::sessionFileName(name), file) << name;
}

TEST(AnalysisConsoleRows, TagsAndColoursAndHowTheListFollowsTheLog) {
  using Level = AnalysisLogLine::Level;
  using discovery_pane::LevelColour;
  EXPECT_EQ(discovery_pane::levelTag(Level::done), "DONE");
  EXPECT_EQ(discovery_pane::levelColour(Level::done), LevelColour::green);
  EXPECT_EQ(discovery_pane::levelTag(Level::info), "INFO");
  EXPECT_EQ(discovery_pane::levelColour(Level::info), LevelColour::secondary);
  EXPECT_EQ(discovery_pane::levelColour(Level::warning), LevelColour::orange);
  EXPECT_EQ(discovery_pane::levelColour(Level::error), LevelColour::red);

  using Change = discovery_pane::LogChange;
  std::vector<AnalysisLogLine> lines;
  for (int i = 0; i < 3; ++i) lines.push_back(AnalysisLogLine::make(Level::info, std::to_string(i)));
  std::vector<AnalysisLogLine> other = {AnalysisLogLine::make(Level::info, "x")};
  EXPECT_EQ(discovery_pane::logChange(0, std::nullopt, {}), Change{});
  EXPECT_EQ(discovery_pane::logChange(0, std::nullopt, lines), (Change{Change::Kind::append, 0, 3}));
  EXPECT_EQ(discovery_pane::logChange(2, lines[1].id, lines), (Change{Change::Kind::append, 2, 1}));
  EXPECT_EQ(discovery_pane::logChange(3, lines[2].id, lines), Change{});
  // Cleared, or replaced by other lines: the list starts again.
  EXPECT_EQ(discovery_pane::logChange(3, lines[2].id, {}), (Change{Change::Kind::reset, 0, 0}));
  EXPECT_EQ(discovery_pane::logChange(1, lines[0].id, other), (Change{Change::Kind::reset, 0, 0}));
}

class DiscoveryWorkspaceTest : public testing::LabWorldTest {
 protected:
  DiscoverySession makeSession(const std::string& name) {
    lab().createDiscoverySession(name, std::nullopt, "");
    return *lab().currentDiscoverySession();
  }
};

TEST_F(DiscoveryWorkspaceTest, ASessionChangeClearsTheCandidateAndTimelineButNotTheFirstShow) {
  const DiscoverySession a = makeSession("A");
  lab().discoveryCandidate.set("cand-1");
  DiscoveryWorkspace workspace(*world().model);
  // Made over a current session: nothing cleared.
  EXPECT_EQ(lab().discoveryCandidate(), "cand-1");
  workspace.timelineCapture.set(UUID::random());
  int heard = 0;
  Connection c = lab().discoveryCandidate.connectChange([&] { ++heard; });
  const DiscoverySession b = makeSession("B");
  EXPECT_EQ(lab().discoveryCandidate(), std::nullopt);
  EXPECT_EQ(workspace.timelineCapture(), std::nullopt);
  EXPECT_EQ(heard, 1);
  // Already none: stored without a notification.
  workspace.selectSession(a.id);
  EXPECT_EQ(heard, 1);
  // The tab and the candidate are written only when they differ.
  int tabs = 0;
  Connection t = lab().discoveryTab.connectChange([&] { ++tabs; });
  workspace.chooseTab(lab().discoveryTab());
  EXPECT_EQ(tabs, 0);
  workspace.showComparison();
  workspace.showComparison();
  EXPECT_EQ(lab().discoveryTab(), CommandDiscoveryTab::diff);
  EXPECT_EQ(tabs, 1);
  (void)b;
}

TEST_F(DiscoveryWorkspaceTest, AddEventLooksTheTransferUpInTheTimelineCapturesOwnStore) {
  const auto capture = labCapture("Pressed", {labTransfer(1, 0.5, "1209:0001", 0x01, TransferDirection::hostToDevice),
                                              labTransfer(2, 1.75, "1209:0001", 0x81, TransferDirection::deviceToHost)});
  lab().storeCapture(capture, false);
  const DiscoverySession session = makeSession("LED");
  lab().addCaptureToDiscoverySession(capture->id, session.id, SessionCaptureRole::experiment);
  DiscoveryWorkspace workspace(*world().model);

  lab().selectedEventID.set(2);
  workspace.timelineCapture.set(capture->id);
  workspace.beginObservationAtSelection();
  ASSERT_TRUE(workspace.addingEvent().has_value());
  const UUID firstDraft = workspace.addingEvent()->id;
  EXPECT_EQ(workspace.addingEvent()->captureID, capture->id);
  EXPECT_DOUBLE_EQ(workspace.addingEvent()->time, 1.75);

  // A timeline capture the Lab has not saved: the live store is not asked.
  std::vector<TransferEvent> live{*labTransfer(2, 9.0, "1209:0001", 0x81, TransferDirection::deviceToHost)};
  lab().live().append(std::move(live));
  ASSERT_NE(lab().live().event(2), nullptr);
  const UUID unsaved = UUID::random();
  workspace.timelineCapture.set(unsaved);
  workspace.beginObservationAtSelection();
  EXPECT_EQ(workspace.addingEvent()->captureID, unsaved);
  EXPECT_DOUBLE_EQ(workspace.addingEvent()->time, 0);
  EXPECT_NE(workspace.addingEvent()->id, firstDraft);

  // The sidebar's action without a capture: the first experiment capture.
  workspace.beginObservation(std::nullopt, 3.0);
  EXPECT_EQ(workspace.addingEvent()->captureID, capture->id);
  EXPECT_DOUBLE_EQ(workspace.addingEvent()->time, 3.0);
}

TEST_F(DiscoveryWorkspaceTest, ToolbarActionsActOnTheCurrentSessionOnly) {
  DiscoveryWorkspace workspace(*world().model);
  const auto capture = labCapture("Saved", {labTransfer(1, 0.5, "1209:0001", 0x01, TransferDirection::hostToDevice)});
  lab().storeCapture(capture, false);
  // No session: nothing happens.
  workspace.addLoadedCapture(capture->id);
  workspace.runAnalysis();
  workspace.trashSession();
  EXPECT_FALSE(lab().analysisRunning());
  EXPECT_EQ(lab().discoveryTab(), CommandDiscoveryTab::candidates);

  const DiscoverySession a = makeSession("A");
  workspace.addLoadedCapture(capture->id);
  workspace.addLoadedCapture(capture->id);
  ASSERT_EQ(lab().currentDiscoverySession()->captures.size(), 1u);
  EXPECT_EQ(lab().currentDiscoverySession()->captures[0].role, SessionCaptureRole::experiment);

  // A cancelled pick imports nothing and ends the picking.
  workspace.importRole.set(SessionCaptureRole::baseline);
  workspace.importPickedFile(std::nullopt);
  EXPECT_EQ(workspace.importRole(), std::nullopt);
  EXPECT_EQ(lab().importName(), std::nullopt);

  const DiscoverySession b = makeSession("B");
  workspace.trashSession();
  EXPECT_EQ(lab().currentDiscoveryID(), a.id);
  workspace.trashSession();
  EXPECT_EQ(lab().currentDiscoveryID(), std::nullopt);
  EXPECT_FALSE(workspace.toolbar().sessionMenuEnabled);

  workspace.openDirectAnalysis();
  EXPECT_EQ(world().model->selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::directAnalysis));
  (void)b;
}

}  // namespace pollwick::discovery_workspace_test
