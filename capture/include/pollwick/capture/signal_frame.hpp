#pragma once

// Bucketed metric series for a time window, drawn from the capture store's
// per-stream sums (CaptureStore::signalFrame), and the totals over a range.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "pollwick/capture/stream_metrics.hpp"

namespace pollwick {

// One stream's transfer count per output bucket.
struct EndpointActivity {
  StreamKey key;
  std::vector<std::int64_t> counts;
  friend bool operator==(const EndpointActivity&, const EndpointActivity&) = default;
};

struct SignalFrame {
  double start = 0;              // the window's start, exactly as asked
  double bucketWidth = 0.01;     // seconds
  std::int64_t bucketCount = 1;  // at least 1
  // Every metric, `bucketCount` values each; absent where the metric has no value.
  std::map<SignalMetric, std::vector<std::optional<double>>> series;
  // Only latency (largest known duration, ms) and transferSize (largest size).
  std::map<SignalMetric, std::vector<std::optional<double>>> peaks;
  // Streams that passed the filter and had transfers in the window, by key.
  std::vector<EndpointActivity> endpointActivity;

  // floor((t − start) / bucketWidth) when it lies in 0 ... bucketCount − 1.
  std::optional<std::int64_t> bucketIndex(double t) const;
  // start + i × bucketWidth.
  double timeOfBucket(std::int64_t i) const { return start + static_cast<double>(i) * bucketWidth; }

  friend bool operator==(const SignalFrame&, const SignalFrame&) = default;
};

// Merged sums of the passing streams, with the OUT and IN byte totals.
struct SignalTotals {
  MetricAggregate total;
  std::int64_t outBytes = 0;
  std::int64_t inBytes = 0;
  friend bool operator==(const SignalTotals&, const SignalTotals&) = default;
};

}  // namespace pollwick
