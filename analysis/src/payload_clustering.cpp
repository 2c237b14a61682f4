#include <algorithm>
#include <bitset>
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

struct PayloadHash {
  std::size_t operator()(ByteSpan bytes) const noexcept {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};
struct PayloadEqual {
  bool operator()(ByteSpan a, ByteSpan b) const noexcept { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
};
template <class V>
using PayloadMap = std::unordered_map<ByteSpan, V, PayloadHash, PayloadEqual>;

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
// qualifies and the first is the answer; otherwise a reference within the
// limit agrees exactly with the payload on at least one of limit + 1 blocks
// of positions, so only the references filed under one of the payload's
// blocks are compared, in the order opened. Each distinct payload's answer
// is remembered (it can never change: later references come after it).
// Payloads that carry a counter therefore cost a few hash lookups each,
// however many sub-clusters they open.
class SubClusters {
 public:
  explicit SubClusters(std::int64_t limit) : limit_(limit) {}

  // The sub-cluster the payload joins; equal to count() before the call when
  // it opens a new one.
  std::uint32_t place(ByteSpan payload) {
    if (limit_ < 0) return open(payload);
    if (limit_ == AnalysisParameters::anyDifference) return count_ == 0 ? open(payload) : 0;

    const std::size_t length = payload.size();
    Length& index = lengths_[length];
    if (static_cast<std::uint64_t>(limit_) >= length) {
      if (!index.first) index.first = open(payload);
      return *index.first;
    }
    if (const auto it = index.known.find(payload); it != index.known.end()) return it->second;

    const std::size_t blocks = static_cast<std::size_t>(limit_) + 1;  // at most `length`
    std::uint32_t found = none;
    if (blocks > 1) {
      lists_.clear();
      for (std::size_t b = 0; b < blocks; ++b) {
        if (const auto it = index.blocks.find(blockKey(payload, b, blocks)); it != index.blocks.end()) {
          lists_.push_back(&it->second);
        }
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
      if (blocks > 1) {
        for (std::size_t b = 0; b < blocks; ++b) index.blocks[blockKey(payload, b, blocks)].push_back(found);
      }
    }
    index.known.emplace(payload, found);
    return found;
  }

  std::uint32_t count() const { return count_; }

 private:
  static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

  struct Length {
    std::optional<std::uint32_t> first;
    PayloadMap<std::uint32_t> known;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> blocks;
  };

  std::uint32_t open(ByteSpan payload) {
    references_.push_back(payload);
    return count_++;
  }

  // Block b of n: positions split into n runs whose sizes differ by at most 1.
  static std::uint64_t blockKey(ByteSpan payload, std::size_t b, std::size_t n) {
    const std::size_t size = payload.size() / n;
    const std::size_t extra = payload.size() % n;
    const std::size_t start = b * size + std::min(b, extra);
    const std::size_t length = size + (b < extra ? 1 : 0);
    Hasher h;
    h.add(b);
    h.add(PayloadHash{}(payload.subspan(start, length)));
    return h.value();
  }

  std::int64_t limit_;
  std::uint32_t count_ = 0;
  std::vector<ByteSpan> references_;
  std::unordered_map<std::size_t, Length> lengths_;
  std::vector<const std::vector<std::uint32_t>*> lists_;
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

PayloadCluster makeCluster(const Combined& combined, std::uint32_t signatureID, const SignatureTable& table,
                           const std::vector<std::uint32_t>& members, std::int64_t id) {
  PayloadCluster c;
  c.id = id;
  c.signature = table.signature(signatureID);
  std::vector<ByteSpan> known;
  known.reserve(members.size());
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
    const bool allEqual = std::all_of(known.begin() + 1, known.end(),
                                      [&](ByteSpan p) { return PayloadEqual{}(p, known.front()); });
    if (allEqual) {
      c.distinctPayloads = 1;
      representative = known.front();
    } else {
      // The most frequent payload; of equally frequent ones the first to
      // reach that count.
      PayloadMap<std::size_t> counts;
      std::size_t best = 0;
      for (const ByteSpan p : known) {
        const std::size_t n = ++counts[p];
        if (n > best) {
          best = n;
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
  std::stable_sort(c.actionTimes.begin(), c.actionTimes.end(), timeBefore);
  return c;
}

}  // namespace

std::vector<PayloadCluster> clusterPayloads(Combined& combined, std::int64_t maxByteDifference, StopCheck& stop) {
  SignatureTable& table = combined.table;
  std::vector<std::vector<std::uint32_t>> groups(table.size());
  for (std::size_t i = 0; i < combined.events.size(); ++i) {
    groups[combined.signatureIDs[i]].push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::uint32_t> order(groups.size());
  for (std::uint32_t g = 0; g < order.size(); ++g) order[g] = g;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return groupBefore(table, a, b); });
  stop.check();

  std::vector<PayloadCluster> clusters;
  for (const std::uint32_t g : order) {
    SubClusters subClusters(maxByteDifference);
    std::vector<std::vector<std::uint32_t>> members;
    for (const std::uint32_t m : groups[g]) {
      const std::uint32_t sub = subClusters.place(matchPayload(*combined.events[m]));
      if (sub == members.size()) members.emplace_back();
      members[sub].push_back(m);
      stop.poll();
    }
    for (const std::vector<std::uint32_t>& sub : members) {
      clusters.push_back(makeCluster(combined, g, table, sub, static_cast<std::int64_t>(clusters.size())));
      stop.poll();
    }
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
  for (std::size_t o = 0; o < shortest; ++o) {
    std::bitset<256> seen;
    bool counting = true;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      const std::uint8_t value = payloads[i][o];
      seen.set(value);
      if (i > 0 && value != static_cast<std::uint8_t>(payloads[i - 1][o] + 1)) counting = false;
    }
    const auto distinct = static_cast<std::int64_t>(seen.count());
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
