#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis_internal.hpp"

namespace pollwick {

namespace analysis_detail {

namespace {

// Control transfers never start a pair; a transfer of unknown type is not
// taken for one.
bool isRequest(const TransferEvent& e) {
  const TransferType* type = e.transferType.get();
  return e.direction == TransferDirection::hostToDevice && (type == nullptr || *type != TransferType::control);
}

}  // namespace

std::vector<RequestResponsePair> requestResponsePairs(Combined& combined, double pairingWindow, StopCheck& stop) {
  std::vector<std::uint32_t> order;
  for (std::size_t i = 0; i < combined.events.size(); ++i) {
    if (combined.isAction(i)) order.push_back(static_cast<std::uint32_t>(i));
  }
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return timeBefore(combined.events[a]->timestamp, combined.events[b]->timestamp);
  });
  stop.check();

  // For each position, the next IN transfer of the same device. The scan of
  // a request ends at the first transfer past the window; times ascend, so
  // the response is that next IN transfer when it lies within the window.
  constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> nextIn(order.size(), none);
  {
    std::unordered_map<std::string_view, std::uint32_t> lastIn;
    for (std::size_t p = order.size(); p-- > 0;) {
      const TransferEvent& e = *combined.events[order[p]];
      if (const auto it = lastIn.find(e.deviceKey); it != lastIn.end()) nextIn[p] = it->second;
      if (e.direction == TransferDirection::deviceToHost) lastIn[e.deviceKey] = static_cast<std::uint32_t>(p);
      stop.poll();
    }
  }

  struct Entry {
    std::uint32_t request;
    std::uint32_t response;
    std::vector<double> latencies;
  };
  std::vector<Entry> entries;
  // Keyed by the two texts (pairs whose signatures differ only where the
  // texts are silent share one entry).
  std::unordered_map<std::uint64_t, std::size_t> entryByTexts;
  SignatureTable& table = combined.table;
  for (std::size_t p = 0; p < order.size(); ++p) {
    stop.poll();
    const TransferEvent& request = *combined.events[order[p]];
    if (!isRequest(request) || nextIn[p] == none) continue;
    const TransferEvent& response = *combined.events[order[nextIn[p]]];
    const double latency = response.timestamp - request.timestamp;
    if (!(latency <= pairingWindow)) continue;
    const std::uint32_t requestID = combined.signatureIDs[order[p]];
    const std::uint32_t responseID = combined.signatureIDs[order[nextIn[p]]];
    const std::uint64_t key =
        (static_cast<std::uint64_t>(table.textNumber(requestID)) << 32) | table.textNumber(responseID);
    const auto [it, added] = entryByTexts.try_emplace(key, entries.size());
    if (added) entries.push_back(Entry{requestID, responseID, {}});
    entries[it->second].latencies.push_back(latency);
  }

  std::vector<RequestResponsePair> pairs;
  pairs.reserve(entries.size());
  for (Entry& entry : entries) {
    RequestResponsePair pair;
    pair.request = table.signature(entry.request);
    pair.response = table.signature(entry.response);
    pair.count = static_cast<std::int64_t>(entry.latencies.size());
    pair.medianLatency = upperMedian(entry.latencies).value_or(0);
    pairs.push_back(std::move(pair));
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const RequestResponsePair& a, const RequestResponsePair& b) { return a.count > b.count; });
  return pairs;
}

std::vector<RepeatedPattern> repeatedPatterns(Combined& combined, StopCheck& stop) {
  const std::size_t signatures = combined.table.size();
  std::vector<bool> inBaseline(signatures, false);
  std::vector<std::vector<double>> times(signatures);
  std::vector<std::uint32_t> firstSeen;
  for (std::size_t i = 0; i < combined.events.size(); ++i) {
    const std::uint32_t id = combined.signatureIDs[i];
    if (!combined.isAction(i)) {
      inBaseline[id] = true;
      continue;
    }
    if (times[id].empty()) firstSeen.push_back(id);
    times[id].push_back(combined.events[i]->timestamp);
    stop.poll();
  }

  std::vector<RepeatedPattern> patterns;
  for (const std::uint32_t id : firstSeen) {
    std::vector<double>& t = times[id];
    if (t.size() < 5) continue;
    std::sort(t.begin(), t.end(), timeBefore);
    const auto intervals = static_cast<double>(t.size() - 1);
    double sum = 0;
    for (std::size_t i = 1; i < t.size(); ++i) sum += t[i] - t[i - 1];
    const double mean = sum / intervals;
    if (!(mean > 0)) continue;
    double squares = 0;
    for (std::size_t i = 1; i < t.size(); ++i) {
      const double d = (t[i] - t[i - 1]) - mean;
      squares += d * d;
    }
    const double variation = std::sqrt(squares / intervals) / mean;
    if (!(variation < 0.25)) continue;
    patterns.push_back(RepeatedPattern{combined.table.signature(id), static_cast<std::int64_t>(t.size()), mean,
                                       variation, inBaseline[id]});
    stop.poll();
  }
  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const RepeatedPattern& a, const RepeatedPattern& b) { return a.count > b.count; });
  return patterns;
}

}  // namespace analysis_detail

std::vector<RequestResponsePair> SignalAnalyzer::requestResponsePairs(std::span<const TransferPointer> action,
                                                                      double pairingWindow) {
  analysis_detail::StopCheck never;
  analysis_detail::Combined combined({}, action, never);
  return analysis_detail::requestResponsePairs(combined, pairingWindow, never);
}

std::vector<RepeatedPattern> SignalAnalyzer::repeatedPatterns(std::span<const TransferPointer> baseline,
                                                              std::span<const TransferPointer> action) {
  analysis_detail::StopCheck never;
  analysis_detail::Combined combined(baseline, action, never);
  return analysis_detail::repeatedPatterns(combined, never);
}

std::vector<ByteDifference> SignalAnalyzer::byteDifferences(ByteSpan a, ByteSpan b) {
  std::vector<ByteDifference> out;
  const std::size_t longer = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < longer; ++i) {
    const bool inA = i < a.size();
    const bool inB = i < b.size();
    if (inA && inB && a[i] == b[i]) continue;
    ByteDifference d;
    d.offset = static_cast<std::int64_t>(i);
    if (inA) d.a = a[i];
    if (inB) d.b = b[i];
    out.push_back(d);
  }
  return out;
}

}  // namespace pollwick
