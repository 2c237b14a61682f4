#pragma once

#include <cstdint>
#include <limits>

namespace pollwick {

// a + b, held at the 64-bit limits instead of overflowing: counts and sums
// built from outside data never wrap.
constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace pollwick
