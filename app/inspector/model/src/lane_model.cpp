#include "pollwick/app_inspector/lane_model.hpp"
#include "pollwick/core/byte_count_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>


namespace pollwick {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// How far ahead a pass over the list asks for the transfers it will read:
// three of each record's lines, so further than a pass that reads one.
constexpr std::size_t aheadDistance = 24;

// The type's place in lane order (its raw text, no type first), by laneKey's
// type code (control 0, isochronous 1, bulk 2, interrupt 3, none 4).
constexpr std::array<std::int32_t, 5> typeRank{2, 4, 1, 3, 0};

}  // namespace

// ---- Lane ------------------------------------------------------------------

Lane Lane::of(const TransferEvent& event) {
  Lane lane;
  lane.endpoint = event.streamEndpoint();
  lane.direction = event.direction;
  if (const auto* t = event.transferType.get()) lane.type = *t;
  return lane;
}

Lane Lane::ofKey(std::int32_t laneKey) {
  Lane lane;
  lane.endpoint = static_cast<std::uint16_t>(laneKey / 10);
  const std::int32_t rest = laneKey % 10;
  lane.direction = rest >= 5 ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
  if (rest % 5 < 4) lane.type = static_cast<TransferType>(rest % 5);
  return lane;
}

std::int32_t Lane::key() const {
  const std::int32_t code = type ? static_cast<std::int32_t>(*type) : 4;
  return static_cast<std::int32_t>(endpoint & 0x1FF) * 10 + (direction == TransferDirection::deviceToHost ? 5 : 0) +
         code;
}

std::int32_t Lane::rank() const {
  const std::int32_t code = type ? static_cast<std::int32_t>(*type) : 4;
  const std::int32_t number = endpoint & 0x7F;
  const std::int32_t whole = endpoint & 0x1FF;
  return ((number << 9) | whole) * 10 + (direction == TransferDirection::deviceToHost ? 0 : 5) +
         typeRank[static_cast<std::size_t>(code)];
}

std::string Lane::title() const {
  std::string out = endpoint < 256 ? fmt::format("EP 0x{:02X}", endpoint) : std::string("EP ?");
  out += "  ";
  if (!type) {
    out += "? —";
  } else {
    switch (*type) {
      case TransferType::control: out += "◆ CTRL"; break;
      case TransferType::isochronous: out += "■ ISO"; break;
      case TransferType::bulk: out += "▮ BULK"; break;
      case TransferType::interrupt: out += "● INTR"; break;
    }
  }
  out += direction == TransferDirection::deviceToHost ? "  ↓ IN" : "  ↑ OUT";
  return out;
}

// ---- Geometry --------------------------------------------------------------

namespace lane_geometry {

double plotWidth(double boundsWidth) { return std::max(10.0, boundsWidth - 158); }

double tickStep(double viewSpan, double boundsWidth) {
  const double width = boundsWidth - 158;
  const double d = width <= 10 ? 1 : std::max(1.0, width / 90);
  const double raw = viewSpan / d;
  if (!(raw > 0) || !std::isfinite(raw)) return 1;
  const double m = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double step : {m, 2 * m, 5 * m}) {
    if (step >= raw) return step;
  }
  return 10 * m;
}

std::string tickLabel(double t, double step) {
  if (std::abs(t) < 1e-6 * step) t = 0;
  if (step >= 1) return fmt::format("{:.0f} s", t);
  if (step >= 0.01) return fmt::format("{:.2f} s", t);
  if (step >= 0.0001) return fmt::format("{:.4f} s", t);
  return fmt::format("{:.6f} s", t);
}

double markLength(std::int64_t byteCount) {
  return std::min(15.0, 3 + 1.1 * std::log2(static_cast<double>(std::max<std::int64_t>(0, byteCount)) + 1));
}

bool isFailure(const TransferEvent& event) {
  const auto* status = event.status.get();
  return status != nullptr && pollwick::isFailure(*status);
}

