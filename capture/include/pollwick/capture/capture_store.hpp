#pragma once

// One capture in memory: the retained transfers in a ring, the markers, drop
// and eviction counts, the devices and streams seen, and per-stream metric sums
// in 10 ms and 1 s buckets. A store has no lock: one thread uses it at a time
// (the live store only on the main thread).
//
// Transfers are shared, never copied: the ring holds
// std::shared_ptr<const TransferEvent>. The store writes one field, the id of a
// transfer that arrives without one, before it shares the transfer.
//
// Metric buckets are kept per stream as a series of (bucket number, sums)
// entries in bucket order, stored in fixed chunks: appending in time order
// costs a comparison with the last entry, a late transfer a binary search, and
// memory is one 88-byte entry per stream and bucket that saw traffic.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/capture/signal_frame.hpp"
#include "pollwick/capture/stream_metrics.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/saturating.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

// A ring of fixed capacity: position 0 is the oldest element, count() − 1 the
// newest. Once full, each append overwrites the oldest element and returns it.
template <class Element>
class RingBuffer {
 public:
  // A capacity below 1 is taken as 1. Room for min(capacity, 4096) elements is
  // reserved at once; more grows on demand up to the capacity.
  explicit RingBuffer(std::int64_t capacity) : capacity_(std::max<std::int64_t>(capacity, 1)) {
    storage_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(capacity_, 4096)));
  }

  std::optional<Element> append(Element element) {
    if (static_cast<std::int64_t>(storage_.size()) < capacity_) {
      storage_.push_back(std::move(element));
      return std::nullopt;
    }
    std::optional<Element> out(std::move(storage_[static_cast<std::size_t>(head_)]));
    storage_[static_cast<std::size_t>(head_)] = std::move(element);
    head_ = head_ + 1 == capacity_ ? 0 : head_ + 1;
    return out;
  }

  // Empties the ring, keeping its reserved room and capacity.
  void removeAll() {
    storage_.clear();
    head_ = 0;
  }

  std::int64_t count() const { return static_cast<std::int64_t>(storage_.size()); }
  std::int64_t capacity() const { return capacity_; }
  std::int64_t head() const { return head_; }
  bool isEmpty() const { return storage_.empty(); }
  bool isFull() const { return count() == capacity_; }

  // The element at a position from 0 (oldest) to count() − 1 (newest).
  const Element& operator[](std::int64_t position) const { return storage_[slot(position)]; }
  Element& operator[](std::int64_t position) { return storage_[slot(position)]; }
  const Element& oldest() const { return (*this)[0]; }
  const Element& newest() const { return (*this)[count() - 1]; }

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Element;
    using difference_type = std::ptrdiff_t;
    using pointer = const Element*;
    using reference = const Element&;
    const_iterator() = default;
    const_iterator(const RingBuffer* ring, std::int64_t position) : ring_(ring), position_(position) {}
    reference operator*() const { return (*ring_)[position_]; }
    pointer operator->() const { return &(*ring_)[position_]; }
    reference operator[](difference_type n) const { return (*ring_)[position_ + n]; }
    const_iterator& operator++() { ++position_; return *this; }
    const_iterator operator++(int) { auto t = *this; ++position_; return t; }
    const_iterator& operator--() { --position_; return *this; }
    const_iterator operator--(int) { auto t = *this; --position_; return t; }
    const_iterator& operator+=(difference_type n) { position_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { position_ -= n; return *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.position_ - b.position_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.position_ == b.position_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.position_ <=> b.position_; }

   private:
    const RingBuffer* ring_ = nullptr;
    std::int64_t position_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count()}; }

 private:
  std::size_t slot(std::int64_t position) const {
    std::int64_t s = head_ + position;
    if (s >= capacity_) s -= capacity_;
    return static_cast<std::size_t>(s);
  }

  std::vector<Element> storage_;
  std::int64_t head_ = 0;
  std::int64_t capacity_;
};

namespace capture_detail {

inline void mergeBucketValue(MetricAggregate& into, const MetricAggregate& value) { into.merge(value); }
inline void mergeBucketValue(std::int64_t& into, std::int64_t value) { into = saturatingAdd(into, value); }

// (bucket number, value) entries sorted by bucket number, in chunks of 512.
// Entries for a bucket older than the newest go into place by binary search;
// those that would move many entries wait in a side list until `settle`.
template <class V>
class BucketSeries {
 public:
  struct Entry {
    std::int64_t bucket;
    V value;
  };

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Entry& operator[](std::size_t i) const { return chunks_[i >> chunkShift][i & chunkMask]; }

  // The value of a bucket, made (zero) when absent. Valid until the next call.
  V& slot(std::int64_t bucket) {
    if (size_ == 0 || bucket > at(size_ - 1).bucket) {
      pushBack({bucket, V{}});
      return at(size_ - 1).value;
    }
    if (bucket == at(size_ - 1).bucket) return at(size_ - 1).value;
    const std::size_t pos = lowerBound(bucket);
    if (at(pos).bucket == bucket) return at(pos).value;
    if (size_ - pos <= maxShift) {
      insertAt(pos, {bucket, V{}});
      return at(pos).value;
    }
    late_.push_back({bucket, V{}});
    return late_.back().value;
  }

