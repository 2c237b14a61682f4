#pragma once

// The transfer lanes' model, Qt-free: one horizontal lane per endpoint key,
// direction and transfer type, at most 12 rows (the 11 busiest lanes and
// "Other endpoints" once there are 13 lanes or more), the visible time window,
// the time axis and what a click picks.
//
// It takes a view's list (the transfer pointers, in arrival order, a revision
// that changes whenever the list was recomputed, and, when the list only lost
// rows at its front and gained rows at its end, that delta). A new revision or
// count rebuilds it; a delta is applied in time of the delta and gives the
// same model as a rebuild. A transfer's row follows from its lane key, so a
// change of the lanes with a row moves no transfer. Among equal counts
// competing for the last rows, lane order decides. It keeps what it reads of
// each transfer (id, lane key, time, the look of its mark) in flat arrays and
// holds no transfer.
//
// The list may hold a late transfer (earlier than one before it): searches by
// time bisect the running maximum from the front and the running minimum
// from the back, so no transfer in a window is missed. Transfers whose time
// is not finite are never shown nor picked.
//
// Geometry, in points of a view whose y grows downward: a 150-point label
// column, an 18-point header band with the time axis, 20-point rows; the plot
// is W = max(10, width − 158) wide from x 150.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pollwick/app_inspector/inspector_cache.hpp"
#include "pollwick/app_inspector/sliding_list.hpp"
#include "pollwick/capture/transfer_event.hpp"

namespace pollwick {

// The key of one lane.
struct Lane {
  std::uint16_t endpoint = 0;  // the address, or 0x17F / 0x1FF when unseen
  TransferDirection direction = TransferDirection::hostToDevice;
  std::optional<TransferType> type;

  static Lane of(const TransferEvent& event);
  static Lane ofKey(std::int32_t laneKey);
  std::int32_t key() const;
  // Lane order: endpoint number, the whole endpoint, "in" before "out", then
  // the type's raw text with no type first.
  std::int32_t rank() const;
  // "EP 0x81  ▮ BULK  ↓ IN"; "EP ?" above 255; "? —" without a type.
  std::string title() const;

  friend bool operator==(const Lane&, const Lane&) = default;
  friend bool operator<(const Lane& a, const Lane& b) { return a.rank() < b.rank(); }
};

namespace lane_geometry {
inline constexpr double labelWidth = 150;
inline constexpr double headerHeight = 18;
inline constexpr double rowHeight = 20;
inline constexpr int maxRows = 12;
inline constexpr int overflowRow = 11;
inline constexpr double zoomInLimit = 1e-5;

double plotWidth(double boundsWidth);
// About one tick per 90 points: the first of 1, 2, 5, 10 times a power of ten
// at least span / (W / 90); 1 for an empty span.
double tickStep(double viewSpan, double boundsWidth);
// "%.0f s" from a step of 1, "%.2f s" from 0.01, "%.4f s" from 0.0001, else
// "%.6f s"; a tick within a millionth of a step of zero reads 0.
std::string tickLabel(double t, double step);
// The length of a transfer's mark: min(15, 3 + 1.1 × log2(bytes + 1)).
double markLength(std::int64_t byteCount);
bool isFailure(const TransferEvent& event);
// A transfer's mark in 10 bits: bit 0 device to host, bit 1 failure, bits
// 2–4 the type's code (4 for none), bits 5–9 the mark's length in half points.
std::uint16_t markKey(const TransferEvent& event);
struct Mark {
  bool in = false;
  bool failure = false;
  int typeCode = 4;
  int halfPoints = 6;
};
Mark markOf(std::uint16_t key);
}  // namespace lane_geometry

class LaneModel {
 public:
  // What update() did.
  enum class Step : std::uint8_t { unchanged, delta, rebuild };

  // A new revision or count rebuilds; a delta that agrees with the list held
  // is applied in place. The first non-empty list after an empty one fits
  // the window to all transfers.
  Step update(std::span<const TransferPointer> events, std::int64_t revision, const std::optional<ListDelta>& delta);
  void rebuild(std::span<const TransferPointer> events, std::int64_t revision);

