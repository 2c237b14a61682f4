#include "pollwick/discovery_engine/capture_diff_engine.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "pollwick/core/hasher.hpp"
#include "pollwick/discovery_engine/discovery_engine.hpp"

namespace pollwick {

namespace capture_diff_engine_detail {

// The per-kind tally of one side.
struct KindTally {
  std::int64_t count = 0;
  const TransferEvent* first = nullptr;
  const TransferEvent* last = nullptr;
};

// Payloads of one shape on one side: each distinct payload and how often.
struct ShapeKey {
  std::uint16_t ep = 0;
  TransferDirection dir = TransferDirection::hostToDevice;
  std::optional<TransferType> type;
  std::int64_t len = 0;
  std::optional<std::array<std::uint8_t, 8>> setup;
  friend bool operator==(const ShapeKey&, const ShapeKey&) = default;
};

struct ShapeHash {
  std::size_t operator()(const ShapeKey& k) const {
    Hasher h;
    h.add(k.ep);
    h.add(static_cast<std::uint64_t>(k.dir));
    h.add(k.type ? static_cast<std::uint64_t>(*k.type) + 1 : 0);
    h.addSigned(k.len);
    h.add(k.setup.has_value());
    if (k.setup) {
      for (std::uint8_t b : *k.setup) h.add(b);
    }
    return h.value();
  }
};

using PayloadCounts = std::unordered_map<std::string_view, std::int64_t>;

struct EndpointKey {
  std::uint16_t ep = 0;
  TransferDirection dir = TransferDirection::hostToDevice;
  std::optional<TransferType> type;
  friend bool operator==(const EndpointKey&, const EndpointKey&) = default;
};

struct EndpointHash {
  std::size_t operator()(const EndpointKey& k) const {
    Hasher h;
    h.add(k.ep);
    h.add(static_cast<std::uint64_t>(k.dir));
    h.add(k.type ? static_cast<std::uint64_t>(*k.type) + 1 : 0);
    return h.value();
  }
};

inline std::optional<TransferType> typeOf(const TransferEvent& event) {
  if (const TransferType* type = event.transferType.get()) return *type;
  return std::nullopt;
}

inline std::string_view bytesView(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline Bytes toBytes(std::string_view view) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(view.data()),
               reinterpret_cast<const std::uint8_t*>(view.data()) + view.size());
}

// The most frequent payload, the byte-wise smallest of a tie.
inline std::string_view mostFrequent(const PayloadCounts& counts) {
  std::string_view best;
  std::int64_t bestCount = -1;
  for (const auto& [payload, count] : counts) {
    // string_view compares by unsigned bytes.
    if (count > bestCount || (count == bestCount && payload < best)) {
      best = payload;
      bestCount = count;
    }
  }
  return best;
}

inline std::optional<double> meanInterval(const KindTally& tally) {
  if (tally.count < 2) return std::nullopt;
  const double mean = (tally.last->timestamp - tally.first->timestamp) / static_cast<double>(tally.count - 1);
  // Timestamps that are not finite give no interval rather than one that
  // no record could carry.
  if (!std::isfinite(mean)) return std::nullopt;
  return mean;
}

inline bool typeBefore(const std::optional<TransferType>& a, const std::optional<TransferType>& b) { return a < b; }

}  // namespace capture_diff_engine_detail

namespace CaptureDiffEngine {

namespace detail = capture_diff_engine_detail;

std::vector<std::uint32_t> longestCommonSubsequence(std::span<const std::uint32_t> x,
                                                    std::span<const std::uint32_t> y) {
  const std::size_t n = x.size();
  const std::size_t m = y.size();
  std::vector<std::uint32_t> out;
  if (n == 0 || m == 0) return out;
  const std::size_t width = m + 1;
  std::vector<std::uint32_t> table((n + 1) * width, 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * width + j]; };
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      at(i, j) = x[i] == y[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  out.reserve(at(0, 0));
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n && j < m) {
    if (x[i] == y[j]) {
      out.push_back(x[i]);
      ++i;
      ++j;
    } else if (at(i + 1, j) < at(i, j + 1)) {
      ++j;
    } else {
      ++i;
    }
  }
  return out;
}

std::vector<TransferKey> longestCommonSubsequence(std::span<const TransferKey> x, std::span<const TransferKey> y) {
  TransferKeyTable keys;
  std::vector<std::uint32_t> xs;
  std::vector<std::uint32_t> ys;
  xs.reserve(x.size());
  ys.reserve(y.size());
  for (const TransferKey& key : x) xs.push_back(keys.intern(key));
  for (const TransferKey& key : y) ys.push_back(keys.intern(key));
  const std::vector<std::uint32_t> common = longestCommonSubsequence(xs, ys);
  return keys.keys(common);
}

