#include "pollwick/app_inspector/inspector_cache.hpp"

#include <algorithm>
#include <utility>

namespace pollwick {

std::int32_t laneKey(const TransferEvent& event) {
  std::int32_t type = 4;
  if (const auto* t = event.transferType.get()) type = static_cast<std::int32_t>(*t);
  const std::int32_t direction = event.direction == TransferDirection::deviceToHost ? 5 : 0;
  return static_cast<std::int32_t>(endpointKey(event) & 0x1FF) * 10 + direction + type;
}

InspectorCache::Refresh InspectorCache::refresh(const std::optional<UUID>& captureID, const CaptureStore& store,
                                                const TransferFilter& filter, const TransferBookmarks& bookmarks) {
  Key key{captureID, store.stamp(), filter, bookmarks.size()};
  if (key_ && *key_ == key) return {};

  const auto total = static_cast<std::uint64_t>(store.totalCount());
  const bool delta = key_ && key_->captureID == captureID && key_->store.generation == key.store.generation &&
                     key_->filter == filter && bookmarks_ == bookmarks && seenEnd_ <= total;
  key_ = std::move(key);
  ++stamp_;
  const auto pattern = filter.searchPattern();

  if (!delta) {
    events_.clear();
    sequences_.clear();
    const auto room = std::min(static_cast<std::size_t>(store.count()), reservationLimit);
    events_.reserve(room);
    sequences_.reserve(room);
    laneCounts_.fill(0);
    distinctLanes_ = 0;
    bookmarks_ = bookmarks;
    filterFrom(store, 0, pattern, filter, bookmarks);
    return {Change::reset, {}};
  }

  // What the store evicted leaves the front.
  const std::uint64_t oldest = store.count() > 0 ? store.sequenceAt(0) : total;
  std::size_t gone = 0;
  while (gone < sequences_.size() && sequences_[gone] < oldest) {
    std::int32_t& lane = laneCounts_[static_cast<std::size_t>(laneKey(*events_[gone]))];
    if (--lane == 0) --distinctLanes_;
    ++gone;
  }
  events_.dropFront(gone);
  sequences_.dropFront(gone);
  const std::size_t before = events_.size();
  // The positions appended since the last refresh that are still held.
  const std::int64_t from = static_cast<std::int64_t>(std::max(seenEnd_, oldest) - oldest);
  filterFrom(store, from, pattern, filter, bookmarks);
  return {Change::delta, {static_cast<std::int64_t>(gone), static_cast<std::int64_t>(events_.size() - before)}};
}

void InspectorCache::filterFrom(const CaptureStore& store, std::int64_t position,
                                const std::optional<BytePattern>& pattern, const TransferFilter& filter,
                                const TransferBookmarks& bookmarks) {
  const std::int64_t count = store.count();
  const std::uint64_t first = count > 0 ? store.sequenceAt(0) : 0;
  for (std::int64_t p = position; p < count; ++p) {
    const TransferPointer& event = store.pointer(p);
    if (filter.matches(*event, pattern, bookmarks)) add(event, first + static_cast<std::uint64_t>(p));
  }
  seenEnd_ = static_cast<std::uint64_t>(store.totalCount());
}

void InspectorCache::add(TransferPointer event, std::uint64_t sequence) {
  std::int32_t& lane = laneCounts_[static_cast<std::size_t>(laneKey(*event))];
  if (lane++ == 0) ++distinctLanes_;
  events_.push_back(std::move(event));
  sequences_.push_back(sequence);
}

}  // namespace pollwick
