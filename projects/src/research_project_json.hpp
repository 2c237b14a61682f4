#pragma once

// Small JSON reading steps shared by the project records and annotation
// files.

#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick::project_json {

inline std::string_view textOf(ByteSpan bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Fails unless `in` is an array (In::size would count an object's members).
inline void requireArray(const json::In& in) {
  if (!in.isArray()) (void)in.at(0);  // fails with the codec's own type mismatch
}

inline std::vector<std::string> readTexts(const json::In& in) {
  requireArray(in);
  std::vector<std::string> out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out.push_back(in.at(i).string());
  return out;
}

}  // namespace pollwick::project_json
