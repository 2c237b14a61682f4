// The signal analyzer's state and its actions on the Lab: the pickers, the
// durations, the input taken from the stores, the event lookup in the
// stores analysed, the running analysis and adding a candidate to a profile.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_model_world.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_monitor/analyzer_state.hpp"
#include "scoped_environment.hpp"
#include "transfer_builders.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::analyzer_state_test {

using namespace analyzer;

CaptureMarker marker(double t, std::string label = "LED ON") { return {UUID::random(), t, std::move(label), ""}; }

TEST(AnalyzerState, PickersRejectionAndANewReport) {
  AnalyzerState state;
  EXPECT_TRUE(state.useLiveAsAction);
  EXPECT_EQ(state.params, AnalysisParameters{});
  const UUID saved = UUID::random();
  chooseAction(state, saved);
  EXPECT_FALSE(state.useLiveAsAction);
  EXPECT_EQ(shownAction(state), saved);
  chooseAction(state, std::nullopt);
  EXPECT_TRUE(state.useLiveAsAction);
  EXPECT_EQ(state.actionID, std::nullopt);
  EXPECT_EQ(shownAction(state), std::nullopt);

  toggleRejected(state, "0-LED ON");
  EXPECT_TRUE(state.rejected.contains("0-LED ON"));
  toggleRejected(state, "0-LED ON");
  EXPECT_FALSE(state.rejected.contains("0-LED ON"));

  state.tab = 3;
  state.compareTo = 7;
  state.rejected = {"1-B"};
  state.running = true;
  AnalysisReport report;
  report.correlations.resize(2);
  report.correlations[0].label = "A";
  report.correlations[1].cluster.id = 1;
  report.correlations[1].label = "B";
  applyReport(state, report);
  EXPECT_EQ(state.selected, "0-A");
  EXPECT_EQ(selectedCandidate(state), &state.report->correlations[0]);
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.tab, 3);
  EXPECT_EQ(state.compareTo, 7);
  EXPECT_EQ(state.rejected, std::set<std::string>{"1-B"});
  applyReport(state, AnalysisReport{});
  EXPECT_EQ(state.selected, std::nullopt);
  EXPECT_EQ(selectedCandidate(state), nullptr);
}

class AnalyzerLab : public ::testing::Test {
 protected:
  Lab& lab() { return w_.model->lab(); }
  // OUT transfers of EP 1 (payload 01 FF) shortly after each marker time.
  void feedLive(const std::vector<double>& markerTimes, double noiseUntil = 0) {
    std::vector<TransferEvent> events;
    for (double t : markerTimes) {
      auto e = *testing::labTransfer(0, t + 0.1, "1209:0001:1", 0x01, testing::OUT, {0x01, 0xFF});
      events.push_back(std::move(e));
      lab().live().addMarker(marker(t));
    }
    for (double t = 0.05; t < noiseUntil; t += 0.5) {
      events.push_back(*testing::labTransfer(0, t, "1209:0001:1", 0x81, testing::IN, {0x00}));
    }
    std::ranges::sort(events, {}, &TransferEvent::timestamp);
    lab().live().append(std::move(events));
  }
  UUID saveCapture(std::string name, std::vector<double> times, std::vector<CaptureMarker> markers = {}) {
    std::vector<TransferEvent> events;
    for (double t : times) events.push_back(*testing::labTransfer(0, t, "1209:0001:1", 0x81, testing::IN, {0x02}));
    return testing::storeSavedCapture(lab(), std::move(name), std::move(events), std::move(markers));
  }
  std::vector<std::string> consoleLines() {
    std::vector<std::string> out;
    for (const ConsoleEntry& e : w_.model->console.entries()) out.push_back(e.message);
    return out;
  }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld w_;
};

TEST_F(AnalyzerLab, DurationsStretchToTheLastMarker) {
  CaptureStore store(100);
  EXPECT_EQ(storeSpan(store), 0);
  EXPECT_EQ(actionDuration(store), 0);
  store.append(std::vector<TransferEvent>{testing::transferAt(2), testing::transferAt(5)});
  EXPECT_EQ(storeSpan(store), 3);
  EXPECT_EQ(actionDuration(store), 3);
  store.addMarker(marker(2.5));
  EXPECT_EQ(actionDuration(store), 3);
  store.addMarker(marker(9));
  EXPECT_EQ(actionDuration(store), 9);
}

