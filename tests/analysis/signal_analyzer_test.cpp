#include <gtest/gtest.h>

#include <stop_token>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "analysis_builders.hpp"
#include "pollwick/analysis/signal_analyzer.hpp"

namespace pollwick {
namespace {

using testing::IN;
using testing::OUT;

const std::string markersNote =
    "The action capture has no markers. Add markers (LED ON, Button Pressed\u2026) when the device does something.";
const std::string baselineNote =
    "No baseline capture. Without one, background traffic can't be told apart from the action.";
const std::string withheldNote =
    "Payloads were withheld for some events; those are compared by endpoint, type and length only.";

AnalysisReport analyze(const std::vector<TransferPointer>& baseline, const std::vector<TransferPointer>& action,
                       const std::vector<CaptureMarker>& markers, double baselineDuration = 60,
                       double actionDuration = 60, AnalysisParameters parameters = {}) {
  return SignalAnalyzer::analyze(baseline, baselineDuration, action, actionDuration, markers, parameters);
}

TransferEvent withheldIn(double t) {
  TransferEvent e = testing::interruptIn(t);
  e.payload = PayloadState::withheld("biometric");
  return e;
}

TEST(SignalAnalyzerTest, NothingAtAll) {
  const AnalysisReport report = analyze({}, {}, {}, 0, 0);
  EXPECT_TRUE(report.clusters.empty() && report.correlations.empty() && report.endpoints.empty() &&
              report.pairs.empty() && report.patterns.empty() && report.labels.empty());
  EXPECT_EQ(report.notes, (std::vector<std::string>{markersNote, baselineNote}));
  EXPECT_EQ(report.summary(), "Signal analysis: 0 message clusters, 0 candidates.");
}

TEST(SignalAnalyzerTest, NotesAboutTheInputs) {
  const auto markers = std::vector<CaptureMarker>{testing::markerAt(1, "LED ON")};
  const auto baseline = testing::numbered({withheldIn(0)}, 100);
  EXPECT_TRUE(analyze(baseline, testing::numbered({testing::interruptIn(0)}), markers).notes.empty());

  const auto withheld = analyze(baseline, testing::numbered({withheldIn(0), withheldIn(1), withheldIn(2)}), markers);
  EXPECT_EQ(withheld.notes, (std::vector<std::string>{withheldNote}));

  TransferEvent unavailable = testing::interruptIn(0);
  unavailable.payload = PayloadState::unavailable();
  EXPECT_TRUE(analyze(baseline, testing::numbered({unavailable}), markers).notes.empty());

  // Markers but no transfers: labels, no correlations, the baseline note.
  const auto bare = analyze({}, {}, markers);
  EXPECT_EQ(bare.labels, (std::vector<std::string>{"LED ON"}));
  EXPECT_TRUE(bare.correlations.empty());
  EXPECT_EQ(bare.notes, (std::vector<std::string>{baselineNote}));

  // A list of only null transfers holds no baseline.
  const std::vector<TransferPointer> nothing{nullptr};
  EXPECT_EQ(analyze(nothing, nothing, markers).notes, (std::vector<std::string>{baselineNote}));
}

TEST(SignalAnalyzerTest, LabelsAreDistinctAndSorted) {
  const auto report = analyze({}, {},
                              {testing::markerAt(1, "b"), testing::markerAt(2, "a"), testing::markerAt(3, "b"),
                               testing::markerAt(4, "B")});
  EXPECT_EQ(report.labels, (std::vector<std::string>{"B", "a", "b"}));
}

// A device polled every 100 ms in both captures (a counter in the reply) and
// an LED command sent just before each of four markers.
struct Scenario {
  std::vector<TransferPointer> baseline;
  std::vector<TransferPointer> action;
  std::vector<CaptureMarker> markers;

