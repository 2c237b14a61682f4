#pragma once

// The capture store's metric buckets: per-stream series of (bucket number,
// sums) entries in bucket order, stored in fixed chunks, and the drop series.
// Appending in time order costs a comparison with the last entry, a late
// transfer a binary search, and memory is one entry per stream and bucket
// that saw traffic. Private to the capture library.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "pollwick/capture/capture_store.hpp"
#include "pollwick/capture/stream_metrics.hpp"
#include "pollwick/core/saturating.hpp"

#include "capture_enum_tables.hpp"

namespace pollwick {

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

struct CaptureStore::Metrics {
  using Series = capture_detail::BucketSeries<MetricAggregate>;
  using DropSeries = capture_detail::BucketSeries<std::int64_t>;

  struct Stream {
    StreamKey key;
    Series fine;
    Series coarse;
  };
  // Per device: stream ids by endpoint × 2 + direction (endpoints up to 0x1FF).
  using StreamSlots = std::array<std::int32_t, 1024>;

  std::vector<std::unique_ptr<StreamSlots>> streamSlots;  // by device index
  std::vector<Stream> streams;                             // by stream id
  std::map<StreamKey, std::uint32_t> streamIds;
  DropSeries fineDrops;
  DropSeries coarseDrops;
  // Transfers appended per kind of source, at the kind's table position.
  std::array<std::int64_t, capture_detail::sourceKinds.size()> countBySource{};

  // The stream of a transfer of the device at `device`, made when new.
  Stream& streamFor(std::int64_t device, const TransferEvent& event);
  // Makes room for a new device's stream slots.
  void addDevice();
  // Folds the late entries of every series in (after a batch of appends).
  void settle();
  void clear();
};

}  // namespace pollwick
