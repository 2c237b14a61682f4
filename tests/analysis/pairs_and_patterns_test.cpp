#include <gtest/gtest.h>

#include <vector>

#include "analysis_builders.hpp"
#include "pollwick/analysis/signal_analyzer.hpp"

namespace pollwick {
namespace {

using testing::IN;
using testing::OUT;

std::vector<RequestResponsePair> pairsOf(std::vector<TransferEvent> action, double window = 0.2) {
  return SignalAnalyzer::requestResponsePairs(testing::numbered(std::move(action)), window);
}

TEST(RequestResponseTest, PairsWithinTheWindow) {
  EXPECT_TRUE(pairsOf({}).empty());
  const auto one = pairsOf({testing::interruptOut(1.000), testing::interruptIn(1.050)});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].count, 1);
  EXPECT_NEAR(one[0].medianLatency, 0.05, 1e-12);
  EXPECT_EQ(one[0].request.direction, OUT);
  EXPECT_EQ(one[0].response.direction, IN);

  EXPECT_TRUE(pairsOf({testing::interruptOut(1.000), testing::interruptIn(1.300)}).empty());
  EXPECT_TRUE(pairsOf({testing::interruptOut(1.000), testing::interruptIn(1.050)}, -0.1).empty());
}

TEST(RequestResponseTest, ControlTransfersNeverAsk) {
  TransferEvent control = testing::payloadTransfer(1, OUT, 0, TransferType::control, {1});
  control.setup = SetupPacket{0x21, 9, 0x200, 0, 1};
  EXPECT_TRUE(pairsOf({control, testing::interruptIn(1.01)}).empty());
  // A request of unknown type does ask, and a control IN may answer.
  TransferEvent untyped = testing::interruptOut(1);
  untyped.transferType = Observed<TransferType>::unavailable();
  TransferEvent controlIn = testing::payloadTransfer(1.01, IN, 0, TransferType::control, {1});
  EXPECT_EQ(pairsOf({untyped, controlIn}).size(), 1u);
}

TEST(RequestResponseTest, IdenticalPairsShareAnEntry) {
  const auto pairs =
      pairsOf({testing::interruptOut(0.00), testing::interruptOut(0.01), testing::interruptIn(0.02)});
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].count, 2);
  EXPECT_NEAR(pairs[0].medianLatency, 0.02, 1e-12);

  // Latencies 0.01, 0.03, 0.02, 0.04: the upper middle.
  std::vector<TransferEvent> events;
  double t = 0;
  for (const double latency : {0.01, 0.03, 0.02, 0.04}) {
    events.push_back(testing::interruptOut(t));
    events.push_back(testing::interruptIn(t + latency));
    t += 1;
  }
  const auto four = pairsOf(events);
  ASSERT_EQ(four.size(), 1u);
  EXPECT_NEAR(four[0].medianLatency, 0.03, 1e-12);

  // Two devices with the same traffic: one entry, the first pair's
  // signatures.
  const auto devices = pairsOf({testing::interruptOut(0, {1}, "A"), testing::interruptIn(0.01, {1}, "A"),
                                testing::interruptOut(1, {1}, "B"), testing::interruptIn(1.01, {1}, "B")});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].count, 2);
  EXPECT_EQ(devices[0].request.deviceKey, "A");
}

