#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis_internal.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick {

namespace analysis_detail {

namespace {

std::uint64_t payloadHash(ByteSpan bytes) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool samePayload(ByteSpan a, ByteSpan b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// Payloads to numbers, open addressing in one array: no allocation per
// entry, which matters when every payload is new.
class PayloadTable {
 public:
  std::optional<std::uint32_t> find(ByteSpan key, std::uint64_t hash) const {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (!slot.used) return std::nullopt;
      if (slot.hash == hash && samePayload(slot.key, key)) return slot.value;
    }
  }
  // The key must not be present yet; it must outlive the table.
  void insert(ByteSpan key, std::uint64_t hash, std::uint32_t value) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(Slot{hash, key, value, true});
    ++count_;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    ByteSpan key;
    std::uint32_t value = 0;
    bool used = false;
  };

  void place(const Slot& entry) {
    for (std::size_t i = entry.hash & mask_;; i = (i + 1) & mask_) {
      if (!slots_[i].used) {
        slots_[i] = entry;
        return;
      }
    }
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& entry : old) {
      if (entry.used) place(entry);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// The bytes a transfer is clustered by: its captured payload, or nothing.
ByteSpan matchPayload(const TransferEvent& event) {
  if (const CapturedPayload* captured = event.payload.capturedPayload()) return captured->bytes;
  return {};
}

// Whether two payloads of equal length differ in at most `limit` positions.
bool withinDifference(ByteSpan a, ByteSpan b, std::int64_t limit) {
  std::int64_t differences = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && ++differences > limit) return false;
  }
  return true;
}

// The sub-clusters of one signature group: a payload joins the first one
// opened whose reference payload it differs from in at most `limit`
// positions, or opens a new one.
//
// Only payloads of one length can be that close, so the references are kept
// by length. When the limit reaches the length, any reference of that length
// qualifies and the first is the answer. Otherwise a reference within the
// limit agrees exactly with the payload on at least one of limit + 1 blocks
// of positions, so only the references filed under one of the payload's
// blocks are compared, in the order opened. The blocks are dealt from the
// positions ordered by how many values they take in the group, so each block
// holds some of the lively positions (a counter's bytes) and few references
// share a block's contents. Each distinct payload's answer is remembered (it
// can never change: later references come after it). Payloads that carry a
// counter therefore cost a few hash lookups each, however many sub-clusters
// they open.
class SubClusters {
 public:
  explicit SubClusters(std::int64_t limit) : limit_(limit) {}

  // Whether the group's payloads should be shown to `study` first.
  bool wantsStudy() const { return limit_ > 0 && limit_ != AnalysisParameters::anyDifference; }
  // Notes the values each position of a payload takes (of the first
  // `studiedPositions`; later ones count as constant).
  void study(ByteSpan payload) {
    if (static_cast<std::uint64_t>(limit_) >= payload.size()) return;
    Length& index = length(payload.size());
    const std::size_t studied = std::min(payload.size(), studiedPositions);
    if (index.values.empty()) index.values.resize(studied * 256);
    for (std::size_t i = 0; i < studied; ++i) index.values[i * 256 + payload[i]] = true;
  }

