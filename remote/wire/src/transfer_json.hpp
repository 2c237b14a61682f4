#pragma once

// JSON pieces shared by the transfer records.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "pollwick/core/json.hpp"

namespace pollwick::remote_json {

// A JSON object, or a typeMismatch failure at its path.
inline void requireObject(const json::In& in) {
  if (!in.isObject()) in.typeMismatch("an object");
}

// A list of records, each read by `read`. The room reserved up front is held
// to `reserveAtMost`: the element count comes from the peer, and a list of
// a million empty objects must fail at its first element, not after a
// reservation made for all of them.
template <class Read>
auto readListReservingAtMost(const json::In& in, std::size_t reserveAtMost, Read&& read) {
  if (!in.isArray()) in.typeMismatch("an array");
  std::vector<decltype(read(in.at(0)))> out;
  out.reserve(std::min(in.size(), reserveAtMost));
  for (std::size_t i = 0; i < in.size(); ++i) out.push_back(read(in.at(i)));
  return out;
}

}  // namespace pollwick::remote_json
