#pragma once

// Compares json::parse with json::parseWithNlohmann, the reference it must
// match, and json::parseTree with json::parse, on one text: the values or
// errors they give, and what every view (json::In) over a tree reads beside
// the same view over the value. Used by the core tests and the fuzz targets
// (which include this header by path), so it needs no test framework.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
inline std::string referenceDifference(std::string_view text) {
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

// What one read through a view gave, as text: its result, or its error's
// kind, key path and detail.
template <class Read>
std::string viewOutcome(const Read& read) {
  try {
    return "= " + read();
  } catch (const json::JSONFailure& failure) {
    return "! " + std::to_string(static_cast<int>(failure.error.kind)) + " at \"" + failure.error.path + "\": " +
           failure.error.detail;
  }
}

// Every read of a view, one line each; the members and elements to visit
// next go on `next`.
inline std::string viewReadings(const json::In& in, std::vector<json::In>& next) {
  const auto text = [](std::string_view s) { return std::string(s); };
  const auto number = [](auto n) { return std::to_string(n); };
  const std::pair<const char*, std::string> reads[] = {
      {"path", in.path()},
      {"type", text(in.typeName())},
      {"kinds", std::to_string(in.isNull()) + std::to_string(in.isObject()) + std::to_string(in.isArray()) +
                    std::to_string(in.isString()) + std::to_string(in.isNumber()) + std::to_string(in.isBool())},
      {"int64", viewOutcome([&] { return number(in.int64()); })},
      {"uint64", viewOutcome([&] { return number(in.uint64()); })},
      {"uint8", viewOutcome([&] { return number(in.integer<std::uint8_t>()); })},
      {"int16", viewOutcome([&] { return number(in.integer<std::int16_t>()); })},
      {"number", viewOutcome([&] { return number(std::bit_cast<std::uint64_t>(in.number())); })},
      {"string", viewOutcome([&] { return in.string(); })},
      {"stringView", viewOutcome([&] { return text(in.stringView()); })},
      {"boolean", viewOutcome([&] { return number(in.boolean()); })},
      {"oneOfTexts", viewOutcome([&] { return number(in.oneOfTexts({"out", "in", ""})); })},
      {"singleKey", viewOutcome([&] {
         const auto [index, value] = in.singleKey({"a", "captured", "withheld", ""});
         return number(index) + " " + value.path();
       })},
      {"header", viewOutcome([&] {
         const auto problem = json::checkHeader(in, "pollwick.capture", 1);
         return problem ? problem->format + " " + number(problem->version) : std::string("fine");
       })},
      {"member", viewOutcome([&] { return in["a"].path(); })},
      {"optional", viewOutcome([&] { return number(in.optional("a").has_value()); })},
      {"contains", viewOutcome([&] { return number(in.contains("")); })},
      {"size", viewOutcome([&] { return number(in.size()); })},
      {"past the end", viewOutcome([&] { return in.at(in.isArray() ? in.size() : 0).path(); })},
  };
  std::string out;
  for (const auto& [name, result] : reads) out += std::string(name) + " " + result + "\n";
  if (in.isArray()) {
    for (std::size_t i = 0; i < in.size(); ++i) next.push_back(in.at(i));
  }
  if (in.isObject()) {
    const auto keys = in.keys();
    for (const std::string& key : keys) out += "key " + key + "\n";
    for (const std::string& key : keys) {
      if (auto member = in.optional(key)) next.push_back(*member);
      out += "[" + key + "] " + viewOutcome([&] { return in[key].path(); }) + "\n";
    }
  }
  return out;
}

// Empty when json::parseTree reads `text` as json::parse does: the same value
// (or the same error: kind, key path and detail), and every view over the
// tree reads as the same view over the value. Otherwise what differs.
// The views are compared only when `views` is set (walking them costs the
// square of the text's size: every failed read works out its key path).
inline std::string treeReadingDifference(std::string_view text, bool views) {
  std::optional<json::Value> value;
  std::optional<json::Tree> tree;
  std::optional<json::JSONError> valueError;
  std::optional<json::JSONError> treeError;
  try {
    value = json::parse(text);
  } catch (const json::JSONFailure& failure) {
    valueError = failure.error;
  }
  try {
    tree = json::parseTree(text);
  } catch (const json::JSONFailure& failure) {
    treeError = failure.error;
  }
  if (valueError || treeError) {
    if (valueError && treeError && *valueError == *treeError) return "";
    return "parse gave " + (valueError ? "the error " + valueError->message() : std::string("a value")) +
           "; parseTree gave " + (treeError ? "the error " + treeError->message() : std::string("a tree"));
  }
  if (!identicalValues(tree->toValue(), *value)) {
    return "parseTree gave " + tree->toValue().dump(-1, ' ', false, json::Value::error_handler_t::replace) +
           "; parse gave " + value->dump(-1, ' ', false, json::Value::error_handler_t::replace);
  }
  if (!views) return "";
  std::vector<json::In> fromValue{json::In(*value)};
  std::vector<json::In> fromTree{json::In(*tree)};
  while (!fromValue.empty() && !fromTree.empty()) {
    const json::In a = fromValue.back();
    const json::In b = fromTree.back();
    fromValue.pop_back();
    fromTree.pop_back();
    const std::string readA = viewReadings(a, fromValue);
    const std::string readB = viewReadings(b, fromTree);
    if (readA != readB) return "a view over the value read\n" + readA + "and over the tree\n" + readB;
  }
  return fromValue.size() == fromTree.size() ? "" : "the views have different members";
}

// Both comparisons: parse against the reference, then parseTree against
// parse (its views only for texts up to 4 KiB).
inline std::string readingDifference(std::string_view text) {
  std::string difference = referenceDifference(text);
  if (difference.empty()) difference = treeReadingDifference(text, text.size() <= 4 * 1024);
  return difference;
}

}  // namespace pollwick::testing