TEST(RequestResponseTest, OtherDevicesAreSkippedAndOrderCounts) {
  const auto skipped = pairsOf({testing::interruptOut(0, {1}, "A"), testing::interruptIn(0.01, {1}, "B"),
                                testing::interruptOut(0.02, {2, 2}, "A"), testing::interruptIn(0.05, {3}, "A")});
  // Both OUT transfers of A are answered by A's IN at 0.05.
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].response.deviceKey, "A");
  EXPECT_EQ(skipped[0].response.length, 1);
  EXPECT_NEAR(skipped[0].medianLatency, 0.05, 1e-12);

  // An IN at the request's own time but listed before it is not its answer.
  EXPECT_TRUE(pairsOf({testing::interruptIn(1), testing::interruptOut(1)}).empty());
  // The list is sorted first.
  EXPECT_EQ(pairsOf({testing::interruptIn(1.01), testing::interruptOut(1)}).size(), 1u);

  // Pairs by count, descending.
  const auto counted = pairsOf({testing::interruptOut(0, {1}), testing::interruptIn(0.01, {1}),
                                testing::interruptOut(1, {2, 2}), testing::interruptIn(1.01, {1}),
                                testing::interruptOut(2, {2, 2}), testing::interruptIn(2.01, {1})});
  ASSERT_EQ(counted.size(), 2u);
  EXPECT_EQ(counted[0].count, 2);
  EXPECT_EQ(counted[0].request.length, 2);
}

std::vector<RepeatedPattern> patternsAt(const std::vector<double>& times, std::vector<TransferEvent> baseline = {}) {
  std::vector<TransferEvent> action;
  for (const double t : times) action.push_back(testing::interruptIn(t));
  return SignalAnalyzer::repeatedPatterns(testing::numbered(std::move(baseline), 1000),
                                          testing::numbered(std::move(action)));
}

TEST(RepeatedPatternTest, SteadyRhythms) {
  EXPECT_TRUE(patternsAt({}).empty());
  EXPECT_TRUE(patternsAt({0, 1, 2, 3}).empty());

  const auto perfect = patternsAt({4, 1, 0, 3, 2});
  ASSERT_EQ(perfect.size(), 1u);
  EXPECT_EQ(perfect[0].count, 5);
  EXPECT_DOUBLE_EQ(perfect[0].period, 1.0);
  EXPECT_DOUBLE_EQ(perfect[0].jitter, 0);
  EXPECT_FALSE(perfect[0].inBaseline);

  const auto uneven = patternsAt({0, 1, 2, 3.2, 4});
  ASSERT_EQ(uneven.size(), 1u);
  EXPECT_NEAR(uneven[0].period, 1.0, 1e-12);
  EXPECT_NEAR(uneven[0].jitter, 0.1414, 1e-4);

  EXPECT_TRUE(patternsAt({0, 1, 2, 3, 5}).empty());  // jitter about 0.346
  EXPECT_TRUE(patternsAt({7, 7, 7, 7, 7, 7}).empty());  // no interval
}

TEST(RepeatedPatternTest, BaselineMatchNeedsTheSameDevice) {
  EXPECT_TRUE(patternsAt({0, 1, 2, 3, 4}, {testing::interruptIn(50)})[0].inBaseline);
  EXPECT_FALSE(patternsAt({0, 1, 2, 3, 4}, {testing::interruptIn(50, {1}, "B")})[0].inBaseline);
}

TEST(RepeatedPatternTest, LargerGroupsFirst) {
  std::vector<TransferEvent> action;
  for (int i = 0; i < 5; ++i) action.push_back(testing::interruptOut(i));
  for (int i = 0; i < 7; ++i) action.push_back(testing::interruptIn(i));
  const auto patterns = SignalAnalyzer::repeatedPatterns({}, testing::numbered(action));
  ASSERT_EQ(patterns.size(), 2u);
  EXPECT_EQ(patterns[0].count, 7);
  EXPECT_EQ(patterns[1].count, 5);
}

TEST(ByteDifferenceTest, OffsetsWherePayloadsDiffer) {
  const Bytes a{1, 2, 3};
  const Bytes b{1, 5};
  EXPECT_EQ(SignalAnalyzer::byteDifferences(a, b),
            (std::vector<ByteDifference>{{1, 2, 5}, {2, 3, std::nullopt}}));
  const Bytes one{0xAA};
  EXPECT_EQ(SignalAnalyzer::byteDifferences({}, one), (std::vector<ByteDifference>{{0, std::nullopt, 0xAA}}));
  EXPECT_TRUE(SignalAnalyzer::byteDifferences(a, a).empty());
}

}  // namespace
}  // namespace pollwick
