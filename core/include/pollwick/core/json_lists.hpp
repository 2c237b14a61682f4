#pragma once

// Reading the two kinds of JSON array records are made of: byte arrays and
// lists of records.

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

// A list of records, each read by `read`.
template <class Read>
auto readList(const In& in, Read&& read) {
  if (!in.isArray()) in.typeMismatch("an array");
  std::vector<decltype(read(in.at(0)))> out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out.push_back(read(in.at(i)));
  return out;
}

}  // namespace pollwick::json
