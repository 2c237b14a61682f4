#pragma once

// Compares json::parse with json::parseWithNlohmann, the reference it must
// match, on one text. Used by the core tests and the differential fuzz target
// (which includes this header by path), so it needs no test framework.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"

namespace pollwick::testing {

// What reading one text gave: a value or an error.
struct JSONReading {
  std::optional<json::Value> value;
  std::optional<json::JSONError> error;
};

template <class Read>
JSONReading readJSON(const Read& read, std::string_view text) {
  try {
    return {read(text), std::nullopt};
  } catch (const json::JSONFailure& failure) {
    return {std::nullopt, failure.error};
  }
}

// Equal as the tree holds them, stricter than Value's ==: the same type of
// every value (signed or unsigned integer, or double), doubles bit for bit
// (so -0.0 is not 0.0), the same keys and texts.
inline bool identicalValues(const json::Value& a, const json::Value& b) {
  using Type = json::Value::value_t;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::number_float:
      return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    case Type::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!identicalValues(a[i], b[i])) return false;
      }
      return true;
    }
    case Type::object: {
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i.key() != j.key() || !identicalValues(*i, *j)) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

// Whether an error detail is one of nlohmann-json's own texts, which `parse`
// words its own way.
inline bool nlohmannWording(const std::string& detail) {
  return detail.starts_with("parse error at ") || detail.starts_with("number overflow parsing ");
}

// Empty when json::parse reads `text` as parseWithNlohmann does: the same
// value, or an error of the same kind with the same key path and, unless the
// reference words it as nlohmann-json does, the same detail. Otherwise what
// differs.
inline std::string readingDifference(std::string_view text) {
  const JSONReading fast = readJSON([](std::string_view t) { return json::parse(t); }, text);
  const JSONReading reference = readJSON([](std::string_view t) { return json::parseWithNlohmann(t); }, text);
  const auto describe = [](const JSONReading& r) {
    if (r.value) return "the value " + r.value->dump(-1, ' ', false, json::Value::error_handler_t::replace);
    return "the error " + r.error->message() + " (kind " + std::to_string(static_cast<int>(r.error->kind)) + ")";
  };
  const std::string both = "parse gave " + describe(fast) + "; the reference gave " + describe(reference);
  if (fast.value.has_value() != reference.value.has_value()) return both;
  if (fast.value) return identicalValues(*fast.value, *reference.value) ? "" : both;
  const json::JSONError& a = *fast.error;
  const json::JSONError& b = *reference.error;
  if (a.kind != b.kind || a.path != b.path) return both;
  if (!nlohmannWording(b.detail) && a.detail != b.detail) return both;
  return "";
}

}  // namespace pollwick::testing
