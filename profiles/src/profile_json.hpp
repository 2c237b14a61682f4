#pragma once

// JSON helpers shared by the profile records' readers and writers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick::profile_json {

using Kind = json::JSONError::Kind;

inline void requireObject(const json::In& in) {
  if (!in.isObject()) in.typeMismatch("an object");
}

inline std::size_t arrayCount(const json::In& in) {
  if (!in.isArray()) in.typeMismatch("an array");
  return in.size();
}

// Every element read by `read` (a function of const json::In&).
template <class Read>
auto readList(const json::In& in, Read&& read) {
  const std::size_t n = arrayCount(in);
  std::vector<std::remove_cvref_t<decltype(read(in))>> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(read(in.at(i)));
  return out;
}

template <class T>
std::vector<T> readIntegers(const json::In& in) {
  return readList(in, [](const json::In& v) { return v.integer<T>(); });
}

inline Bytes readBytes(const json::In& in) { return readIntegers<std::uint8_t>(in); }

inline std::vector<std::string> readStrings(const json::In& in) {
  return readList(in, [](const json::In& v) { return v.string(); });
}

template <class T, class Write>
json::Value writeList(const std::vector<T>& list, Write&& write) {
  json::Value out = json::Value::array();
  out.get_ref<json::Value::array_t&>().reserve(list.size());
  for (const T& item : list) out.push_back(write(item));
  return out;
}

template <class Integer>
json::Value writeIntegers(const std::vector<Integer>& list) {
  return writeList(list, [](Integer v) { return json::Value(v); });
}

// Text held in memory may come from a device or a user; it is written as
// valid UTF-8 so that writing never fails on it.
inline json::Value text(std::string_view s) { return json::Value(validUTF8(s)); }

inline json::Value writeStrings(const std::vector<std::string>& list) {
  return writeList(list, [](const std::string& s) { return text(s); });
}

}  // namespace pollwick::profile_json
