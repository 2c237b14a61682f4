#include "pollwick/app_inspector/inspector_cache.hpp"

#include <algorithm>
#include <utility>

#include "prefetch.hpp"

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
    // The new list is written over the old one: a slot that already holds
    // the same transfer (a rebuild that keeps most of them) costs no count.
    const auto room = std::min(static_cast<std::size_t>(store.count()), reservationLimit);
    if (events_.capacity() < room) {
      events_.reserve(room);
      entries_.reserve(room);
    }
    laneCounts_.fill(0);
    distinctLanes_ = 0;
    bookmarks_ = bookmarks;
    written_ = 0;
    filterFrom(store, 0, pattern, filter, bookmarks);
    inspector_prefetch::truncate(events_, written_, [](TransferPointer& p) -> TransferPointer& { return p; });
    entries_.truncate(written_);
    return {Change::reset, {}};
  }

  // What the store evicted leaves the front.
  const std::uint64_t oldest = store.count() > 0 ? store.sequenceAt(0) : total;
  std::size_t gone = 0;
  while (gone < entries_.size() && entries_[gone].sequence < oldest) {
    if (gone + inspector_prefetch::distance < events_.size()) {
      inspector_prefetch::prefetchCount(events_[gone + inspector_prefetch::distance].get());
    }
    std::int32_t& lane = laneCounts_[static_cast<std::size_t>(entries_[gone].lane)];
    if (--lane == 0) --distinctLanes_;
    events_[gone].reset();
    ++gone;
  }
  events_.dropFront(gone);
  entries_.dropFront(gone);
  const std::size_t before = events_.size();
  written_ = before;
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
  constexpr auto ahead = static_cast<std::int64_t>(inspector_prefetch::distance);
  for (std::int64_t p = position; p < count; ++p) {
    if (p + ahead < count) inspector_prefetch::prefetch(store.pointer(p + ahead).get());
    // During a reset, the old transfer the next slots let go of.
    if (written_ + inspector_prefetch::distance < events_.size()) {
      inspector_prefetch::prefetch(events_[written_ + inspector_prefetch::distance].get());
    }
    const TransferPointer& event = store.pointer(p);
    if (filter.matches(*event, pattern, bookmarks)) add(event, first + static_cast<std::uint64_t>(p));
  }
  seenEnd_ = static_cast<std::uint64_t>(store.totalCount());
}

void InspectorCache::add(const TransferPointer& event, std::uint64_t sequence) {
  const std::int32_t key = laneKey(*event);
  std::int32_t& lane = laneCounts_[static_cast<std::size_t>(key)];
  if (lane++ == 0) ++distinctLanes_;
  if (written_ < events_.size()) {
    if (events_[written_] != event) events_[written_] = event;
    entries_[written_] = {sequence, key};
  } else {
    events_.push_back(event);
    entries_.push_back({sequence, key});
  }
  ++written_;
}

}  // namespace pollwick
