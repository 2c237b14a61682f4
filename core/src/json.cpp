#include "pollwick/core/json.hpp"

#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pollwick::json {
namespace {

const char* typeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::object: return "an object";
    case Value::value_t::array: return "an array";
    case Value::value_t::string: return "a string";
    case Value::value_t::boolean: return "a boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "an integer";
    case Value::value_t::number_float: return "a number with a fraction";
    case Value::value_t::binary: return "binary data";
    case Value::value_t::discarded: return "nothing";
  }
  return "an unknown value";
}

// Refuses text nested deeper than maxParseDepth before nlohmann builds any
// value. Strings are skipped so brackets inside them don't count.
bool nestingWithinLimit(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > maxParseDepth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

// What a value holds that cannot be written: a non-finite number, or nesting
// deeper than a reader accepts. Walks without recursion.
enum class Unwritable { none, nonFinite, tooDeep };

Unwritable findUnwritable(const Value& root) {
  std::vector<std::pair<const Value*, std::size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    const auto [v, depth] = stack.back();
    stack.pop_back();
    if (v->is_number_float()) {
      if (!std::isfinite(v->get<double>())) return Unwritable::nonFinite;
    } else if (v->is_structured()) {
      if (depth + 1 > maxParseDepth) return Unwritable::tooDeep;
      for (const auto& child : *v) stack.emplace_back(&child, depth + 1);
    }
  }
  return Unwritable::none;
}

}  // namespace

std::string JSONError::message() const {
  std::string where = path.empty() ? std::string("The data") : fmt::format("The value at “{}”", path);
  switch (kind) {
    case Kind::syntax: return fmt::format("The data isn't valid JSON: {}.", detail);
    case Kind::typeMismatch: return fmt::format("{} has the wrong type: {}.", where, detail);
    case Kind::keyNotFound: return fmt::format("{} is missing the key “{}”.", where, detail);
    case Kind::valueNotFound: return fmt::format("{} is null: {}.", where, detail);
    case Kind::dataCorrupted: return fmt::format("{} is damaged: {}.", where, detail);
    case Kind::invalidValue: return fmt::format("{} can't be written: {}.", where, detail);
  }
  return detail;
}

Value parse(std::string_view text) {
  if (!nestingWithinLimit(text)) {
    fail(JSONError{JSONError::Kind::syntax, "", fmt::format("it is nested more than {} levels deep", maxParseDepth)});
  }
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    // nlohmann's text names the byte position; drop its "[json.exception...] " prefix.
    std::string what = e.what();
    if (auto pos = what.find("] "); pos != std::string::npos) what.erase(0, pos + 2);
    while (!what.empty() && (what.back() == '.' || what.back() == ' ')) what.pop_back();
    fail(JSONError{JSONError::Kind::syntax, "", what});
  }
}

std::string write(const Value& value, WriteOptions options) {
  switch (findUnwritable(value)) {
    case Unwritable::none: break;
    case Unwritable::nonFinite:
      fail(JSONError{JSONError::Kind::invalidValue, "", "it holds a number that is not finite"});
    case Unwritable::tooDeep:
      fail(JSONError{JSONError::Kind::invalidValue, "",
                     fmt::format("it is nested more than {} levels deep", maxParseDepth)});
  }
  std::string text = value.dump(options.pretty ? 2 : -1, ' ', false, Value::error_handler_t::strict);
  if (options.escapeSlashes) {
    // A "/" can only stand inside a string in JSON text, so every one is escaped.
    std::string escaped;
    escaped.reserve(text.size() + 16);
    for (char c : text) {
      if (c == '/') escaped.push_back('\\');
      escaped.push_back(c);
    }
    text = std::move(escaped);
  }
  return text;
}

// MARK: - In

std::string In::path() const {
  std::vector<const In*> chain;
  for (const In* v = this; v != nullptr && v->parent_ != nullptr; v = v->parent_) chain.push_back(v);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const In* v = *it;
    if (v->index_ != npos) {
      out += fmt::format("[{}]", v->index_);
    } else {
      if (!out.empty()) out.push_back('.');
      out.append(v->key_);
    }
  }
  return out;
}

void In::fail(JSONError::Kind kind, std::string detail) const {
  pollwick::fail(JSONError{kind, path(), std::move(detail)});
}

void In::typeMismatch(std::string_view expected) const {
  fail(JSONError::Kind::typeMismatch, fmt::format("expected {}, found {}", expected, typeName(*value_)));
}

bool In::isNull() const { return value_->is_null(); }
bool In::isObject() const { return value_->is_object(); }
bool In::isArray() const { return value_->is_array(); }
bool In::isString() const { return value_->is_string(); }
bool In::isNumber() const { return value_->is_number(); }
bool In::isBool() const { return value_->is_boolean(); }

bool In::contains(std::string_view key) const {
  if (!value_->is_object()) typeMismatch("an object");
  return value_->find(key) != value_->end();
}

