#pragma once

// JSON pieces shared by the probe records.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick::probe_json {

// Text from a file or a peer, made valid UTF-8.
inline std::string text(const json::In& in) { return validUTF8(in.string()); }

// A number (JSON holds only finite ones).
inline double finite(const json::In& in) { return in.number(); }

inline json::Value bytes(const Bytes& data) {
  json::Value out = json::Value::array();
  for (const std::uint8_t b : data) out.push_back(b);
  return out;
}

using json::readBytes;

inline std::vector<std::string> texts(const json::In& in) {
  return json::readList(in, [](const json::In& t) { return text(t); });
}

}  // namespace pollwick::probe_json
