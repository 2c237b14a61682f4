#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "analysis_builders.hpp"
#include "pollwick/analysis/signal_analyzer.hpp"

namespace pollwick {
namespace {

using testing::IN;
using testing::OUT;

PayloadCluster clusterWith(std::int64_t id, std::vector<double> actionTimes, std::size_t baselineCount = 0) {
  PayloadCluster c;
  c.id = id;
  c.signature.direction = OUT;
  for (std::size_t i = 0; i < actionTimes.size(); ++i) c.actionEvents.push_back(i + 1);
  std::sort(actionTimes.begin(), actionTimes.end());
  c.actionTimes = std::move(actionTimes);
  c.baselineEvents.assign(baselineCount, 0);
  return c;
}

std::vector<CaptureMarker> markersAt(const std::vector<double>& times, const std::string& label = "LED ON") {
  std::vector<CaptureMarker> markers;
  for (std::size_t i = 0; i < times.size(); ++i) {
    markers.push_back(testing::markerAt(times[i], label, static_cast<std::uint8_t>(i + 1)));
  }
  return markers;
}

std::vector<CorrelationResult> correlateOne(const PayloadCluster& cluster, const std::vector<CaptureMarker>& markers,
                                            double baselineDuration = 0, double actionDuration = 60,
                                            double before = 2.0, double after = 0.5) {
  std::vector<std::string> labels;
  for (const auto& m : markers) labels.push_back(m.label);
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  const std::vector<PayloadCluster> clusters{cluster};
  return SignalAnalyzer::correlate(clusters, markers, labels, before, after, baselineDuration, actionDuration);
}

TEST(MarkerCorrelationTest, WorkedExample) {
  const auto markers = markersAt({10, 20, 30, 40});
  const auto results = correlateOne(clusterWith(0, {9.5, 20.2, 29, 40.5}), markers, 0, 60);
  ASSERT_EQ(results.size(), 1u);
  const CorrelationResult& r = results[0];
  EXPECT_EQ(r.status, VerificationStatus::candidate);
  EXPECT_DOUBLE_EQ(r.score, 40);
  EXPECT_EQ(r.eventsInWindows, 4);
  EXPECT_EQ(r.eventsOutsideWindows, 0);
  EXPECT_EQ(r.markersWithLabel, 4);
  ASSERT_EQ(r.markersHit.size(), 4u);
  EXPECT_EQ(r.markersHit[0], markers[0].id);
  EXPECT_EQ(r.label, "LED ON");

  const auto withBaseline = correlateOne(clusterWith(0, {9.5, 20.2, 29, 40.5}, 3), markers, 60, 60);
  ASSERT_EQ(withBaseline.size(), 1u);
  EXPECT_NEAR(withBaseline[0].score, 5.0 / 3.0, 1e-12);
  EXPECT_EQ(withBaseline[0].status, VerificationStatus::candidate);
  EXPECT_EQ(withBaseline[0].baselineCount, 3);
}

TEST(MarkerCorrelationTest, StatusNeedsTwoHitsAndSixtyPercent) {
  EXPECT_EQ(correlateOne(clusterWith(0, {10}), markersAt({10}))[0].status, VerificationStatus::observed);
  // 3 of 5 hit: 0.6.
  const auto threeOfFive = correlateOne(clusterWith(0, {10, 20, 30}), markersAt({10, 20, 30, 40, 50}), 0, 100);
  EXPECT_EQ(threeOfFive[0].status, VerificationStatus::candidate);
  EXPECT_DOUBLE_EQ(threeOfFive[0].hitFraction(), 0.6);
  // 2 of 4: 0.5.
  EXPECT_EQ(correlateOne(clusterWith(0, {10, 20}), markersAt({10, 20, 30, 40}), 0, 100)[0].status,
            VerificationStatus::observed);
}

TEST(MarkerCorrelationTest, WindowBoundsAreInside) {
  // Marker at 10 with 2 s before and 0.5 s after: 8 and 10.5 count.
  for (const double t : {8.0, 10.5}) {
    const auto results = correlateOne(clusterWith(0, {t}), markersAt({10}));
    ASSERT_EQ(results.size(), 1u) << t;
    EXPECT_EQ(results[0].eventsInWindows, 1);
  }
  for (const double t : {7.999, 10.501}) EXPECT_TRUE(correlateOne(clusterWith(0, {t}), markersAt({10})).empty());
}

TEST(MarkerCorrelationTest, OneTransferCanHitOverlappingWindows) {
  const auto markers = markersAt({10, 11});
  const auto results = correlateOne(clusterWith(0, {10.2}), markers);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].eventsInWindows, 1);
  EXPECT_EQ(results[0].markersHit, (std::vector<UUID>{markers[0].id, markers[1].id}));
  // Offsets 0.2 and -0.8: the upper one of two.
  EXPECT_NEAR(*results[0].medianOffset, 0.2, 1e-9);
}