TEST_F(AnalyzerLab, InputSharesTheStoresTransfersAndFallsBackToTheLiveCapture) {
  feedLive({1, 2, 3});
  AnalyzerState state;
  PreparedAnalysis none = prepareAnalysis(lab(), state);
  EXPECT_TRUE(none.input.baseline.empty());
  EXPECT_EQ(none.input.baselineDuration, 0);
  EXPECT_FALSE(none.stores.baseline);
  ASSERT_EQ(none.input.action.size(), 3u);
  EXPECT_EQ(none.input.action[0], lab().live().pointer(0));  // shared, not copied
  EXPECT_EQ(none.input.markers.size(), 3u);
  EXPECT_EQ(none.stores.action.captureID, std::nullopt);
  EXPECT_EQ(none.stores.action.generation, lab().live().generation());

  const UUID baseline = saveCapture("Idle", {1, 4}, {marker(8)});
  state.baselineID = baseline;
  chooseAction(state, baseline);  // the same capture on both sides
  state.params.windowBefore = 1.25;
  PreparedAnalysis both = prepareAnalysis(lab(), state);
  EXPECT_EQ(both.input.baseline.size(), 2u);
  EXPECT_EQ(both.input.baselineDuration, 3);
  EXPECT_EQ(both.input.actionDuration, 8);
  EXPECT_EQ(both.input.markers.size(), 1u);
  EXPECT_EQ(both.input.parameters.windowBefore, 1.25);
  EXPECT_EQ(both.input.baseline[0], lab().store(baseline).pointer(0));
  EXPECT_EQ(both.stores.action.captureID, baseline);

  lab().deleteCapture(baseline);
  PreparedAnalysis gone = prepareAnalysis(lab(), state);
  EXPECT_TRUE(gone.input.baseline.empty());
  EXPECT_EQ(gone.input.action.size(), 3u);
  EXPECT_EQ(gone.stores.action.captureID, std::nullopt);
}

TEST_F(AnalyzerLab, TheLookupReadsOnlyTheStoresAnalysed) {
  feedLive({1, 2});
  const UUID baseline = saveCapture("Idle", {1, 2, 3});
  AnalyzerState state;
  state.baselineID = baseline;
  const AnalysedStores stores = prepareAnalysis(lab(), state).stores;
  // Live ids 1-2, the baseline's 1-3: the action store answers first.
  EXPECT_EQ(eventLookup(lab(), stores)(1)->deviceKey, "1209:0001:1");
  EXPECT_EQ(eventLookup(lab(), stores)(1)->direction, testing::OUT);
  EXPECT_EQ(eventLookup(lab(), stores)(3)->direction, testing::IN);
  EXPECT_EQ(eventLookup(lab(), stores)(4), nullptr);

  // A picker changed afterwards changes nothing.
  const UUID other = saveCapture("Other", {5, 6, 7, 8});
  chooseAction(state, other);
  EXPECT_EQ(eventLookup(lab(), stores)(1)->direction, testing::OUT);

  lab().clearLiveCapture();
  lab().live().append(std::vector<TransferEvent>{testing::transferAt(1, "other device")});
  EXPECT_EQ(eventLookup(lab(), stores)(1)->direction, testing::IN);  // the baseline's, not the new live transfer
  lab().deleteCapture(baseline);
  EXPECT_EQ(eventLookup(lab(), stores)(1), nullptr);
}

TEST_F(AnalyzerLab, AnAnalysisRunsAloneAndWritesItsSummary) {
  feedLive({10, 20, 30, 40, 50}, 55);
  AnalyzerRunner runner(lab(), w_.world, {});
  EXPECT_TRUE(runner.analyze());
  EXPECT_TRUE(runner.state().running);
  EXPECT_FALSE(runner.analyze());  // one at a time
  runner.waitForThread();
  w_.world->runReady();
  const AnalyzerState& state = runner.state();
  EXPECT_FALSE(state.running);
  ASSERT_TRUE(state.report);
  ASSERT_FALSE(state.report->correlations.empty());
  EXPECT_EQ(state.selected, state.report->correlations.front().id());
  const auto candidates = std::ranges::count_if(
      state.report->correlations, [](const CorrelationResult& c) { return c.status == VerificationStatus::candidate; });
  EXPECT_GE(candidates, 1);
  const std::string summary = fmt::format("Signal analysis: {}, {}.",
                                          countedText(static_cast<std::int64_t>(state.report->clusters.size()),
                                                      "message cluster", "message clusters"),
                                          countedText(candidates, "candidate", "candidates"));
  const auto lines = consoleLines();
  EXPECT_EQ(std::ranges::count(lines, summary), 1);
  EXPECT_EQ(runner.analysedStores().action.generation, lab().live().generation());
  EXPECT_TRUE(runner.analyze());  // a finished analysis lets the next start
  runner.waitForThread();
  w_.world->runReady();
  EXPECT_EQ(std::ranges::count(consoleLines(), summary), 2);
}

