// The live signal monitor's state and rules: the visible range in every
// case it has, the graph's height, the filter and configuration, the table's
// range, and the actions on the Lab (a click on the graph, clear, the two
// prompts).

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app_model_world.hpp"
#include "pollwick/app_monitor/monitor_state.hpp"
#include "scoped_environment.hpp"
#include "transfer_builders.hpp"

namespace pollwick::monitor_state_test {

using namespace monitor;

TEST(MonitorState, StartsAtTenSecondsFollowingEveryMetricEveryEndpointBothDirections) {
  const MonitorState state;
  EXPECT_EQ(state.window, TimeWindow::s10);
  EXPECT_TRUE(state.follow);
  EXPECT_FALSE(state.paused);
  EXPECT_FALSE(state.pausedAt || state.manualRange || state.selection || state.tableStart);
  EXPECT_EQ(state.metrics, std::vector<SignalMetric>(allSignalMetrics.begin(), allSignalMetrics.end()));
  EXPECT_TRUE(state.showEndpoints);
  EXPECT_FALSE(state.endpointFilter);
  EXPECT_TRUE(state.showTX && state.showRX);
  EXPECT_FALSE(state.askingMarker || state.savingRole);

  std::vector<std::string> titles;
  for (TimeWindow w : timeWindows) titles.emplace_back(title(w));
  EXPECT_EQ(titles, (std::vector<std::string>{"1 s", "10 s", "30 s", "1 min", "5 min", "30 min", "All"}));
  EXPECT_EQ(seconds(TimeWindow::m30), 1800);
}

TEST(MonitorState, VisibleRangeInEveryCase) {
  struct Case {
    const char* name;
    MonitorState state;
    RangeInputs inputs;
    TimeRange expected;
  };
  auto with = [](auto change) {
    MonitorState s;
    change(s);
    return s;
  };
  const auto live = [](double now, std::optional<double> first = {}) { return RangeInputs{true, now, first, first.value_or(0)}; };
  const auto saved = [](std::optional<double> first, double last) { return RangeInputs{false, 500, first, last}; };
  const std::vector<Case> cases{
      {"live, following", {}, live(100), {90, 100}},
      {"paused at 100, now 130", with([](MonitorState& s) { setPaused(s, true, 100); }), live(130), {90, 100}},
      {"resumed at 130", with([](MonitorState& s) { setPaused(s, true, 100); setPaused(s, false, 130); }), live(130),
       {120, 130}},
      {"following ignores a manual range", with([](MonitorState& s) { s.manualRange = TimeRange{5, 6}; }), live(100),
       {90, 100}},
      {"a manual range without following", with([](MonitorState& s) { changeRange(s, {5, 6}); }), live(100), {5, 6}},
      {"following off, no manual range", with([](MonitorState& s) { s.follow = false; }), live(100), {90, 100}},
      // Nothing lies before the capture clock's zero: a young clock shows the
      // window from zero, empty or not.
      {"live, now 3, nothing captured", {}, live(3), {0, 10}},
      {"live, now 4.5, first event at 1", {}, live(4.5, 1), {0, 10}},
      {"live 1 min, now exactly 60", with([](MonitorState& s) { s.window = TimeWindow::m1; }), live(60), {0, 60}},
      {"paused at 2, now 130", with([](MonitorState& s) { setPaused(s, true, 2); }), live(130), {0, 10}},
      {"a manual range before zero stays", with([](MonitorState& s) { changeRange(s, {-5, 1}); }), live(3), {-5, 1}},
      {"live All, no events, now 3", with([](MonitorState& s) { s.window = TimeWindow::all; }), live(3), {0, 3}},
      {"live All, first event at 5, now 5.2", with([](MonitorState& s) { s.window = TimeWindow::all; }), live(5.2, 5),
       {4.2, 5.2}},
      {"saved 2 to 7.5, 10 s", {}, saved(2, 7.5), {2, 12}},
      {"saved 2 to 7.5, All", with([](MonitorState& s) { s.window = TimeWindow::all; }), saved(2, 7.5), {2, 7.5}},
      {"saved single event at 4, All", with([](MonitorState& s) { s.window = TimeWindow::all; }), saved(4, 4), {4, 5}},
      {"saved empty, All", with([](MonitorState& s) { s.window = TimeWindow::all; }), saved({}, 0), {0, 1}},
      {"saved empty, 10 s", {}, saved({}, 0), {0, 10}},
  };
  for (const auto& c : cases) {
    const TimeRange range = visibleRange(c.state, c.inputs);
    EXPECT_DOUBLE_EQ(range.lower, c.expected.lower) << c.name;
    EXPECT_DOUBLE_EQ(range.upper, c.expected.upper) << c.name;
  }
}

TEST(MonitorState, ChoosingAnotherWindowFollowsAgainAndKeepsTheManualRange) {
  MonitorState state;
  changeRange(state, {5, 6});
  EXPECT_FALSE(state.follow);
  chooseWindow(state, TimeWindow::s10);  // the same window: nothing
  EXPECT_FALSE(state.follow);
  chooseWindow(state, TimeWindow::m1);
  EXPECT_TRUE(state.follow);
  ASSERT_TRUE(state.manualRange);
  // Following off again without panning brings the last manual span back.
  state.follow = false;
  const TimeRange range = visibleRange(state, {true, 100, {}, 0});
  EXPECT_EQ(range, (TimeRange{5, 6}));
}

TEST(MonitorState, GraphHeightFilterAndConfiguration) {
  EXPECT_EQ(graphHeight(10, true, 3), 518);
  EXPECT_EQ(graphHeight(10, true, 0), 492);
  EXPECT_EQ(graphHeight(10, true, 20), 687);
  EXPECT_EQ(graphHeight(10, false, 20), 466);

  MonitorState state;
  state.showTX = false;
  state.showRX = false;
  state.endpointFilter = std::set<std::uint16_t>{0x81};
  const SignalFilter filter = signalFilter(state);
  EXPECT_TRUE(filter.directions.empty());
  EXPECT_FALSE(filter.devices);
  EXPECT_EQ(filter.endpoints, state.endpointFilter);

  CaptureStore store(10);
  store.append(std::vector<TransferEvent>{testing::transferAt(1, "K", "Keyboard")});
  state.selection = TimeRange{1, 2};
  const TimelineConfig config = timelineConfig(state, store, {0, 10}, 42);
  EXPECT_EQ(config.metrics, state.metrics);
  EXPECT_TRUE(config.showEndpoints);
  EXPECT_EQ(config.range, (TimeRange{0, 10}));
  EXPECT_EQ(config.selection, state.selection);
  EXPECT_FALSE(config.cursor);
  EXPECT_EQ(config.revision, 42);
  EXPECT_EQ(config.deviceLabels, std::vector<std::string>{"Keyboard"});

  EXPECT_TRUE(refreshesOften(MonitorState{}, true, true));
  EXPECT_FALSE(refreshesOften(MonitorState{}, false, true));
  // With no source running nothing new can come: no ticking.
  EXPECT_FALSE(refreshesOften(MonitorState{}, true, false));
  state.paused = true;
  EXPECT_FALSE(refreshesOften(state, true, true));
}

TEST(MonitorState, TheTableListsTheSelectionElseFromTheClickedTimeElseTheNewest) {
  MonitorState state;
  EXPECT_FALSE(tableRange(state));
  state.tableStart = 4;
  const auto fromClick = tableRange(state);
  ASSERT_TRUE(fromClick);
  EXPECT_EQ(fromClick->lower, 4);
  EXPECT_EQ(fromClick->upper, std::numeric_limits<double>::infinity());
  state.selection = TimeRange{1, 2};
  EXPECT_EQ(tableRange(state), state.selection);
}

TEST(MonitorState, DefaultCaptureNameIsTheRoleTitleAndTheDate) {
  EXPECT_EQ(defaultCaptureName(CaptureDocument::Role::baseline, "Dec 17, 2026 at 9:41:00 PM"),
            "Baseline Dec 17, 2026 at 9:41:00 PM");
  EXPECT_EQ(defaultCaptureName(CaptureDocument::Role::action, "x"), "Action x");
  EXPECT_EQ(defaultCaptureName(CaptureDocument::Role::live, "x"), "Live x");
}

class MonitorActions : public ::testing::Test {
 protected:
  Lab& lab() { return w_.model->lab(); }
  void feed(std::vector<double> times) {
    std::vector<TransferEvent> events;
    for (double t : times) events.push_back(testing::transferAt(t));
    lab().live().append(std::move(events));
    lab().liveRevision.set(lab().live().revision());
  }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld w_;
};

TEST_F(MonitorActions, AClickSelectsTheTransferAtItsTimeAndAClickAfterTheLastKeepsTheSelection) {
  feed({1.0, 2.0, 3.0});
  MonitorState state;
  state.selection = TimeRange{0, 1};
  pickTime(state, lab(), 1.5);
  EXPECT_EQ(state.tableStart, 1.5);
  EXPECT_FALSE(state.selection);
  EXPECT_EQ(lab().selectedEventID(), std::optional<std::uint64_t>(2));

  int told = 0;
  auto watch = lab().selectedEventID.connectChange([&told] { ++told; });
  pickTime(state, lab(), 1.8);  // the same transfer: observers hear nothing
  EXPECT_EQ(told, 0);
  state.selection = TimeRange{0, 1};
  pickTime(state, lab(), 9.0);
  EXPECT_EQ(state.tableStart, 9.0);
  EXPECT_FALSE(state.selection);
  EXPECT_EQ(lab().selectedEventID(), std::optional<std::uint64_t>(2));
  EXPECT_EQ(told, 0);
  EXPECT_EQ(monitor::transferAt(lab().live(), 9.0), std::nullopt);
}

TEST_F(MonitorActions, ClearDropsTheSelectionAndTheTableStartAndKeepsTheRest) {
  feed({1.0});
  MonitorState state;
  setPaused(state, true, 50);
  changeRange(state, {5, 6});
  state.selection = TimeRange{0, 1};
  state.tableStart = 1;
  clearLive(state, lab());
  EXPECT_EQ(lab().live().totalCount(), 0);
  EXPECT_FALSE(state.selection || state.tableStart);
  EXPECT_EQ(state.pausedAt, 50);
  EXPECT_TRUE(state.paused);
  EXPECT_FALSE(state.follow);
  EXPECT_TRUE(state.manualRange);
}

TEST_F(MonitorActions, TheAddMarkerPromptAddsTheLabelAsTypedAndNothingWhenEmpty) {
  MonitorState state;
  state.askingMarker = true;
  addCustomMarker(state, lab());
  EXPECT_TRUE(lab().live().markers().empty());
  EXPECT_FALSE(state.askingMarker);

  for (const std::string label : {"  ", "Fan & light"}) {
    state.customMarker = label;
    addCustomMarker(state, lab());
    EXPECT_TRUE(state.customMarker.empty());
  }
  ASSERT_EQ(lab().live().markers().size(), 2u);
  EXPECT_EQ(lab().live().markers()[0].label, "  ");
  EXPECT_EQ(lab().live().markers()[1].label, "Fan & light");

  state.customMarker = "half typed";
  cancelCustomMarker(state);
  EXPECT_TRUE(state.customMarker.empty());
  EXPECT_EQ(lab().live().markers().size(), 2u);
}

TEST_F(MonitorActions, TheSavePromptSavesUnderItsRoleOnlyWithSaveAndNothingFromAnEmptyCapture) {
  MonitorState state;
  askToSave(state, CaptureDocument::Role::baseline, "Baseline now");
  saveLive(state, lab());  // nothing captured yet
  EXPECT_FALSE(state.savingRole);
  EXPECT_TRUE(lab().sessions().empty());

  feed({1.0, 2.0});
  askToSave(state, CaptureDocument::Role::baseline, "Baseline now");
  EXPECT_EQ(state.saveName, "Baseline now");
  cancelSave(state);
  EXPECT_FALSE(state.savingRole);
  EXPECT_TRUE(lab().sessions().empty());

  askToSave(state, CaptureDocument::Role::action, "Press");
  saveLive(state, lab());
  EXPECT_FALSE(state.savingRole);
  ASSERT_EQ(lab().sessions().size(), 1u);
  EXPECT_EQ(lab().sessions()[0]->name, "Press");
  EXPECT_EQ(lab().sessions()[0]->role, CaptureDocument::Role::action);
}

}  // namespace pollwick::monitor_state_test
