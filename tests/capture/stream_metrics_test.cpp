#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/capture/stream_metrics.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick {
namespace {

constexpr auto kOut = TransferDirection::hostToDevice;
constexpr auto kIn = TransferDirection::deviceToHost;

TEST(StreamKey, SortsByDeviceThenEndpointThenOutBeforeIn) {
  std::vector<StreamKey> keys{{0, 0x81, kIn}, {1, 0x00, kOut}, {0, 0x17F, kOut}, {0, 0x01, kIn}, {0, 0x01, kOut}};
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<StreamKey>{{0, 0x01, kOut}, {0, 0x01, kIn}, {0, 0x81, kIn}, {0, 0x17F, kOut}, {1, 0x00, kOut}}));

  const StreamKey k{0, 0x01, kIn};
  EXPECT_FALSE(k < k);
  EXPECT_FALSE((StreamKey{0, 0x01, kIn} < StreamKey{0, 0x01, kOut}));
  EXPECT_TRUE((StreamKey{-1, 0x1FF, kIn} < StreamKey{0, 0x00, kOut}));
}

TEST(StreamKey, FollowsTheTransfersEndpointOrItsStandIn) {
  TransferEvent e;
  e.direction = kIn;
  EXPECT_EQ(StreamKey::of(2, e), (StreamKey{2, 0x1FF, kIn}));
  e.direction = kOut;
  e.endpointAddress = Observed<std::uint8_t>::notSupported();
  EXPECT_EQ(StreamKey::of(2, e), (StreamKey{2, 0x17F, kOut}));
  e.direction = kIn;
  e.endpointAddress = std::uint8_t{0x81};
  EXPECT_EQ(StreamKey::of(2, e), (StreamKey{2, 0x81, kIn}));
}

TEST(StreamKey, JSONReadsStrictly) {
  const StreamKey key{-3, 0x1FF, kIn};
  const auto value = json::parse(json::write(key.toJSON()));
  EXPECT_EQ(json::write(key.toJSON(), {.pretty = false}), R"({"device":-3,"direction":"in","endpoint":511})");
  EXPECT_EQ(StreamKey::fromJSON(json::In(value)), key);

  const auto extra = json::parse(R"({"device":1,"endpoint":2,"direction":"out","note":"x"})");
  EXPECT_EQ(StreamKey::fromJSON(json::In(extra)), (StreamKey{1, 2, kOut}));

  for (const char* bad : {
           R"({"device":0,"endpoint":1,"direction":"OUT"})",
           R"({"device":0,"endpoint":1,"direction":"hostToDevice"})",
           R"({"device":0,"endpoint":65536,"direction":"in"})",
           R"({"device":0,"endpoint":-1,"direction":"in"})",
           R"({"device":0.5,"endpoint":1,"direction":"in"})",
           R"({"device":0,"direction":"in"})",
           R"({"device":null,"endpoint":1,"direction":"in"})",
       }) {
    const auto v = json::parse(bad);
    EXPECT_THROW(StreamKey::fromJSON(json::In(v)), json::JSONFailure) << bad;
  }
}

TransferEvent withStatus(Observed<CompletionStatus> status) {
  TransferEvent e;
  e.status = status;
  return e;
}

