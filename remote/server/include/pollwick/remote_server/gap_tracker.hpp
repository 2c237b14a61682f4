#pragma once

// The two counters at the ends of the event stream. `GapTracker` runs where
// batches are received: it checks their sequence numbers and event-ID
// coverage, keeps the IDs that never arrived as missing ranges (to be asked
// for again) and moves ranges the sender cannot supply, or too many to track,
// to the lost ranges. `StatsAccumulator` counts the captured traffic between
// two statistics ticks of the server. Plain values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/remote_server/event_history.hpp"
#include "pollwick/remote_wire/event_batch.hpp"

namespace pollwick {

class GapTracker {
 public:
  static constexpr std::size_t maxMissingRanges = 256;

  // The sequence number the next batch should carry; nothing until a batch
  // arrives and after a reset.
  std::optional<std::uint64_t> expectedSeq() const { return expectedSeq_; }
  // The highest event ID the live batches covered so far.
  std::optional<std::uint64_t> coveredThrough() const { return coveredThrough_; }
  // IDs not received and still worth asking for: sorted, merged, at most 256.
  const std::vector<EventIDRange>& missing() const { return missing_; }
  // IDs that will not come: sorted and merged.
  const std::vector<EventIDRange>& lost() const { return lost_; }
  // Batches whose sequence number was not the expected one.
  std::int64_t sequenceBreaks() const { return sequenceBreaks_; }

  // The ID to resume from: one past the coverage (the largest ID stays the
  // largest); nothing before any coverage.
  std::optional<std::uint64_t> resumePoint() const;
  // The IDs in missing and lost, held at the largest count.
  std::uint64_t missingCount() const;
  std::uint64_t lostCount() const;

  // Prepares for a new subscription that resumes from `resumeFrom`, or
  // starts afresh when nothing is given. Missing, lost and the sequence
  // breaks stay.
  void reset(std::optional<std::uint64_t> resumeFrom);
  // Takes a batch; gives the range it showed to be missing (none or one).
  std::vector<EventIDRange> accept(const EventBatch& batch);
  // Takes a gap notice: its range is lost (a reversed range changes nothing).
  void accept(const StreamGap& gap);

  // A reversed range (from > through) is empty: neither adds nor removes.
  void addMissing(std::uint64_t from, std::uint64_t through);
  void removeMissing(std::uint64_t from, std::uint64_t through);

  friend bool operator==(const GapTracker&, const GapTracker&) = default;
  friend std::size_t hashValue(const GapTracker& tracker);

 private:
  std::optional<std::uint64_t> expectedSeq_;
  std::optional<std::uint64_t> coveredThrough_;
  std::vector<EventIDRange> missing_;
  std::vector<EventIDRange> lost_;
  std::int64_t sequenceBreaks_ = 0;
  std::optional<std::uint64_t> expectedStart_;
};

// `ranges` sorted by lower bound, overlapping and touching ranges joined.
std::vector<EventIDRange> mergedRanges(std::vector<EventIDRange> ranges);

// The captured traffic of one statistics period.
struct StatsAccumulator {
  std::int64_t txBytes = 0;       // host-to-device bytes
  std::int64_t rxBytes = 0;       // device-to-host bytes
  std::int64_t transfers = 0;
  std::int64_t errors = 0;        // transfers that completed with a failure
  std::int64_t captureDrops = 0;  // transfers the host reported as not delivered
  Date since;                     // start of the period

  explicit StatsAccumulator(Date since) : since(since) {}

  // Counts `events` (just stored in the history) and `captureDrops`.
  void add(const std::vector<TransferEvent>& events, std::int64_t captureDrops);
  // The period so far; the counts start again from 0 at `now`.
  StatsAccumulator take(Date now);

  friend bool operator==(const StatsAccumulator&, const StatsAccumulator&) = default;
};

}  // namespace pollwick
