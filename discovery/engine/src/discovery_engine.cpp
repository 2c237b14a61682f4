#include "pollwick/discovery_engine/discovery_engine.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/discovery_engine/capture_diff_engine.hpp"
#include "pollwick/discovery_sessions/capture_diff.hpp"
#include "engine_detail.hpp"

namespace pollwick {

namespace discovery_engine_detail {

// 256 bits: which byte values were seen.
struct ByteSet {
  std::array<std::uint64_t, 4> words{};
  void insert(std::uint8_t v) { words[v >> 6] |= std::uint64_t{1} << (v & 63); }
  bool empty() const { return (words[0] | words[1] | words[2] | words[3]) == 0; }
  int count() const {
    return std::popcount(words[0]) + std::popcount(words[1]) + std::popcount(words[2]) + std::popcount(words[3]);
  }
  Bytes values(std::size_t limit) const {
    Bytes out;
    for (unsigned v = 0; v < 256 && out.size() < limit; ++v) {
      if ((words[v >> 6] >> (v & 63)) & 1) out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
  }
  void merge(const ByteSet& other) {
    for (std::size_t i = 0; i < words.size(); ++i) words[i] |= other.words[i];
  }
};

}  // namespace discovery_engine_detail

namespace detail = discovery_engine_detail;

// MARK: - Keys

TransferKeyTable::ID TransferKeyTable::intern(const TransferKey& key) {
  const auto [it, added] = ids_.try_emplace(key, static_cast<ID>(keys_.size()));
  if (added) {
    keys_.push_back(key);
    labels_.emplace_back();
  }
  return it->second;
}

const std::string& TransferKeyTable::displayLabel(ID id) const {
  std::optional<std::string>& label = labels_[id];
  if (!label) label = keys_[id].displayLabel();
  return *label;
}

std::vector<TransferKey> TransferKeyTable::keys(std::span<const ID> ids) const {
  std::vector<TransferKey> out;
  out.reserve(ids.size());
  for (ID id : ids) out.push_back(keys_[id]);
  return out;
}

namespace DiscoveryEngine {

GroupKey GroupKey::from(const TransferKey& key) {
  return GroupKey{key.endpoint, key.direction, key.transferType, key.length, key.setup};
}

std::string GroupKey::displayText() const {
  std::string out = transferShapeText(ep, dir, type, len);
  if (setup) {
    out += " · SETUP ";
    out += Hex::string(*setup, "");
  }
  return out;
}

std::size_t hashValue(const GroupKey& v) {
  Hasher h;
  h.add(v.ep);
  h.add(static_cast<std::uint64_t>(v.dir));
  h.add(v.type.has_value());
  if (v.type) h.add(static_cast<std::uint64_t>(*v.type));
  h.addSigned(v.len);
  h.add(v.setup.has_value());
  if (v.setup) {
    h.add(v.setup->size());
    for (std::uint8_t b : *v.setup) h.add(b);
  }
  return h.value();
}

}  // namespace DiscoveryEngine

// MARK: - Working set

DiscoveryWorkingSet DiscoveryWorkingSet::make(const DiscoverySession& session,
                                              const std::unordered_map<UUID, std::vector<TransferPointer>>& loaded) {
  DiscoveryWorkingSet set;
  for (const SessionCapture& capture : session.captures) {
    const auto found = loaded.find(capture.id);
    if (found == loaded.end()) continue;
    // The first capture of an id counts; a repeated id adds nothing.
    if (set.captureIndex(capture.id)) continue;
    const auto index = static_cast<std::uint32_t>(set.captures.size());
    set.captures.push_back(capture);
    std::vector<TransferPointer>& kept = set.transfers.emplace_back();
    for (const TransferPointer& event : found->second) {
      if (!event) continue;
      if (!capture.deviceKeys.empty() &&
          std::find(capture.deviceKeys.begin(), capture.deviceKeys.end(), event->deviceKey) ==
              capture.deviceKeys.end()) {
        continue;
      }
      kept.push_back(event);
    }
    std::vector<std::uint32_t>& sorted = set.byCapture.emplace_back();
    sorted.reserve(kept.size());
    for (const TransferPointer& event : kept) {
      sorted.push_back(static_cast<std::uint32_t>(set.occurrences.size()));
      set.occurrences.push_back({index, event.get(), set.keys.intern(*event)});
    }
    std::stable_sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
      return detail::earlier(set.event(a).timestamp, set.event(b).timestamp);
    });
  }

