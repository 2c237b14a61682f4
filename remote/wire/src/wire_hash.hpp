#pragma once

// Hashing pieces shared by the wire records.

#include <string_view>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick::remote_wire {

// A byte run by length and content.
inline void addBytes(Hasher& h, ByteSpan bytes) {
  h.add(bytes.size());
  h.addText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace pollwick::remote_wire