TEST_F(AnalyzerLab, DroppingTheRunnerMidRunWritesNothing) {
  feedLive({10, 20, 30}, 35);
  const auto before = consoleLines().size();
  {
    AnalyzerRunner runner(lab(), w_.world, {});
    ASSERT_TRUE(runner.analyze());
    runner.waitForThread();  // the outcome is queued, not yet applied
  }
  w_.world->runReady();
  EXPECT_EQ(consoleLines().size(), before);
}

class AddCandidate : public AnalyzerLab {
 protected:
  void SetUp() override {
    DeviceProfile p;
    p.id = UUID::random();
    p.name = "Lamp";
    p.vendorID = 0x1209;
    p.productID = 0x0001;
    lab().saveProfile(p, "Created");
    profileID_ = p.id;
  }
  const DeviceProfile& profile() {
    return *std::ranges::find_if(lab().profiles(), [this](const DeviceProfile& p) { return p.id == profileID_; });
  }
  static CorrelationResult strong(std::int64_t hit, std::int64_t markers) {
    CorrelationResult c;
    c.cluster.signature.deviceKey = "1209:0001:1";
    c.cluster.signature.endpoint = 1;
    c.cluster.signature.direction = TransferDirection::hostToDevice;
    c.cluster.signature.transferType = TransferType::interrupt;
    c.cluster.signature.length = 2;
    c.cluster.representative = {0x01, 0xFF};
    c.cluster.payloadKnown = true;
    c.cluster.distinctPayloads = 1;
    c.cluster.actionEvents = {3, 4, 5, 6, 7};
    c.label = "LED ON";
    c.markersWithLabel = markers;
    for (std::int64_t i = 0; i < hit; ++i) c.markersHit.push_back(UUID::random());
    c.status = VerificationStatus::candidate;
    return c;
  }
  AddSheetState sheet() {
    AddSheetState s;
    s.profileID = profileID_;
    s.name = "Light";
    s.interface = "+2";
    return s;
  }
  UUID profileID_;
};

TEST_F(AddCandidate, AppendsACandidateCommandWithTheObservationsWhenStrong) {
  const std::int64_t revision = profile().revision;
  const auto commands = profile().commands.size();
  ASSERT_TRUE(addCandidate(lab(), strong(5, 5), sheet()));
  const DeviceProfile& changed = profile();
  EXPECT_EQ(changed.revision, revision + 1);
  EXPECT_EQ(changed.changeLog.back().note, "Added candidate Light from Signal Analyzer");
  ASSERT_EQ(changed.commands.size(), commands + 1);
  const CommandDefinition& command = changed.commands.back();
  EXPECT_EQ(command.name, "Light");
  EXPECT_EQ(command.verification, VerificationStatus::candidate);
  EXPECT_EQ(command.interfaceNumber, std::optional<std::int64_t>(2));
  ASSERT_EQ(command.records.size(), 1u);
  EXPECT_EQ(command.records[0].note, "5 of 5 markers, 0 in baseline");
  EXPECT_EQ(command.records[0].method, VerificationRecord::Method::repeatedObservation);
  EXPECT_EQ(command.records[0].outcome, VerificationRecord::Outcome::confirmed);
}

TEST_F(AddCandidate, NoRecordWithTheToggleOffOrForAWeakCandidate) {
  AddSheetState off = sheet();
  off.recordEvidence = false;
  off.interface = "0x01";
  ASSERT_TRUE(addCandidate(lab(), strong(5, 5), off));
  EXPECT_TRUE(profile().commands.back().records.empty());
  EXPECT_EQ(profile().commands.back().interfaceNumber, std::nullopt);
  ASSERT_TRUE(addCandidate(lab(), strong(4, 5), sheet()));
  EXPECT_TRUE(profile().commands.back().records.empty());
  EXPECT_EQ(profile().commands.back().verification, VerificationStatus::candidate);
}

TEST_F(AddCandidate, AGoneProfileOrAnUndraftableCandidateChangesNothing) {
  const DeviceProfile before = profile();
  AddSheetState gone = sheet();
  gone.profileID = UUID::random();
  EXPECT_FALSE(addCandidate(lab(), strong(5, 5), gone));
  AddSheetState none = sheet();
  none.profileID.reset();
  EXPECT_FALSE(addCandidate(lab(), strong(5, 5), none));
  CorrelationResult in = strong(5, 5);
  in.cluster.signature.direction = TransferDirection::deviceToHost;
  EXPECT_FALSE(addCandidate(lab(), in, sheet()));
  CorrelationResult truncated = strong(5, 5);
  truncated.cluster.payloadTruncated = true;
  EXPECT_FALSE(addCandidate(lab(), truncated, sheet()));
  EXPECT_EQ(profile(), before);
}

}  // namespace pollwick::analyzer_state_test
