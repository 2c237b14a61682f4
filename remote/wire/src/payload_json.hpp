#pragma once

// Pieces shared by the writers and readers of the feature payloads: optional
// members, enumerations whose cases carry data ({"case":{...}}), and lists
// with a most-allowed count. Writers give keys in byte order (the writer
// refuses any other order); readers take members in any order.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pollwick/core/date.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/remote_wire/json_payload.hpp"

namespace pollwick::remote_json {

// A case of an enumeration with data: `{"<name>":{` ... `}}`.
inline void beginCase(json::Writer& w, std::string_view name) {
  w.beginObject();
  w.key(name);
  w.beginObject();
}
inline void endCase(json::Writer& w) {
  w.endObject();
  w.endObject();
}
// A case whose one unlabelled value is a text: {"<name>":{"_0":"..."}}.
inline void writeTextCase(json::Writer& w, std::string_view name, std::string_view text) {
  beginCase(w, name);
  w.key("_0");
  writeText(w, text);
  endCase(w);
}

// The case of an enumeration with data: exactly one of `names` among the
// keys (others are ignored; none or two fail with "Invalid number of keys
// found, expected one"), and its value an object. Gives the case's index
// and the view of that object.
inline std::pair<std::size_t, json::In> readCase(const json::In& in, std::initializer_list<std::string_view> names) {
  auto found = in.singleKey(names);
  if (!found.second.isObject()) found.second.typeMismatch("an object");
  return found;
}

// An enumeration's case name read through its `fromRaw` function; any other
// text fails with dataCorrupted naming it.
template <class E>
E readRawValue(const json::In& in, std::optional<E> (*fromRaw)(std::string_view)) {
  const std::string text = in.string();
  if (const auto value = fromRaw(text)) return *value;
  in.fail(json::JSONError::Kind::dataCorrupted, fmt::format("“{}” is not one of the allowed values", text));
}

// Visits a variant with one lambda per case.
template <class... F>
struct Cases : F... {
  using F::operator()...;
};
template <class... F>
Cases(F...) -> Cases<F...>;

// Optional members: written only when set.
inline void writeOptionalText(json::Writer& w, std::string_view key, const std::optional<std::string>& text) {
  if (!text) return;
  w.key(key);
  writeText(w, *text);
}
template <class T>
void writeOptionalInteger(json::Writer& w, std::string_view key, const std::optional<T>& value) {
  if (!value) return;
  w.key(key);
  w.integer(*value);
}
inline void writeOptionalUUID(json::Writer& w, std::string_view key, const std::optional<UUID>& id) {
  if (!id) return;
  w.key(key);
  w.string(id->text());
}
inline void writeOptionalDate(json::Writer& w, std::string_view key, const std::optional<Date>& date) {
  if (!date) return;
  w.key(key);
  json::writeDate(w, *date, remoteDateForm);
}

inline std::optional<std::string> readOptionalText(const json::In& in, std::string_view key) {
  if (const auto v = in.optional(key)) return v->string();
  return std::nullopt;
}
template <class T>
std::optional<T> readOptionalInteger(const json::In& in, std::string_view key) {
  if (const auto v = in.optional(key)) return v->integer<T>();
  return std::nullopt;
}
inline std::optional<UUID> readOptionalUUID(const json::In& in, std::string_view key) {
  if (const auto v = in.optional(key)) return json::readUUID(*v);
  return std::nullopt;
}
inline std::optional<Date> readOptionalDate(const json::In& in, std::string_view key) {
  if (const auto v = in.optional(key)) return json::readDate(*v, remoteDateForm);
  return std::nullopt;
}

inline void writeTexts(json::Writer& w, const std::vector<std::string>& texts) {
  w.beginArray();
  for (const auto& t : texts) writeText(w, t);
  w.endArray();
}
inline std::vector<std::string> readTexts(const json::In& in) {
  return json::readList(in, [](const json::In& t) { return t.string(); });
}

// A list of at most `most` elements, refused by its count before any
// element is read.
template <class Read>
auto readBoundedList(const json::In& in, std::size_t most, Read&& read) {
  if (!in.isArray()) in.typeMismatch("an array");
  if (in.size() > most) {
    in.fail(json::JSONError::Kind::dataCorrupted, fmt::format("{} elements, more than {}", in.size(), most));
  }
  return json::readList(in, std::forward<Read>(read));
}
// The writer's side of the same limit.
inline void checkCount(const json::Writer& w, std::size_t count, std::size_t most) {
  if (count > most) w.fail(fmt::format("{} elements, more than {}", count, most));
}

inline void addOptionalText(Hasher& h, const std::optional<std::string>& text) {
  h.add(text.has_value());
  if (text) h.addText(*text);
}
inline void addOptionalUUID(Hasher& h, const std::optional<UUID>& id) {
  h.add(id.has_value());
  if (id) h.add(hashValue(*id));
}
inline void addOptionalDate(Hasher& h, const std::optional<Date>& date) {
  h.add(date.has_value());
  if (date) h.addDouble(date->sinceReferenceDate);
}
template <class T>
void addOptionalInteger(Hasher& h, const std::optional<T>& value) {
  h.add(value.has_value());
  if (value) h.add(static_cast<std::uint64_t>(*value));
}
inline void addTexts(Hasher& h, const std::vector<std::string>& texts) {
  h.add(texts.size());
  for (const auto& t : texts) h.addText(t);
}

}  // namespace pollwick::remote_json