TEST(MetricAggregate, AddFollowsByteCountDurationAndStatus) {
  MetricAggregate a;
  TransferEvent captured;
  captured.payload = PayloadState::captured({1, 2, 3, 4, 5}, 5);
  a.add(captured);
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(a.bytes, 5);
  EXPECT_EQ(a.sizeMax, 5);

  TransferEvent withheld;
  withheld.payload = PayloadState::withheld("biometric device");
  a.add(withheld);
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(a.bytes, 5);

  TransferEvent timed;
  timed.actualLength = std::int64_t{64};
  timed.payload = PayloadState::captured({1}, 1);
  timed.duration = 0.25;
  a.add(timed);
  timed.duration = 0.125;
  a.add(timed);
  EXPECT_EQ(a.bytes, 133);
  EXPECT_EQ(a.sizeMax, 64);
  EXPECT_EQ(a.latencyCount, 2);
  EXPECT_EQ(a.latencySum, 0.375);
  EXPECT_EQ(a.latencyMax, 0.25);
  EXPECT_EQ(a.statusKnown, 0);  // none of them had a status

  struct Case {
    Observed<CompletionStatus> status;
    MetricAggregate expected;
  };
  const std::vector<Case> cases{
      {CompletionStatus::pending, {.count = 1}},
      {Observed<CompletionStatus>::unavailable(), {.count = 1}},
      {Observed<CompletionStatus>::notSupported(), {.count = 1}},
      {CompletionStatus::cancelled, {.count = 1, .statusKnown = 1}},
      {CompletionStatus::success, {.count = 1, .successes = 1, .statusKnown = 1}},
      {CompletionStatus::timeout, {.count = 1, .timeouts = 1, .statusKnown = 1}},
      {CompletionStatus::stall, {.count = 1, .errors = 1, .statusKnown = 1}},
      {CompletionStatus::overrun, {.count = 1, .errors = 1, .statusKnown = 1}},
      {CompletionStatus::error, {.count = 1, .errors = 1, .statusKnown = 1}},
  };
  for (const auto& c : cases) {
    MetricAggregate one;
    one.add(withStatus(c.status));
    EXPECT_EQ(one, c.expected) << static_cast<int>(c.status.kind());
  }
}

TEST(MetricAggregate, MergeSumsAndKeepsTheLargerMaxima) {
  MetricAggregate a{.count = 2, .bytes = 10, .latencySum = 0.5, .latencyCount = 1, .latencyMax = 0.5, .sizeMax = 8,
                    .timeouts = 1, .errors = 0, .successes = 1, .statusKnown = 2};
  const MetricAggregate b{.count = 3, .bytes = 30, .latencySum = 0.25, .latencyCount = 2, .latencyMax = 0.125,
                          .sizeMax = 20, .timeouts = 0, .errors = 2, .successes = 1, .statusKnown = 3};
  a.merge(b);
  EXPECT_EQ(a, (MetricAggregate{.count = 5, .bytes = 40, .latencySum = 0.75, .latencyCount = 3, .latencyMax = 0.5,
                                .sizeMax = 20, .timeouts = 1, .errors = 2, .successes = 2, .statusKnown = 5}));

  // Byte sums saturate rather than overflow.
  MetricAggregate big{.bytes = INT64_MAX - 1};
  big.merge(MetricAggregate{.bytes = 5});
  EXPECT_EQ(big.bytes, INT64_MAX);
}

TEST(MetricAggregate, JSONRequiresEveryKey) {
  const MetricAggregate a{.count = 2, .bytes = 10, .latencySum = 0.5, .latencyCount = 1, .latencyMax = 0.5,
                          .sizeMax = 8, .timeouts = 1, .errors = 0, .successes = 1, .statusKnown = 2};
  const auto value = json::parse(json::write(a.toJSON()));
  EXPECT_EQ(MetricAggregate::fromJSON(json::In(value)), a);

  auto missing = a.toJSON();
  missing.erase("statusKnown");
  EXPECT_THROW(MetricAggregate::fromJSON(json::In(missing)), json::JSONFailure);
  auto fractional = a.toJSON();
  fractional["count"] = 1.5;
  EXPECT_THROW(MetricAggregate::fromJSON(json::In(fractional)), json::JSONFailure);
  auto text = a.toJSON();
  text["latencySum"] = "0.5";
  EXPECT_THROW(MetricAggregate::fromJSON(json::In(text)), json::JSONFailure);
  auto extra = a.toJSON();
  extra["extra"] = true;
  EXPECT_EQ(MetricAggregate::fromJSON(json::In(extra)), a);

  // 0.0 and -0.0 are equal and hash alike.
  MetricAggregate negativeZero;
  negativeZero.latencySum = -0.0;
  EXPECT_EQ(negativeZero, MetricAggregate{});
  EXPECT_EQ(std::hash<MetricAggregate>{}(negativeZero), std::hash<MetricAggregate>{}(MetricAggregate{}));
}

