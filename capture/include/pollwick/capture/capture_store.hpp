#pragma once

// One capture in memory: the retained transfers in a ring, the markers, drop
// and eviction counts, the devices and streams seen, and per-stream metric sums
// in 10 ms and 1 s buckets. A store has no lock: one thread uses it at a time
// (the live store only on the main thread).
//
// Transfers are shared, never copied: the ring holds
// std::shared_ptr<const TransferEvent>. The store writes one field, the id of a
// transfer that arrives without one, before it shares the transfer. Batches
// come in by moving (`append(DrainResult&)` for a drained batch), so the
// store can number them in place.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pollwick/capture/drain_result.hpp"
#include "pollwick/capture/ring_buffer.hpp"
#include "pollwick/capture/signal_frame.hpp"
#include "pollwick/capture/stream_metrics.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

// Which contents a store holds, for caches of what was derived from it: the
// generation names the contents' lineage (a store made or emptied starts a
// new one, never given to another store of the process), the revision counts
// the changes within it. Within one generation a store only appends, evicts
// its oldest transfers and edits markers and drops.
struct StoreStamp {
  std::uint64_t generation = 0;
  std::int64_t revision = 0;
  friend bool operator==(const StoreStamp&, const StoreStamp&) = default;
};

class CaptureStore {
 public:
  static constexpr double fineBucketWidth = 0.01;
  static constexpr double coarseBucketWidth = 1.0;
  // The most output buckets a signal frame has, whatever is asked.
  static constexpr std::int64_t maxFrameBuckets = 100000;

  // A capacity below 1 is taken as 1.
  explicit CaptureStore(std::int64_t capacity);
  ~CaptureStore();
  CaptureStore(const CaptureStore&) = delete;
  CaptureStore& operator=(const CaptureStore&) = delete;
  CaptureStore(CaptureStore&&) noexcept;
  CaptureStore& operator=(CaptureStore&&) noexcept;

  // Takes a drained batch: appends its transfers, then records its drops, and
  // leaves both lists empty with their room kept for the next drain. As two
  // calls would, `revision` grows by one for each list that was not empty.
  void append(DrainResult& batch);
  // Appends transfers in list order (ids, devices, streams, metrics, counts,
  // ring) and leaves `events` empty; `revision` grows by one when the list was
  // not empty. A transfer with id 0 is numbered in place when the store holds
  // the only reference (as with a drained batch), else numbered on a copy.
  // Null pointers are skipped.
  void append(std::vector<std::shared_ptr<TransferEvent>>&& events);
  void append(std::vector<TransferEvent>&& events);

  // Adds drop records to the counts and drop buckets; `revision` grows by one
  // when the list is not empty.
  void recordDrops(const std::vector<DropRecord>& drops);

  // Adds the marker and sorts the markers by timestamp (stable: it goes after
  // markers with the same timestamp), which also puts back in order a marker
  // that `updateMarker` moved.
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

  // Searches over the retained transfers. Each is logarithmic in the number
  // retained, plus the size of its answer (and of the late transfers among
  // it), also when some transfers arrived late (out of time order) or with
  // ids out of order: what they give is always what a walk over every
  // retained transfer would give. A timestamp that is not a number matches
  // no time.
  //
  // The first position whose timestamp is at least t (count when none); a t
  // that is not a number counts as below every time.
  std::int64_t firstIndex(double atOrAfter) const;
  // The retained transfers with from ≤ timestamp ≤ to, oldest first; a `from`
  // that is not a number counts as below every time.
  std::vector<TransferPointer> events(double from, double to) const;
  // The oldest retained transfer with the id, or null.
  TransferPointer event(std::uint64_t withID) const;

  // The index of a device key, entering it (with its label) when new.
  std::int64_t deviceIndex(std::string_view key, std::string_view label);
  std::optional<std::int64_t> indexOfDevice(std::string_view key) const;

  // Retained transfers: position 0 is the oldest.
  std::int64_t count() const { return ring_.count(); }
  std::int64_t capacity() const { return ring_.capacity(); }
  const TransferEvent& operator[](std::int64_t position) const { return *ring_[position].event; }
  const TransferPointer& pointer(std::int64_t position) const { return ring_[position].event; }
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
  // New at construction and at every reset, unique in the process; a move
  // carries it to the store moved to, and the store moved from takes a new one.
  std::uint64_t generation() const { return generation_.value; }
  StoreStamp stamp() const { return {generation_.value, revision_}; }
  // The sequence number (append order since the generation began) of a
  // position: the oldest retained transfer is totalCount() − count().
  std::uint64_t sequenceAt(std::int64_t position) const;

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
  // The bytes of every transfer appended since the store was made or reset
  // (evicted ones included): host-to-device in `out`, device-to-host in
  // `in`. Kept as transfers arrive, so reading them costs nothing; equal to
  // the byte totals of `totals` over every bucket and every stream.
  struct ByteTotals {
    std::int64_t out = 0;
    std::int64_t in = 0;
    friend bool operator==(const ByteTotals&, const ByteTotals&) = default;
  };
  ByteTotals byteTotals() const { return byteTotals_; }

 private:
  struct Metrics;  // capture_store_metrics.hpp

  // One retained transfer with the keys the searches halve on: `timeMax` and
  // `idMax` are the largest timestamp and id appended up to and including
  // this one (since the last reset), so they never decrease along the ring.
  // The transfer's own timestamp and id are read from the transfer (it never
  // changes once stored). A transfer whose own key is below the running
  // largest arrived out of order; it is also listed in `lateByTime_` or
  // `lateByID_`.
  struct Retained {
    double timeMax = 0;
    std::uint64_t idMax = 0;
    TransferPointer event;
    double timestamp() const { return event->timestamp; }
    std::uint64_t id() const { return event->id; }
  };

  // A process-unique number; a moved-from holder draws a new one.
  struct Generation {
    std::uint64_t value = next();
    Generation() = default;
    Generation(const Generation&) = delete;
    Generation& operator=(const Generation&) = delete;
    Generation(Generation&& other) noexcept : value(std::exchange(other.value, next())) {}
    Generation& operator=(Generation&& other) noexcept {
      value = std::exchange(other.value, next());
      return *this;
    }
    static std::uint64_t next() noexcept;
  };

  void appendOne(TransferPointer event);

  RingBuffer<Retained> ring_;
  std::vector<CaptureMarker> markers_;
  std::int64_t evictedCount_ = 0;
  std::int64_t droppedCount_ = 0;
  std::int64_t totalCount_ = 0;
  ByteTotals byteTotals_;
  double lastTimestamp_ = 0;
  std::optional<double> firstTimestamp_;
  std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> deviceIndex_;
  std::vector<std::string> deviceLabels_;
  std::vector<std::string> deviceKeys_;
  const std::string* lastDeviceKey_ = nullptr;  // key inside deviceIndex_
  std::int64_t lastDevice_ = 0;
  std::uint64_t nextID_ = 1;
  std::int64_t revision_ = 0;
  Generation generation_;
  std::unique_ptr<Metrics> metrics_;

  // The running largest keys, and the out-of-order transfers still retained
  // by (key, sequence number).
  double timeMax_ = -std::numeric_limits<double>::infinity();
  std::uint64_t idMax_ = 0;
  std::set<std::pair<double, std::uint64_t>> lateByTime_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> lateByID_;
};

}  // namespace pollwick