  std::int64_t revision() const { return revision_; }
  std::size_t count() const { return ids_.size(); }
  std::uint64_t id(std::size_t i) const { return ids_[i]; }
  double time(std::size_t i) const { return times_[i]; }
  // What the mark of transfer i looks like: see markKey().
  std::uint16_t mark(std::size_t i) const { return marks_[i]; }
  // The row of transfer i: 0–11, 11 being the overflow row with `hasOverflow`.
  int row(std::size_t i) const {
    const std::int8_t row = rowOfKey_[keys_[i]];
    return row >= 0 ? row : lane_geometry::overflowRow;
  }
  // The lanes with a row of their own, in lane order; at most 12.
  const std::vector<Lane>& lanes() const { return lanes_; }
  bool hasOverflow() const { return hasOverflow_; }
  // The index of the first transfer of the id, or none.
  std::optional<std::size_t> indexOf(std::uint64_t id) const;
  // Where a walk over transfers at or after t begins (no transfer before it
  // is at or after t) and where a walk up to t ends (none after it is at or
  // before t).
  std::size_t firstIndexAtOrAfter(double t) const;
  std::size_t endIndexAtOrBefore(double t) const;
  // "Transfer timeline, <n> transfers in <m> lanes".
  std::string accessibleName() const;

  // ---- The window ----
  double viewStart = 0;
  double viewSpan = 1;
  double xOf(double t, double boundsWidth) const;
  double timeAt(double x, double boundsWidth) const;
  // From 1 % of the extent before the first transfer to 1 % after the last
  // (an extent of at least 1 ms; 0 … 1 without transfers).
  void fitAll();
  // Zooms by f keeping the time under x in place, from 10⁻⁵ s to four times
  // the extent (0.004 s for one instant, 4 s without transfers).
  void zoom(double factor, double x, double boundsWidth);
  void pan(double seconds) { viewStart += seconds; }
  // Brings a selected transfer outside the window back to its middle.
  void centreOn(std::optional<std::uint64_t> selection);

  // The transfer a click at (x, y) picks: the nearest within six points of
  // time in the clicked row (any lane in the header band, the overflow row
  // and below); the earlier of equal distances.
  std::optional<std::uint64_t> nearest(double x, double y, double boundsWidth) const;

 private:
  bool applyDelta(std::span<const TransferPointer> events, const ListDelta& delta);
  // Counts → lanes_ and rowOfKey_.
  void chooseLanes();
  // Enters transfers at the end (keys, counts, times, ids), not their rows;
  void append(std::span<const TransferPointer> events);
  // The time range of the finite times, if any.
  std::optional<std::pair<double, double>> extent() const;

  std::int64_t revision_ = -1;
  // What is read of each transfer, so that neither painting nor a click
  // reads a transfer, and the model holds none (its host does).
  SlidingList<std::uint64_t> ids_;
  SlidingList<std::uint16_t> keys_;     // laneKey of each transfer; its row is rowOfKey_'s
  SlidingList<double> times_;           // its time
  SlidingList<std::uint16_t> marks_;    // its mark (markKey), so that painting reads no transfer
  SlidingList<double> runningMax_;      // largest finite time up to each transfer (−∞ before any)
  SlidingList<double> runningMinBack_;  // smallest finite time from each transfer on (+∞ after the last)
  mutable std::optional<std::optional<std::pair<double, double>>> extent_;  // cached extent()
  std::vector<std::int32_t> counts_ = std::vector<std::int32_t>(laneKeyCount, 0);
  std::vector<std::int32_t> present_;  // lane keys with a count, unordered
  std::vector<std::int8_t> rowOfKey_ = std::vector<std::int8_t>(laneKeyCount, -1);
  std::vector<Lane> lanes_;
  bool hasOverflow_ = false;
  bool idsAscend_ = true;
  mutable std::unordered_map<std::uint64_t, std::size_t> byID_;  // index of the first of each id, on demand
  mutable bool byIDValid_ = false;
};

}  // namespace pollwick
