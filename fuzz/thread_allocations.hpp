#pragma once

// The bytes the calling thread has allocated and not freed since a mark.
// The allocator's own total (__sanitizer_get_current_allocated_bytes) counts
// every thread: libFuzzer starts its memory watch thread as the first inputs
// run, and that thread's start allocates, now and then while an input is
// being measured. These counts come from the sanitizer's allocation hooks,
// per thread.

#include <cstddef>
#include <cstdlib>

#include <sanitizer/allocator_interface.h>

namespace pollwick::fuzzing {

inline thread_local std::ptrdiff_t threadHeldBytes = 0;

inline void countAllocation(const volatile void*, std::size_t size) {
  threadHeldBytes += static_cast<std::ptrdiff_t>(size);
}

// Called before the memory is freed, so its size is still known.
inline void countFree(const volatile void* pointer) {
  if (pointer != nullptr) {
    threadHeldBytes -= static_cast<std::ptrdiff_t>(__sanitizer_get_allocated_size(const_cast<const void*>(pointer)));
  }
}

// A mark to measure from; the hooks are installed at the first one. A
// sanitizer that takes no more hooks stops the target: without them nothing
// would be counted and every bound would hold.
inline std::ptrdiff_t allocationMark() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(countAllocation, countFree) != 0;
  if (!installed) std::abort();
  return threadHeldBytes;
}

// What the thread holds beyond `mark` (0 when it freed more than it took).
inline std::size_t heldSince(std::ptrdiff_t mark) {
  const std::ptrdiff_t held = threadHeldBytes - mark;
  return held > 0 ? static_cast<std::size_t>(held) : 0;
}

}  // namespace pollwick::fuzzing
