#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis_internal.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick {

namespace analysis_detail {

namespace {

// A duration or window time that is divided by: at least 1 ms (also for a
// duration that is not a number).
double atLeastOneMillisecond(double seconds) { return seconds > 0.001 ? seconds : 0.001; }

// Higher scores first; a score that is not a number after every other.
bool scoreAbove(double a, double b) { return a > b || (!std::isnan(a) && std::isnan(b)); }

// The windows of one label's markers, ordered by marker time. Every window
// has the same width, so their lower and upper bounds rise together, and the
// windows holding a time t are one run: from the first whose upper bound is
// at least t to the last whose lower bound is at most t.
struct Windows {
  std::vector<double> lower;
  std::vector<double> upper;
  std::vector<double> markerTime;
  std::vector<std::size_t> markerNumber;  // position among the label's markers

  Windows(std::span<const CaptureMarker> markers, const std::vector<std::size_t>& ofLabel, double windowBefore,
          double windowAfter) {
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < ofLabel.size(); ++k) {
      const double t = markers[ofLabel[k]].timestamp;
      // A bound that is not a number holds no time.
      if (!std::isnan(t - windowBefore) && !std::isnan(t + windowAfter)) order.push_back(k);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return timeBefore(markers[ofLabel[a]].timestamp, markers[ofLabel[b]].timestamp);
    });
    for (const std::size_t k : order) {
      const double t = markers[ofLabel[k]].timestamp;
      lower.push_back(t - windowBefore);
      upper.push_back(t + windowAfter);
      markerTime.push_back(t);
      markerNumber.push_back(k);
    }
  }

  // The run of windows holding t: [first, last).
  std::pair<std::size_t, std::size_t> holding(double t) const {
    const auto first = std::partition_point(upper.begin(), upper.end(), [t](double u) { return u < t; });
    const auto last = std::partition_point(lower.begin(), lower.end(), [t](double l) { return l <= t; });
    return {static_cast<std::size_t>(first - upper.begin()), static_cast<std::size_t>(last - lower.begin())};
  }
};

}  // namespace

std::vector<CorrelationResult> correlate(std::span<const PayloadCluster> clusters,
                                         std::span<const CaptureMarker> markers,
                                         std::span<const std::string> labels, double windowBefore,
                                         double windowAfter, double baselineDuration, double actionDuration,
                                         StopCheck& stop) {
  const double width = windowBefore + windowAfter;
  const double baselineTime = atLeastOneMillisecond(baselineDuration);

  std::unordered_map<std::string_view, std::vector<std::size_t>> markersByLabel;
  for (std::size_t i = 0; i < markers.size(); ++i) markersByLabel[markers[i].label].push_back(i);

  std::vector<CorrelationResult> results;
  for (const std::string& label : labels) {
    if (clusters.empty()) continue;
    static const std::vector<std::size_t> noMarkers;
    const auto found = markersByLabel.find(label);
    const std::vector<std::size_t>& ofLabel = found == markersByLabel.end() ? noMarkers : found->second;
    const auto n = static_cast<std::int64_t>(ofLabel.size());
    const double inWindowTime = atLeastOneMillisecond(width * static_cast<double>(n));
    const double outsideTime = atLeastOneMillisecond(actionDuration - width * static_cast<double>(n));
    const Windows windows(markers, ofLabel, windowBefore, windowAfter);

    std::vector<std::pair<std::size_t, double>> hits;  // marker number, offset
    for (const PayloadCluster& cluster : clusters) {
      stop.poll();
      if (cluster.actionTimes.empty()) continue;
      hits.clear();
      std::int64_t inWindows = 0;
      // Times ascend and so do the runs of windows holding them: each window
      // not yet hit within the run of t is hit first by t.
      std::size_t hitUpTo = 0;
      for (const double t : cluster.actionTimes) {
        const auto [first, last] = windows.holding(t);
        if (first >= last) continue;
        ++inWindows;
        for (std::size_t w = std::max(first, hitUpTo); w < last; ++w) {
          hits.emplace_back(windows.markerNumber[w], t - windows.markerTime[w]);
        }
        hitUpTo = std::max(hitUpTo, last);
      }
      if (hits.empty()) continue;
      std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

      CorrelationResult r;
      r.cluster = cluster;
      r.label = label;
      r.markersWithLabel = n;
      std::vector<double> offsets;
      offsets.reserve(hits.size());
      for (const auto& [number, offset] : hits) {
        r.markersHit.push_back(markers[ofLabel[number]].id);
        offsets.push_back(offset);
      }
      r.eventsInWindows = inWindows;
      r.eventsOutsideWindows = static_cast<std::int64_t>(cluster.actionTimes.size()) - inWindows;
      r.baselineCount = static_cast<std::int64_t>(cluster.baselineEvents.size());

      const double background = static_cast<double>(r.baselineCount) / baselineTime +
                                static_cast<double>(r.eventsOutsideWindows) / outsideTime + 0.01;
      const double inWindowRate = static_cast<double>(inWindows) / inWindowTime;
      const double ratio = inWindowRate / background;
      const double hitFraction = static_cast<double>(hits.size()) / static_cast<double>(n);
      r.status = hits.size() >= 2 && ratio >= 3.0 && hitFraction >= 0.6 ? VerificationStatus::candidate
                                                                         : VerificationStatus::observed;
      r.score = hitFraction * std::min(ratio, 1000.0) / static_cast<double>(r.baselineCount + 1);
      r.medianOffset = upperMedian(std::move(offsets));
      results.push_back(std::move(r));
    }
  }

  std::stable_sort(results.begin(), results.end(), [](const CorrelationResult& a, const CorrelationResult& b) {
    const bool aCandidate = a.status == VerificationStatus::candidate;
    const bool bCandidate = b.status == VerificationStatus::candidate;
    if (aCandidate != bCandidate) return aCandidate;
    return scoreAbove(a.score, b.score);
  });
  return results;
}

