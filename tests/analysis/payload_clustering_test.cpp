#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "analysis_builders.hpp"
#include "pollwick/analysis/signal_analyzer.hpp"

namespace pollwick {
namespace {

using testing::IN;
using testing::OUT;

std::vector<PayloadCluster> clusterAction(const std::vector<TransferPointer>& action, std::int64_t tolerance,
                                          const std::vector<TransferPointer>& baseline = {}) {
  const auto list = testing::tagged(baseline, action);
  return SignalAnalyzer::clusterPayloads(list, tolerance);
}

std::vector<TransferPointer> outPayloads(const std::vector<Bytes>& payloads) {
  std::vector<TransferEvent> events;
  for (std::size_t i = 0; i < payloads.size(); ++i) events.push_back(testing::interruptOut(0.1 * double(i), payloads[i]));
  return testing::numbered(std::move(events));
}

TEST(PayloadClusteringTest, NothingGivesNothing) {
  EXPECT_TRUE(clusterAction({}, 0).empty());
  EXPECT_TRUE(SignalAnalyzer::groupBySignature({}).empty());
}

TEST(PayloadClusteringTest, ToleranceDecidesWhoSharesACluster) {
  const auto events = outPayloads({{1, 2}, {1, 2}, {1, 3}});
  const auto exact = clusterAction(events, 0);
  ASSERT_EQ(exact.size(), 2u);
  EXPECT_EQ(exact[0].actionEvents, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(exact[0].distinctPayloads, 1);
  EXPECT_EQ(exact[1].actionEvents, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(exact[1].id, 1);

  const auto loose = clusterAction(events, 1);
  ASSERT_EQ(loose.size(), 1u);
  EXPECT_EQ(loose[0].distinctPayloads, 2);
  EXPECT_EQ(loose[0].representative, (Bytes{1, 2}));
  EXPECT_TRUE(loose[0].payloadKnown);
  EXPECT_EQ(loose[0].bytes, (std::vector<ByteBehavior>{ByteBehavior::constant(1), ByteBehavior::varying(2)}));

  // Members are compared with the reference only: C is one byte from B but
  // two from A.
  const auto chain = clusterAction(outPayloads({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}), 1);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].actionEvents, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(chain[1].actionEvents, (std::vector<std::uint64_t>{3}));

  // A negative tolerance opens a cluster for every transfer.
  EXPECT_EQ(clusterAction(outPayloads({{1}, {1}, {1}}), -1).size(), 3u);
}

TEST(PayloadClusteringTest, LengthsShareAClusterOnlyUnderTheLargestTolerance) {
  // One signature (actual length 5), captured payloads of 3 and 5 bytes.
  TransferEvent shortOne = testing::interruptOut(0, {1, 2, 3});
  shortOne.actualLength = 5;
  shortOne.payload = PayloadState::captured({1, 2, 3}, 3);
  const auto events = testing::numbered({shortOne, testing::interruptOut(1, {1, 2, 3, 4, 5})});
  EXPECT_EQ(clusterAction(events, 100).size(), 2u);
  const auto any = clusterAction(events, AnalysisParameters::anyDifference);
  ASSERT_EQ(any.size(), 1u);
  EXPECT_EQ(any[0].bytes.size(), 3u);
  EXPECT_EQ(any[0].distinctPayloads, 2);
}

TEST(PayloadClusteringTest, WithheldPayloadsClusterAsEmpty) {
  TransferEvent withheld = testing::interruptOut(0, {});
  withheld.actualLength = 4;
  withheld.payload = PayloadState::withheld("biometric");
  TransferEvent unavailable = withheld;
  unavailable.payload = PayloadState::unavailable();
  const auto hidden = clusterAction(testing::numbered({withheld, unavailable}), 0);
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_FALSE(hidden[0].payloadKnown);
  EXPECT_TRUE(hidden[0].representative.empty());
  EXPECT_TRUE(hidden[0].bytes.empty());
  EXPECT_EQ(hidden[0].distinctPayloads, 0);

  // With a captured zero-length payload of the same signature.
  TransferEvent empty = withheld;
  empty.payload = PayloadState::captured({}, 0);
  const auto mixed = clusterAction(testing::numbered({empty, withheld}), 0);
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_FALSE(mixed[0].payloadKnown);
  EXPECT_EQ(mixed[0].distinctPayloads, 1);
}

TEST(PayloadClusteringTest, MembersKeepTheirCaptureAndOrder) {
  const auto baseline = testing::numbered({testing::interruptOut(5, {7}), testing::interruptOut(6, {7})}, 100);
  const auto action = testing::numbered({testing::interruptOut(3, {7}), testing::interruptOut(1, {7}),
                                         testing::interruptOut(2, {7})});
  const auto clusters = clusterAction(action, 0, baseline);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].baselineEvents, (std::vector<std::uint64_t>{100, 101}));
  EXPECT_EQ(clusters[0].actionEvents, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(clusters[0].actionTimes, (std::vector<double>{1, 2, 3}));

  const auto baselineOnly = clusterAction({}, 0, baseline);
  ASSERT_EQ(baselineOnly.size(), 1u);
  EXPECT_TRUE(baselineOnly[0].actionEvents.empty());
  EXPECT_TRUE(baselineOnly[0].actionTimes.empty());
}

TEST(PayloadClusteringTest, TruncatedCapturesAreMarked) {
  TransferEvent cut = testing::interruptOut(0, {1, 2});
  cut.actualLength = 2;
  cut.payload = PayloadState::captured({1, 2}, 64);
  const auto clusters = clusterAction(testing::numbered({cut, testing::interruptOut(1, {1, 2})}), 0);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_TRUE(clusters[0].payloadKnown);
  EXPECT_TRUE(clusters[0].payloadTruncated);
  EXPECT_FALSE(clusterAction(testing::numbered({testing::interruptOut(1, {1, 2})}), 0)[0].payloadTruncated);
}

TEST(PayloadClusteringTest, GroupsFollowTheirTextsThenTheDeviceKey) {
  // Same traffic on two devices: equal texts. Whatever order the transfers
  // come in, device A's cluster comes first.
  for (const bool bFirst : {false, true}) {
    std::vector<TransferEvent> events{testing::interruptIn(0, {1}, "B"), testing::interruptIn(1, {1}, "A"),
                                      testing::interruptOut(2, {1}, "B"), testing::interruptOut(0.5, {1}, "A")};
    if (!bFirst) std::swap(events[0], events[1]);
    const auto clusters = clusterAction(testing::numbered(events), 0);
    ASSERT_EQ(clusters.size(), 4u);
    EXPECT_EQ(clusters[0].signature.deviceKey, "A");
    EXPECT_EQ(clusters[0].signature.direction, IN);
    EXPECT_EQ(clusters[1].signature.deviceKey, "B");
    EXPECT_EQ(clusters[2].signature.deviceKey, "A");
    EXPECT_EQ(clusters[2].signature.direction, OUT);
    EXPECT_EQ(clusters[3].signature.deviceKey, "B");
    for (std::size_t i = 0; i < clusters.size(); ++i) EXPECT_EQ(clusters[i].id, std::int64_t(i));
  }
}

TEST(PayloadClusteringTest, SignaturesGroupByEveryField) {
  TransferEvent a = testing::payloadTransfer(0, OUT, 0, TransferType::control, {1});
  a.setup = SetupPacket{0x40, 1, 0, 0, 1};
  TransferEvent wLengthOnly = a;
  wLengthOnly.setup->wLength = 9;
  TransferEvent otherIndex = a;
  otherIndex.setup->wIndex = 1;
  const std::vector<TransferPointer> events = testing::numbered({a, wLengthOnly, otherIndex});
  const auto groups = SignalAnalyzer::groupBySignature(testing::tagged({}, events));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].members.size(), 2u);
  EXPECT_EQ(groups[1].members.size(), 1u);
  EXPECT_EQ(groups[1].members[0].event, events[2].get());
  EXPECT_TRUE(groups[1].members[0].isAction);
}

