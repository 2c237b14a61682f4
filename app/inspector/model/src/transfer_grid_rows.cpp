#include "pollwick/app_inspector/transfer_grid_rows.hpp"

#include <algorithm>

#include "prefetch.hpp"

namespace pollwick {

std::int32_t intervalStreamKey(const TransferEvent& event) {
  return static_cast<std::int32_t>(endpointKey(event) & 0x1FF) * 2 +
         (event.direction == TransferDirection::deviceToHost ? 1 : 0);
}

TransferGridRows::Step TransferGridRows::plan(std::span<const TransferPointer> events, std::int64_t revision,
                                              const std::optional<ListDelta>& delta) const {
  const auto size = static_cast<std::int64_t>(events.size());
  if (revision == revision_ && size == count()) return Step::redraw;
  if (!delta || revision_ < 0 || delta->removedFront < 0 || delta->appended < 0 ||
      delta->removedFront > count() || count() - delta->removedFront + delta->appended != size) {
    return Step::reload;
  }
  // The rows kept must be the ones the new list begins with.
  const std::int64_t kept = count() - delta->removedFront;
  if (kept > 0 && (events.front() != pointer(delta->removedFront) || events[static_cast<std::size_t>(kept - 1)] !=
                                                                         pointer(count() - 1))) {
    return Step::reload;
  }
  return Step::delta;
}

void TransferGridRows::reload(std::span<const TransferPointer> events, std::int64_t revision) {
  // The new rows are written over the old ones: a slot that already holds the
  // same transfer (a reload that keeps most of them) costs no count.
  const std::size_t kept = std::min(rows_.size(), events.size());
  inspector_prefetch::truncate(rows_, kept, [](Row& row) -> TransferPointer& { return row.event; });
  rows_.reserve(events.size());
  base_ = 0;
  revision_ = revision;
  lastInStream_.fill(none);
  ascending_ = true;
  byID_.clear();
  for (std::size_t i = 0; i < kept; ++i) {
    if (i + inspector_prefetch::distance < kept) {
      inspector_prefetch::prefetch(events[i + inspector_prefetch::distance].get());
      inspector_prefetch::prefetch(rows_[i + inspector_prefetch::distance].event.get());
    }
    Row& row = rows_[i];
    if (row.event != events[i]) row.event = events[i];
    link(row, static_cast<std::int64_t>(i));
  }
  append(events.subspan(kept));
}

void TransferGridRows::append(std::span<const TransferPointer> events) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i + inspector_prefetch::distance < events.size()) {
      inspector_prefetch::prefetch(events[i + inspector_prefetch::distance].get());
    }
    const std::int64_t number = base_ + count();
    rows_.push_back(Row{events[i]});
    link(rows_[rows_.size() - 1], number);
  }
}

void TransferGridRows::link(Row& row, std::int64_t number) {
  const TransferEvent& e = *row.event;
  row.hasInterval = false;
  row.nextInStream = none;
  row.nextSameID = none;
  row.stream = static_cast<std::uint16_t>(intervalStreamKey(e));
  const std::size_t stream = row.stream;
  auto& last = lastInStream_[stream];
  if (last != none) {
    row.hasInterval = true;
    row.interval = e.timestamp - lastTime_[stream];
    rows_[static_cast<std::size_t>(last - base_)].nextInStream = number;
  }
  last = number;
  lastTime_[stream] = e.timestamp;

  if (ascending_ && number > base_ && e.id < lastID_) indexByHash(number);
  lastID_ = e.id;
  if (!ascending_) {
    auto [entry, added] = byID_.try_emplace(e.id, IDRows{number, number});
    if (!added) {
      rows_[static_cast<std::size_t>(entry->second.last - base_)].nextSameID = number;
      entry->second.last = number;
    }
  }
}

void TransferGridRows::indexByHash(std::int64_t end) {
  ascending_ = false;
  const auto rows = static_cast<std::size_t>(end - base_);
  byID_.reserve(rows * 2);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::int64_t number = base_ + static_cast<std::int64_t>(i);
    auto [entry, added] = byID_.try_emplace(rows_[i].event->id, IDRows{number, number});
    if (!added) {
      rows_[static_cast<std::size_t>(entry->second.last - base_)].nextSameID = number;
      entry->second.last = number;
    }
  }
}

std::vector<std::int64_t> TransferGridRows::removeFront(std::int64_t n) {
  std::vector<std::int64_t> changed;
  n = std::clamp<std::int64_t>(n, 0, count());
  const std::int64_t newBase = base_ + n;
  for (std::int64_t i = 0; i < n; ++i) {
    const auto ahead = static_cast<std::size_t>(i) + inspector_prefetch::distance;
    if (ahead < rows_.size()) inspector_prefetch::prefetchCount(rows_[ahead].event.get());
    Row& row = rows_[static_cast<std::size_t>(i)];
    const std::int64_t number = base_ + i;
    // The stream's next row, when it stays, loses the row before it.
    if (row.nextInStream >= newBase) {
      rows_[static_cast<std::size_t>(row.nextInStream - base_)].hasInterval = false;
      changed.push_back(row.nextInStream - newBase);
    }
    auto& last = lastInStream_[row.stream];
    if (last == number) last = none;
    if (!ascending_) {
      auto entry = byID_.find(row.event->id);
      if (entry != byID_.end() && entry->second.first == number) {
        if (row.nextSameID == none) {
          byID_.erase(entry);
        } else {
          entry->second.first = row.nextSameID;
        }
      }
    }
    row.event.reset();
  }
  rows_.dropFront(static_cast<std::size_t>(n));
  base_ = newBase;
  std::sort(changed.begin(), changed.end());
  return changed;
}

std::optional<std::int64_t> TransferGridRows::rowOf(std::uint64_t id) const {
  if (ascending_) {
    std::int64_t lo = 0;
    std::int64_t hi = count();
    while (lo < hi) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      if ((*this)[mid].id < id) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo < count() && (*this)[lo].id == id) return lo;
    return std::nullopt;
  }
  const auto entry = byID_.find(id);
  if (entry == byID_.end()) return std::nullopt;
  return entry->second.first - base_;
}

}  // namespace pollwick
