#pragma once

// The number of bytes a finished descriptor and everything nested under it
// cover, for the closing checks that compare it with a declared total.

#include <cstdint>
#include <limits>

#include "pollwick/usb_decoding/descriptor_model.hpp"

namespace pollwick::usb_decoding_detail {

// The width of the descriptor's covered range. The range saturates at the
// 64-bit limits and so does the width; a descriptor that claims a negative
// length covers nothing.
inline std::int64_t coveredSpan(const ParsedDescriptor& descriptor) {
  const ByteRange covered = descriptor.coveredRange();
  std::int64_t span = 0;
  if (!covered.isEmpty() && __builtin_sub_overflow(covered.upperBound, covered.lowerBound, &span)) {
    span = std::numeric_limits<std::int64_t>::max();
  }
  return span;
}

}  // namespace pollwick::usb_decoding_detail