TEST(MarkerCorrelationTest, MedianOffsetIsTheUpperMiddle) {
  const auto results = correlateOne(clusterWith(0, {10.3, 19.9, 30.2, 40.5}), markersAt({10, 20, 30, 40}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NEAR(*results[0].medianOffset, 0.3, 1e-9);
}

TEST(MarkerCorrelationTest, ClustersWithoutHitsGiveNothing) {
  EXPECT_TRUE(correlateOne(clusterWith(0, {1, 50}), markersAt({20})).empty());
  EXPECT_TRUE(correlateOne(clusterWith(0, {}, 5), markersAt({20})).empty());
  EXPECT_TRUE(correlateOne(clusterWith(0, {20}), {}).empty());
}

TEST(MarkerCorrelationTest, ShortCapturesAndMissingBaselines) {
  // 2 markers × 2.5 s exceed a 4 s capture: the outside time is 1 ms, so
  // one outside transfer makes the background 1000 per second.
  const auto results = correlateOne(clusterWith(0, {1, 3, 3.9}), markersAt({1, 3}), 0, 4);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].eventsInWindows, 2);
  EXPECT_EQ(results[0].eventsOutsideWindows, 1);
  EXPECT_EQ(results[0].status, VerificationStatus::observed);
  EXPECT_NEAR(results[0].score, (2 / 5.0) / (1000 + 0.01), 1e-12);

  // A baseline of 0 s with transfers: its rate uses 1 ms.
  const auto zeroBaseline = correlateOne(clusterWith(0, {10, 20}, 1), markersAt({10, 20}), 0, 60);
  EXPECT_NEAR(zeroBaseline[0].score, 1.0 * ((2 / 5.0) / (1000 + 0.01)) / 2, 1e-12);
}

TEST(MarkerCorrelationTest, CandidatesFirstThenScoreThenLabelAndClusterOrder) {
  auto markers = markersAt({10, 20, 30}, "a");
  const auto b = markersAt({40}, "b");
  markers.insert(markers.end(), b.begin(), b.end());
  const std::vector<PayloadCluster> clusters{clusterWith(0, {40}), clusterWith(1, {10, 20, 30}),
                                             clusterWith(2, {40.1})};
  const std::vector<std::string> labels{"a", "b"};
  const auto results = SignalAnalyzer::correlate(clusters, markers, labels, 2, 0.5, 0, 60);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].id(), "1-a");
  EXPECT_EQ(results[0].status, VerificationStatus::candidate);
  // Two observed results of label b with equal scores keep cluster order.
  EXPECT_EQ(results[1].id(), "0-b");
  EXPECT_EQ(results[2].id(), "2-b");
  EXPECT_EQ(results[1].score, results[2].score);
}

