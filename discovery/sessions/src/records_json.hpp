#pragma once

// Small JSON pieces the discovery records share: lists of texts, numbers and
// integers, and maps keyed by text.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/core/json_writer.hpp"

namespace pollwick::discovery_sessions_detail {

inline void writeTexts(json::Writer& w, const std::vector<std::string>& texts) {
  w.beginArray();
  for (const std::string& t : texts) w.validText(t);
  w.endArray();
}

inline std::vector<std::string> readTexts(const json::In& in) {
  return json::readList(in, [](const json::In& v) { return v.string(); });
}

inline void writeNumbers(json::Writer& w, const std::vector<double>& numbers) {
  w.beginArray();
  for (double n : numbers) w.number(n);
  w.endArray();
}

inline std::vector<double> readNumbers(const json::In& in) {
  return json::readList(in, [](const json::In& v) { return v.number(); });
}

inline void writeIntegers(json::Writer& w, const std::vector<std::int64_t>& numbers) {
  w.beginArray();
  for (std::int64_t n : numbers) w.integer(n);
  w.endArray();
}

inline std::vector<std::int64_t> readIntegers(const json::In& in) {
  return json::readList(in, [](const json::In& v) { return v.int64(); });
}

// A JSON object whose keys are the map's keys (std::map keeps them in byte
// order, the order the writer needs), each value written by `write`.
template <class T, class Write>
void writeMap(json::Writer& w, const std::map<std::string, T>& map, Write&& write) {
  w.beginObject();
  for (const auto& [key, value] : map) {
    w.key(key);
    write(value);
  }
  w.endObject();
}

template <class Read>
auto readMap(const json::In& in, Read&& read) {
  if (!in.isObject()) in.typeMismatch("an object");
  std::map<std::string, decltype(read(in))> out;
  for (const std::string& key : in.keys()) out.emplace(key, read(in[key]));
  return out;
}

inline void addOptionalText(Hasher& h, const std::optional<std::string>& text) {
  h.add(text.has_value());
  if (text) h.addText(*text);
}

inline void addOptionalDouble(Hasher& h, const std::optional<double>& value) {
  h.add(value.has_value());
  if (value) h.addDouble(*value);
}

inline void addBytes(Hasher& h, const Bytes& bytes) {
  h.add(bytes.size());
  for (std::uint8_t b : bytes) h.add(b);
}

inline void addNumbers(Hasher& h, const std::vector<double>& numbers) {
  h.add(numbers.size());
  for (double n : numbers) h.addDouble(n);
}

template <class T>
void addRecords(Hasher& h, const std::vector<T>& records) {
  h.add(records.size());
  for (const T& r : records) h.add(hashValue(r));
}

}  // namespace pollwick::discovery_sessions_detail