namespace {

struct KeyView {
  std::string_view d;
  std::uint16_t e;
  TransferDirection dir;
};

std::size_t hashKey(std::string_view d, std::uint16_t e, TransferDirection dir) {
  Hasher h;
  h.addText(d);
  h.add(e);
  h.add(static_cast<std::uint64_t>(dir));
  return h.value();
}

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(const SignalAnalyzer::K& k) const { return hashKey(k.d, k.e, k.dir); }
  std::size_t operator()(const KeyView& k) const { return hashKey(k.d, k.e, k.dir); }
};
struct KeyEqual {
  using is_transparent = void;
  bool operator()(const SignalAnalyzer::K& a, const SignalAnalyzer::K& b) const { return a == b; }
  bool operator()(const KeyView& a, const SignalAnalyzer::K& b) const {
    return a.e == b.e && a.dir == b.dir && a.d == b.d;
  }
  bool operator()(const SignalAnalyzer::K& a, const KeyView& b) const { return (*this)(b, a); }
};

}  // namespace

std::vector<EndpointComparison> compareEndpoints(std::span<const TransferEvent* const> baseline,
                                                 std::span<const TransferEvent* const> action,
                                                 double baselineDuration, double actionDuration, StopCheck& stop) {
  std::vector<EndpointComparison> rows;
  std::unordered_map<SignalAnalyzer::K, std::size_t, KeyHash, KeyEqual> index;
  const auto row = [&](const TransferEvent& e) -> EndpointComparison& {
    const KeyView key{e.deviceKey, e.streamEndpoint(), e.direction};
    if (const auto it = index.find(key); it != index.end()) return rows[it->second];
    index.emplace(SignalAnalyzer::K{e.deviceKey, key.e, key.dir}, rows.size());
    EndpointComparison& added = rows.emplace_back();
    added.deviceKey = e.deviceKey;
    added.endpoint = key.e;
    added.direction = key.dir;
    return added;
  };
  for (const TransferEvent* e : baseline) {
    EndpointComparison& r = row(*e);
    ++r.baselineCount;
    r.baselineBytes += e->byteCount();
    stop.poll();
  }
  for (const TransferEvent* e : action) {
    EndpointComparison& r = row(*e);
    ++r.actionCount;
    r.actionBytes += e->byteCount();
    stop.poll();
  }
  const double baselineTime = atLeastOneMillisecond(baselineDuration);
  const double actionTime = atLeastOneMillisecond(actionDuration);
  for (EndpointComparison& r : rows) {
    r.baselineRate = static_cast<double>(r.baselineCount) / baselineTime;
    r.actionRate = static_cast<double>(r.actionCount) / actionTime;
  }
  std::sort(rows.begin(), rows.end(), [](const EndpointComparison& a, const EndpointComparison& b) {
    if (a.deviceKey != b.deviceKey) return a.deviceKey < b.deviceKey;
    if (a.endpoint != b.endpoint) return a.endpoint < b.endpoint;
    // "in" before "out".
    return a.direction == TransferDirection::deviceToHost && b.direction == TransferDirection::hostToDevice;
  });
  return rows;
}

}  // namespace analysis_detail

std::size_t SignalAnalyzer::hashValue(const K& k) { return analysis_detail::hashKey(k.d, k.e, k.dir); }

std::vector<CorrelationResult> SignalAnalyzer::correlate(std::span<const PayloadCluster> clusters,
                                                         std::span<const CaptureMarker> markers,
                                                         std::span<const std::string> labels, double windowBefore,
                                                         double windowAfter, double baselineDuration,
                                                         double actionDuration) {
  analysis_detail::StopCheck never;
  return analysis_detail::correlate(clusters, markers, labels, windowBefore, windowAfter, baselineDuration,
                                    actionDuration, never);
}

std::vector<EndpointComparison> SignalAnalyzer::compareEndpoints(std::span<const TransferPointer> baseline,
                                                                 std::span<const TransferPointer> action,
                                                                 double baselineDuration, double actionDuration) {
  const auto present = [](std::span<const TransferPointer> list) {
    std::vector<const TransferEvent*> out;
    out.reserve(list.size());
    for (const TransferPointer& e : list) {
      if (e) out.push_back(e.get());
    }
    return out;
  };
  analysis_detail::StopCheck never;
  return analysis_detail::compareEndpoints(present(baseline), present(action), baselineDuration, actionDuration,
                                           never);
}

}  // namespace pollwick
