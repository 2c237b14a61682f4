#pragma once

// What the discovery records share: their JSON through field lists (core's
// record_json.hpp), and the pieces of the hashes written out by hand.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/record_fields.hpp"
#include "pollwick/core/record_json.hpp"

namespace pollwick::discovery_sessions_detail {

inline void addOptionalText(Hasher& h, const std::optional<std::string>& text) {
  h.add(text.has_value());
  if (text) h.addText(*text);
}

// Byte by byte (a field list hashes bytes as one text).
inline void addBytes(Hasher& h, const Bytes& bytes) {
  h.add(bytes.size());
  for (std::uint8_t b : bytes) h.add(b);
}

template <class T>
void addRecords(Hasher& h, const std::vector<T>& records) {
  h.add(records.size());
  for (const T& r : records) h.add(hashValue(r));
}

}  // namespace pollwick::discovery_sessions_detail