  // The sub-cluster the payload joins; equal to count() before the call when
  // it opens a new one.
  std::uint32_t place(ByteSpan payload) {
    if (limit_ < 0) return open(payload);
    if (limit_ == AnalysisParameters::anyDifference) return count_ == 0 ? open(payload) : 0;

    Length& index = length(payload.size());
    if (static_cast<std::uint64_t>(limit_) >= payload.size()) {
      if (!index.first) index.first = open(payload);
      return *index.first;
    }
    const std::uint64_t hash = payloadHash(payload);
    if (const auto known = index.known.find(payload, hash)) return *known;

    std::uint32_t found = none;
    if (limit_ > 0) {
      if (index.blocks.empty()) layOut(index, payload.size());
      keys_.clear();
      lists_.clear();
      for (std::size_t b = 0; b < index.blocks.size(); ++b) {
        keys_.push_back(blockKey(payload, index.blocks[b], b));
        if (const auto it = index.filed.find(keys_.back()); it != index.filed.end()) lists_.push_back(&it->second);
      }
      // Short lists first: an early answer ends the long ones sooner.
      std::sort(lists_.begin(), lists_.end(), [](const auto* a, const auto* b) { return a->size() < b->size(); });
      for (const std::vector<std::uint32_t>* list : lists_) {
        for (const std::uint32_t candidate : *list) {
          if (candidate >= found) break;
          if (withinDifference(payload, references_[candidate], limit_)) {
            found = candidate;
            break;
          }
        }
      }
    }
    if (found == none) {
      found = open(payload);
      if (limit_ > 0) {
        for (const std::uint64_t key : keys_) index.filed[key].push_back(found);
      }
    }
    index.known.insert(payload, hash, found);
    return found;
  }

  std::uint32_t count() const { return count_; }

 private:
  static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t studiedPositions = 4096;

  struct Length {
    std::optional<std::uint32_t> first;
    PayloadTable known;
    std::vector<bool> values;                         // position × 256: values seen
    std::vector<std::vector<std::uint32_t>> blocks;   // positions of each block
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> filed;  // block key → references
  };

  Length& length(std::size_t size) {
    if (last_ == nullptr || lastLength_ != size) {
      last_ = &lengths_[size];
      lastLength_ = size;
    }
    return *last_;
  }

  std::uint32_t open(ByteSpan payload) {
    if (wantsStudy()) references_.push_back(payload);
    return count_++;
  }

