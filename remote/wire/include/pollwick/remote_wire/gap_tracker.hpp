#pragma once

// `GapTracker` runs where event batches are received (the client, and the
// host's own checks): it checks their sequence numbers and event-ID
// coverage, keeps the IDs that never arrived as missing ranges (to be asked
// for again) and moves ranges the sender cannot supply, or too many to
// track, to the lost ranges. A plain value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pollwick/remote_wire/event_batch.hpp"

namespace pollwick {

class GapTracker {
 public:
  static constexpr std::size_t maxMissingRanges = 256;
  static constexpr std::size_t maxLostRanges = 1024;

  // The sequence number the next batch should carry; nothing until a batch
  // arrives and after a reset.
  std::optional<std::uint64_t> expectedSeq() const { return expectedSeq_; }
  // The highest event ID the live batches covered so far.
  std::optional<std::uint64_t> coveredThrough() const { return coveredThrough_; }
  // IDs not received and still worth asking for: sorted, merged, at most 256.
  const std::vector<EventIDRange>& missing() const { return missing_; }
  // IDs that will not come: sorted, merged, at most 1024 ranges.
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
  // Takes a gap notice (the server's StreamGap or the wire's GapNotice): its
  // range is lost (a reversed range changes nothing).
  template <class Gap>
    requires requires(const Gap& gap) {
      gap.fromEventID;
      gap.throughEventID;
    }
  void accept(const Gap& gap) {
    markLost(gap.fromEventID, gap.throughEventID);
  }
  // Moves the range from missing to lost (a reversed range changes nothing).
  void markLost(std::uint64_t from, std::uint64_t through);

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

}  // namespace pollwick
