#pragma once

// Pieces shared by the payload records: each record's fields are listed once
// (core's record_fields.hpp), and its JSON and hash follow from the list under
// the payload rules below; a few hooks for the forms those rules leave open.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "pollwick/core/base64.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/record_fields.hpp"
#include "pollwick/core/record_json.hpp"
#include "pollwick/remote_wire/handshake.hpp"
#include "pollwick/remote_wire/json_payload.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::remote_json {

// How records described by their fields take the payload rules: dates as
// seconds since 2001 (record_json.hpp gives the rest: texts repaired on the
// way out, empty optionals left out and read as empty when missing or null).
inline constexpr record::Style style{remoteDateForm};

// The one-line functions of a record R described by `fields`.
template <class R, class F>
void writeRecord(json::Writer& w, const R& r, const F& fields) {
  record::writeObject(w, r, fields, style);
}
template <class R, class F>
R readRecord(const json::In& in, const F& fields) {
  return record::readObject<R>(in, fields, style);
}

// Bytes as canonical Base64 text.
inline constexpr auto base64 = record::custom(
    [](json::Writer& w, const Bytes& bytes, const record::Style&) { writeBase64(w, bytes); },
    [](const json::In& in, const record::Style&) { return json::readBase64(in); });

// A permission level as its raw value, 0 to 4.
inline constexpr auto permissionNumber = record::custom(
    [](json::Writer& w, PermissionLevel level, const record::Style&) { w.integer(rawValue(level)); },
    [](const json::In& in, const record::Style&) { return json::readPermissionLevel(in); });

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

// A list's bound checked on the writer's side (record::atMost checks both).
inline void checkCount(const json::Writer& w, std::size_t count, std::size_t most) {
  if (count > most) w.fail(fmt::format("{}, more than {}", countedText(count, "element", "elements"), most));
}

}  // namespace pollwick::remote_json
