#pragma once

// JSON helpers shared by the profile records' readers and writers.

#include <algorithm>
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

// The most elements a list reserves room for before reading them. The count
// comes from the document (a file, or a peer's message), and an array of a
// million empty objects must fail at its first element, not after a
// reservation sized for a million commands.
inline constexpr std::size_t reserveAtMost = 256;

// Every element read by `read` (a function of const json::In&).
template <class Read>
auto readList(const json::In& in, Read&& read) {
  const std::size_t n = arrayCount(in);
  std::vector<std::remove_cvref_t<decltype(read(in))>> out;
  out.reserve(std::min(n, reserveAtMost));
  for (std::size_t i = 0; i < n; ++i) out.push_back(read(in.at(i)));
  return out;
}

// Integers take no more room than their text (at least two characters each
// with the comma), so these reserve for the whole count.
template <class T>
std::vector<T> readIntegers(const json::In& in) {
  static_assert(sizeof(T) <= 2);
  const std::size_t n = arrayCount(in);
  std::vector<T> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(in.at(i).integer<T>());
  return out;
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