  // limit + 1 blocks (at most the length), dealt from the positions with the
  // most values first.
  void layOut(Length& index, std::size_t size) const {
    std::vector<std::pair<std::size_t, std::uint32_t>> positions;  // values, position
    for (std::size_t i = 0; i < size; ++i) {
      std::size_t values = 0;
      if (i < index.values.size() / 256) {
        for (std::size_t v = 0; v < 256; ++v) values += index.values[i * 256 + v];
      }
      positions.emplace_back(values, static_cast<std::uint32_t>(i));
    }
    std::stable_sort(positions.begin(), positions.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    index.blocks.assign(static_cast<std::size_t>(limit_) + 1, {});
    for (std::size_t j = 0; j < positions.size(); ++j) {
      index.blocks[j % index.blocks.size()].push_back(positions[j].second);
    }
  }

  std::uint64_t blockKey(ByteSpan payload, const std::vector<std::uint32_t>& positions, std::size_t block) {
    gathered_.clear();
    for (const std::uint32_t i : positions) gathered_.push_back(payload[i]);
    Hasher h;
    h.add(block);
    h.add(payloadHash(gathered_));
    return h.value();
  }

  std::int64_t limit_;
  std::uint32_t count_ = 0;
  std::vector<ByteSpan> references_;
  std::unordered_map<std::size_t, Length> lengths_;
  Length* last_ = nullptr;
  std::size_t lastLength_ = 0;
  std::vector<const std::vector<std::uint32_t>*> lists_;
  std::vector<std::uint64_t> keys_;
  Bytes gathered_;
};

// Groups in the order of their texts; equal texts by device key, then by the
// fields the text leaves out, so the order never depends on a hash table.
bool groupBefore(SignatureTable& table, std::uint32_t a, std::uint32_t b) {
  const int byText = table.text(a).compare(table.text(b));
  if (byText != 0) return byText < 0;
  const MessageSignature& x = table.signature(a);
  const MessageSignature& y = table.signature(b);
  if (x.deviceKey != y.deviceKey) return x.deviceKey < y.deviceKey;
  if (x.endpoint != y.endpoint) return x.endpoint < y.endpoint;
  return x.setup < y.setup;
}

// One cluster from its members (indices into the combined list, in member
// order). `known` is scratch room.
PayloadCluster makeCluster(const Combined& combined, const MessageSignature& signature,
                           std::span<const std::uint32_t> members, std::int64_t id, std::vector<ByteSpan>& known) {
  PayloadCluster c;
  c.id = id;
  c.signature = signature;
  known.clear();
  for (const std::uint32_t m : members) {
    const TransferEvent& e = *combined.events[m];
    if (combined.isAction(m)) {
      c.actionEvents.push_back(e.id);
      c.actionTimes.push_back(e.timestamp);
    } else {
      c.baselineEvents.push_back(e.id);
    }
    if (const CapturedPayload* captured = e.payload.capturedPayload()) {
      known.push_back(captured->bytes);
      if (e.payload.isTruncated()) c.payloadTruncated = true;
    }
  }
  c.payloadKnown = known.size() == members.size();

  ByteSpan representative;
  if (!known.empty()) {
    const bool allEqual =
        std::all_of(known.begin() + 1, known.end(), [&](ByteSpan p) { return samePayload(p, known.front()); });
    if (allEqual) {
      c.distinctPayloads = 1;
      representative = known.front();
    } else {
      // The most frequent payload; of equally frequent ones the first to
      // reach that count.
      PayloadTable numbers;
      std::vector<std::size_t> counts;
      std::size_t best = 0;
      for (const ByteSpan p : known) {
        const std::uint64_t hash = payloadHash(p);
        std::uint32_t number = 0;
        if (const auto found = numbers.find(p, hash)) {
          number = *found;
        } else {
          number = static_cast<std::uint32_t>(counts.size());
          numbers.insert(p, hash, number);
          counts.push_back(0);
        }
        if (++counts[number] > best) {
          best = counts[number];
          representative = p;
        }
      }
      c.distinctPayloads = static_cast<std::int64_t>(counts.size());
    }
  }
  if (c.payloadKnown) {
    c.representative.assign(representative.begin(), representative.end());
    c.bytes = SignalAnalyzer::byteBehavior(known);
  }
  if (!std::is_sorted(c.actionTimes.begin(), c.actionTimes.end(), timeBefore)) {
    std::stable_sort(c.actionTimes.begin(), c.actionTimes.end(), timeBefore);
  }
  return c;
}

}  // namespace

std::vector<PayloadCluster> clusterPayloads(Combined& combined, std::int64_t maxByteDifference, StopCheck& stop) {
  SignatureTable& table = combined.table;
  const std::size_t count = combined.events.size();

  // Members of each signature group, in list order, in one array.
  std::vector<std::uint32_t> groupStart(table.size() + 1, 0);
  for (const std::uint32_t g : combined.signatureIDs) ++groupStart[g + 1];
  for (std::size_t g = 0; g < table.size(); ++g) groupStart[g + 1] += groupStart[g];
  std::vector<std::uint32_t> byGroup(count);
  {
    std::vector<std::uint32_t> next(groupStart.begin(), groupStart.end() - 1);
    for (std::size_t i = 0; i < count; ++i) byGroup[next[combined.signatureIDs[i]]++] = static_cast<std::uint32_t>(i);
  }

  std::vector<std::uint32_t> order(table.size());
  for (std::uint32_t g = 0; g < order.size(); ++g) order[g] = g;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return groupBefore(table, a, b); });
  stop.check();

  // Each transfer's cluster number, numbered over all groups in order.
  std::vector<std::uint32_t> clusterOf(count);
  std::vector<std::uint32_t> clusterGroup;
  for (const std::uint32_t g : order) {
    SubClusters subClusters(maxByteDifference);
    if (subClusters.wantsStudy()) {
      for (std::uint32_t k = groupStart[g]; k < groupStart[g + 1]; ++k) {
        subClusters.study(matchPayload(*combined.events[byGroup[k]]));
      }
    }
    const auto base = static_cast<std::uint32_t>(clusterGroup.size());
    for (std::uint32_t k = groupStart[g]; k < groupStart[g + 1]; ++k) {
      const std::uint32_t m = byGroup[k];
      clusterOf[m] = base + subClusters.place(matchPayload(*combined.events[m]));
      stop.poll();
    }
    clusterGroup.resize(base + subClusters.count(), g);
  }

  // Members of each cluster, in list order (the order they joined).
  const std::size_t clusterCount = clusterGroup.size();
  std::vector<std::uint32_t> clusterStart(clusterCount + 1, 0);
  for (const std::uint32_t c : clusterOf) ++clusterStart[c + 1];
  for (std::size_t c = 0; c < clusterCount; ++c) clusterStart[c + 1] += clusterStart[c];
  std::vector<std::uint32_t> byCluster(count);
  {
    std::vector<std::uint32_t> next(clusterStart.begin(), clusterStart.end() - 1);
    for (std::size_t i = 0; i < count; ++i) byCluster[next[clusterOf[i]]++] = static_cast<std::uint32_t>(i);
  }

  std::vector<PayloadCluster> clusters;
  clusters.reserve(clusterCount);
  std::vector<ByteSpan> known;
  const std::span<const std::uint32_t> members(byCluster);
  for (std::size_t c = 0; c < clusterCount; ++c) {
    clusters.push_back(makeCluster(combined, table.signature(clusterGroup[c]),
                                   members.subspan(clusterStart[c], clusterStart[c + 1] - clusterStart[c]),
                                   static_cast<std::int64_t>(c), known));
    stop.poll();
  }
  return clusters;
}

}  // namespace analysis_detail

