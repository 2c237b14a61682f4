#include "pollwick/capture/signal_frame.hpp"
#include "pollwick/core/saturating.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "pollwick/capture/capture_store.hpp"
#include "capture_enum_tables.hpp"
#include "capture_store_metrics.hpp"

namespace pollwick {

namespace {

// A positive count from a double, held within 1 ... maxBucketNumber.
std::int64_t clampedCount(double n) {
  if (!(n >= 1)) return 1;
  if (n >= static_cast<double>(maxBucketNumber)) return maxBucketNumber;
  return static_cast<std::int64_t>(n);
}

// The count as a double when the double holds exactly that count; nothing
// otherwise (2^53 + 1 has no double, 2^54 has one).
std::optional<double> exactDouble(std::int64_t n) {
  const double d = static_cast<double>(n);
  // 2^63 is the one value the conversion reaches that no int64 holds.
  if (d >= 9223372036854775808.0) return std::nullopt;
  if (static_cast<std::int64_t>(d) != n) return std::nullopt;
  return d;
}

}  // namespace

std::optional<std::int64_t> SignalFrame::bucketIndex(double t) const {
  const double x = std::floor((t - start) / bucketWidth);
  if (!(x >= 0) || !(x < static_cast<double>(bucketCount))) return std::nullopt;
  return static_cast<std::int64_t>(x);
}

SignalFrame CaptureStore::signalFrame(double from, double to, std::int64_t maxBuckets,
                                      const SignalFilter& filter) const {
  double span = to - from;
  bool fine = true;
  double sourceWidth = fineBucketWidth;
  if (span <= 0.01) {
    span = 0.01;
  } else if (!(span <= 60.0001)) {
    fine = false;
    sourceWidth = coarseBucketWidth;
  }
  const std::int64_t n = clampedCount(std::ceil(span / sourceWidth));
  const std::int64_t most = std::clamp<std::int64_t>(maxBuckets, 1, maxFrameBuckets);
  const std::int64_t group = n / most + (n % most != 0 ? 1 : 0);
  const std::int64_t count = n / group + (n % group != 0 ? 1 : 0);

  SignalFrame frame;
  frame.start = from;
  frame.bucketWidth = static_cast<double>(group) * sourceWidth;
  frame.bucketCount = count;
  const auto size = static_cast<std::size_t>(count);
  std::vector<MetricAggregate> aggregates(size);
  std::vector<std::int64_t> outBytes(size, 0);
  std::vector<std::int64_t> inBytes(size, 0);
  std::vector<std::int64_t> dropped(size, 0);

  const std::int64_t first = bucketNumber(from, sourceWidth);
  const std::int64_t last = bucketNumber(to, sourceWidth);
  const bool visit = !std::isnan(from) && !std::isnan(to) && first <= last;
  const double width = frame.bucketWidth;
  auto outputIndex = [&](std::int64_t k) -> std::size_t {
    const double x = (static_cast<double>(k) * sourceWidth - from) / width;
    if (!(x > 0)) return 0;
    if (x >= static_cast<double>(count - 1)) return size - 1;
    return static_cast<std::size_t>(x);
  };

  if (visit) {
    // Only the buckets that exist in the window are visited.
    const Metrics::DropSeries& drops = fine ? metrics_->fineDrops : metrics_->coarseDrops;
    for (std::size_t i = drops.lowerBound(first); i < drops.size() && drops[i].bucket <= last; ++i) {
      auto& d = dropped[outputIndex(drops[i].bucket)];
      d = saturatingAdd(d, drops[i].value);
    }
    for (const auto& [key, id] : metrics_->streamIds) {
      if (!filter.passes(key)) continue;
      const Metrics::Series& series = fine ? metrics_->streams[id].fine : metrics_->streams[id].coarse;
      std::size_t i = series.lowerBound(first);
      if (i == series.size() || series[i].bucket > last) continue;
      EndpointActivity activity{key, std::vector<std::int64_t>(size, 0)};
      const bool in = key.direction == TransferDirection::deviceToHost;
      for (; i < series.size() && series[i].bucket <= last; ++i) {
        const std::size_t index = outputIndex(series[i].bucket);
        const MetricAggregate& a = series[i].value;
        aggregates[index].merge(a);
        auto& bytes = in ? inBytes[index] : outBytes[index];
        bytes = saturatingAdd(bytes, a.bytes);
        activity.counts[index] = saturatingAdd(activity.counts[index], a.count);
      }
      frame.endpointActivity.push_back(std::move(activity));
    }
  }

  // Each metric's series, at the metric's table position.
  constexpr const auto& metrics = capture_detail::signalMetrics;
  std::array<std::vector<std::optional<double>>*, metrics.size()> out{};
  for (SignalMetric m : metrics.cases()) {
    auto& values = frame.series[m];
    values.reserve(size);
    out[metrics.position(m)] = &values;
  }
  auto put = [&out](SignalMetric m, std::optional<double> v) { out[metrics.position(m)]->push_back(v); };
  auto& latencyPeaks = frame.peaks[SignalMetric::latency];
  auto& sizePeaks = frame.peaks[SignalMetric::transferSize];
  latencyPeaks.reserve(size);
  sizePeaks.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    const MetricAggregate& a = aggregates[i];
    const auto tx = static_cast<double>(outBytes[i]);
    const auto rx = static_cast<double>(inBytes[i]);
    const bool latencyKnown = a.latencyCount >= 1;
    const bool any = a.count >= 1;
    put(SignalMetric::txThroughput, tx / width);
    put(SignalMetric::rxThroughput, rx / width);
    put(SignalMetric::totalThroughput, (tx + rx) / width);
    put(SignalMetric::transfersPerSecond, static_cast<double>(a.count) / width);
    put(SignalMetric::latency,
        latencyKnown ? std::optional(a.latencySum / static_cast<double>(a.latencyCount) * 1000) : std::nullopt);
    put(SignalMetric::transferSize,
        any ? std::optional(static_cast<double>(a.bytes) / static_cast<double>(a.count)) : std::nullopt);
    put(SignalMetric::timeouts, static_cast<double>(a.timeouts));
    put(SignalMetric::errors, static_cast<double>(a.errors));
    put(SignalMetric::successRate,
        a.statusKnown >= 1 ? std::optional(static_cast<double>(a.successes) / static_cast<double>(a.statusKnown) * 100)
                           : std::nullopt);
    put(SignalMetric::dropped, exactDouble(dropped[i]));
    latencyPeaks.push_back(latencyKnown ? std::optional(a.latencyMax * 1000) : std::nullopt);
    sizePeaks.push_back(any ? std::optional(static_cast<double>(a.sizeMax)) : std::nullopt);
  }
  return frame;
}

SignalTotals CaptureStore::totals(std::optional<std::pair<double, double>> range, const SignalFilter& filter) const {
  SignalTotals totals;
  std::int64_t first = std::numeric_limits<std::int64_t>::min();
  std::int64_t last = std::numeric_limits<std::int64_t>::max();
  if (range) {
    if (std::isnan(range->first) || std::isnan(range->second)) return totals;
    first = bucketNumber(range->first, coarseBucketWidth);
    last = bucketNumber(range->second, coarseBucketWidth);
  }
  for (const auto& [key, id] : metrics_->streamIds) {
    if (!filter.passes(key)) continue;
    const Metrics::Series& series = metrics_->streams[id].coarse;
    const bool in = key.direction == TransferDirection::deviceToHost;
    for (std::size_t i = series.lowerBound(first); i < series.size() && series[i].bucket <= last; ++i) {
      const MetricAggregate& a = series[i].value;
      totals.total.merge(a);
      auto& bytes = in ? totals.inBytes : totals.outBytes;
      bytes = saturatingAdd(bytes, a.bytes);
    }
  }
  return totals;
}

}  // namespace pollwick
