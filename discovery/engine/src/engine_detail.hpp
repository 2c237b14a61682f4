#pragma once

// Orders and lookups shared by the discovery engine's source files.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "pollwick/discovery_engine/discovery_engine.hpp"

namespace pollwick::discovery_engine_detail {

// Timestamps ascending, numbers before the values that are not (so a sort
// with it is a strict weak order whatever the data).
inline bool earlier(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Type absent first, then by case; setup absent first, then byte-wise.
inline bool typeAndSetupBefore(const std::optional<TransferType>& typeA, const std::optional<Bytes>& setupA,
                               const std::optional<TransferType>& typeB, const std::optional<Bytes>& setupB) {
  if (typeA != typeB) return typeA < typeB;
  return setupA < setupB;
}

// The key order, then type and setup, so that different keys never tie.
inline bool keyBefore(const TransferKey& a, const TransferKey& b) {
  if (a < b) return true;
  if (b < a) return false;
  return typeAndSetupBefore(a.transferType, a.setup, b.transferType, b.setup);
}

// The occurrences of one capture whose timestamps lie in [lower, upper], as
// a range of positions in its time-sorted list.
inline std::pair<std::size_t, std::size_t> positionsWithin(const DiscoveryWorkingSet& set,
                                                           const std::vector<std::uint32_t>& sorted, double lower,
                                                           double upper) {
  if (!(lower <= upper)) return {0, 0};
  const auto first = std::lower_bound(sorted.begin(), sorted.end(), lower, [&](std::uint32_t index, double t) {
    return earlier(set.event(index).timestamp, t);
  });
  const auto last = std::upper_bound(first, sorted.end(), upper, [&](double t, std::uint32_t index) {
    return earlier(t, set.event(index).timestamp);
  });
  return {static_cast<std::size_t>(first - sorted.begin()), static_cast<std::size_t>(last - sorted.begin())};
}

}  // namespace pollwick::discovery_engine_detail
