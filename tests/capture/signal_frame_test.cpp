#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "pollwick/capture/capture_store.hpp"
#include "transfer_builders.hpp"

namespace pollwick {
namespace {

using testing::IN;
using testing::OUT;

TransferEvent frameTransfer(double t, const std::string& device = "A", TransferDirection direction = OUT,
                            std::uint8_t endpoint = 0x01, std::int64_t bytes = 100) {
  TransferEvent e = testing::transferAt(t, device, device);
  e.direction = direction;
  e.endpointAddress = endpoint;
  e.actualLength = bytes;
  e.status = CompletionStatus::success;
  return e;
}

const std::vector<std::optional<double>>& series(const SignalFrame& f, SignalMetric m) { return f.series.at(m); }

TEST(SignalFrame, ChoosesSourceBucketsAndGroupsThem) {
  CaptureStore store(10);
  struct Case {
    double from;
    double to;
    std::int64_t maxBuckets;
    std::int64_t count;
    double width;
  };
  const std::vector<Case> cases{
      {0, 30, 600, 600, 0.05},      // 3000 fine buckets, 5 per output bucket
      {0, 60, 600, 600, 0.1},       // still fine at exactly 60 s
      {0, 120, 600, 120, 1.0},      // 1 s sources, fewer buckets than asked
      {5, 5.004, 600, 1, 0.01},     // raised to 0.01 s
      {0, 30, 0, 1, 30.0},          // one bucket covering the window
      {0, 30, -5, 1, 30.0},
      {3, 1, 600, 1, 0.01},         // to before from
  };
  for (const Case& c : cases) {
    const SignalFrame f = store.signalFrame(c.from, c.to, c.maxBuckets, {});
    EXPECT_EQ(f.bucketCount, c.count) << c.from << ".." << c.to;
    EXPECT_DOUBLE_EQ(f.bucketWidth, c.width) << c.from << ".." << c.to;
    EXPECT_EQ(f.start, c.from);
    ASSERT_EQ(f.series.size(), 10u);
    for (const auto& [metric, values] : f.series) EXPECT_EQ(values.size(), static_cast<std::size_t>(c.count));
    ASSERT_EQ(f.peaks.size(), 2u);
    EXPECT_EQ(f.peaks.at(SignalMetric::latency).size(), static_cast<std::size_t>(c.count));
    EXPECT_TRUE(f.endpointActivity.empty());
  }
}

TEST(SignalFrame, SeriesValuesPerBucket) {
  CaptureStore store(100);
  auto slow = frameTransfer(0.001, "A", OUT, 0x01, 100);
  slow.duration = 0.004;
  auto fast = frameTransfer(0.002, "A", IN, 0x81, 50);
  fast.duration = 0.002;
  fast.status = CompletionStatus::timeout;
  auto stalled = frameTransfer(0.003, "A", IN, 0x81, 30);
  stalled.status = CompletionStatus::stall;
  auto unknown = frameTransfer(0.015, "A", OUT, 0x01, 8);  // no duration, pending
  unknown.status = CompletionStatus::pending;
  store.append({slow, fast, stalled, unknown});
  store.recordDrops({{0.005, 3}});

  const SignalFrame f = store.signalFrame(0, 0.02, 10, {});
  ASSERT_EQ(f.bucketCount, 2);
  EXPECT_EQ(series(f, SignalMetric::txThroughput), (std::vector<std::optional<double>>{100 / 0.01, 8 / 0.01}));
  EXPECT_EQ(series(f, SignalMetric::rxThroughput), (std::vector<std::optional<double>>{80 / 0.01, 0.0}));
  EXPECT_EQ(series(f, SignalMetric::totalThroughput), (std::vector<std::optional<double>>{180 / 0.01, 8 / 0.01}));
  EXPECT_EQ(series(f, SignalMetric::transfersPerSecond), (std::vector<std::optional<double>>{3 / 0.01, 1 / 0.01}));
  EXPECT_DOUBLE_EQ(*series(f, SignalMetric::latency)[0], 3.0);
  EXPECT_FALSE(series(f, SignalMetric::latency)[1].has_value());
  EXPECT_EQ(series(f, SignalMetric::transferSize), (std::vector<std::optional<double>>{60.0, 8.0}));
  EXPECT_EQ(series(f, SignalMetric::timeouts), (std::vector<std::optional<double>>{1.0, 0.0}));
  EXPECT_EQ(series(f, SignalMetric::errors), (std::vector<std::optional<double>>{1.0, 0.0}));
  EXPECT_DOUBLE_EQ(*series(f, SignalMetric::successRate)[0], 100.0 / 3.0);
  EXPECT_FALSE(series(f, SignalMetric::successRate)[1].has_value());
  EXPECT_EQ(series(f, SignalMetric::dropped), (std::vector<std::optional<double>>{3.0, 0.0}));
  EXPECT_DOUBLE_EQ(*f.peaks.at(SignalMetric::latency)[0], 4.0);
  EXPECT_FALSE(f.peaks.at(SignalMetric::latency)[1].has_value());
  EXPECT_EQ(f.peaks.at(SignalMetric::transferSize), (std::vector<std::optional<double>>{100.0, 8.0}));
  EXPECT_EQ(f.endpointActivity, (std::vector<EndpointActivity>{{{0, 0x01, OUT}, {1, 1}}, {{0, 0x81, IN}, {2, 0}}}));
}

TEST(SignalFrame, FiltersLeaveDropsAlone) {
  CaptureStore store(100);
  store.append({frameTransfer(0.5, "A", OUT, 0x02), frameTransfer(0.5, "B", OUT, 0x01), frameTransfer(0.6, "A", IN, 0x81),
                frameTransfer(0.6, "B", OUT, 0x02)});
  store.recordDrops({{0.5, 2}});

  SignalFilter noDirections;
  noDirections.directions.clear();
  SignalFrame f = store.signalFrame(0, 1, 1, noDirections);
  EXPECT_EQ(series(f, SignalMetric::totalThroughput), (std::vector<std::optional<double>>{0.0}));
  EXPECT_TRUE(f.endpointActivity.empty());
  EXPECT_EQ(series(f, SignalMetric::dropped), (std::vector<std::optional<double>>{2.0}));

  SignalFilter deviceOne;
  deviceOne.devices = std::set<std::int64_t>{1};
  f = store.signalFrame(0, 1, 1, deviceOne);
  EXPECT_EQ(series(f, SignalMetric::transfersPerSecond), (std::vector<std::optional<double>>{2.0}));
  EXPECT_EQ(f.endpointActivity, (std::vector<EndpointActivity>{{{1, 0x01, OUT}, {1}}, {{1, 0x02, OUT}, {1}}}));
  EXPECT_EQ(series(f, SignalMetric::dropped), (std::vector<std::optional<double>>{2.0}));

  f = store.signalFrame(0, 1, 1, {});
  EXPECT_EQ(f.endpointActivity, (std::vector<EndpointActivity>{{{0, 0x02, OUT}, {1}}, {{0, 0x81, IN}, {1}},
                                                               {{1, 0x01, OUT}, {1}}, {{1, 0x02, OUT}, {1}}}));
}

TEST(SignalFrame, EdgeSourceBucketsCountInTheEdgeOutputBuckets) {
  CaptureStore store(100);
  store.append({frameTransfer(0.999), frameTransfer(1.5), frameTransfer(70.5)});
  store.recordDrops({{70.2, 1}});
  const SignalFrame f = store.signalFrame(1.0, 70.0, 600, {});
  ASSERT_EQ(f.bucketCount, 69);
  EXPECT_EQ(f.bucketWidth, 1.0);
  ASSERT_EQ(f.endpointActivity.size(), 1u);
  std::vector<std::int64_t> expected(69, 0);
  expected[0] = 1;   // 1.5; 0.999 lies in coarse bucket 0, not visited
  expected[68] = 1;  // 70.5 lies in coarse bucket 70, the one holding `to`
  EXPECT_EQ(f.endpointActivity[0].counts, expected);
  EXPECT_EQ(*series(f, SignalMetric::dropped)[68], 1.0);
}

TEST(SignalFrame, BucketIndexAndTime) {
  SignalFrame f;
  f.start = 10.0;
  f.bucketWidth = 0.5;
  f.bucketCount = 4;
  EXPECT_EQ(f.bucketIndex(10.0), 0);
  EXPECT_EQ(f.bucketIndex(11.99), 3);
  EXPECT_FALSE(f.bucketIndex(12.0).has_value());
  EXPECT_FALSE(f.bucketIndex(9.99).has_value());
  EXPECT_FALSE(f.bucketIndex(std::numeric_limits<double>::quiet_NaN()).has_value());
  EXPECT_FALSE(f.bucketIndex(1e300).has_value());
  EXPECT_EQ(f.timeOfBucket(2), 11.0);
}

TEST(SignalFrame, WildWindowsReturnPromptlyWithinTheirLimits) {
  CaptureStore store(100);
  store.append({frameTransfer(-5), frameTransfer(0.5), frameTransfer(1e9)});
  store.recordDrops({{2, 1}});

  // Visiting every bucket number of this window would never finish.
  SignalFrame f = store.signalFrame(-1e12, 1e12, 600, {});
  EXPECT_LE(f.bucketCount, 600);
  ASSERT_EQ(f.endpointActivity.size(), 1u);
  std::int64_t total = 0;
  for (auto c : f.endpointActivity[0].counts) total += c;
  EXPECT_EQ(total, 3);
  double dropped = 0;
  for (const auto& d : series(f, SignalMetric::dropped)) dropped += d.value_or(0);
  EXPECT_EQ(dropped, 1.0);

  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  f = store.signalFrame(-inf, inf, 600, {});
  EXPECT_LE(f.bucketCount, 600);
  f = store.signalFrame(nan, 10, 600, {});
  EXPECT_EQ(f.bucketCount, 1);
  EXPECT_TRUE(f.endpointActivity.empty());
  f = store.signalFrame(0, 1e12, std::numeric_limits<std::int64_t>::max(), {});
  EXPECT_EQ(f.bucketCount, CaptureStore::maxFrameBuckets);
  f = store.signalFrame(1e300, -1e300, 10, {});
  EXPECT_EQ(f.bucketCount, 1);
}

TEST(SignalFrame, DroppedCountsAreExactOrAbsent) {
  CaptureStore store(10);
  constexpr std::int64_t twoTo53 = std::int64_t{1} << 53;
  store.recordDrops({{0.005, twoTo53 + 1},                              // no double holds it
                     {0.015, std::int64_t{1} << 54},                    // large, yet exact
                     {0.025, std::numeric_limits<std::int64_t>::max()},  // rounds to 2^63
                     {0.035, std::numeric_limits<std::int64_t>::min()},  // -2^63, exact
                     {0.045, twoTo53}});
  const SignalFrame f = store.signalFrame(0, 0.045, 5, {});
  ASSERT_EQ(f.bucketCount, 5);
  EXPECT_EQ(series(f, SignalMetric::dropped),
            (std::vector<std::optional<double>>{std::nullopt, 18014398509481984.0, std::nullopt,
                                                -9223372036854775808.0, 9007199254740992.0}));
}

TEST(SignalFrame, TotalsUseWholeSeconds) {
  CaptureStore store(100);
  store.append({frameTransfer(0.2, "A", OUT, 0x01, 10), frameTransfer(1.7, "A", OUT, 0x02, 20), frameTransfer(3.1, "B", OUT, 0x01, 40)});
  SignalTotals all = store.totals(std::nullopt, {});
  EXPECT_EQ(all.outBytes, 70);
  EXPECT_EQ(all.inBytes, 0);
  EXPECT_EQ(all.total.count, 3);
  EXPECT_EQ(all.total.sizeMax, 40);

  SignalTotals range = store.totals(std::pair{1.9, 3.05}, {});  // seconds 1 to 3
  EXPECT_EQ(range.outBytes, 60);
  SignalFilter onlyIn;
  onlyIn.directions = {IN};
  EXPECT_EQ(store.totals(std::nullopt, onlyIn), SignalTotals{});
  EXPECT_EQ(store.totals(std::pair{std::numeric_limits<double>::quiet_NaN(), 3.0}, {}), SignalTotals{});

  store.append({frameTransfer(0.3, "A", IN, 0x81, 5)});
  all = store.totals(std::nullopt, {});
  EXPECT_EQ(all.inBytes, 5);
  EXPECT_EQ(all.outBytes, 70);
}

}  // namespace
}  // namespace pollwick