// The mark's length in half points by byte count, below the count from which
// it is always 15 points.
constexpr std::int64_t shortMarks = 2048;
const std::array<std::uint8_t, shortMarks>& halfPointsTable() {
  static const auto table = [] {
    std::array<std::uint8_t, shortMarks> out{};
    for (std::int64_t n = 0; n < shortMarks; ++n) out[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(std::lround(markLength(n) * 2));
    return out;
  }();
  return table;
}

std::uint16_t markKey(const TransferEvent& event) {
  int type = 4;
  if (const auto* t = event.transferType.get()) type = static_cast<int>(*t);
  const std::int64_t bytes = std::max<std::int64_t>(0, event.byteCount());
  const int half = bytes < shortMarks ? halfPointsTable()[static_cast<std::size_t>(bytes)] : 30;
  return static_cast<std::uint16_t>((event.direction == TransferDirection::deviceToHost ? 1 : 0) |
                                    (isFailure(event) ? 2 : 0) | (type << 2) | (half << 5));
}

Mark markOf(std::uint16_t key) { return {(key & 1) != 0, (key & 2) != 0, (key >> 2) & 7, key >> 5}; }

}  // namespace lane_geometry

// ---- Model -----------------------------------------------------------------

LaneModel::Step LaneModel::update(std::span<const TransferPointer> events, std::int64_t revision,
                                  const std::optional<ListDelta>& delta) {
  if (revision == revision_ && events.size() == count()) return Step::unchanged;
  if (delta && revision_ >= 0 && applyDelta(events, *delta)) {
    revision_ = revision;
    return Step::delta;
  }
  rebuild(events, revision);
  return Step::rebuild;
}

void LaneModel::rebuild(std::span<const TransferPointer> events, std::int64_t revision) {
  const bool wasEmpty = ids_.empty();
  revision_ = revision;
  ids_.clear();
  keys_.clear();
  times_.clear();
  marks_.clear();
  runningMax_.clear();
  runningMinBack_.clear();
  for (const std::int32_t key : present_) counts_[static_cast<std::size_t>(key)] = 0;
  present_.clear();
  idsAscend_ = true;
  ids_.reserve(events.size());
  keys_.reserve(events.size());
  times_.reserve(events.size());
  marks_.reserve(events.size());
  runningMax_.reserve(events.size());
  runningMinBack_.reserve(events.size());
  append(events);
  chooseLanes();
  if (wasEmpty && !ids_.empty()) fitAll();
}

bool LaneModel::applyDelta(std::span<const TransferPointer> events, const ListDelta& delta) {
  const auto held = static_cast<std::int64_t>(count());
  if (delta.removedFront < 0 || delta.appended < 0 || delta.removedFront > held ||
      held - delta.removedFront + delta.appended != static_cast<std::int64_t>(events.size())) {
    return false;
  }
  const auto removed = static_cast<std::size_t>(delta.removedFront);
  const std::size_t kept = count() - removed;
  // The transfers kept must be the ones the new list begins with.
  if (kept > 0 && (events.front()->id != ids_[removed] || events[kept - 1]->id != ids_.back())) return false;
  const bool wasEmpty = ids_.empty();

  for (std::size_t i = 0; i < removed; ++i) {
    const std::int32_t key = keys_[i];
    if (--counts_[static_cast<std::size_t>(key)] == 0) std::erase(present_, key);
  }
  ids_.dropFront(removed);
  keys_.dropFront(removed);
  times_.dropFront(removed);
  marks_.dropFront(removed);
  runningMax_.dropFront(removed);
  runningMinBack_.dropFront(removed);
  // A map of indices is renumbered by its next use.
  byIDValid_ = false;
  extent_.reset();
  append(events.subspan(kept));
  chooseLanes();
  if (wasEmpty && !ids_.empty()) fitAll();
  return true;
}

