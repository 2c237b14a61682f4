#pragma once

#include <cstdint>

#include "pollwick/core/uuid.hpp"

namespace pollwick::testing {

// A UUID that is all zeros but for its last byte, for ids a test names.
inline UUID fixedUUID(std::uint8_t last) {
  UUID u;
  u.bytes[15] = last;
  return u;
}

}  // namespace pollwick::testing
