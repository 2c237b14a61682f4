#pragma once

// The protocol inspector's filtered list of one capture store, brought up to
// date on every drawing. Nothing is done while the key stays the same (the
// capture shown, the store's stamp, the filter, the number of bookmarks). A
// store that only grew within one generation, under the same filter and the
// same bookmarks, is a delta: only the transfers appended since the last
// refresh are filtered, and those the store evicted leave the front. Anything
// else filters the whole store again (a reset). The list holds the store's
// own transfer pointers, oldest first.
//
// Main-thread only, like the store it reads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "pollwick/app_inspector/sliding_list.hpp"
#include "pollwick/app_inspector/transfer_filter.hpp"
#include "pollwick/capture/capture_store.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

// How a list of transfers changed: the first `removedFront` rows left, then
// `appended` rows came at the end.
struct ListDelta {
  std::int64_t removedFront = 0;
  std::int64_t appended = 0;
  friend bool operator==(const ListDelta&, const ListDelta&) = default;
};

// A lane is one combination of endpoint key, direction and transfer type;
// a transfer whose type is unknown is a lane of its own. The key is
// endpointKey × 10 + 5 for device to host + the type's code (control 0,
// isochronous 1, bulk 2, interrupt 3, unknown 4).
std::int32_t laneKey(const TransferEvent& event);
inline constexpr std::int32_t laneKeyCount = 0x200 * 10;

class InspectorCache {
 public:
  struct Key {
    std::optional<UUID> captureID;  // none: the live capture
    StoreStamp store;
    TransferFilter filter;
    std::size_t bookmarkCount = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };

  enum class Change : std::uint8_t { unchanged, delta, reset };
  struct Refresh {
    Change change = Change::unchanged;
    ListDelta delta;  // for a delta
  };

  // The largest room reserved before a reset; a larger result grows.
  static constexpr std::size_t reservationLimit = 100000;

  Refresh refresh(const std::optional<UUID>& captureID, const CaptureStore& store, const TransferFilter& filter,
                  const TransferBookmarks& bookmarks);

  // The transfers of the store that pass the filter, in store order.
  std::span<const TransferPointer> events() const { return events_.view(); }
  // Distinct lanes among `events`, at least 1.
  std::int64_t laneCount() const { return distinctLanes_ > 0 ? distinctLanes_ : 1; }
  // Rises with every delta and reset; never falls.
  std::int64_t stamp() const { return stamp_; }
  const std::optional<Key>& key() const { return key_; }
  // The room of the list, kept across resets.
  std::size_t capacity() const { return events_.capacity(); }

 private:
  // Writes at `written_`: over the old list during a reset, at the end otherwise.
  void add(const TransferPointer& event, std::uint64_t sequence);
  void filterFrom(const CaptureStore& store, std::int64_t position, const std::optional<BytePattern>& pattern,
                  const TransferFilter& filter, const TransferBookmarks& bookmarks);

  std::optional<Key> key_;
  TransferBookmarks bookmarks_;  // of the last refresh that filtered
  SlidingList<TransferPointer> events_;
  // Beside each event: the store's sequence number and the lane (so that
  // an evicted event is let go of without reading it again).
  struct Entry {
    std::uint64_t sequence = 0;
    std::int32_t lane = 0;
  };
  SlidingList<Entry> entries_;
  std::uint64_t seenEnd_ = 0;             // the sequence number after the newest transfer seen
  std::size_t written_ = 0;
  std::array<std::int32_t, laneKeyCount> laneCounts_{};
  std::int64_t distinctLanes_ = 0;
  std::int64_t stamp_ = 0;
};

}  // namespace pollwick