std::vector<SignalAnalyzer::SignatureGroup> SignalAnalyzer::groupBySignature(
    std::span<const TaggedTransfer> transfers) {
  analysis_detail::StopCheck never;
  analysis_detail::Combined combined(transfers, never);
  std::vector<SignatureGroup> groups(combined.table.size());
  for (std::uint32_t g = 0; g < groups.size(); ++g) groups[g].signature = combined.table.signature(g);
  for (std::size_t i = 0; i < combined.events.size(); ++i) {
    groups[combined.signatureIDs[i]].members.push_back(TaggedTransfer{combined.isAction(i), combined.events[i]});
  }
  return groups;
}

std::vector<PayloadCluster> SignalAnalyzer::clusterPayloads(std::span<const TaggedTransfer> transfers,
                                                            std::int64_t maxByteDifference) {
  analysis_detail::StopCheck never;
  analysis_detail::Combined combined(transfers, never);
  return analysis_detail::clusterPayloads(combined, maxByteDifference, never);
}

std::vector<ByteBehavior> SignalAnalyzer::byteBehavior(std::span<const ByteSpan> payloads) {
  if (payloads.empty()) return {};
  std::size_t shortest = payloads.front().size();
  for (const ByteSpan p : payloads) shortest = std::min(shortest, p.size());
  std::vector<ByteBehavior> out;
  out.reserve(shortest);
  if (payloads.size() == 1) {
    for (std::size_t o = 0; o < shortest; ++o) out.push_back(ByteBehavior::constant(payloads.front()[o]));
    return out;
  }
  // Values seen in the current column: stamped with the column's number, so
  // the table is cleared once, not per column.
  std::array<std::size_t, 256> seenIn{};
  for (std::size_t o = 0; o < shortest; ++o) {
    std::int64_t distinct = 0;
    bool counting = true;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      const std::uint8_t value = payloads[i][o];
      if (seenIn[value] != o + 1) {
        seenIn[value] = o + 1;
        ++distinct;
      }
      if (i > 0 && value != static_cast<std::uint8_t>(payloads[i - 1][o] + 1)) counting = false;
    }
    if (distinct == 1) {
      out.push_back(ByteBehavior::constant(payloads.front()[o]));
    } else if (payloads.size() < 3 || !counting) {
      out.push_back(ByteBehavior::varying(distinct));
    } else {
      out.push_back(ByteBehavior::counter());
    }
  }
  return out;
}

}  // namespace pollwick
