// Capture comparisons on their own threads, as the comparison pane starts
// them: several at once while the main thread changes the session, removes
// the compared captures and stores others (each run reads only the documents
// it took), and the Lab going while they run.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../app_lab/lab_world.hpp"
#include "pollwick/app_discovery/capture_comparison.hpp"

namespace pollwick::comparison_task_concurrency_test {
using namespace discovery_pane;
constexpr auto IN = TransferDirection::deviceToHost;
constexpr auto OUT = TransferDirection::hostToDevice;

class ComparisonTask : public testing::LabWorldTest {
 protected:
  // A session of two captures of `count` transfers each whose payloads,
  // endpoints and counts partly differ.
  DiscoverySession twoCaptureSession(int count) {
    std::optional<DiscoverySession> made;
    lab().createDiscoverySession("Lamp", std::nullopt, "", [&](const DiscoverySession& s) { made = s; });
    for (int side = 0; side < 2; ++side) {
      std::vector<TransferPointer> events;
      for (int k = 0; k < count; ++k) {
        const auto id = static_cast<std::uint64_t>(k + 1);
        const auto step = static_cast<std::uint8_t>(k % 7);
        if (k % 3 == 0) {
          events.push_back(
              testing::labTransfer(id, k * 0.01, "A", 0x02, OUT, {0xAA, step, static_cast<std::uint8_t>(side)}));
        } else if (side == 1 && k % 11 == 0) {
          events.push_back(testing::labTransfer(id, k * 0.01, "A", 0x83, IN, {0x55}));
        } else {
          events.push_back(
              testing::labTransfer(id, k * 0.01, "A", 0x81, IN, {0x01, static_cast<std::uint8_t>(side * step)}));
        }
      }
      const auto capture = testing::labCapture("Capture " + std::to_string(side), events);
      lab().storeCapture(capture, false);
      lab().addCaptureToDiscoverySession(capture->id, made->id,
                                         side == 0 ? SessionCaptureRole::baseline : SessionCaptureRole::experiment);
    }
    return *lab().currentDiscoverySession();
  }
  static ComparisonRequest whole(const DiscoverySession& s) {
    return {s.captures[0].id, s.captures[1].id, "", ""};
  }
  // Turns the main executor until every run has delivered.
  void awaitDeliveries() {
    for (int i = 0; i < 20000 && lab().comparisonsRunning() > 0; ++i) {
      world().world->runReady();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    world().world->runReady();
    ASSERT_EQ(lab().comparisonsRunning(), 0u);
  }
  static void expectSameDiff(const CaptureDiff& got, const CaptureDiff& expected) {
    EXPECT_TRUE(got.rows == expected.rows);
    EXPECT_TRUE(got.payloadDiffs == expected.payloadDiffs);
    EXPECT_TRUE(got.endpoints == expected.endpoints);
    EXPECT_EQ(got.sequenceSimilarity, expected.sequenceSimilarity);
    EXPECT_EQ(got.labelA, expected.labelA);
    EXPECT_EQ(got.labelB, expected.labelB);
  }
};

TEST_F(ComparisonTask, RunsWhileTheMainThreadChangesTheSessionAndItsCaptures) {
  const DiscoverySession session = twoCaptureSession(3000);
  std::optional<CaptureDiff> quiet;
  ASSERT_TRUE(startComparison(lab(), session, whole(session), [&](const CaptureDiff& d) { quiet = d; }));
  awaitDeliveries();
  ASSERT_TRUE(quiet.has_value());
  ASSERT_FALSE(quiet->payloadDiffs.empty());

  const std::size_t lines = lab().discoveryLog().size();
  std::map<int, std::vector<CaptureDiff>> results;  // by run, in any order
  const auto record = [&](int run) { return [&results, run](const CaptureDiff& d) { results[run].push_back(d); }; };
  for (int run = 0; run < 3; ++run) ASSERT_TRUE(startComparison(lab(), session, whole(session), record(run)));
  // Meanwhile: the session renamed and given another capture, two more
  // runs on what was taken before (one on a stretch of A), and the compared
  // captures removed.
  DiscoverySession renamed = *lab().currentDiscoverySession();
  renamed.name = "Renamed";
  lab().saveDiscoverySession(renamed);
  const auto other = testing::labCapture("Other", {testing::labTransfer(1, 0.5, "A", 0x81, IN, {0x09})});
  lab().storeCapture(other, false);
  lab().addCaptureToDiscoverySession(other->id, session.id, SessionCaptureRole::experiment);
  ASSERT_TRUE(startComparison(lab(), session, whole(session), record(3)));
  ComparisonRequest stretch = whole(session);
  stretch.rangeA = "1\u201310";
  ASSERT_TRUE(startComparison(lab(), session, stretch, record(4)));
  lab().deleteCapture(session.captures[0].id);
  lab().deleteCapture(session.captures[1].id);
  awaitDeliveries();

  ASSERT_EQ(results.size(), 5u);
  for (const auto& [run, delivered] : results) {
    SCOPED_TRACE(run);
    ASSERT_EQ(delivered.size(), 1u) << "delivered once";
    if (run < 4) expectSameDiff(delivered[0], *quiet);
  }
  EXPECT_FALSE(results[4][0].rows == quiet->rows) << "a stretch of A against the whole of B";
  EXPECT_FALSE(results[4][0].rows.empty());
  EXPECT_EQ(lab().discoveryLog().size(), lines + 5) << "one line per run";
}

TEST_F(ComparisonTask, TheLabGoesWhileComparisonsRun) {
  const DiscoverySession session = twoCaptureSession(3000);
  int delivered = 0;
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(startComparison(lab(), session, whole(session), [&](const CaptureDiff&) { ++delivered; }));
  }
  EXPECT_EQ(lab().comparisonsRunning(), 3u);
  world_.reset();
  EXPECT_EQ(delivered, 0) << "nothing is delivered once the Lab has gone";
}

}  // namespace pollwick::comparison_task_concurrency_test
