#include "pollwick/capture/capture_store.hpp"
#include "pollwick/core/saturating.hpp"

#include <cmath>
#include <limits>

namespace pollwick {

namespace {

constexpr std::uint64_t maxID = std::numeric_limits<std::uint64_t>::max();

bool timesOutOfOrder(const CaptureStore::Retained& a, const CaptureStore::Retained& b) {
  return !(a.timestamp <= b.timestamp);
}
bool idsOutOfOrder(const CaptureStore::Retained& a, const CaptureStore::Retained& b) { return a.id > b.id; }

}  // namespace

CaptureStore::CaptureStore(std::int64_t capacity) : events_(capacity) {}

void CaptureStore::append(std::vector<std::shared_ptr<TransferEvent>> events) {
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
  settle();
  if (any) ++revision_;
}

void CaptureStore::append(std::vector<TransferEvent> events) {
  std::vector<std::shared_ptr<TransferEvent>> shared;
  shared.reserve(events.size());
  for (auto& e : events) shared.push_back(std::make_shared<TransferEvent>(std::move(e)));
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
    streamSlots_.push_back(std::make_unique<StreamSlots>());
    streamSlots_.back()->fill(-1);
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

CaptureStore::Stream& CaptureStore::streamFor(std::int64_t device, const TransferEvent& event) {
  const StreamKey key = StreamKey::of(device, event);
  const std::size_t slot = static_cast<std::size_t>(key.endpoint & 0x1FF) * 2 +
                           (key.direction == TransferDirection::deviceToHost ? 1 : 0);
  std::int32_t& id = (*streamSlots_[static_cast<std::size_t>(device)])[slot];
  if (id < 0) {
    id = static_cast<std::int32_t>(streams_.size());
    streams_.push_back(Stream{key, {}, {}});
    streamIds_.emplace(key, static_cast<std::uint32_t>(id));
  }
  return streams_[static_cast<std::size_t>(id)];
}

void CaptureStore::appendOne(TransferPointer pointer) {
  const TransferEvent& event = *pointer;
  const double t = event.timestamp;
  Stream& stream = streamFor(deviceIndex(event.deviceKey, event.deviceLabel), event);
  stream.fine.slot(bucketNumber(t, fineBucketWidth)).add(event);
  stream.coarse.slot(bucketNumber(t, coarseBucketWidth)).add(event);
  if (!firstTimestamp_) firstTimestamp_ = t;
  if (lastTimestamp_ <= t) lastTimestamp_ = t;
  totalCount_ += 1;
  const auto source = static_cast<std::size_t>(event.source);
  if (source < countBySource_.size()) countBySource_[source] += 1;

  Retained retained{t, event.id, std::move(pointer)};
  const std::int64_t n = events_.count();
  if (events_.isFull() && n >= 2) {
    // The oldest leaves: so does its pair with the next one.
    if (timesOutOfOrder(events_[0], events_[1])) --timeInversions_;
    if (idsOutOfOrder(events_[0], events_[1])) --idInversions_;
  }
  if (n > 0 && !(events_.isFull() && n == 1)) {
    const Retained& newest = events_.newest();
    if (timesOutOfOrder(newest, retained)) ++timeInversions_;
    if (idsOutOfOrder(newest, retained)) ++idInversions_;
  }
  if (events_.append(std::move(retained))) evictedCount_ += 1;
}

void CaptureStore::settle() {
  for (auto& s : streams_) {
    s.fine.settle();
    s.coarse.settle();
  }
  fineDrops_.settle();
  coarseDrops_.settle();
}

void CaptureStore::recordDrops(const std::vector<DropRecord>& drops) {
  if (drops.empty()) return;
  for (const DropRecord& d : drops) {
    droppedCount_ = saturatingAdd(droppedCount_, d.count);
    capture_detail::mergeBucketValue(fineDrops_.slot(bucketNumber(d.time, fineBucketWidth)), d.count);
    capture_detail::mergeBucketValue(coarseDrops_.slot(bucketNumber(d.time, coarseBucketWidth)), d.count);
  }
  fineDrops_.settle();
  coarseDrops_.settle();
  ++revision_;
}

void CaptureStore::addMarker(CaptureMarker marker) {
  auto pos = std::upper_bound(markers_.begin(), markers_.end(), marker.timestamp,
                              [](double t, const CaptureMarker& m) { return t < m.timestamp; });
  markers_.insert(pos, std::move(marker));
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
  events_.removeAll();
  markers_.clear();
  evictedCount_ = 0;
  droppedCount_ = 0;
  totalCount_ = 0;
  lastTimestamp_ = 0;
  firstTimestamp_.reset();
  deviceIndex_.clear();
  deviceLabels_.clear();
  deviceKeys_.clear();
  lastDeviceKey_ = nullptr;
  lastDevice_ = 0;
  streamSlots_.clear();
  streams_.clear();
  streamIds_.clear();
  countBySource_.fill(0);
  nextID_ = 1;
  fineDrops_.clear();
  coarseDrops_.clear();
  timeInversions_ = 0;
  idInversions_ = 0;
  ++revision_;
}

// --- Searches --------------------------------------------------------------

std::int64_t CaptureStore::firstIndex(double t) const {
  const std::int64_t n = events_.count();
  if (timeInversions_ == 0) {
    std::int64_t lo = 0;
    std::int64_t hi = n;
    while (lo < hi) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      if (t > events_[mid].timestamp) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
  // Out of time order (a late transfer, or a document): scan.
  for (std::int64_t p = 0; p < n; ++p) {
    if (!(t > events_[p].timestamp)) return p;
  }
  return n;
}

std::vector<TransferPointer> CaptureStore::events(double from, double to) const {
  std::vector<TransferPointer> out;
  const std::int64_t n = events_.count();
  if (timeInversions_ == 0) {
    for (std::int64_t p = firstIndex(from); p < n && events_[p].timestamp <= to; ++p) {
      out.push_back(events_[p].event);
    }
    return out;
  }
  for (std::int64_t p = 0; p < n; ++p) {
    const double t = events_[p].timestamp;
    if (!(from > t) && t <= to) out.push_back(events_[p].event);
  }
  return out;
}

TransferPointer CaptureStore::event(std::uint64_t id) const {
  const std::int64_t n = events_.count();
  if (idInversions_ == 0) {
    std::int64_t lo = 0;
    std::int64_t hi = n;
    while (lo < hi) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      if (id > events_[mid].id) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo < n && events_[lo].id == id ? events_[lo].event : nullptr;
  }
  for (std::int64_t p = 0; p < n; ++p) {
    if (events_[p].id == id) return events_[p].event;
  }
  return nullptr;
}

std::vector<TransferPointer> CaptureStore::retainedEvents() const {
  std::vector<TransferPointer> out;
  out.reserve(static_cast<std::size_t>(events_.count()));
  for (const Retained& r : events_) out.push_back(r.event);
  return out;
}

// --- Figures ---------------------------------------------------------------

std::set<StreamKey> CaptureStore::streams() const {
  std::set<StreamKey> keys;
  for (const auto& [key, id] : streamIds_) keys.insert(keys.end(), key);
  return keys;
}

std::int64_t CaptureStore::eventCount(CaptureSourceKind source) const {
  const auto index = static_cast<std::size_t>(source);
  return index < countBySource_.size() ? countBySource_[index] : 0;
}

std::map<CaptureSourceKind, std::int64_t> CaptureStore::countBySource() const {
  std::map<CaptureSourceKind, std::int64_t> out;
  for (std::size_t i = 0; i < countBySource_.size(); ++i) {
    if (countBySource_[i] != 0) out.emplace(static_cast<CaptureSourceKind>(i), countBySource_[i]);
  }
  return out;
}

std::optional<MetricAggregate> CaptureStore::fineAggregate(std::int64_t bucket, const StreamKey& key) const {
  auto it = streamIds_.find(key);
  if (it == streamIds_.end()) return std::nullopt;
  const MetricAggregate* a = streams_[it->second].fine.find(bucket);
  return a ? std::optional(*a) : std::nullopt;
}

std::optional<MetricAggregate> CaptureStore::coarseAggregate(std::int64_t bucket, const StreamKey& key) const {
  auto it = streamIds_.find(key);
  if (it == streamIds_.end()) return std::nullopt;
  const MetricAggregate* a = streams_[it->second].coarse.find(bucket);
  return a ? std::optional(*a) : std::nullopt;
}

std::vector<std::pair<StreamKey, MetricAggregate>> CaptureStore::fineBucket(std::int64_t bucket) const {
  std::vector<std::pair<StreamKey, MetricAggregate>> out;
  for (const auto& [key, id] : streamIds_) {
    if (const MetricAggregate* a = streams_[id].fine.find(bucket)) out.emplace_back(key, *a);
  }
  return out;
}

std::vector<std::pair<StreamKey, MetricAggregate>> CaptureStore::coarseBucket(std::int64_t bucket) const {
  std::vector<std::pair<StreamKey, MetricAggregate>> out;
  for (const auto& [key, id] : streamIds_) {
    if (const MetricAggregate* a = streams_[id].coarse.find(bucket)) out.emplace_back(key, *a);
  }
  return out;
}

std::optional<std::int64_t> CaptureStore::fineDrops(std::int64_t bucket) const {
  const std::int64_t* n = fineDrops_.find(bucket);
  return n ? std::optional(*n) : std::nullopt;
}

std::optional<std::int64_t> CaptureStore::coarseDrops(std::int64_t bucket) const {
  const std::int64_t* n = coarseDrops_.find(bucket);
  return n ? std::optional(*n) : std::nullopt;
}

std::size_t CaptureStore::metricEntryCount() const {
  std::size_t n = fineDrops_.size() + coarseDrops_.size();
  for (const auto& s : streams_) n += s.fine.size() + s.coarse.size();
  return n;
}

std::size_t CaptureStore::metricMemoryBytes() const {
  std::size_t n = fineDrops_.memoryBytes() + coarseDrops_.memoryBytes() + streams_.capacity() * sizeof(Stream);
  for (const auto& s : streams_) n += s.fine.memoryBytes() + s.coarse.memoryBytes();
  return n;
}

}  // namespace pollwick
