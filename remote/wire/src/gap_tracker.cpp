#include "pollwick/remote_wire/gap_tracker.hpp"

#include <algorithm>
#include <limits>

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/saturating.hpp"

namespace pollwick {

namespace {

constexpr std::uint64_t largestID = std::numeric_limits<std::uint64_t>::max();

std::uint64_t idCount(const std::vector<EventIDRange>& ranges) {
  std::uint64_t total = 0;
  for (const EventIDRange& r : ranges) {
    const std::uint64_t span = r.upper - r.lower;  // one less than the count
    if (span == largestID || total > largestID - span - 1) return largestID;
    total += span + 1;
  }
  return total;
}

// Joins the lowest ranges of a sorted, merged list into one until it holds
// at most `most` ranges: every ID stays covered.
void joinLowest(std::vector<EventIDRange>& ranges, std::size_t most) {
  if (ranges.size() <= most || most == 0) return;
  const std::size_t excess = ranges.size() - most;
  ranges.front().upper = ranges[excess].upper;
  ranges.erase(ranges.begin() + 1, ranges.begin() + static_cast<std::ptrdiff_t>(excess) + 1);
}

void addHash(Hasher& h, const std::optional<std::uint64_t>& value) {
  h.add(value.has_value());
  h.add(value.value_or(0));
}

}  // namespace

std::vector<EventIDRange> mergedRanges(std::vector<EventIDRange> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const EventIDRange& a, const EventIDRange& b) { return a.lower < b.lower; });
  std::vector<EventIDRange> out;
  out.reserve(ranges.size());
  for (const EventIDRange& r : ranges) {
    if (!out.empty() && (out.back().upper == largestID || r.lower <= out.back().upper + 1)) {
      out.back().upper = std::max(out.back().upper, r.upper);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

std::optional<std::uint64_t> GapTracker::resumePoint() const {
  if (!coveredThrough_) return std::nullopt;
  return *coveredThrough_ == largestID ? largestID : *coveredThrough_ + 1;
}

std::uint64_t GapTracker::missingCount() const { return idCount(missing_); }
std::uint64_t GapTracker::lostCount() const { return idCount(lost_); }

void GapTracker::reset(std::optional<std::uint64_t> resumeFrom) {
  expectedSeq_.reset();
  expectedStart_ = resumeFrom;
  if (!resumeFrom) coveredThrough_.reset();
}

std::vector<EventIDRange> GapTracker::accept(const EventBatch& batch) {
  if (expectedSeq_ && *expectedSeq_ != batch.seq) sequenceBreaks_ = saturatingAdd(sequenceBreaks_, 1);
  expectedSeq_ = batch.seq + 1;

  const std::uint64_t from = batch.coverage.lower;
  const std::uint64_t through = batch.coverage.upper;
  if (batch.kind == EventBatch::Kind::resync) {
    removeMissing(from, through);
    return {};
  }
  std::optional<std::uint64_t> expected;
  if (coveredThrough_) {
    expected = *coveredThrough_ == largestID ? largestID : *coveredThrough_ + 1;
  } else {
    expected = expectedStart_;
  }
  std::vector<EventIDRange> result;
  if (expected && *expected < from) {
    addMissing(*expected, from - 1);
    result.push_back({*expected, from - 1});
  }
  coveredThrough_ = coveredThrough_ ? std::max(*coveredThrough_, through) : through;
  expectedStart_.reset();
  return result;
}

void GapTracker::markLost(std::uint64_t from, std::uint64_t through) {
  if (from > through) return;
  removeMissing(from, through);
  lost_.push_back({from, through});
  lost_ = mergedRanges(std::move(lost_));
  joinLowest(lost_, maxLostRanges);
}

void GapTracker::addMissing(std::uint64_t from, std::uint64_t through) {
  if (from > through) return;  // an empty range
  missing_.push_back({from, through});
  missing_ = mergedRanges(std::move(missing_));
  if (missing_.size() > maxMissingRanges) {
    const auto excess = static_cast<std::ptrdiff_t>(missing_.size() - maxMissingRanges);
    lost_.insert(lost_.end(), missing_.begin(), missing_.begin() + excess);
    missing_.erase(missing_.begin(), missing_.begin() + excess);
    lost_ = mergedRanges(std::move(lost_));
    joinLowest(lost_, maxLostRanges);
  }
}

void GapTracker::removeMissing(std::uint64_t from, std::uint64_t through) {
  if (from > through) return;  // an empty range removes nothing
  std::vector<EventIDRange> kept;
  kept.reserve(missing_.size() + 1);
  for (const EventIDRange& r : missing_) {
    if (r.upper < from || r.lower > through) {
      kept.push_back(r);
      continue;
    }
    if (r.lower < from) kept.push_back({r.lower, from - 1});
    if (r.upper > through) kept.push_back({through + 1, r.upper});
  }
  missing_ = std::move(kept);
}

std::size_t hashValue(const GapTracker& tracker) {
  Hasher h;
  addHash(h, tracker.expectedSeq_);
  addHash(h, tracker.coveredThrough_);
  for (const auto* list : {&tracker.missing_, &tracker.lost_}) {
    h.add(list->size());
    for (const EventIDRange& r : *list) {
      h.add(r.lower);
      h.add(r.upper);
    }
  }
  h.addSigned(tracker.sequenceBreaks_);
  addHash(h, tracker.expectedStart_);
  return h.value();
}

}  // namespace pollwick
