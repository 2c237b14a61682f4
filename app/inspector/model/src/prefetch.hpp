#pragma once

#include <cstddef>
#include <cstdint>

#include "pollwick/capture/transfer_event.hpp"

namespace pollwick::inspector_prefetch {

// How many transfers ahead a pass asks for the next ones: a list of
// transfers scattered over the heap is read at the memory's latency, not
// its speed, unless the processor is told what comes.
inline constexpr std::size_t distance = 12;

// Asks for what a pass reads of a transfer: the shared pointer's count (just
// before the record when it was made with std::make_shared, as every maker
// of transfers does; elsewhere the hint is only wasted) and the members a
// pass reads, which the record keeps at its front (id, time, endpoint, type,
// status, direction, actual length; the second hint for when they straddle
// two lines).
inline void prefetch(const TransferEvent* event) {
  const auto at = reinterpret_cast<std::uintptr_t>(event);
  __builtin_prefetch(reinterpret_cast<const void*>(at - sizeof(void*)), 1);
  __builtin_prefetch(&event->actualLength);
}

// Only the count (and the record's first line), for a pass that lets go.
inline void prefetchCount(const TransferEvent* event) {
  const auto at = reinterpret_cast<std::uintptr_t>(event);
  __builtin_prefetch(reinterpret_cast<const void*>(at - sizeof(void*)), 1);
}

// Keeps the first `keep` elements of a list, letting go of the pointers of
// the others first while asking ahead for the counts it drops.
template <class List, class Pointer>
void truncate(List& list, std::size_t keep, Pointer pointer) {
  for (std::size_t i = keep; i < list.size(); ++i) {
    if (i + distance < list.size()) prefetchCount(pointer(list[i + distance]).get());
    pointer(list[i]).reset();
  }
  list.truncate(keep);
}

}  // namespace pollwick::inspector_prefetch
