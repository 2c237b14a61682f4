#pragma once

// The small records behind the capture store's per-stream metrics: the stream
// key and its order, the per-bucket sum, the frame filter and the metric names.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick {

// The number of the bucket of width `width` holding time t: floor(t / width).
// Times beyond ±2^62 buckets are held at that bound; a time that is not a
// number falls in bucket 0. No conversion is ever out of range.
inline constexpr std::int64_t maxBucketNumber = std::int64_t{1} << 62;
std::int64_t bucketNumber(double t, double width);

// One device, one endpoint, one direction.
struct StreamKey {
  std::int64_t device = 0;     // index in the store's device list
  std::uint16_t endpoint = 0;  // TransferEvent::streamEndpoint(): 0x00-0xFF, 0x17F or 0x1FF
  TransferDirection direction = TransferDirection::hostToDevice;

  // The stream of a transfer of the device at `deviceIndex`.
  static StreamKey of(std::int64_t deviceIndex, const TransferEvent& event) {
    return {deviceIndex, event.streamEndpoint(), event.direction};
  }

  // {"device": n, "endpoint": n, "direction": "out"|"in"}
  nlohmann::json toJSON() const;
  static StreamKey fromJSON(const json::In& in);

  // By device, then endpoint, then OUT before IN.
  friend auto operator<=>(const StreamKey&, const StreamKey&) = default;
  friend bool operator==(const StreamKey&, const StreamKey&) = default;
};

std::size_t hashValue(const StreamKey& key) noexcept;

// The sums of one stream's transfers in one time bucket. All fields start at 0.
struct MetricAggregate {
  std::int64_t count = 0;
  std::int64_t bytes = 0;          // sum of byte counts (saturating)
  double latencySum = 0;           // seconds, over the known durations
  std::int64_t latencyCount = 0;   // transfers whose duration was known
  double latencyMax = 0;           // seconds; 0 when none was known
  std::int64_t sizeMax = 0;
  std::int64_t timeouts = 0;
  std::int64_t errors = 0;         // stall, overrun, error
  std::int64_t successes = 0;
  std::int64_t statusKnown = 0;    // status observed and not pending

  // Folds one transfer in.
  void add(const TransferEvent& event);
  // Adds another aggregate: sums add, the two maxima take the larger.
  void merge(const MetricAggregate& other);

  // An object with the ten field names as keys.
  nlohmann::json toJSON() const;
  // Requires all ten keys; "latencySum" and "latencyMax" are numbers, the rest
  // signed 64-bit whole numbers. Unknown keys are ignored.
  static MetricAggregate fromJSON(const json::In& in);

  friend bool operator==(const MetricAggregate&, const MetricAggregate&) = default;
};

std::size_t hashValue(const MetricAggregate& aggregate);

// Chooses the streams a signal frame shows.
struct SignalFilter {
  std::optional<std::set<std::int64_t>> devices;     // absent: every device
  std::optional<std::set<std::uint16_t>> endpoints;  // absent: every endpoint
  std::set<TransferDirection> directions{TransferDirection::hostToDevice, TransferDirection::deviceToHost};

  bool passes(const StreamKey& key) const {
    return directions.contains(key.direction) && (!devices || devices->contains(key.device)) &&
           (!endpoints || endpoints->contains(key.endpoint));
  }

  friend bool operator==(const SignalFilter&, const SignalFilter&) = default;
};

std::size_t hashValue(const SignalFilter& filter);

enum class SignalMetric {
  txThroughput,
  rxThroughput,
  totalThroughput,
  transfersPerSecond,
  latency,
  transferSize,
  timeouts,
  errors,
  successRate,
  dropped,
};

inline constexpr std::array<SignalMetric, 10> allSignalMetrics{
    SignalMetric::txThroughput, SignalMetric::rxThroughput, SignalMetric::totalThroughput,
    SignalMetric::transfersPerSecond, SignalMetric::latency, SignalMetric::transferSize,
    SignalMetric::timeouts, SignalMetric::errors, SignalMetric::successRate, SignalMetric::dropped};

// The case name, e.g. "txThroughput".
std::string_view rawValue(SignalMetric metric);
// Exact, case-sensitive match of a raw value.
std::optional<SignalMetric> signalMetricFromRaw(std::string_view raw);
// "TX Throughput", ...
std::string_view title(SignalMetric metric);
// "B/s", "/s", "ms", "B", "%" or empty.
std::string_view unit(SignalMetric metric);
// The raw value as a JSON text; reading fails on any other text.
nlohmann::json toJSON(SignalMetric metric);
SignalMetric signalMetricFromJSON(const json::In& in);

}  // namespace pollwick

template <>
struct std::hash<pollwick::StreamKey> {
  std::size_t operator()(const pollwick::StreamKey& k) const noexcept { return pollwick::hashValue(k); }
};
template <>
struct std::hash<pollwick::MetricAggregate> {
  std::size_t operator()(const pollwick::MetricAggregate& a) const { return pollwick::hashValue(a); }
};
template <>
struct std::hash<pollwick::SignalFilter> {
  std::size_t operator()(const pollwick::SignalFilter& f) const { return pollwick::hashValue(f); }
};
