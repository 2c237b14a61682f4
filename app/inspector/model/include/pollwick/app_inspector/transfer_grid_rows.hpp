#pragma once

// The rows of the transfer grid, Qt-free: the transfers a view shows (their
// own pointers), each row's interval to the previous shown transfer of its
// stream, and the row of each transfer id. The view's list changes by a
// reload (everything again) or by a delta (rows leave the front, rows come at
// the end), which updates the intervals and the id index as a reload of the
// new list would.
//
// A stream is an endpoint key and a direction; the device does not count.
// Ids that ascend are found by bisection; once an id arrives out of order
// they are found through a hash map. A repeated id names its first row.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "pollwick/app_inspector/inspector_cache.hpp"
#include "pollwick/app_inspector/sliding_list.hpp"
#include "pollwick/capture/transfer_event.hpp"

namespace pollwick {

// The interval column's key of a transfer's stream: endpointKey × 2, + 1 for
// device to host.
std::int32_t intervalStreamKey(const TransferEvent& event);

class TransferGridRows {
 public:
  // What an update with a new list does.
  enum class Step : std::uint8_t {
    redraw,  // same revision, same row count: the rows stay, only their texts are drawn again
    delta,   // rows leave the front and come at the end
    reload,  // everything again
  };

  // What update() would do with this list: a delta only when one is given
  // and agrees with the rows held (its counts and the first kept row).
  Step plan(std::span<const TransferPointer> events, std::int64_t revision,
            const std::optional<ListDelta>& delta) const;

  void reload(std::span<const TransferPointer> events, std::int64_t revision);
  // Removes the first n rows (n ≤ count()); gives the rows (new numbering)
  // whose interval became none because the previous row of their stream left.
  std::vector<std::int64_t> removeFront(std::int64_t n);
  // Appends rows at the end.
  void append(std::span<const TransferPointer> events);
  void setRevision(std::int64_t revision) { revision_ = revision; }

  std::int64_t revision() const { return revision_; }
  std::int64_t count() const { return static_cast<std::int64_t>(rows_.size()); }
  const TransferEvent& operator[](std::int64_t row) const { return *rows_[static_cast<std::size_t>(row)].event; }
  const TransferPointer& pointer(std::int64_t row) const { return rows_[static_cast<std::size_t>(row)].event; }
  std::optional<double> interval(std::int64_t row) const {
    const Row& r = rows_[static_cast<std::size_t>(row)];
    return r.hasInterval ? std::optional<double>(r.interval) : std::nullopt;
  }
  // The first row of the id, or none.
  std::optional<std::int64_t> rowOf(std::uint64_t id) const;
  // Whether ids are found by bisection (they ascend).
  bool bisects() const { return ascending_; }

 private:
  static constexpr std::int64_t none = -1;
  struct Row {
    TransferPointer event;
    double interval = 0;
    std::int64_t nextInStream = none;  // absolute number of the stream's next row
    std::int64_t nextSameID = none;    // absolute number of the id's next row, with the hash map
    std::uint16_t stream = 0;          // intervalStreamKey, kept so that a leaving row is not read again
    bool hasInterval = false;
  };
  struct IDRows {
    std::int64_t first = none;
    std::int64_t last = none;
  };

  // Sets the row's interval and links, and the stream's and id index's
  // entries, for the row numbered `number` (after every row before it).
  void link(Row& row, std::int64_t number);
  // Switches to the hash map, entering the rows before `end`.
  void indexByHash(std::int64_t end);

  SlidingList<Row> rows_;
  std::int64_t base_ = 0;  // absolute number of row 0: rows removed since the last reload
  std::int64_t revision_ = -1;
  std::array<std::int64_t, 0x400> lastInStream_{};  // absolute row, or none
  std::array<double, 0x400> lastTime_{};            // that row's timestamp
  std::uint64_t lastID_ = 0;                         // of the last row
  bool ascending_ = true;
  std::unordered_map<std::uint64_t, IDRows> byID_;
};

}  // namespace pollwick