TEST(PayloadClusteringTest, ByteBehaviour) {
  const auto behave = [](std::vector<Bytes> payloads) {
    std::vector<ByteSpan> spans(payloads.begin(), payloads.end());
    return SignalAnalyzer::byteBehavior(spans);
  };
  using B = ByteBehavior;
  EXPECT_EQ(behave({{1, 5}, {1, 6}, {1, 7}}), (std::vector<B>{B::constant(1), B::counter()}));
  EXPECT_EQ(behave({{1, 5}, {1, 7}}), (std::vector<B>{B::constant(1), B::varying(2)}));
  EXPECT_EQ(behave({{1, 5}, {1, 6}}), (std::vector<B>{B::constant(1), B::varying(2)}));  // two rows: no counter
  EXPECT_EQ(behave({{0xFE}, {0xFF}, {0x00}}), (std::vector<B>{B::counter()}));
  EXPECT_EQ(behave({{5}, {6}, {6}}), (std::vector<B>{B::varying(2)}));
  EXPECT_EQ(behave({{5}, {7}, {9}}), (std::vector<B>{B::varying(3)}));
  EXPECT_EQ(behave({{9, 8, 7}}), (std::vector<B>{B::constant(9), B::constant(8), B::constant(7)}));
  EXPECT_EQ(behave({{1, 2, 3}, {1, 2, 3, 4, 5}}).size(), 3u);
  EXPECT_TRUE(behave({}).empty());
  EXPECT_TRUE(behave({{1}, {}}).empty());
}