// The windows checked one by one for every time: the search by runs of
// windows must find the same hits, offsets and counts, label by label.
TEST(MarkerCorrelationTest, RunSearchAgreesWithCheckingEveryWindow) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> at(0, 100);
  for (int round = 0; round < 40; ++round) {
    std::vector<CaptureMarker> markers;
    const std::size_t markerCount = 1 + random() % 30;
    for (std::size_t i = 0; i < markerCount; ++i) {
      markers.push_back(testing::markerAt(at(random), random() % 3 == 0 ? "b" : "a", static_cast<std::uint8_t>(i)));
    }
    std::vector<double> times(1 + random() % 60);
    for (double& t : times) t = at(random);
    const double before = (random() % 8) * 0.5;
    const double after = (random() % 8) * 0.25;
    const auto results = correlateOne(clusterWith(0, times), markers, 0, 100, before, after);

    std::sort(times.begin(), times.end());
    std::size_t matched = 0;
    for (const std::string label : {"a", "b"}) {
      std::vector<UUID> hits;
      std::vector<double> offsets;
      std::int64_t inside = 0;
      const auto holds = [&](const CaptureMarker& m, double t) {
        return m.label == label && m.timestamp - before <= t && t <= m.timestamp + after;
      };
      for (const CaptureMarker& m : markers) {
        for (const double t : times) {
          if (holds(m, t)) {
            hits.push_back(m.id);
            offsets.push_back(t - m.timestamp);
            break;
          }
        }
      }
      for (const double t : times) {
        inside += std::any_of(markers.begin(), markers.end(), [&](const CaptureMarker& m) { return holds(m, t); });
      }
      const auto found = std::find_if(results.begin(), results.end(),
                                      [&](const CorrelationResult& r) { return r.label == label; });
      if (hits.empty()) {
        EXPECT_TRUE(found == results.end()) << "round " << round;
        continue;
      }
      ++matched;
      ASSERT_TRUE(found != results.end()) << "round " << round;
      EXPECT_EQ(found->markersHit, hits) << "round " << round;
      EXPECT_EQ(found->eventsInWindows, inside) << "round " << round;
      std::sort(offsets.begin(), offsets.end());
      EXPECT_EQ(*found->medianOffset, offsets[offsets.size() / 2]) << "round " << round;
    }
    EXPECT_EQ(results.size(), matched);
  }
}

TEST(MarkerCorrelationTest, WindowsEndingBeforeTheyStartHoldNothing) {
  EXPECT_TRUE(correlateOne(clusterWith(0, {10, 10.1, 9.9}), markersAt({10}), 0, 60, -1, 0.5).empty());
  // A window that starts after the marker but still ends after its start.
  const auto late = correlateOne(clusterWith(0, {10.2}), markersAt({10}), 0, 60, -0.1, 0.5);
  ASSERT_EQ(late.size(), 1u);
}

TEST(EndpointComparisonTest, CountsBytesAndRatesPerEndpoint) {
  EXPECT_TRUE(SignalAnalyzer::compareEndpoints({}, {}, 10, 10).empty());

  TransferEvent withheld = testing::interruptIn(0, {});
  withheld.actualLength = 64;
  withheld.payload = PayloadState::withheld("private");
  TransferEvent unknown = testing::interruptIn(0, {});
  unknown.actualLength = Observed<std::int64_t>::unavailable();
  unknown.payload = PayloadState::unavailable();
  TransferEvent unseenOut = testing::interruptOut(0, {1, 2});
  unseenOut.endpointAddress = Observed<std::uint8_t>::unavailable();

  const auto baseline = testing::numbered({testing::interruptIn(0, {1, 2, 3}), testing::interruptIn(1, {1}, "B")});
  const auto action = testing::numbered({withheld, unknown, testing::interruptOut(1, {9}), unseenOut});
  const auto rows = SignalAnalyzer::compareEndpoints(baseline, action, 10, 0);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].id(), "A-2-out");
  EXPECT_EQ(rows[1].id(), "A-129-in");
  EXPECT_EQ(rows[1].baselineCount, 1);
  EXPECT_EQ(rows[1].baselineBytes, 3);
  EXPECT_DOUBLE_EQ(rows[1].baselineRate, 0.1);
  EXPECT_EQ(rows[1].actionCount, 2);
  EXPECT_EQ(rows[1].actionBytes, 64);
  EXPECT_DOUBLE_EQ(rows[1].actionRate, 2 / 0.001);  // a duration of 0 counts as 1 ms
  EXPECT_EQ(rows[2].id(), "A-383-out");
  EXPECT_EQ(rows[2].baselineCount, 0);
  EXPECT_EQ(rows[2].baselineRate, 0);
  EXPECT_EQ(rows[3].id(), "B-129-in");
}

TEST(EndpointComparisonTest, InComesBeforeOutOnOneEndpointNumber) {
  // The same address cannot be both, but an unseen endpoint's stand-in can:
  // build both directions on one number by hand.
  TransferEvent in = testing::interruptIn(0);
  in.endpointAddress = 5;
  TransferEvent out = testing::interruptOut(0);
  out.endpointAddress = 5;
  const auto rows = SignalAnalyzer::compareEndpoints({}, testing::numbered({out, in}), 0, 1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].direction, IN);
  EXPECT_EQ(rows[1].direction, OUT);
}

}  // namespace
}  // namespace pollwick
