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

  // Scores first, in small records; the results, each with a copy of its
  // cluster, are made once their order is known.
  struct Scored {
    std::uint32_t cluster;
    std::uint32_t label;
    std::uint32_t hitsBegin;
    std::uint32_t hitsEnd;
    std::int64_t markersWithLabel;
    std::int64_t inWindows;
    double score;
    double medianOffset;
    VerificationStatus status;
  };
  std::vector<Scored> scored;
  std::vector<std::pair<std::uint32_t, double>> hits;  // marker index, offset; per result a run
  std::vector<double> offsets;

  // Every action time with its cluster, in time order: a label's windows
  // pick out the clusters worth scoring without visiting the others.
  std::vector<std::pair<double, std::uint32_t>> timeline;
  for (std::size_t c = 0; c < clusters.size(); ++c) {
    for (const double t : clusters[c].actionTimes) timeline.emplace_back(t, static_cast<std::uint32_t>(c));
  }
  std::sort(timeline.begin(), timeline.end(),
            [](const auto& a, const auto& b) { return timeBefore(a.first, b.first); });
  std::vector<std::uint32_t> seenForLabel(clusters.size(), 0);
  std::vector<std::uint32_t> touched;
  stop.check();

  for (std::size_t l = 0; l < labels.size(); ++l) {
    if (clusters.empty()) continue;
    static const std::vector<std::size_t> noMarkers;
    const auto found = markersByLabel.find(labels[l]);
    const std::vector<std::size_t>& ofLabel = found == markersByLabel.end() ? noMarkers : found->second;
    const auto n = static_cast<std::int64_t>(ofLabel.size());
    const double inWindowTime = atLeastOneMillisecond(width * static_cast<double>(n));
    const double outsideTime = atLeastOneMillisecond(actionDuration - width * static_cast<double>(n));
    const Windows windows(markers, ofLabel, windowBefore, windowAfter);

    // The clusters with a time inside the union of the windows (each time
    // looked at once, however much the windows overlap), in cluster order.
    touched.clear();
    const auto stamp = static_cast<std::uint32_t>(l + 1);
    std::size_t from = 0;
    for (std::size_t w = 0; w < windows.lower.size();) {
      const double lower = windows.lower[w];
      double upper = windows.upper[w];
      for (++w; w < windows.lower.size() && windows.lower[w] <= upper; ++w) upper = std::max(upper, windows.upper[w]);
      if (!(lower <= upper)) continue;
      auto it = std::partition_point(timeline.begin() + static_cast<std::ptrdiff_t>(from), timeline.end(),
                                     [lower](const auto& e) { return e.first < lower; });
      for (; it != timeline.end() && it->first <= upper; ++it) {
        if (seenForLabel[it->second] != stamp) {
          seenForLabel[it->second] = stamp;
          touched.push_back(it->second);
        }
        stop.poll();
      }
      from = static_cast<std::size_t>(it - timeline.begin());
    }
    std::sort(touched.begin(), touched.end());

    for (const std::uint32_t c : touched) {
      stop.poll();
      const PayloadCluster& cluster = clusters[c];
      const auto begin = hits.size();
      std::int64_t inWindows = 0;
      // Times ascend and so do the runs of windows holding them: each window
      // not yet hit within the run of t is hit first by t.
      std::size_t hitUpTo = 0;
      for (const double t : cluster.actionTimes) {
        const auto [first, last] = windows.holding(t);
        if (first >= last) continue;
        ++inWindows;
        for (std::size_t w = std::max(first, hitUpTo); w < last; ++w) {
          hits.emplace_back(static_cast<std::uint32_t>(ofLabel[windows.markerNumber[w]]), t - windows.markerTime[w]);
        }
        hitUpTo = std::max(hitUpTo, last);
      }
      const std::size_t hitCount = hits.size() - begin;
      if (hitCount == 0) continue;
      // In marker order.
      std::sort(hits.begin() + static_cast<std::ptrdiff_t>(begin), hits.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      offsets.clear();
      for (std::size_t h = begin; h < hits.size(); ++h) offsets.push_back(hits[h].second);

      const auto baselineCount = static_cast<double>(cluster.baselineEvents.size());
      const auto outside = static_cast<double>(static_cast<std::int64_t>(cluster.actionTimes.size()) - inWindows);
      const double background = baselineCount / baselineTime + outside / outsideTime + 0.01;
      const double inWindowRate = static_cast<double>(inWindows) / inWindowTime;
      const double ratio = inWindowRate / background;
      const double hitFraction = static_cast<double>(hitCount) / static_cast<double>(n);
      Scored entry;
      entry.cluster = static_cast<std::uint32_t>(c);
      entry.label = static_cast<std::uint32_t>(l);
      entry.hitsBegin = static_cast<std::uint32_t>(begin);
      entry.hitsEnd = static_cast<std::uint32_t>(hits.size());
      entry.markersWithLabel = n;
      entry.inWindows = inWindows;
      entry.status = hitCount >= 2 && ratio >= 3.0 && hitFraction >= 0.6 ? VerificationStatus::candidate
                                                                         : VerificationStatus::observed;
      entry.score = hitFraction * std::min(ratio, 1000.0) / (baselineCount + 1);
      entry.medianOffset = *upperMedian(offsets);
      scored.push_back(entry);
    }
  }

  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    const bool aCandidate = a.status == VerificationStatus::candidate;
    const bool bCandidate = b.status == VerificationStatus::candidate;
    if (aCandidate != bCandidate) return aCandidate;
    return scoreAbove(a.score, b.score);
  });

  std::vector<CorrelationResult> results(scored.size());
  for (std::size_t i = 0; i < scored.size(); ++i) {
    const Scored& entry = scored[i];
    const PayloadCluster& cluster = clusters[entry.cluster];
    CorrelationResult& r = results[i];
    r.cluster = cluster;
    r.label = labels[entry.label];
    r.markersWithLabel = entry.markersWithLabel;
    r.markersHit.reserve(entry.hitsEnd - entry.hitsBegin);
    for (std::size_t h = entry.hitsBegin; h < entry.hitsEnd; ++h) r.markersHit.push_back(markers[hits[h].first].id);
    r.eventsInWindows = entry.inWindows;
    r.eventsOutsideWindows = static_cast<std::int64_t>(cluster.actionTimes.size()) - entry.inWindows;
    r.baselineCount = static_cast<std::int64_t>(cluster.baselineEvents.size());
    r.medianOffset = entry.medianOffset;
    r.score = entry.score;
    r.status = entry.status;
    stop.poll();
  }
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
    index.emplace(SignalAnalyzer::K{e.deviceKey.str(), key.e, key.dir}, rows.size());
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