// The rule as first stated: walk the opened clusters in order and join the
// first close enough, comparing whole payloads. The indexed search must give
// the same clusters.
std::vector<std::vector<std::uint64_t>> naiveMembers(const std::vector<TransferPointer>& events,
                                                     std::int64_t tolerance) {
  std::vector<Bytes> references;
  std::vector<std::vector<std::uint64_t>> members;
  for (const TransferPointer& e : events) {
    const Bytes& p = e->payload.capturedPayload()->bytes;
    std::size_t joined = references.size();
    for (std::size_t s = 0; s < references.size(); ++s) {
      std::int64_t distance = std::numeric_limits<std::int64_t>::max();
      if (references[s].size() == p.size()) {
        distance = 0;
        for (std::size_t i = 0; i < p.size(); ++i) distance += references[s][i] != p[i];
      }
      if (distance <= tolerance) {
        joined = s;
        break;
      }
    }
    if (joined == references.size()) {
      references.push_back(p);
      members.emplace_back();
    }
    members[joined].push_back(e->id);
  }
  return members;
}

TEST(PayloadClusteringTest, IndexedSearchAgreesWithTheWalkOverEveryCluster) {
  std::mt19937 random(7);
  for (int round = 0; round < 36; ++round) {
    const std::int64_t tolerances[] = {0, 1, 2, 3, 5, AnalysisParameters::anyDifference};
    const std::int64_t tolerance = tolerances[round % 6];
    const std::size_t width = 2 + random() % 9;
    std::vector<TransferEvent> events;
    for (int i = 0; i < 300; ++i) {
      // Few symbols, so near neighbours are common; now and then a shorter
      // capture of the same transfer.
      Bytes p(random() % 10 == 0 ? width - 1 : width);
      for (auto& b : p) b = static_cast<std::uint8_t>(random() % 3);
      if (round % 2 == 1) p[0] = static_cast<std::uint8_t>(i);  // a counter
      TransferEvent e = testing::interruptOut(double(i), p);
      e.actualLength = static_cast<std::int64_t>(width);
      events.push_back(e);
    }
    const auto shared = testing::numbered(events);
    const auto clusters = clusterAction(shared, tolerance);
    const auto expected = naiveMembers(shared, tolerance);
    ASSERT_EQ(clusters.size(), expected.size()) << "round " << round;
    for (std::size_t c = 0; c < clusters.size(); ++c) {
      EXPECT_EQ(clusters[c].actionEvents, expected[c]) << "round " << round << " cluster " << c;
    }
  }
}

}  // namespace
}  // namespace pollwick
