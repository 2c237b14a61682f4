#include "pollwick/capture/capture_store.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "capture_store_metrics.hpp"
#include "pollwick/core/saturating.hpp"

namespace pollwick {

namespace {

constexpr std::uint64_t maxID = std::numeric_limits<std::uint64_t>::max();
constexpr double belowEveryTime = -std::numeric_limits<double>::infinity();

// Orders timestamps with those that are not a number last, so sorting stays
// well defined whatever a marker holds.
bool earlier(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// The first position of a ring where `before` stops holding, by halving;
// `before` must hold up to some position and not after it.
template <class Ring, class Predicate>
std::int64_t partitionPoint(const Ring& ring, Predicate before) {
  return std::partition_point(ring.begin(), ring.end(), before) - ring.begin();
}

}  // namespace

// --- Metrics ---------------------------------------------------------------

CaptureStore::Metrics::Stream& CaptureStore::Metrics::streamFor(std::int64_t device, const TransferEvent& event) {
  const StreamKey key = StreamKey::of(device, event);
  const std::size_t slot = static_cast<std::size_t>(key.endpoint & 0x1FF) * 2 +
                           (key.direction == TransferDirection::deviceToHost ? 1 : 0);
  std::int32_t& id = (*streamSlots[static_cast<std::size_t>(device)])[slot];
  if (id < 0) {
    id = static_cast<std::int32_t>(streams.size());
    streams.push_back(Stream{key, {}, {}});
    streamIds.emplace(key, static_cast<std::uint32_t>(id));
  }
  return streams[static_cast<std::size_t>(id)];
}

void CaptureStore::Metrics::addDevice() {
  streamSlots.push_back(std::make_unique<StreamSlots>());
  streamSlots.back()->fill(-1);
}

void CaptureStore::Metrics::settle() {
  for (auto& s : streams) {
    s.fine.settle();
    s.coarse.settle();
  }
  fineDrops.settle();
  coarseDrops.settle();
}

void CaptureStore::Metrics::clear() {
  streamSlots.clear();
  streams.clear();
  streamIds.clear();
  fineDrops.clear();
  coarseDrops.clear();
  countBySource.fill(0);
}

// --- CaptureStore ----------------------------------------------------------

std::uint64_t CaptureStore::Generation::next() noexcept {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

CaptureStore::CaptureStore(std::int64_t capacity) : ring_(capacity), metrics_(std::make_unique<Metrics>()) {}

CaptureStore::~CaptureStore() = default;
CaptureStore::CaptureStore(CaptureStore&&) noexcept = default;
CaptureStore& CaptureStore::operator=(CaptureStore&&) noexcept = default;

void CaptureStore::append(DrainResult& batch) {
  append(std::move(batch.events));
  recordDrops(batch.drops);
  batch.drops.clear();
}

void CaptureStore::append(std::vector<std::shared_ptr<TransferEvent>>&& events) {
  bool any = false;
  for (auto& p : events) {
    if (!p) continue;
    if (p->id == 0) {
      // Someone else still sees this transfer: number a copy instead.
      if (p.use_count() != 1) p = std::make_shared<TransferEvent>(*p);
      p->id = nextID_;
    }
    // The largest id leaves no next id: numbering stays where it was.
    if (p->id != maxID && p->id + 1 > nextID_) nextID_ = p->id + 1;
    appendOne(std::move(p));
    any = true;
  }
  events.clear();  // the room stays, for the next batch
  metrics_->settle();
  if (any) ++revision_;
}

void CaptureStore::append(std::vector<TransferEvent>&& events) {
  std::vector<std::shared_ptr<TransferEvent>> shared;
  shared.reserve(events.size());
  for (auto& e : events) shared.push_back(std::make_shared<TransferEvent>(std::move(e)));
  events.clear();
  append(std::move(shared));
}

std::int64_t CaptureStore::deviceIndex(std::string_view key, std::string_view label) {
  if (lastDeviceKey_ != nullptr && *lastDeviceKey_ == key) return lastDevice_;
  auto it = deviceIndex_.find(key);
  if (it == deviceIndex_.end()) {
    const auto index = static_cast<std::int64_t>(deviceKeys_.size());
    it = deviceIndex_.emplace(std::string(key), index).first;
    deviceKeys_.emplace_back(key);
    deviceLabels_.emplace_back(label);
    metrics_->addDevice();
  }
  lastDeviceKey_ = &it->first;
  lastDevice_ = it->second;
  return it->second;
}

std::optional<std::int64_t> CaptureStore::indexOfDevice(std::string_view key) const {
  auto it = deviceIndex_.find(key);
  if (it == deviceIndex_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t CaptureStore::sequenceAt(std::int64_t position) const {
  return static_cast<std::uint64_t>(totalCount_ - ring_.count() + position);
}

void CaptureStore::appendOne(TransferPointer pointer) {
  const TransferEvent& event = *pointer;
  const double t = event.timestamp;
  Metrics::Stream& stream = metrics_->streamFor(deviceIndex(event.deviceKey, event.deviceLabel), event);
  stream.fine.slot(bucketNumber(t, fineBucketWidth)).add(event);
  stream.coarse.slot(bucketNumber(t, coarseBucketWidth)).add(event);
  if (!firstTimestamp_) firstTimestamp_ = t;
  if (lastTimestamp_ <= t) lastTimestamp_ = t;
  metrics_->countBySource[capture_detail::sourceKinds.position(event.source)] += 1;
  auto& bytes = event.direction == TransferDirection::deviceToHost ? byteTotals_.in : byteTotals_.out;
  bytes = saturatingAdd(bytes, event.byteCount());

  // The search keys. The oldest transfer leaves the late lists with the ring.
  if (ring_.isFull()) {
    const Retained& oldest = ring_[0];
    const std::uint64_t sequence = sequenceAt(0);
    if (!(oldest.timestamp() == oldest.timeMax) && !std::isnan(oldest.timestamp())) {
      lateByTime_.erase({oldest.timestamp(), sequence});
    }
    if (oldest.id() != oldest.idMax) lateByID_.erase({oldest.id(), sequence});
  }
  const auto sequence = static_cast<std::uint64_t>(totalCount_);
  if (t >= timeMax_) {
    timeMax_ = t;
  } else if (!std::isnan(t)) {
    lateByTime_.emplace(t, sequence);
  }
  if (event.id >= idMax_) {
    idMax_ = event.id;
  } else {
    lateByID_.emplace(event.id, sequence);
  }

  totalCount_ += 1;
  Retained retained{timeMax_, idMax_, std::move(pointer)};
  if (ring_.append(std::move(retained))) evictedCount_ += 1;
}

void CaptureStore::recordDrops(const std::vector<DropRecord>& drops) {
  if (drops.empty()) return;
  for (const DropRecord& d : drops) {
    droppedCount_ = saturatingAdd(droppedCount_, d.count);
    capture_detail::mergeBucketValue(metrics_->fineDrops.slot(bucketNumber(d.time, fineBucketWidth)), d.count);
    capture_detail::mergeBucketValue(metrics_->coarseDrops.slot(bucketNumber(d.time, coarseBucketWidth)), d.count);
  }
  metrics_->fineDrops.settle();
  metrics_->coarseDrops.settle();
  ++revision_;
}

void CaptureStore::addMarker(CaptureMarker marker) {
  markers_.push_back(std::move(marker));
  std::stable_sort(markers_.begin(), markers_.end(),
                   [](const CaptureMarker& a, const CaptureMarker& b) { return earlier(a.timestamp, b.timestamp); });
  ++revision_;
}

void CaptureStore::removeMarker(const UUID& id) {
  std::erase_if(markers_, [&id](const CaptureMarker& m) { return m.id == id; });
  ++revision_;
}

void CaptureStore::updateMarker(const CaptureMarker& marker) {
  for (auto& m : markers_) {
    if (m.id == marker.id) {
      m = marker;
      ++revision_;
      return;
    }
  }
}

void CaptureStore::reset() {
  ring_.removeAll();
  markers_.clear();
  evictedCount_ = 0;
  droppedCount_ = 0;
  totalCount_ = 0;
  byteTotals_ = {};
  lastTimestamp_ = 0;
  firstTimestamp_.reset();
  deviceIndex_.clear();
  deviceLabels_.clear();
  deviceKeys_.clear();
  lastDeviceKey_ = nullptr;
  lastDevice_ = 0;
  nextID_ = 1;
  metrics_->clear();
  timeMax_ = belowEveryTime;
  idMax_ = 0;
  lateByTime_.clear();
  lateByID_.clear();
  generation_.value = Generation::next();
  ++revision_;
}

// --- Searches --------------------------------------------------------------
//
// The running largest keys (`timeMax`, `idMax`) ascend along the ring, so
// halving on them finds where the transfers in order stand; the transfers
// that arrived out of order sit in the late lists, ordered by key. A position
// where the running largest rises holds a transfer in order, so the walks
// below step over late transfers only at the oldest end, where the running
// largest may come from a transfer already evicted.

std::int64_t CaptureStore::firstIndex(double t) const {
  if (std::isnan(t)) t = belowEveryTime;
  const std::int64_t n = ring_.count();
  std::int64_t lo = partitionPoint(ring_, [t](const Retained& r) { return r.timeMax < t; });
  // Every position before lo holds a time below t; from lo on, the first
  // transfer in order qualifies, and a late one before it may.
  while (lo < n && !(ring_[lo].timestamp() >= t)) ++lo;
  return lo;
}

std::vector<TransferPointer> CaptureStore::events(double from, double to) const {
  std::vector<TransferPointer> out;
  if (std::isnan(from)) from = belowEveryTime;
  if (!(from <= to)) return out;
  const std::int64_t n = ring_.count();
  // The first position whose running largest time is at least `from`.
  const std::int64_t start = partitionPoint(ring_, [from](const Retained& r) { return r.timeMax < from; });
  // Up to the first position whose running largest time is beyond `to`,
  // transfers in order all qualify (their time is the running largest) and
  // late ones when they are not below `from`.
  std::int64_t end = start;
  for (; end < n && ring_[end].timeMax <= to; ++end) {
    if (ring_[end].timestamp() >= from) out.push_back(ring_[end].event);
  }
  // Beyond it, only late transfers can lie in the window.
  if (!lateByTime_.empty() && end < n) {
    const std::uint64_t first = sequenceAt(0);
    const std::uint64_t beyond = sequenceAt(end);
    std::vector<std::uint64_t> later;
    for (auto it = lateByTime_.lower_bound({from, 0}); it != lateByTime_.end() && it->first <= to; ++it) {
      if (it->second >= beyond) later.push_back(it->second);
    }
    std::sort(later.begin(), later.end());
    for (std::uint64_t s : later) out.push_back(ring_[static_cast<std::int64_t>(s - first)].event);
  }
  return out;
}

TransferPointer CaptureStore::event(std::uint64_t id) const {
  const std::int64_t n = ring_.count();
  std::int64_t lo = partitionPoint(ring_, [id](const Retained& r) { return r.idMax < id; });
  // The first transfer in order from lo on is the oldest in order with an id
  // of at least `id`; the oldest late one with the id may come before it.
  while (lo < n && ring_[lo].id() != ring_[lo].idMax) ++lo;
  std::int64_t found = lo < n && ring_[lo].id() == id ? lo : n;
  if (auto it = lateByID_.lower_bound({id, 0}); it != lateByID_.end() && it->first == id) {
    found = std::min(found, static_cast<std::int64_t>(it->second - sequenceAt(0)));
  }
  return found < n ? ring_[found].event : nullptr;
}

std::vector<TransferPointer> CaptureStore::retainedEvents() const {
  std::vector<TransferPointer> out;
  out.reserve(static_cast<std::size_t>(ring_.count()));
  for (const Retained& r : ring_) out.push_back(r.event);
  return out;
}

// --- Figures ---------------------------------------------------------------

std::set<StreamKey> CaptureStore::streams() const {
  std::set<StreamKey> keys;
  for (const auto& [key, id] : metrics_->streamIds) keys.insert(keys.end(), key);
  return keys;
}

std::int64_t CaptureStore::eventCount(CaptureSourceKind source) const {
  return metrics_->countBySource[capture_detail::sourceKinds.position(source)];
}

std::map<CaptureSourceKind, std::int64_t> CaptureStore::countBySource() const {
  std::map<CaptureSourceKind, std::int64_t> out;
  for (CaptureSourceKind kind : capture_detail::sourceKinds.cases()) {
    const std::int64_t n = metrics_->countBySource[capture_detail::sourceKinds.position(kind)];
    if (n != 0) out.emplace(kind, n);
  }
  return out;
}

std::optional<MetricAggregate> CaptureStore::fineAggregate(std::int64_t bucket, const StreamKey& key) const {
  auto it = metrics_->streamIds.find(key);
  if (it == metrics_->streamIds.end()) return std::nullopt;
  const MetricAggregate* a = metrics_->streams[it->second].fine.find(bucket);
  return a ? std::optional(*a) : std::nullopt;
}

std::optional<MetricAggregate> CaptureStore::coarseAggregate(std::int64_t bucket, const StreamKey& key) const {
  auto it = metrics_->streamIds.find(key);
  if (it == metrics_->streamIds.end()) return std::nullopt;
  const MetricAggregate* a = metrics_->streams[it->second].coarse.find(bucket);
  return a ? std::optional(*a) : std::nullopt;
}

std::vector<std::pair<StreamKey, MetricAggregate>> CaptureStore::fineBucket(std::int64_t bucket) const {
  std::vector<std::pair<StreamKey, MetricAggregate>> out;
  for (const auto& [key, id] : metrics_->streamIds) {
    if (const MetricAggregate* a = metrics_->streams[id].fine.find(bucket)) out.emplace_back(key, *a);
  }
  return out;
}

std::vector<std::pair<StreamKey, MetricAggregate>> CaptureStore::coarseBucket(std::int64_t bucket) const {
  std::vector<std::pair<StreamKey, MetricAggregate>> out;
  for (const auto& [key, id] : metrics_->streamIds) {
    if (const MetricAggregate* a = metrics_->streams[id].coarse.find(bucket)) out.emplace_back(key, *a);
  }
  return out;
}

std::optional<std::int64_t> CaptureStore::fineDrops(std::int64_t bucket) const {
  const std::int64_t* n = metrics_->fineDrops.find(bucket);
  return n ? std::optional(*n) : std::nullopt;
}

std::optional<std::int64_t> CaptureStore::coarseDrops(std::int64_t bucket) const {
  const std::int64_t* n = metrics_->coarseDrops.find(bucket);
  return n ? std::optional(*n) : std::nullopt;
}

std::size_t CaptureStore::metricEntryCount() const {
  std::size_t n = metrics_->fineDrops.size() + metrics_->coarseDrops.size();
  for (const auto& s : metrics_->streams) n += s.fine.size() + s.coarse.size();
  return n;
}

std::size_t CaptureStore::metricMemoryBytes() const {
  std::size_t n = metrics_->fineDrops.memoryBytes() + metrics_->coarseDrops.memoryBytes() +
                  metrics_->streams.capacity() * sizeof(Metrics::Stream);
  for (const auto& s : metrics_->streams) n += s.fine.memoryBytes() + s.coarse.memoryBytes();
  return n;
}

}  // namespace pollwick