  bool unsettled() const { return !late_.empty(); }

  // Folds the side list in (after a batch of appends).
  void settle() {
    if (late_.empty()) return;
    std::stable_sort(late_.begin(), late_.end(), [](const Entry& a, const Entry& b) { return a.bucket < b.bucket; });
    std::vector<std::vector<Entry>> old;
    old.swap(chunks_);
    const std::size_t oldSize = size_;
    size_ = 0;
    std::size_t i = 0;
    std::size_t j = 0;
    auto oldAt = [&old](std::size_t k) -> Entry& { return old[k >> chunkShift][k & chunkMask]; };
    while (i < oldSize || j < late_.size()) {
      Entry next;
      if (j == late_.size() || (i < oldSize && oldAt(i).bucket <= late_[j].bucket)) {
        next = std::move(oldAt(i++));
      } else {
        next = std::move(late_[j++]);
      }
      if (size_ > 0 && at(size_ - 1).bucket == next.bucket) {
        mergeBucketValue(at(size_ - 1).value, next.value);
      } else {
        pushBack(std::move(next));
      }
    }
    late_.clear();
    late_.shrink_to_fit();
  }

  // The first index whose bucket is at least `bucket` (size() when none).
  std::size_t lowerBound(std::int64_t bucket) const {
    std::size_t lo = 0;
    std::size_t hi = size_;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if ((*this)[mid].bucket < bucket) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  const V* find(std::int64_t bucket) const {
    const std::size_t pos = lowerBound(bucket);
    return pos < size_ && (*this)[pos].bucket == bucket ? &(*this)[pos].value : nullptr;
  }

  void clear() {
    chunks_.clear();
    size_ = 0;
    late_.clear();
  }

  std::size_t memoryBytes() const {
    std::size_t bytes = chunks_.capacity() * sizeof(std::vector<Entry>) + late_.capacity() * sizeof(Entry);
    for (const auto& c : chunks_) bytes += c.capacity() * sizeof(Entry);
    return bytes;
  }

 private:
  static constexpr std::size_t chunkShift = 9;
  static constexpr std::size_t chunkSize = std::size_t{1} << chunkShift;
  static constexpr std::size_t chunkMask = chunkSize - 1;
  static constexpr std::size_t maxShift = 64;

  Entry& at(std::size_t i) { return chunks_[i >> chunkShift][i & chunkMask]; }

  void pushBack(Entry entry) {
    if ((size_ >> chunkShift) == chunks_.size()) {
      chunks_.emplace_back();
      // The first chunk grows as needed; later ones are allocated whole.
      chunks_.back().reserve(chunks_.size() == 1 ? 4 : chunkSize);
    }
    chunks_.back().push_back(std::move(entry));
    ++size_;
  }

  void insertAt(std::size_t pos, Entry entry) {
    pushBack(at(size_ - 1));
    for (std::size_t i = size_ - 2; i > pos; --i) at(i) = std::move(at(i - 1));
    at(pos) = std::move(entry);
  }

  std::vector<std::vector<Entry>> chunks_;
  std::size_t size_ = 0;
  std::vector<Entry> late_;
};

}  // namespace capture_detail

class CaptureStore {
 public:
  static constexpr double fineBucketWidth = 0.01;
  static constexpr double coarseBucketWidth = 1.0;
  // The most output buckets a signal frame has, whatever is asked.
  static constexpr std::int64_t maxFrameBuckets = 100000;

  // One retained transfer with the two keys the searches read.
  struct Retained {
    double timestamp = 0;
    std::uint64_t id = 0;
    TransferPointer event;
  };

  // A capacity below 1 is taken as 1.
  explicit CaptureStore(std::int64_t capacity);

  // Appends transfers in list order (ids, devices, streams, metrics, counts,
  // ring); `revision` grows by one when the list is not empty. A transfer with
  // id 0 is numbered in place when the store holds the only reference (as with
  // a drained batch), else numbered on a copy. Null pointers are skipped.
  void append(std::vector<std::shared_ptr<TransferEvent>> events);
  void append(std::vector<TransferEvent> events);

  // Adds drop records to the counts and drop buckets; `revision` grows by one
  // when the list is not empty.
  void recordDrops(const std::vector<DropRecord>& drops);

  // Inserted after every marker with the same or an earlier timestamp.
  void addMarker(CaptureMarker marker);
  // Removes every marker with the id; `revision` grows even when none matched.
  void removeMarker(const UUID& id);
  // Replaces the first marker with the same id in place (no re-sort); nothing
  // happens, revision included, when none has it.
  void updateMarker(const CaptureMarker& marker);

  // Empties the capture; the ring keeps its capacity, `revision` grows.
  void reset();
  // No transfer appended and no drop recorded; markers do not count.
  bool isEmpty() const { return totalCount_ == 0 && droppedCount_ == 0; }

