#pragma once

// Reading the two kinds of JSON array records are made of: byte arrays and
// lists of records.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick::json {

// An array of numbers 0 to 255.
inline Bytes readBytes(const In& in) {
  if (!in.isArray()) in.typeMismatch("an array of bytes");
  Bytes out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out.push_back(in.at(i).integer<std::uint8_t>());
  return out;
}

// The most records `readList` reserves room for before reading them. The
// count comes from the document, often from outside: a list of a million
// empty objects must fail at its first element, not after a reservation
// sized for a million records many times larger than `{}`.
inline constexpr std::size_t listReservedAtMost = 256;

// A list of records, each read by `read`.
template <class Read>
auto readList(const In& in, Read&& read) {
  if (!in.isArray()) in.typeMismatch("an array");
  std::vector<decltype(read(in.at(0)))> out;
  out.reserve(std::min(in.size(), listReservedAtMost));
  for (std::size_t i = 0; i < in.size(); ++i) out.push_back(read(in.at(i)));
  return out;
}

}  // namespace pollwick::json