  for (const ObservationEvent& observation : session.events) {
    const std::optional<std::uint32_t> index = set.captureIndex(observation.captureID);
    if (!index || set.captures[*index].role != SessionCaptureRole::experiment) continue;
    const double t = session.observationTime(observation);
    DiscoveryEngine::Window window{observation,
                                   observation.captureID,
                                   t - session.parameters.windowBefore,
                                   t + session.parameters.windowAfter,
                                   t,
                                   *index};
    if (!std::isfinite(window.lower) || !std::isfinite(window.upper) || !(window.lower <= window.upper)) continue;
    set.windowsByLabel[observation.label].push_back(std::move(window));
  }
  for (const auto& entry : set.windowsByLabel) set.labels.push_back(entry.first);
  return set;
}

std::optional<std::uint32_t> DiscoveryWorkingSet::captureIndex(const UUID& id) const {
  for (std::size_t i = 0; i < captures.size(); ++i) {
    if (captures[i].id == id) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

namespace DiscoveryEngine {

std::optional<double> upperMedian(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end(), detail::earlier);
  return *middle;
}

// MARK: - Repeated patterns

RepeatedPatterns findRepeatedPatterns(const DiscoveryWorkingSet& set, const DiscoverySession& session) {
  RepeatedPatterns result;
  std::unordered_map<KeyID, std::vector<double>> times;
  std::vector<KeyID> order;
  for (std::size_t c = 0; c < set.captures.size(); ++c) {
    const std::optional<SessionCapture> capture = session.capture(set.captures[c].id);
    if (!capture) continue;
    times.clear();
    order.clear();
    for (std::uint32_t index : set.byCapture[c]) {
      const KeyID key = set.occurrences[index].key;
      auto [it, added] = times.try_emplace(key);
      if (added) order.push_back(key);
      it->second.push_back(set.event(index).timestamp);
    }
    for (KeyID key : order) {
      const std::vector<double>& t = times[key];
      const std::size_t n = t.size();
      if (n < 5) continue;
      double sum = 0;
      for (std::size_t i = 1; i < n; ++i) sum += t[i] - t[i - 1];
      const double mean = sum / static_cast<double>(n - 1);
      if (!(mean > 0)) continue;
      double squares = 0;
      for (std::size_t i = 1; i < n; ++i) {
        const double d = (t[i] - t[i - 1]) - mean;
        squares += d * d;
      }
      const double jitter = std::sqrt(squares / static_cast<double>(n - 1)) / mean;
      // Not a number fails the test; so does a period that is not finite.
      if (!(jitter < 0.25) || !std::isfinite(mean)) continue;
      const bool baseline = capture->role == SessionCaptureRole::baseline;
      auto [it, added] = result.byKey.try_emplace(key);
      RepeatedFinding& finding = it->second;
      if (added) {
        result.found.push_back(key);
        finding.key = set.keys.key(key);
        finding.count = static_cast<std::int64_t>(n);
        finding.period = mean;
        finding.jitter = jitter;
        finding.captures = {capture->label};
        finding.inBaseline = baseline;
      } else {
        finding.count += static_cast<std::int64_t>(n);
        finding.captures.push_back(capture->label);
        finding.inBaseline = finding.inBaseline || baseline;
      }
    }
  }
  return result;
}

std::vector<RepeatedFinding> RepeatedPatterns::ordered(const TransferKeyTable& keys) const {
  std::vector<KeyID> ids = found;
  std::stable_sort(ids.begin(), ids.end(), [&](KeyID a, KeyID b) {
    const std::int64_t countA = byKey.at(a).count;
    const std::int64_t countB = byKey.at(b).count;
    if (countA != countB) return countA > countB;
    return detail::keyBefore(keys.key(a), keys.key(b));
  });
  std::vector<RepeatedFinding> out;
  out.reserve(ids.size());
  for (KeyID id : ids) out.push_back(byKey.at(id));
  return out;
}

// MARK: - Byte variations

std::vector<ByteVariationFinding> findByteVariations(const DiscoveryWorkingSet& set) {
  constexpr std::size_t maxPositions = 512;
  constexpr std::size_t maxListed = 32;

  // Which labels' windows hold each occurrence: pairs (occurrence, label)
  // from each label's windows merged per capture, then as offsets per
  // occurrence.
  const std::size_t labelCount = set.labels.size();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> membership;
  {
    std::uint32_t labelIndex = 0;
    for (const auto& [label, windows] : set.windowsByLabel) {
      std::vector<std::pair<std::uint32_t, std::pair<double, double>>> ranges;
      for (const Window& w : windows) ranges.push_back({w.captureIndex, {w.lower, w.upper}});
      std::sort(ranges.begin(), ranges.end());
      for (std::size_t i = 0; i < ranges.size();) {
        const std::uint32_t capture = ranges[i].first;
        double lower = ranges[i].second.first;
        double upper = ranges[i].second.second;
        std::size_t j = i + 1;
        while (j < ranges.size() && ranges[j].first == capture && ranges[j].second.first <= upper) {
          upper = std::max(upper, ranges[j].second.second);
          ++j;
        }
        const std::vector<std::uint32_t>& sorted = set.byCapture[capture];
        const auto [first, last] = detail::positionsWithin(set, sorted, lower, upper);
        for (std::size_t p = first; p < last; ++p) membership.push_back({sorted[p], labelIndex});
        i = j;
      }
      ++labelIndex;
    }
    std::sort(membership.begin(), membership.end());
    membership.erase(std::unique(membership.begin(), membership.end()), membership.end());
  }
  std::vector<std::uint32_t> memberStart;
  if (!membership.empty()) {
    memberStart.assign(set.occurrences.size() + 1, 0);
    for (const auto& entry : membership) ++memberStart[entry.first + 1];
    for (std::size_t i = 1; i < memberStart.size(); ++i) memberStart[i] += memberStart[i - 1];
  }

  // Groups in order of first occurrence; each holds its occurrences.
  constexpr std::uint32_t noGroup = 0xFFFFFFFF;
  std::vector<std::uint32_t> groupOfKey(set.keys.size(), noGroup);
  std::unordered_map<GroupKey, std::uint32_t> groupIndex;
  std::vector<GroupKey> groups;
  std::vector<std::vector<std::uint32_t>> members;
  for (std::uint32_t i = 0; i < set.occurrences.size(); ++i) {
    const Occurrence& occurrence = set.occurrences[i];
    if (!occurrence.event->payload.capturedPayload()) continue;
    const TransferKey& key = set.keys.key(occurrence.key);
    if (key.length <= 0) continue;
    std::uint32_t& known = groupOfKey[occurrence.key];
    if (known == noGroup) {
      GroupKey group = GroupKey::from(key);
      const auto [slot, isNew] = groupIndex.try_emplace(group, static_cast<std::uint32_t>(groups.size()));
      if (isNew) {
        groups.push_back(std::move(group));
        members.emplace_back();
      }
      known = slot->second;
    }
    members[known].push_back(i);
  }

  std::vector<ByteVariationFinding> findings;
  std::vector<char> keySeen(set.keys.size(), 0);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const GroupKey& group = groups[g];
    const auto len = static_cast<std::size_t>(group.len);
    std::vector<std::uint32_t> samples;
    for (std::uint32_t index : members[g]) {
      if (set.event(index).payload.capturedPayload()->bytes.size() == len) samples.push_back(index);
    }
    // Up to 64 bytes a key's digest is the whole payload, so within a group
    // (one length) different payloads are different keys; longer payloads
    // are compared byte by byte.
    std::size_t distinct = 0;
    if (len <= 64) {
      for (std::uint32_t index : samples) {
        char& mark = keySeen[set.occurrences[index].key];
        if (!mark) ++distinct;
        mark = 1;
      }
      for (std::uint32_t index : samples) keySeen[set.occurrences[index].key] = 0;
    } else {
      std::unordered_set<std::string_view> payloads;
      for (std::uint32_t index : samples) {
        const Bytes& bytes = set.event(index).payload.capturedPayload()->bytes;
        payloads.insert(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      }
      distinct = payloads.size();
    }
    if (samples.size() < 2 || distinct < 2) continue;

    const std::size_t positions = std::min(len, maxPositions);
    std::vector<detail::ByteSet> seen(positions);
    std::vector<char> counting(positions, 1);
    std::vector<detail::ByteSet> byLabel(labelCount * positions);
    std::vector<char> labelSeen(labelCount, 0);
    const Bytes* previous = nullptr;
    for (std::uint32_t index : samples) {
      const Bytes& bytes = set.event(index).payload.capturedPayload()->bytes;
      for (std::size_t p = 0; p < positions; ++p) {
        seen[p].insert(bytes[p]);
        if (previous && static_cast<std::uint8_t>((*previous)[p] + 1) != bytes[p]) counting[p] = 0;
      }
      previous = &bytes;
      if (memberStart.empty()) continue;
      for (std::uint32_t m = memberStart[index]; m < memberStart[index + 1]; ++m) {
        const std::uint32_t label = membership[m].second;
        labelSeen[label] = 1;
        detail::ByteSet* row = &byLabel[label * positions];
        for (std::size_t p = 0; p < positions; ++p) row[p].insert(bytes[p]);
      }
    }

    ByteVariationFinding finding;
    finding.group = group.displayText();
    finding.endpoint = group.ep;
    finding.direction = group.dir;
    finding.transferType = group.type;
    finding.length = group.len;
    finding.samples = static_cast<std::int64_t>(samples.size());
    finding.distinctPayloads = static_cast<std::int64_t>(distinct);
    finding.offsets.reserve(positions);
    for (std::size_t p = 0; p < positions; ++p) {
      OffsetVariation offset;
      offset.offset = static_cast<std::int64_t>(p);
      const int values = seen[p].count();
      if (values == 1) {
        offset.behavior = OffsetBehavior::constant;
      } else if (samples.size() < 3 || !counting[p]) {
        offset.behavior = OffsetBehavior::varying;
      } else {
        offset.behavior = OffsetBehavior::counter;
      }
      offset.distinctValues = seen[p].values(maxListed);
      detail::ByteSet all;
      int total = 0;
      for (std::size_t l = 0; l < labelCount; ++l) {
        if (!labelSeen[l]) continue;
        const detail::ByteSet& values = byLabel[l * positions + p];
        offset.valuesByLabel.emplace(set.labels[l], values.values(256));
        total += values.count();
        all.merge(values);
      }
      offset.separatesLabels =
          offset.behavior == OffsetBehavior::varying && offset.valuesByLabel.size() >= 2 && total == all.count();
      finding.offsets.push_back(std::move(offset));
    }
    const Bytes& first = set.event(samples.front()).payload.capturedPayload()->bytes;
    std::size_t prefix = 0;
    while (prefix < positions && finding.offsets[prefix].behavior == OffsetBehavior::constant) ++prefix;
    finding.constantPrefix.assign(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(prefix));
    findings.push_back(std::move(finding));
  }

  std::sort(findings.begin(), findings.end(), [](const ByteVariationFinding& a, const ByteVariationFinding& b) {
    if (a.endpoint != b.endpoint) return a.endpoint < b.endpoint;
    if (a.direction != b.direction) return rawValue(a.direction) < rawValue(b.direction);
    if (a.length != b.length) return a.length < b.length;
    return a.group < b.group;
  });
  return findings;
}

// MARK: - Sequences

std::vector<KeyID> windowSequence(const Window& window, const DiscoveryWorkingSet& set) {
  constexpr std::size_t maxKeys = 200;
  std::vector<KeyID> out;
  if (window.captureIndex >= set.byCapture.size() || set.captures[window.captureIndex].id != window.capture) {
    return out;
  }
  const std::vector<std::uint32_t>& sorted = set.byCapture[window.captureIndex];
  const auto [first, last] = detail::positionsWithin(set, sorted, window.lower, window.upper);
  for (std::size_t p = first; p < last && out.size() < maxKeys; ++p) out.push_back(set.occurrences[sorted[p]].key);
  return out;
}

std::vector<SequenceFinding> findSequences(const DiscoveryWorkingSet& set) {
  std::vector<SequenceFinding> findings;
  for (const auto& [label, windows] : set.windowsByLabel) {
    if (windows.size() < 2) continue;
    std::vector<std::vector<KeyID>> sequences;
    sequences.reserve(windows.size());
    bool anyEmpty = false;
    for (const Window& window : windows) {
      sequences.push_back(windowSequence(window, set));
      if (sequences.back().empty()) {
        anyEmpty = true;
        break;
      }
    }
    if (anyEmpty) continue;
    std::vector<KeyID> common = sequences.front();
    for (std::size_t i = 1; i < sequences.size(); ++i) {
      common = CaptureDiffEngine::longestCommonSubsequence(common, sequences[i]);
    }
    SequenceFinding finding;
    finding.label = label;
    finding.occurrences = static_cast<std::int64_t>(windows.size());
    finding.commonSequence = set.keys.keys(common);
    for (const std::vector<KeyID>& sequence : sequences) {
      finding.similarity.push_back(static_cast<double>(common.size()) / static_cast<double>(sequence.size()));
    }
    findings.push_back(std::move(finding));
  }
  return findings;
}

// MARK: - Request and response

std::vector<RequestResponseFinding> findRequestResponses(const DiscoveryWorkingSet& set, double responseWindow) {
  struct Accumulator {
    KeyID request = 0;
    KeyID response = 0;
    std::string text;
    std::vector<double> latencies;
  };
  std::unordered_map<KeyID, std::int64_t> requestCounts;
  std::unordered_map<std::uint64_t, std::size_t> byIDs;
  std::unordered_map<std::string, std::size_t> byText;
  std::vector<Accumulator> accumulators;

  const auto isRequest = [&](KeyID id) {
    const TransferKey& key = set.keys.key(id);
    return key.direction == TransferDirection::hostToDevice && key.transferType != TransferType::control;
  };
  for (const std::vector<std::uint32_t>& sorted : set.byCapture) {
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      const Occurrence& a = set.occurrences[sorted[i]];
      if (!isRequest(a.key)) continue;
      ++requestCounts[a.key];
      for (std::size_t j = i + 1; j < sorted.size(); ++j) {
        const Occurrence& b = set.occurrences[sorted[j]];
        const double latency = b.event->timestamp - a.event->timestamp;
        if (!(latency <= responseWindow)) break;
        if (b.event->deviceKey != a.event->deviceKey) continue;
        if (set.keys.key(b.key).direction == TransferDirection::hostToDevice) break;
        const std::uint64_t pair = (std::uint64_t{a.key} << 32) | b.key;
        auto [known, added] = byIDs.try_emplace(pair, 0);
        if (added) {
          std::string text = set.keys.displayLabel(a.key) + "→" + set.keys.displayLabel(b.key);
          const auto [slot, isNew] = byText.try_emplace(text, accumulators.size());
          if (isNew) accumulators.push_back({a.key, b.key, std::move(text), {}});
          known->second = slot->second;
        }
        accumulators[known->second].latencies.push_back(latency);
        break;
      }
    }
  }

  std::vector<RequestResponseFinding> findings;
  std::vector<const Accumulator*> sources;
  findings.reserve(accumulators.size());
  for (const Accumulator& acc : accumulators) {
    RequestResponseFinding finding;
    finding.request = set.keys.key(acc.request);
    finding.response = set.keys.key(acc.response);
    finding.count = static_cast<std::int64_t>(acc.latencies.size());
    finding.requestCount = requestCounts[acc.request];
    finding.medianLatency = *upperMedian(acc.latencies);
    findings.push_back(std::move(finding));
    sources.push_back(&acc);
  }
  std::vector<std::size_t> order(findings.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const RequestResponseFinding& a = findings[x];
    const RequestResponseFinding& b = findings[y];
    if (a.count != b.count) return a.count > b.count;
    if (detail::keyBefore(a.request, b.request)) return true;
    if (detail::keyBefore(b.request, a.request)) return false;
    if (detail::keyBefore(a.response, b.response)) return true;
    if (detail::keyBefore(b.response, a.response)) return false;
    return sources[x]->text < sources[y]->text;
  });
  std::vector<RequestResponseFinding> out;
  out.reserve(order.size());
  for (std::size_t i : order) out.push_back(std::move(findings[i]));
  return out;
}

// MARK: - Orders

void sortUniqueFindings(std::vector<UniqueFinding>& findings) {
  std::stable_sort(findings.begin(), findings.end(),
                   [](const UniqueFinding& a, const UniqueFinding& b) { return a.label < b.label; });
}

void sortTimingFindings(std::vector<TimingFinding>& findings) {
  std::stable_sort(findings.begin(), findings.end(), [](const TimingFinding& a, const TimingFinding& b) {
    if (a.label != b.label) return a.label < b.label;
    return a.key < b.key;
  });
}

}  // namespace DiscoveryEngine

}  // namespace pollwick