  explicit Scenario(const std::string& device = "K") {
    std::vector<TransferEvent> quiet;
    for (int i = 0; i < 600; ++i) {
      quiet.push_back(testing::interruptIn(0.1 * i, {0x10, static_cast<std::uint8_t>(i)}, device));
    }
    baseline = testing::numbered(quiet, 1);
    std::vector<TransferEvent> busy;
    for (int i = 0; i < 600; ++i) {
      busy.push_back(testing::interruptIn(0.1 * i + 0.05, {0x10, static_cast<std::uint8_t>(i)}, device));
    }
    for (int k = 0; k < 4; ++k) {
      const double t = 10.0 + 12.0 * k;
      busy.push_back(testing::interruptOut(t - 0.3, {0x01, 0xFF, 0x00}, device));
      busy.push_back(testing::interruptIn(t - 0.29, {0xAA}, device));
      markers.push_back(testing::markerAt(t, "LED ON", static_cast<std::uint8_t>(k + 1)));
    }
    action = testing::numbered(busy, 10000);
  }
};

TEST(SignalAnalyzerTest, FindsTheCommandBehindTheMarkers) {
  const Scenario s;
  const AnalysisReport report = analyze(s.baseline, s.action, s.markers);
  EXPECT_TRUE(report.notes.empty());
  EXPECT_EQ(report.labels, (std::vector<std::string>{"LED ON"}));
  EXPECT_EQ(report.summary(), fmt::format("Signal analysis: {} message clusters, 2 candidates.", report.clusters.size()));
  // The command and its reply score alike; the reply's text comes first.
  ASSERT_GE(report.correlations.size(), 2u);
  EXPECT_EQ(report.correlations[0].cluster.representative, (Bytes{0xAA}));
  EXPECT_FALSE(report.correlations[0].isStrongCandidate());  // an IN cluster
  const CorrelationResult& best = report.correlations[1];
  EXPECT_EQ(best.status, VerificationStatus::candidate);
  EXPECT_EQ(best.score, report.correlations[0].score);
  EXPECT_EQ(best.cluster.signature.direction, OUT);
  EXPECT_EQ(best.cluster.representative, (Bytes{0x01, 0xFF, 0x00}));
  EXPECT_EQ(best.markersHit.size(), 4u);
  EXPECT_TRUE(best.isStrongCandidate());
  EXPECT_NEAR(*best.medianOffset, -0.3, 1e-9);
  EXPECT_EQ(best.cluster.bytes, (std::vector<ByteBehavior>{ByteBehavior::constant(1), ByteBehavior::constant(0xFF),
                                                           ByteBehavior::constant(0)}));
  for (std::size_t i = 1; i < report.correlations.size(); ++i) {
    const auto& a = report.correlations[i - 1];
    const auto& b = report.correlations[i];
    EXPECT_FALSE(a.status != VerificationStatus::candidate && b.status == VerificationStatus::candidate);
    if (a.status == b.status) {
      EXPECT_GE(a.score, b.score);
    }
  }

  // The clusters: ids along the list, groups by text.
  for (std::size_t i = 0; i < report.clusters.size(); ++i) EXPECT_EQ(report.clusters[i].id, std::int64_t(i));
  for (std::size_t i = 1; i < report.clusters.size(); ++i) {
    EXPECT_FALSE(textPrecedes(report.clusters[i].signature, report.clusters[i - 1].signature));
  }

  ASSERT_EQ(report.endpoints.size(), 2u);
  EXPECT_EQ(report.endpoints[0].id(), "K-2-out");
  EXPECT_EQ(report.endpoints[1].id(), "K-129-in");
  EXPECT_EQ(report.endpoints[1].baselineCount, 600);
  EXPECT_EQ(report.endpoints[1].actionCount, 604);

  ASSERT_EQ(report.pairs.size(), 1u);
  EXPECT_EQ(report.pairs[0].count, 4);
  EXPECT_EQ(report.pairs[0].response.length, 1);

  ASSERT_EQ(report.patterns.size(), 1u);  // the polling, also in the baseline
  EXPECT_EQ(report.patterns[0].count, 600);
  EXPECT_TRUE(report.patterns[0].inBaseline);
  EXPECT_NEAR(report.patterns[0].period, 0.1, 1e-9);
}

TEST(SignalAnalyzerTest, SameDataGivesTheSameIdsWhateverTheDeviceOrder) {
  // Two devices with the same traffic: equal texts, ordered by device key.
  const Scenario a("A");
  const Scenario b("B");
  std::vector<TransferPointer> actionAB = a.action;
  actionAB.insert(actionAB.end(), b.action.begin(), b.action.end());
  std::vector<TransferPointer> actionBA = b.action;
  actionBA.insert(actionBA.end(), a.action.begin(), a.action.end());
  const auto first = analyze({}, actionAB, a.markers);
  const auto second = analyze({}, actionBA, a.markers);
  ASSERT_EQ(first.clusters.size(), second.clusters.size());
  for (std::size_t i = 0; i < first.clusters.size(); ++i) {
    EXPECT_EQ(first.clusters[i].signature, second.clusters[i].signature);
    EXPECT_EQ(first.clusters[i].representative, second.clusters[i].representative);
  }
  ASSERT_EQ(first.correlations.size(), second.correlations.size());
  for (std::size_t i = 0; i < first.correlations.size(); ++i) {
    EXPECT_EQ(first.correlations[i].id(), second.correlations[i].id());
  }
}

TEST(SignalAnalyzerTest, BaselineOnlyClustersGiveNoCorrelation) {
  const auto report = analyze(testing::numbered({testing::interruptOut(9.9, {5})}, 100),
                              testing::numbered({testing::interruptOut(9.9, {6})}), {testing::markerAt(10, "x")});
  ASSERT_EQ(report.clusters.size(), 2u);
  ASSERT_EQ(report.correlations.size(), 1u);
  EXPECT_EQ(report.correlations[0].cluster.representative, (Bytes{6}));
}

TEST(SignalAnalyzerTest, StopsWhenAsked) {
  const Scenario s;
  std::stop_source source;
  EXPECT_TRUE(SignalAnalyzer::analyze(s.baseline, 60, s.action, 60, s.markers, {}, source.get_token()));
  source.request_stop();
  EXPECT_FALSE(SignalAnalyzer::analyze(s.baseline, 60, s.action, 60, s.markers, {}, source.get_token()));
}

}  // namespace
}  // namespace pollwick
