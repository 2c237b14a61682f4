#pragma once

// Bounds-checked reads of fixed-width fields out of capture-file bytes, shared
// by the container walk and the link-layer decoders.

#include <cstdint>
#include <optional>

#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick {

// The unsigned integer of `width` bytes (0 to 8) at `offset`, most significant
// byte first when `bigEndian` is set. Nothing when the offset or width is
// negative, the width is 9 or more, or the field does not lie wholly inside
// `bytes`. A width of 0 gives 0.
inline std::optional<std::uint64_t> readUnsigned(ByteSpan bytes, std::int64_t offset, std::int64_t width,
                                                 bool bigEndian) {
  const auto count = static_cast<std::int64_t>(bytes.size());
  if (offset < 0 || width < 0 || width > 8 || offset > count || width > count - offset) return std::nullopt;
  const std::uint8_t* p = bytes.data() + offset;
  std::uint64_t value = 0;
  if (bigEndian) {
    for (std::int64_t i = 0; i < width; ++i) value = (value << 8) | p[i];
  } else {
    for (std::int64_t i = width; i > 0; --i) value = (value << 8) | p[i - 1];
  }
  return value;
}

// A copy of the bytes from `offset` up to `offset + count` or the end of
// `bytes`, whichever comes first. Empty when the offset is negative or past
// the end, or the count is 0 or less.
Bytes sliceBytes(ByteSpan bytes, std::int64_t offset, std::int64_t count);

}  // namespace pollwick