double duration(std::span<const TransferPointer> events) {
  const auto first = std::find_if(events.begin(), events.end(), [](const TransferPointer& e) { return e != nullptr; });
  const auto last = std::find_if(events.rbegin(), events.rend(), [](const TransferPointer& e) { return e != nullptr; });
  if (first == events.end()) return 0;
  const double span = (*last)->timestamp - (*first)->timestamp;
  return span > 0 && std::isfinite(span) ? span : 0;
}

CaptureDiff compare(const DiffSide& a, const DiffSide& b) {
  CaptureDiff diff;
  diff.labelA = a.label;
  diff.labelB = b.label;

  // Rows: one tally per key and side, the keys interned in order seen.
  TransferKeyTable keys;
  std::vector<detail::KindTally> tallyA;
  std::vector<detail::KindTally> tallyB;
  std::vector<std::uint32_t> sequenceA;
  std::vector<std::uint32_t> sequenceB;
  const auto tallySide = [&](const DiffSide& side, std::vector<detail::KindTally>& tally,
                             std::vector<std::uint32_t>& sequence) {
    sequence.reserve(std::min(side.events.size(), maxSequenceLength));
    for (const TransferPointer& event : side.events) {
      if (!event) continue;
      const std::uint32_t id = keys.intern(*event);
      if (tally.size() < keys.size()) tally.resize(keys.size());
      detail::KindTally& t = tally[id];
      if (t.count++ == 0) t.first = event.get();
      t.last = event.get();
      if (sequence.size() < maxSequenceLength) sequence.push_back(id);
    }
  };
  tallySide(a, tallyA, sequenceA);
  tallySide(b, tallyB, sequenceB);
  tallyA.resize(keys.size());
  tallyB.resize(keys.size());

  diff.rows.reserve(keys.size());
  for (std::uint32_t id = 0; id < keys.size(); ++id) {
    const detail::KindTally& inA = tallyA[id];
    const detail::KindTally& inB = tallyB[id];
    DiffRow row;
    row.key = keys.key(id);
    row.countA = inA.count;
    row.countB = inB.count;
    if (inA.count == 0) {
      row.change = DiffChange::appeared;
    } else if (inB.count == 0) {
      row.change = DiffChange::disappeared;
    } else {
      row.change = inA.count == inB.count ? DiffChange::same : DiffChange::countChanged;
    }
    const TransferEvent* first = inA.first ? inA.first : inB.first;
    if (const CapturedPayload* captured = first->payload.capturedPayload()) row.payload = captured->bytes;
    row.meanIntervalA = detail::meanInterval(inA);
    row.meanIntervalB = detail::meanInterval(inB);
    if (inA.first) row.firstA = inA.first->id;
    if (inB.first) row.firstB = inB.first->id;
    diff.rows.push_back(std::move(row));
  }
  std::sort(diff.rows.begin(), diff.rows.end(), [](const DiffRow& x, const DiffRow& y) {
    if (x.change != y.change) return x.change < y.change;
    if (x.key < y.key) return true;
    if (y.key < x.key) return false;
    if (x.key.transferType != y.key.transferType) return x.key.transferType < y.key.transferType;
    return x.key.setup < y.key.setup;
  });

  // Payload differences by shape.
  using ShapeMap = std::unordered_map<detail::ShapeKey, detail::PayloadCounts, detail::ShapeHash>;
  std::vector<detail::ShapeKey> shapeOrder;
  const auto shapesOf = [](const DiffSide& side, std::vector<detail::ShapeKey>* order) {
    ShapeMap shapes;
    for (const TransferPointer& event : side.events) {
      if (!event) continue;
      const CapturedPayload* captured = event->payload.capturedPayload();
      if (!captured || captured->bytes.empty()) continue;
      detail::ShapeKey shape{event->streamEndpoint(), event->direction, detail::typeOf(*event),
                             static_cast<std::int64_t>(captured->bytes.size()), std::nullopt};
      if (event->setup) shape.setup = event->setup->bytes();
      auto [it, added] = shapes.try_emplace(shape);
      if (added && order) order->push_back(shape);
      ++it->second[detail::bytesView(captured->bytes)];
    }
    return shapes;
  };
  const ShapeMap shapesA = shapesOf(a, &shapeOrder);
  const ShapeMap shapesB = shapesOf(b, nullptr);
  std::vector<std::pair<detail::ShapeKey, PayloadDiff>> payloadDiffs;
  for (const detail::ShapeKey& shape : shapeOrder) {
    const auto inB = shapesB.find(shape);
    if (inB == shapesB.end()) continue;
    const detail::PayloadCounts& countsA = shapesA.at(shape);
    const detail::PayloadCounts& countsB = inB->second;
    bool sameSet = countsA.size() == countsB.size();
    for (auto it = countsA.begin(); sameSet && it != countsA.end(); ++it) sameSet = countsB.contains(it->first);
    if (sameSet) continue;
    PayloadDiff pd;
    pd.shape = transferShapeText(shape.ep, shape.dir, shape.type, shape.len);
    pd.endpoint = shape.ep;
    pd.direction = shape.dir;
    pd.length = shape.len;
    pd.a = detail::toBytes(detail::mostFrequent(countsA));
    pd.b = detail::toBytes(detail::mostFrequent(countsB));
    pd.distinctA = static_cast<std::int64_t>(countsA.size());
    pd.distinctB = static_cast<std::int64_t>(countsB.size());
    for (std::int64_t offset = 0; offset < shape.len; ++offset) {
      const auto at = static_cast<std::size_t>(offset);
      (pd.a[at] == pd.b[at] ? pd.commonOffsets : pd.changedOffsets).push_back(offset);
    }
    payloadDiffs.emplace_back(shape, std::move(pd));
  }
  std::sort(payloadDiffs.begin(), payloadDiffs.end(), [](const auto& x, const auto& y) {
    const PayloadDiff& p = x.second;
    const PayloadDiff& q = y.second;
    if (p.endpoint != q.endpoint) return p.endpoint < q.endpoint;
    if (p.direction != q.direction) return rawValue(p.direction) < rawValue(q.direction);
    if (p.length != q.length) return p.length < q.length;
    if (x.first.type != y.first.type) return detail::typeBefore(x.first.type, y.first.type);
    return x.first.setup < y.first.setup;
  });
  diff.payloadDiffs.reserve(payloadDiffs.size());
  for (auto& entry : payloadDiffs) diff.payloadDiffs.push_back(std::move(entry.second));

  // Endpoint tallies.
  std::unordered_map<detail::EndpointKey, std::size_t, detail::EndpointHash> endpointIndex;
  const auto tallyEndpoints = [&](const DiffSide& side, bool sideA) {
    for (const TransferPointer& event : side.events) {
      if (!event) continue;
      const detail::EndpointKey key{event->streamEndpoint(), event->direction, detail::typeOf(*event)};
      const auto [it, added] = endpointIndex.try_emplace(key, diff.endpoints.size());
      if (added) {
        EndpointDiff tally;
        tally.endpoint = key.ep;
        tally.direction = key.dir;
        tally.transferType = key.type;
        diff.endpoints.push_back(std::move(tally));
      }
      EndpointDiff& tally = diff.endpoints[it->second];
      const std::int64_t bytes = event->byteCount();
      (sideA ? tally.countA : tally.countB) += 1;
      std::int64_t& total = sideA ? tally.bytesA : tally.bytesB;
      // Lengths come from files: a sum past the range stays at its largest.
      if (__builtin_add_overflow(total, bytes, &total)) {
        total = bytes > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
      }
      (sideA ? tally.sizesA : tally.sizesB).insert(bytes);
    }
  };
  tallyEndpoints(a, true);
  tallyEndpoints(b, false);
  std::sort(diff.endpoints.begin(), diff.endpoints.end(), [](const EndpointDiff& x, const EndpointDiff& y) {
    if (x.endpoint != y.endpoint) return x.endpoint < y.endpoint;
    if (x.direction != y.direction) return rawValue(x.direction) < rawValue(y.direction);
    return detail::typeBefore(x.transferType, y.transferType);
  });

  // Sequence similarity.
  diff.sequenceLengthA = static_cast<std::int64_t>(sequenceA.size());
  diff.sequenceLengthB = static_cast<std::int64_t>(sequenceB.size());
  diff.commonSequenceLength = static_cast<std::int64_t>(longestCommonSubsequence(sequenceA, sequenceB).size());
  const std::int64_t longer = std::max(diff.sequenceLengthA, diff.sequenceLengthB);
  diff.sequenceSimilarity =
      longer == 0 ? 1.0 : static_cast<double>(diff.commonSequenceLength) / static_cast<double>(longer);

  diff.durationA = duration(a.events);
  diff.durationB = duration(b.events);
  return diff;
}

}  // namespace CaptureDiffEngine

}  // namespace pollwick