TEST(SignalFilter, AbsentAndEmptySetsDiffer) {
  SignalFilter all;
  SignalFilter none;
  none.devices = std::set<std::int64_t>{};
  EXPECT_NE(all, none);
  EXPECT_TRUE(all.passes({5, 0x81, kIn}));
  EXPECT_FALSE(none.passes({5, 0x81, kIn}));

  SignalFilter endpoints;
  endpoints.endpoints = std::set<std::uint16_t>{0x17F};
  EXPECT_TRUE(endpoints.passes({0, 0x17F, kOut}));
  EXPECT_FALSE(endpoints.passes({0, 0x7F, kOut}));

  SignalFilter onlyIn;
  onlyIn.directions = {kIn};
  EXPECT_FALSE(onlyIn.passes({0, 1, kOut}));
  EXPECT_TRUE(onlyIn.passes({0, 0x81, kIn}));

  SignalFilter same;
  same.devices = std::set<std::int64_t>{};
  EXPECT_EQ(same, none);
  EXPECT_EQ(std::hash<SignalFilter>{}(same), std::hash<SignalFilter>{}(none));
}

TEST(SignalMetric, TableAndJSON) {
  struct Row {
    SignalMetric metric;
    const char* raw;
    const char* title;
    const char* unit;
  };
  const std::vector<Row> rows{
      {SignalMetric::txThroughput, "txThroughput", "TX Throughput", "B/s"},
      {SignalMetric::rxThroughput, "rxThroughput", "RX Throughput", "B/s"},
      {SignalMetric::totalThroughput, "totalThroughput", "Total Throughput", "B/s"},
      {SignalMetric::transfersPerSecond, "transfersPerSecond", "Transfers per Second", "/s"},
      {SignalMetric::latency, "latency", "Transfer Latency", "ms"},
      {SignalMetric::transferSize, "transferSize", "Transfer Size", "B"},
      {SignalMetric::timeouts, "timeouts", "Timeout Count", ""},
      {SignalMetric::errors, "errors", "Error Count", ""},
      {SignalMetric::successRate, "successRate", "Success Rate", "%"},
      {SignalMetric::dropped, "dropped", "Dropped Event Count", ""},
  };
  ASSERT_EQ(rows.size(), allSignalMetrics.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(allSignalMetrics[i], r.metric);
    EXPECT_EQ(rawValue(r.metric), r.raw);
    EXPECT_EQ(title(r.metric), r.title);
    EXPECT_EQ(unit(r.metric), r.unit);
    EXPECT_EQ(signalMetricFromRaw(r.raw), r.metric);
    const auto value = toJSON(r.metric);
    EXPECT_EQ(signalMetricFromJSON(json::In(value)), r.metric);
  }
  EXPECT_FALSE(signalMetricFromRaw("Latency").has_value());
  for (const char* bad : {R"("Latency")", R"("")", "4", "null"}) {
    const auto v = json::parse(bad);
    EXPECT_THROW(signalMetricFromJSON(json::In(v)), json::JSONFailure) << bad;
  }
}

TEST(BucketNumber, FloorsAndNeverLeavesItsRange) {
  EXPECT_EQ(bucketNumber(0.015, 0.01), 1);
  EXPECT_EQ(bucketNumber(-0.005, 0.01), -1);
  EXPECT_EQ(bucketNumber(1.234, 0.01), 123);
  EXPECT_EQ(bucketNumber(-0.005, 1.0), -1);
  EXPECT_EQ(bucketNumber(1e300, 0.01), maxBucketNumber);
  EXPECT_EQ(bucketNumber(-1e300, 0.01), -maxBucketNumber);
  EXPECT_EQ(bucketNumber(std::numeric_limits<double>::infinity(), 1.0), maxBucketNumber);
  EXPECT_EQ(bucketNumber(std::numeric_limits<double>::quiet_NaN(), 1.0), 0);
}

}  // namespace
}  // namespace pollwick