void LaneModel::append(std::span<const TransferPointer> events) {
  if (events.empty()) return;
  const std::size_t from = count();
  double last = from > 0 ? runningMax_.back() : -infinity;
  std::uint64_t lastID = from > 0 ? ids_.back() : 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i + aheadDistance < events.size()) {
      // What is read of a record sits at its front (see TransferEvent).
      const TransferEvent* ahead = events[i + aheadDistance].get();
      __builtin_prefetch(ahead);
      __builtin_prefetch(&ahead->actualLength);
    }
    const TransferEvent& e = *events[i];
    const auto key = static_cast<std::uint16_t>(laneKey(e));
    std::int32_t& n = counts_[key];
    if (n++ == 0) present_.push_back(key);
    if (from + i > 0 && e.id < lastID) idsAscend_ = false;
    lastID = e.id;
    const double t = e.timestamp;
    if (std::isfinite(t)) last = std::max(last, t);
    ids_.push_back(e.id);
    keys_.push_back(key);
    times_.push_back(t);
    marks_.push_back(lane_geometry::markKey(e));
    runningMax_.push_back(last);
    runningMinBack_.push_back(infinity);
  }
  // The running minimum from the back: the new transfers, then the earlier
  // ones as far as a late transfer lowers them.
  double least = infinity;
  for (std::size_t i = count(); i-- > from;) {
    const double t = times_[i];
    if (std::isfinite(t)) least = std::min(least, t);
    runningMinBack_[i] = least;
  }
  for (std::size_t i = from; i-- > 0 && runningMinBack_[i] > least;) runningMinBack_[i] = least;
  byIDValid_ = false;
  extent_.reset();
}

void LaneModel::chooseLanes() {
  std::vector<std::int32_t> keys = present_;
  const auto byRank = [](std::int32_t a, std::int32_t b) { return Lane::ofKey(a).rank() < Lane::ofKey(b).rank(); };
  std::sort(keys.begin(), keys.end(), byRank);
  hasOverflow_ = keys.size() > static_cast<std::size_t>(lane_geometry::maxRows);
  if (hasOverflow_) {
    // The busiest 11; of equal counts the earlier in lane order.
    std::stable_sort(keys.begin(), keys.end(), [this](std::int32_t a, std::int32_t b) {
      return counts_[static_cast<std::size_t>(a)] > counts_[static_cast<std::size_t>(b)];
    });
    keys.resize(lane_geometry::overflowRow);
    std::sort(keys.begin(), keys.end(), byRank);
  }
  std::vector<Lane> lanes;
  lanes.reserve(keys.size());
  for (const std::int32_t key : keys) lanes.push_back(Lane::ofKey(key));
  if (lanes == lanes_) return;
  for (const Lane& lane : lanes_) rowOfKey_[static_cast<std::size_t>(lane.key())] = -1;
  lanes_ = std::move(lanes);
  for (std::size_t row = 0; row < lanes_.size(); ++row) {
    rowOfKey_[static_cast<std::size_t>(lanes_[row].key())] = static_cast<std::int8_t>(row);
  }
}

std::optional<std::size_t> LaneModel::indexOf(std::uint64_t id) const {
  if (idsAscend_) {
    std::size_t lo = 0;
    std::size_t hi = count();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (ids_[mid] < id) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo < count() && ids_[lo] == id) return lo;
    return std::nullopt;
  }
  if (!byIDValid_) {
    byID_.clear();
    byID_.reserve(count());
    for (std::size_t i = 0; i < count(); ++i) byID_.try_emplace(ids_[i], i);
    byIDValid_ = true;
  }
  const auto found = byID_.find(id);
  if (found == byID_.end()) return std::nullopt;
  return found->second;
}

std::size_t LaneModel::firstIndexAtOrAfter(double t) const {
  const auto view = runningMax_.view();
  return static_cast<std::size_t>(std::partition_point(view.begin(), view.end(), [t](double v) { return v < t; }) -
                                  view.begin());
}