In In::operator[](std::string_view key) const {
  if (!value_->is_object()) typeMismatch("an object");
  auto it = value_->find(key);
  if (it == value_->end()) fail(JSONError::Kind::keyNotFound, std::string(key));
  In child(*it, this, key, npos);
  if (it->is_null()) child.fail(JSONError::Kind::valueNotFound, "a value is required");
  return child;
}

std::optional<In> In::optional(std::string_view key) const {
  if (!value_->is_object()) typeMismatch("an object");
  auto it = value_->find(key);
  if (it == value_->end() || it->is_null()) return std::nullopt;
  return In(*it, this, key, npos);
}

std::vector<std::string> In::keys() const {
  if (!value_->is_object()) typeMismatch("an object");
  std::vector<std::string> out;
  out.reserve(value_->size());
  for (auto it = value_->begin(); it != value_->end(); ++it) out.push_back(it.key());
  return out;
}

std::size_t In::size() const {
  if (!value_->is_array() && !value_->is_object()) typeMismatch("an array");
  return value_->size();
}

In In::at(std::size_t index) const {
  if (!value_->is_array()) typeMismatch("an array");
  if (index >= value_->size()) {
    fail(JSONError::Kind::valueNotFound, fmt::format("index {} is past the end of the array", index));
  }
  return In((*value_)[index], this, {}, index);
}

std::string In::string() const {
  if (!value_->is_string()) typeMismatch("a string");
  return value_->get_ref<const std::string&>();
}

bool In::boolean() const {
  if (!value_->is_boolean()) typeMismatch("a boolean");
  return value_->get<bool>();
}

double In::number() const {
  switch (value_->type()) {
    case Value::value_t::number_float: return value_->get<double>();
    case Value::value_t::number_integer: return static_cast<double>(value_->get<std::int64_t>());
    case Value::value_t::number_unsigned: return static_cast<double>(value_->get<std::uint64_t>());
    default: typeMismatch("a number");
  }
}

std::int64_t In::signedInRange(std::int64_t min, std::int64_t max) const {
  if (value_->is_number_integer() && !value_->is_number_unsigned()) {
    const auto v = value_->get<std::int64_t>();
    if (v >= min && v <= max) return v;
    fail(JSONError::Kind::typeMismatch, fmt::format("{} does not fit in {} to {}", v, min, max));
  }
  if (value_->is_number_unsigned()) {
    const auto v = value_->get<std::uint64_t>();
    if (max >= 0 && v <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(v);
    fail(JSONError::Kind::typeMismatch, fmt::format("{} does not fit in {} to {}", v, min, max));
  }
  typeMismatch("an integer");
}

std::uint64_t In::unsignedInRange(std::uint64_t max) const {
  if (value_->is_number_unsigned()) {
    const auto v = value_->get<std::uint64_t>();
    if (v <= max) return v;
    fail(JSONError::Kind::typeMismatch, fmt::format("{} does not fit in 0 to {}", v, max));
  }
  if (value_->is_number_integer()) {
    // Values built in code (not parsed) hold non-negative integers as signed.
    const auto v = value_->get<std::int64_t>();
    if (v >= 0 && static_cast<std::uint64_t>(v) <= max) return static_cast<std::uint64_t>(v);
    fail(JSONError::Kind::typeMismatch, fmt::format("{} does not fit in 0 to {}", v, max));
  }
  typeMismatch("an integer");
}

std::size_t In::oneOfTexts(std::span<const std::string_view> names) const {
  const std::string& text = [&]() -> const std::string& {
    if (!value_->is_string()) typeMismatch("a string");
    return value_->get_ref<const std::string&>();
  }();
  std::size_t index = 0;
  for (auto name : names) {
    if (name == text) return index;
    ++index;
  }
  fail(JSONError::Kind::dataCorrupted, fmt::format("“{}” is not one of the allowed values", text));
}

std::pair<std::size_t, In> In::singleKey(std::initializer_list<std::string_view> cases) const {
  if (!value_->is_object()) typeMismatch("an object");
  std::size_t found = npos;
  std::size_t matches = 0;
  std::size_t index = 0;
  for (auto name : cases) {
    if (value_->find(name) != value_->end()) {
      found = index;
      ++matches;
    }
    ++index;
  }
  if (matches != 1) fail(JSONError::Kind::typeMismatch, "Invalid number of keys found, expected one");
  const std::string_view key = *(cases.begin() + found);
  return {found, In(*value_->find(key), this, key, npos)};
}

std::optional<HeaderProblem> checkHeader(const In& document, std::string_view expectedFormat,
                                         std::int64_t newestVersion) {
  const std::string format = document["format"].string();
  if (format != expectedFormat) return HeaderProblem{HeaderProblem::Kind::wrongFormat, format, 0};
  const std::int64_t version = document["formatVersion"].int64();
  if (version > newestVersion) return HeaderProblem{HeaderProblem::Kind::newerVersion, format, version};
  return std::nullopt;
}

}  // namespace pollwick::json