  // The first position whose timestamp is at least t (count when none).
  std::int64_t firstIndex(double atOrAfter) const;
  // The retained transfers with from ≤ timestamp ≤ to, oldest first.
  std::vector<TransferPointer> events(double from, double to) const;
  // The retained transfer with the id, or null.
  TransferPointer event(std::uint64_t withID) const;

  // The index of a device key, entering it (with its label) when new.
  std::int64_t deviceIndex(std::string_view key, std::string_view label);
  std::optional<std::int64_t> indexOfDevice(std::string_view key) const;

  // Retained transfers: position 0 is the oldest.
  const RingBuffer<Retained>& ring() const { return events_; }
  std::int64_t count() const { return events_.count(); }
  std::int64_t capacity() const { return events_.capacity(); }
  const TransferEvent& operator[](std::int64_t position) const { return *events_[position].event; }
  const TransferPointer& pointer(std::int64_t position) const { return events_[position].event; }
  // Every retained transfer, oldest first (shared pointers).
  std::vector<TransferPointer> retainedEvents() const;

  const std::vector<CaptureMarker>& markers() const { return markers_; }
  std::int64_t evictedCount() const { return evictedCount_; }
  std::int64_t droppedCount() const { return droppedCount_; }
  std::int64_t totalCount() const { return totalCount_; }
  double lastTimestamp() const { return lastTimestamp_; }
  std::optional<double> firstTimestamp() const { return firstTimestamp_; }
  const std::vector<std::string>& deviceLabels() const { return deviceLabels_; }
  const std::vector<std::string>& deviceKeys() const { return deviceKeys_; }
  std::set<StreamKey> streams() const;
  std::int64_t eventCount(CaptureSourceKind source) const;
  // The kinds of source with at least one appended transfer.
  std::map<CaptureSourceKind, std::int64_t> countBySource() const;
  std::uint64_t nextID() const { return nextID_; }
  std::int64_t revision() const { return revision_; }

  // Metric buckets. A bucket exists only once a transfer or drop fell into it.
  std::optional<MetricAggregate> fineAggregate(std::int64_t bucket, const StreamKey& key) const;
  std::optional<MetricAggregate> coarseAggregate(std::int64_t bucket, const StreamKey& key) const;
  // The streams of one bucket, sorted by key.
  std::vector<std::pair<StreamKey, MetricAggregate>> fineBucket(std::int64_t bucket) const;
  std::vector<std::pair<StreamKey, MetricAggregate>> coarseBucket(std::int64_t bucket) const;
  std::optional<std::int64_t> fineDrops(std::int64_t bucket) const;
  std::optional<std::int64_t> coarseDrops(std::int64_t bucket) const;
  // (stream, bucket) entries held, and the bytes they take.
  std::size_t metricEntryCount() const;
  std::size_t metricMemoryBytes() const;

  // Bucketed series for a window (see signal_frame.hpp). `maxBuckets` below 1
  // is taken as 1, above maxFrameBuckets as maxFrameBuckets.
  SignalFrame signalFrame(double from, double to, std::int64_t maxBuckets, const SignalFilter& filter) const;
  // Sums of the 1 s buckets floor(from) ≤ k ≤ floor(to), or of all of them.
  SignalTotals totals(std::optional<std::pair<double, double>> range, const SignalFilter& filter) const;

 private:
  using Series = capture_detail::BucketSeries<MetricAggregate>;
  using DropSeries = capture_detail::BucketSeries<std::int64_t>;

  struct Stream {
    StreamKey key;
    Series fine;
    Series coarse;
  };
  // Per device: stream ids by endpoint × 2 + direction (endpoints up to 0x1FF).
  using StreamSlots = std::array<std::int32_t, 1024>;

  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  void appendOne(TransferPointer event);
  Stream& streamFor(std::int64_t device, const TransferEvent& event);
  void settle();

  RingBuffer<Retained> events_;
  std::vector<CaptureMarker> markers_;
  std::int64_t evictedCount_ = 0;
  std::int64_t droppedCount_ = 0;
  std::int64_t totalCount_ = 0;
  double lastTimestamp_ = 0;
  std::optional<double> firstTimestamp_;
  std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>> deviceIndex_;
  std::vector<std::string> deviceLabels_;
  std::vector<std::string> deviceKeys_;
  const std::string* lastDeviceKey_ = nullptr;  // key inside deviceIndex_
  std::int64_t lastDevice_ = 0;
  std::vector<std::unique_ptr<StreamSlots>> streamSlots_;  // by device index
  std::vector<Stream> streams_;                             // by stream id
  std::map<StreamKey, std::uint32_t> streamIds_;
  std::array<std::int64_t, 5> countBySource_{};
  std::uint64_t nextID_ = 1;
  DropSeries fineDrops_;
  DropSeries coarseDrops_;
  std::int64_t revision_ = 0;
  // Neighbouring retained pairs out of time order (or id order); while both
  // are 0 the searches halve, otherwise they scan.
  std::int64_t timeInversions_ = 0;
  std::int64_t idInversions_ = 0;
};

}  // namespace pollwick