std::size_t LaneModel::endIndexAtOrBefore(double t) const {
  const auto view = runningMinBack_.view();
  return static_cast<std::size_t>(std::partition_point(view.begin(), view.end(), [t](double v) { return v <= t; }) -
                                  view.begin());
}

std::string LaneModel::accessibleName() const {
  return fmt::format("Transfer timeline, {} in {}", countedText(static_cast<std::int64_t>(count()), "transfer", "transfers"),
                     countedText(static_cast<std::int64_t>(lanes_.size()), "lane", "lanes"));
}

// ---- Window ----------------------------------------------------------------

double LaneModel::xOf(double t, double boundsWidth) const {
  return lane_geometry::labelWidth + (t - viewStart) / viewSpan * lane_geometry::plotWidth(boundsWidth);
}

double LaneModel::timeAt(double x, double boundsWidth) const {
  return viewStart + (x - lane_geometry::labelWidth) / lane_geometry::plotWidth(boundsWidth) * viewSpan;
}

std::optional<std::pair<double, double>> LaneModel::extent() const {
  if (!extent_) {
    if (count() == 0 || !std::isfinite(runningMinBack_[0])) {
      extent_.emplace(std::nullopt);
    } else {
      // The running maximum may remember a transfer that left the front.
      double last = -infinity;
      if (runningMax_.back() > runningMinBack_[count() - 1]) {
        for (std::size_t i = 0; i < count(); ++i) {
          if (std::isfinite(times_[i])) last = std::max(last, times_[i]);
        }
      } else {
        last = runningMax_.back();
      }
      extent_.emplace(std::pair{runningMinBack_[0], last});
    }
  }
  return *extent_;
}

void LaneModel::fitAll() {
  const auto range = extent();
  const double first = range ? range->first : 0;
  const double last = range ? range->second : 1;
  const double e = std::max(0.001, last - first);
  viewStart = first - 0.01 * e;
  viewSpan = 1.02 * e;
}

void LaneModel::zoom(double factor, double x, double boundsWidth) {
  if (!std::isfinite(factor) || factor <= 0 || !std::isfinite(x)) return;
  double maxSpan = 4;
  if (const auto range = extent()) {
    const double e = range->second - range->first;
    maxSpan = e <= 0.001 ? 0.004 : 4 * e;
  }
  const double newSpan = std::min(maxSpan, std::max(lane_geometry::zoomInLimit, viewSpan * factor));
  const double anchor = timeAt(x, boundsWidth);
  viewStart = anchor - (anchor - viewStart) * newSpan / viewSpan;
  viewSpan = newSpan;
}

void LaneModel::centreOn(std::optional<std::uint64_t> selection) {
  if (!selection) return;
  const auto index = indexOf(*selection);
  if (!index) return;
  const double t = times_[*index];
  if (!std::isfinite(t)) return;
  if (t < viewStart || t > viewStart + viewSpan) viewStart = t - viewSpan / 2;
}

std::optional<std::uint64_t> LaneModel::nearest(double x, double y, double boundsWidth) const {
  const auto row = static_cast<std::int64_t>(std::trunc((y - lane_geometry::headerHeight) / lane_geometry::rowHeight));
  const double t = timeAt(x, boundsWidth);
  const double width = boundsWidth - 158;
  const double tolerance = width <= 10 ? viewSpan * 0.6 : viewSpan * 6 / width;
  const bool anyLane = row < 0 || row >= static_cast<std::int64_t>(lanes_.size());
  std::optional<std::uint64_t> best;
  double bestDistance = infinity;
  const std::size_t end = endIndexAtOrBefore(t + tolerance);
  for (std::size_t i = firstIndexAtOrAfter(t - tolerance); i < end; ++i) {
    const double distance = std::abs(times_[i] - t);
    if (!(distance <= tolerance)) continue;
    if (!anyLane && this->row(i) != row) continue;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = ids_[i];
    }
  }
  return best;
}

}  // namespace pollwick
