#include "pollwick/core/json.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json_writer.hpp"

#include "pollwick/core/utf8.hpp"
#include "pollwick/core/byte_count_text.hpp"

#include "json_text_checks.hpp"

namespace pollwick::json {
namespace internal {

std::optional<std::string> textProblem(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') return fmt::format("it holds a NUL byte at offset {}", i);
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > maxParseDepth) return fmt::format("it is nested more than {} deep", countedText(maxParseDepth, "level", "levels"));
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

void appendKey(std::string& path, std::string_view key) {
  if (!path.empty()) path.push_back('.');
  path += validUTF8(key);  // the path ends up in a message, which must be writable
}

struct PathStep {
  const Value* container;
  Value::const_iterator member;
  std::size_t index;
};

// The key path of the value `member` of each step points at, the last step's
// member being the value itself.
std::string pathOf(const std::vector<PathStep>& steps) {
  std::string path;
  for (const PathStep& step : steps) {
    if (step.container->is_array()) {
      path += fmt::format("[{}]", step.index);
    } else {
      appendKey(path, step.member.key());
    }
  }
  return path;
}

// The key path of the first value in `root` (itself included, then depth
// first in document order) for which `match(value, key)` holds, `key` being
// the member name it stands under (null for array elements and the root).
// Walks without recursion; used only when an error is raised.
template <class Match>
std::optional<std::string> findPath(const Value& root, const Match& match) {
  if (match(root, nullptr)) return std::string();
  if (!root.is_structured()) return std::nullopt;
  std::vector<PathStep> steps{{&root, root.cbegin(), 0}};
  while (!steps.empty()) {
    PathStep& step = steps.back();
    if (step.member == step.container->cend()) {
      steps.pop_back();
      if (!steps.empty()) {
        ++steps.back().member;
        ++steps.back().index;
      }
      continue;
    }
    const Value& value = *step.member;
    const std::string* key = step.container->is_object() ? &step.member.key() : nullptr;
    if (match(value, key)) return pathOf(steps);
    if (value.is_structured() && !value.empty()) {
      steps.push_back({&value, value.cbegin(), 0});
      continue;
    }
    ++step.member;
    ++step.index;
  }
  return std::nullopt;
}

// The key path of `target`, a value inside `root`.
std::string pathTo(const Value& root, const Value& target) {
  return findPath(root, [&](const Value& v, const std::string*) { return &v == &target; }).value_or(std::string());
}

}  // namespace internal

namespace {

using internal::appendKey;
using internal::pathTo;
using internal::textProblem;

const char* valueTypeName(const Value& v) {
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

// nlohmann's text names the byte position; drop its "[json.exception...] "
// prefix and the final full stop.
std::string nlohmannDetail(const nlohmann::json::exception& e) {
  std::string what = e.what();
  if (auto pos = what.find("] "); pos != std::string::npos) what.erase(0, pos + 2);
  while (!what.empty() && (what.back() == '.' || what.back() == ' ')) what.pop_back();
  return what;
}

// MARK: Parsing

// Builds the parsed value as nlohmann's own DOM parser does, but refuses a key
// repeated in one object (nlohmann keeps the last). Errors are kept, not
// thrown, so they leave the parser cleanly.
class StrictBuilder {
 public:
  explicit StrictBuilder(Value& root) : root_(root) {}

  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  bool number_integer(Value::number_integer_t v) { return place(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return place(v); }
  bool number_float(Value::number_float_t v, const Value::string_t& /*token*/) { return place(v); }
  bool string(Value::string_t& v) { return place(v); }
  bool binary(Value::binary_t& v) { return place(std::move(v)); }

  bool start_object(std::size_t /*count*/) {
    open_.push_back(&put(Value::value_t::object));
    return true;
  }
  bool key(Value::string_t& key) {
    const Value& object = *open_.back();
    auto [member, inserted] = open_.back()->get_ref<Value::object_t&>().try_emplace(key);
    if (!inserted) {
      std::string path = pathTo(root_, object);
      appendKey(path, key);
      error_ = JSONError{JSONError::Kind::dataCorrupted, std::move(path), "the key appears more than once"};
      return false;
    }
    member_ = &member->second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*count*/) {
    open_.push_back(&put(Value::value_t::array));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& e) {
    error_ = JSONError{JSONError::Kind::syntax, "", nlohmannDetail(e)};
    return false;
  }

  const std::optional<JSONError>& error() const { return error_; }

 private:
  template <class T>
  bool place(T&& v) {
    put(std::forward<T>(v));
    return true;
  }

  // Puts a value where the text has reached: the root, the end of the open
  // array, or the member whose key came last.
  template <class T>
  Value& put(T&& v) {
    if (open_.empty()) {
      root_ = Value(std::forward<T>(v));
      return root_;
    }
    if (open_.back()->is_array()) {
      auto& elements = open_.back()->get_ref<Value::array_t&>();
      elements.emplace_back(std::forward<T>(v));
      return elements.back();
    }
    *member_ = Value(std::forward<T>(v));
    return *member_;
  }

  Value& root_;
  std::vector<Value*> open_;  // the arrays and objects being filled, innermost last
  Value* member_ = nullptr;
  std::optional<JSONError> error_;
};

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

Value parseWithNlohmann(std::string_view text) {
  if (auto problem = textProblem(text)) fail(JSONError{JSONError::Kind::syntax, "", std::move(*problem)});
  Value root;
  StrictBuilder builder(root);
  try {
    if (Value::sax_parse(text.begin(), text.end(), &builder)) return root;
  } catch (const nlohmann::json::exception& e) {
    fail(JSONError{JSONError::Kind::syntax, "", nlohmannDetail(e)});
  }
  if (builder.error()) fail(*builder.error());
  fail(JSONError{JSONError::Kind::syntax, "", "the text could not be read"});
}

std::string write(const Value& value, WriteOptions options) {
  std::string text;
  TextWriter writer(text, options);
  writer.value(value);
  return text;
}

std::string exceptionDetail(const nlohmann::json::exception& e) { return nlohmannDetail(e); }

// MARK: - Tree

std::optional<std::uint32_t> Tree::member(std::uint32_t node, std::string_view key) const {
  const Node& object = nodes_[node];
  const auto first = members_.begin() + static_cast<std::ptrdiff_t>(object.payload);
  const auto last = first + static_cast<std::ptrdiff_t>(object.count());
  const auto at = std::lower_bound(first, last, key, [&](std::uint32_t k, std::string_view wanted) { return text(k) < wanted; });
  if (at == last || text(*at) != key) return std::nullopt;
  return *at + 1;
}

std::string Tree::pathTo(std::uint32_t target) const {
  // Depth first from the root, as the key path of a Value is found: each
  // step is a container and the position of the member being looked at.
  struct Step {
    std::uint32_t container;
    std::uint64_t index;
  };
  if (target == 0) return std::string();
  std::vector<Step> steps{{0, 0}};
  while (!steps.empty()) {
    Step& step = steps.back();
    const Node& container = nodes_[step.container];
    if (step.index == container.count()) {
      steps.pop_back();
      if (!steps.empty()) ++steps.back().index;
      continue;
    }
    const std::uint32_t entry = members_[container.payload + step.index];
    const std::uint32_t child = container.kind() == Kind::object ? entry + 1 : entry;
    const Node& value = nodes_[child];
    const bool structured = value.kind() == Kind::object || value.kind() == Kind::array;
    if (child == target || (structured && value.count() > 0)) {
      if (child != target) {
        steps.push_back({child, 0});
        continue;
      }
      std::string path;
      for (const Step& s : steps) {
        const Node& c = nodes_[s.container];
        if (c.kind() == Kind::object) {
          internal::appendKey(path, text(members_[c.payload + s.index]));
        } else {
          path += fmt::format("[{}]", s.index);
        }
      }
      return path;
    }
    ++step.index;
  }
  return std::string();
}

Value Tree::toValue(std::uint32_t node) const {
  const Node& n = nodes_[node];
  switch (n.kind()) {
    case Kind::null: return nullptr;
    case Kind::boolean: return n.payload != 0;
    case Kind::signedInteger: return static_cast<std::int64_t>(n.payload);
    case Kind::unsignedInteger: return n.payload;
    case Kind::fraction: return std::bit_cast<double>(n.payload);
    case Kind::string: return std::string(text(node));
    case Kind::object: {
      Value out(Value::value_t::object);
      auto& members = *out.get_ptr<Value::object_t*>();
      for (std::uint64_t i = 0; i < n.count(); ++i) {
        const std::uint32_t key = members_[n.payload + i];
        members.emplace_hint(members.end(), std::string(text(key)), toValue(key + 1));
      }
      return out;
    }
    case Kind::array: {
      Value out(Value::value_t::array);
      auto& elements = *out.get_ptr<Value::array_t*>();
      elements.reserve(n.count());
      for (std::uint64_t i = 0; i < n.count(); ++i) elements.push_back(toValue(members_[n.payload + i]));
      return out;
    }
  }
  return nullptr;
}

Value Tree::toValue() const { return toValue(0); }

// MARK: - In

std::string In::path() const { return tree_ != nullptr ? tree_->pathTo(node_) : pathTo(*root_, *value_); }

void In::fail(JSONError::Kind kind, std::string detail) const {
  pollwick::fail(JSONError{kind, path(), std::move(detail)});
}

void In::typeMismatch(std::string_view expected) const {
  fail(JSONError::Kind::typeMismatch, fmt::format("expected {}, found {}", expected, typeName()));
}

namespace {

using TreeKind = Tree::Kind;

const char* treeTypeName(TreeKind kind) {
  switch (kind) {
    case TreeKind::null: return "null";
    case TreeKind::object: return "an object";
    case TreeKind::array: return "an array";
    case TreeKind::string: return "a string";
    case TreeKind::boolean: return "a boolean";
    case TreeKind::signedInteger:
    case TreeKind::unsignedInteger: return "an integer";
    case TreeKind::fraction: return "a number with a fraction";
  }
  return "an unknown value";
}

}  // namespace

bool In::isNull() const { return tree_ != nullptr ? node().kind() == TreeKind::null : value_->is_null(); }
bool In::isObject() const { return tree_ != nullptr ? node().kind() == TreeKind::object : value_->is_object(); }
bool In::isArray() const { return tree_ != nullptr ? node().kind() == TreeKind::array : value_->is_array(); }
bool In::isString() const { return tree_ != nullptr ? node().kind() == TreeKind::string : value_->is_string(); }
bool In::isNumber() const {
  if (tree_ == nullptr) return value_->is_number();
  const TreeKind k = node().kind();
  return k == TreeKind::signedInteger || k == TreeKind::unsignedInteger || k == TreeKind::fraction;
}
bool In::isInteger() const {
  if (tree_ == nullptr) return value_->is_number_integer();
  const TreeKind k = node().kind();
  return k == TreeKind::signedInteger || k == TreeKind::unsignedInteger;
}
bool In::isBool() const { return tree_ != nullptr ? node().kind() == TreeKind::boolean : value_->is_boolean(); }
std::string_view In::typeName() const { return tree_ != nullptr ? treeTypeName(node().kind()) : valueTypeName(*value_); }

// The member `key` of this object (checked to be one), and whether there is one.
In In::memberView(std::string_view key, bool& found) const {
  if (!isObject()) typeMismatch("an object");
  if (tree_ != nullptr) {
    const auto member = tree_->member(node_, key);
    found = member.has_value();
    return In(tree_, member.value_or(0));
  }
  const auto it = value_->find(key);
  found = it != value_->end();
  return found ? In(root_, *it) : *this;
}

bool In::contains(std::string_view key) const {
  bool found = false;
  (void)memberView(key, found);
  return found;
}

In In::operator[](std::string_view key) const {
  bool found = false;
  const In child = memberView(key, found);
  if (!found) fail(JSONError::Kind::keyNotFound, std::string(key));
  if (child.isNull()) child.fail(JSONError::Kind::valueNotFound, "a value is required");
  return child;
}

std::optional<In> In::optional(std::string_view key) const {
  bool found = false;
  const In child = memberView(key, found);
  if (!found || child.isNull()) return std::nullopt;
  return child;
}

std::vector<std::string> In::keys() const {
  if (!isObject()) typeMismatch("an object");
  std::vector<std::string> out;
  if (tree_ != nullptr) {
    const Tree::Node& n = node();
    out.reserve(n.count());
    for (std::uint64_t i = 0; i < n.count(); ++i) out.emplace_back(tree_->text(tree_->members_[n.payload + i]));
    return out;
  }
  out.reserve(value_->size());
  for (auto it = value_->begin(); it != value_->end(); ++it) out.push_back(it.key());
  return out;
}

std::size_t In::size() const {
  if (!isArray() && !isObject()) typeMismatch("an array");
  return tree_ != nullptr ? static_cast<std::size_t>(node().count()) : value_->size();
}

In In::at(std::size_t index) const {
  if (!isArray()) typeMismatch("an array");
  if (index >= size()) {
    fail(JSONError::Kind::valueNotFound, fmt::format("index {} is past the end of the array", index));
  }
  if (tree_ != nullptr) return In(tree_, tree_->members_[node().payload + index]);
  return In(root_, (*value_)[index]);
}

std::string In::string() const { return std::string(stringView()); }

std::string_view In::stringView() const {
  if (!isString()) typeMismatch("a string");
  return tree_ != nullptr ? tree_->text(node_) : std::string_view(value_->get_ref<const std::string&>());
}

bool In::boolean() const {
  if (!isBool()) typeMismatch("a boolean");
  return tree_ != nullptr ? node().payload != 0 : value_->get<bool>();
}

namespace {

// A number as a view holds it.
struct NumberSeen {
  enum class Kind { signedInteger, unsignedInteger, fraction, none } kind = Kind::none;
  std::int64_t signedValue = 0;
  std::uint64_t unsignedValue = 0;
  double fraction = 0;
};

NumberSeen numberOf(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_integer: return {NumberSeen::Kind::signedInteger, v.get<std::int64_t>(), 0, 0};
    case Value::value_t::number_unsigned: return {NumberSeen::Kind::unsignedInteger, 0, v.get<std::uint64_t>(), 0};
    case Value::value_t::number_float: return {NumberSeen::Kind::fraction, 0, 0, v.get<double>()};
    default: return {};
  }
}

NumberSeen numberOf(const Tree::Node& n) {
  switch (n.kind()) {
    case TreeKind::signedInteger: return {NumberSeen::Kind::signedInteger, static_cast<std::int64_t>(n.payload), 0, 0};
    case TreeKind::unsignedInteger: return {NumberSeen::Kind::unsignedInteger, 0, n.payload, 0};
    case TreeKind::fraction: return {NumberSeen::Kind::fraction, 0, 0, std::bit_cast<double>(n.payload)};
    default: return {};
  }
}

// An integer token beyond 64 bits is read as a number with a fraction; such
// a number is out of every integer range rather than a fraction. (The tokens
// just below -2^63 round to -2^63 itself.)
bool beyond64Bits(const NumberSeen& n) {
  return n.kind == NumberSeen::Kind::fraction && (n.fraction >= 0x1p64 || n.fraction <= -0x1p63);
}

constexpr std::string_view beyond64BitsText = "a number beyond 64 bits";

}  // namespace

double In::number() const {
  const NumberSeen n = tree_ != nullptr ? numberOf(node()) : numberOf(*value_);
  switch (n.kind) {
    case NumberSeen::Kind::fraction: return n.fraction;
    case NumberSeen::Kind::signedInteger: return static_cast<double>(n.signedValue);
    case NumberSeen::Kind::unsignedInteger: return static_cast<double>(n.unsignedValue);
    case NumberSeen::Kind::none: break;
  }
  typeMismatch("a number");
}

void In::outOfRange(std::string_view found, std::string_view min, std::string_view max) const {
  fail(JSONError::Kind::typeMismatch, fmt::format("{} does not fit in {} to {}", found, min, max));
}

std::int64_t In::signedInRange(std::int64_t min, std::int64_t max) const {
  const NumberSeen n = tree_ != nullptr ? numberOf(node()) : numberOf(*value_);
  if (n.kind == NumberSeen::Kind::signedInteger) {
    if (n.signedValue >= min && n.signedValue <= max) return n.signedValue;
    outOfRange(fmt::to_string(n.signedValue), fmt::to_string(min), fmt::to_string(max));
  }
  if (n.kind == NumberSeen::Kind::unsignedInteger) {
    if (max >= 0 && n.unsignedValue <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n.unsignedValue);
    outOfRange(fmt::to_string(n.unsignedValue), fmt::to_string(min), fmt::to_string(max));
  }
  if (beyond64Bits(n)) outOfRange(beyond64BitsText, fmt::to_string(min), fmt::to_string(max));
  typeMismatch("an integer");
}

std::uint64_t In::unsignedInRange(std::uint64_t max) const {
  const NumberSeen n = tree_ != nullptr ? numberOf(node()) : numberOf(*value_);
  if (n.kind == NumberSeen::Kind::unsignedInteger) {
    if (n.unsignedValue <= max) return n.unsignedValue;
    outOfRange(fmt::to_string(n.unsignedValue), "0", fmt::to_string(max));
  }
  if (n.kind == NumberSeen::Kind::signedInteger) {
    // Values built in code (not parsed) hold non-negative integers as signed.
    if (n.signedValue >= 0 && static_cast<std::uint64_t>(n.signedValue) <= max) {
      return static_cast<std::uint64_t>(n.signedValue);
    }
    outOfRange(fmt::to_string(n.signedValue), "0", fmt::to_string(max));
  }
  if (beyond64Bits(n)) outOfRange(beyond64BitsText, "0", fmt::to_string(max));
  typeMismatch("an integer");
}

std::size_t In::oneOfTexts(std::span<const std::string_view> names) const {
  const std::string_view text = stringView();
  std::size_t index = 0;
  for (auto name : names) {
    if (name == text) return index;
    ++index;
  }
  fail(JSONError::Kind::dataCorrupted, fmt::format("“{}” is not one of the allowed values", text));
}

std::pair<std::size_t, In> In::singleKey(std::initializer_list<std::string_view> cases) const {
  if (!isObject()) typeMismatch("an object");
  std::size_t found = 0;
  std::size_t matches = 0;
  std::size_t index = 0;
  for (auto name : cases) {
    if (contains(name)) {
      found = index;
      ++matches;
    }
    ++index;
  }
  if (matches != 1) fail(JSONError::Kind::typeMismatch, "Invalid number of keys found, expected one");
  const std::string_view key = *(cases.begin() + found);
  bool present = false;
  return {found, memberView(key, present)};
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
