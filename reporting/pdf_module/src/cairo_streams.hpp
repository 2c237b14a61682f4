#pragma once

// cairo's PDF and PNG writers hand the encoded bytes over piece by piece.

#include <cairo.h>

#include <cstdint>
#include <vector>

namespace pollwick::cairo_streams {

// The write function for cairo's stream writers, `closure` being a
// std::vector<std::uint8_t>.
inline cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  try {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
  } catch (...) {
    // Nothing may be thrown through cairo.
    return CAIRO_STATUS_WRITE_ERROR;
  }
}

}  // namespace pollwick::cairo_streams
