#pragma once

// The strict JSON codec every document and record uses. This header only
// forward-declares nlohmann::json; files that build JSON values include
// "pollwick/core/json_impl.hpp" themselves.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/core/failure.hpp"

namespace pollwick::json {

// A parsed JSON value. Objects keep their keys sorted by byte order.
using Value = nlohmann::json;

struct JSONError {
  enum class Kind {
    syntax,         // the text is not JSON (or is nested too deeply)
    typeMismatch,   // a value has the wrong type or is out of range
    keyNotFound,    // a required key is missing
    valueNotFound,  // a required value is null
    dataCorrupted,  // a value has the right type but a wrong content
    invalidValue,   // a value that cannot be written (NaN, infinity)
  };

  Kind kind = Kind::dataCorrupted;
  std::string path;    // key path such as "events[3].payload"; empty for the top level
  std::string detail;  // one sentence without the final full stop

  std::string message() const;
  bool operator==(const JSONError&) const = default;
};

using JSONFailure = Failure<JSONError>;

// Deepest nesting accepted by `parse`; deeper input is refused before any
// value is built, so hostile documents cannot exhaust the stack.
inline constexpr std::size_t maxParseDepth = 512;

// Parses JSON text. Throws JSONFailure: syntax for malformed or too deeply
// nested text and for any NUL byte (an escaped "\u0000" is text like any
// other); dataCorrupted, naming the key, for a key repeated in one object.
Value parse(std::string_view text);

// A parsed text kept for reading only, through In: the values `parse` gives,
// held in three flat arrays (the values in document order, each container's
// members, all texts) instead of a tree of separately allocated values and
// maps. Reading a document through it allocates a few times rather than
// several times per value, touches a fraction of the memory, and frees it at
// once; object members are found by a binary search over their keys, kept in
// byte order as in a Value.
class Tree {
 public:
  // The value `parse` gives for the same text.
  Value toValue() const;

  // How values are held (read them through In).
  enum class Kind : std::uint8_t { null, boolean, signedInteger, unsignedInteger, fraction, string, object, array };

  // One value: `payload` holds a number's bits, a boolean, a text's offset
  // in texts_ or a container's first entry in members_; `info` the kind in
  // its top byte and a text's length or a container's member count below.
  struct Node {
    std::uint64_t payload = 0;
    std::uint64_t info = 0;

    static constexpr int kindShift = 56;
    Kind kind() const { return static_cast<Kind>(info >> kindShift); }
    std::uint64_t count() const { return info & ((std::uint64_t{1} << kindShift) - 1); }
  };

 private:
  Tree() = default;

  friend class In;
  friend Tree parseTree(std::string_view text);
  friend class TreeBuilder;

  std::string_view text(std::uint32_t node) const {
    const Node& n = nodes_[node];
    return {texts_.data() + n.payload, static_cast<std::size_t>(n.count())};
  }
  // The member named `key` of the object `node` (its value), if any.
  std::optional<std::uint32_t> member(std::uint32_t node, std::string_view key) const;
  // The key path of `target` from the root.
  std::string pathTo(std::uint32_t target) const;
  Value toValue(std::uint32_t node) const;

  std::vector<Node> nodes_;              // every value in document order; the root first
  std::vector<std::uint32_t> members_;   // per container, its elements, or its keys (each value follows its key)
  std::string texts_;                    // the texts of strings and keys, one after the other
};

// Parses JSON text as `parse` does (the same texts accepted, the same values,
// the same errors) into a Tree. A text of more than 2^32 - 1 values (some 8
// GiB or more) is refused as a syntax error.
Tree parseTree(std::string_view text);

struct WriteOptions {
  bool pretty = true;          // two-space indentation and line breaks
  bool escapeSlashes = false;  // write "/" as "\/"
};

// Writes a value with keys in byte order (through json::TextWriter, see
// json_writer.hpp). Throws JSONFailure (invalidValue, naming the key path)
// when the value holds a NaN or an infinity, text (a string or a key) that is
// not valid UTF-8, or is nested deeper than `parse` accepts; nothing is
// returned then.
std::string write(const Value& value, WriteOptions options = {});

// A read-only view of one value being decoded. Every accessor checks types
// and ranges strictly and throws JSONFailure naming the key path from the
// value the first view was made from. A view holds only that value and its
// own: it stays valid while that value lives, however it was reached, and is
// never made from a temporary. The key path is worked out only when an error
// is raised.
class In {
 public:
  explicit In(const Value& value) : root_(&value), value_(&value) {}
  In(Value&&) = delete;
  In(const Value&&) = delete;
  // A view of a tree's root.
  explicit In(const Tree& tree) : tree_(&tree) {}
  In(Tree&&) = delete;
  In(const Tree&&) = delete;

  std::string path() const;

  bool isNull() const;
  bool isObject() const;
  bool isArray() const;
  bool isString() const;
  bool isNumber() const;
  // A number written as an integer (not with a fraction or an exponent).
  bool isInteger() const;
  bool isBool() const;
  // What the value is, as type errors name it: "null", "an object", "an
  // array", "a string", "a boolean", "an integer", "a number with a
  // fraction".
  std::string_view typeName() const;

  // Objects.
  bool contains(std::string_view key) const;
  // A required member: missing fails with keyNotFound, null with valueNotFound.
  In operator[](std::string_view key) const;
  // An optional member: missing and null both give nothing.
  std::optional<In> optional(std::string_view key) const;
  std::vector<std::string> keys() const;

  // Arrays (size() also counts object members).
  std::size_t size() const;
  In at(std::size_t index) const;

  // Scalars.
  std::string string() const;
  // The text without a copy, valid as long as the value viewed.
  std::string_view stringView() const;
  bool boolean() const;
  // Any JSON number (integers are converted).
  double number() const;
  // Integers: only integer tokens, never a fraction; range-checked (an integer
  // token beyond 64 bits, which reads as a number, is out of range).
  std::int64_t int64() const { return signedInRange(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()); }
  std::uint64_t uint64() const { return unsignedInRange(std::numeric_limits<std::uint64_t>::max()); }
  template <std::integral T>
  T integer() const {
    if constexpr (std::is_same_v<T, bool>) {
      return boolean();
    } else if constexpr (std::is_signed_v<T>) {
      return static_cast<T>(signedInRange(std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    } else {
      return static_cast<T>(unsignedInRange(std::numeric_limits<T>::max()));
    }
  }

  // A text that must be one of `names`; gives its index. Anything else fails
  // with dataCorrupted naming the text.
  std::size_t oneOfTexts(std::span<const std::string_view> names) const;
  std::size_t oneOfTexts(std::initializer_list<std::string_view> names) const {
    return oneOfTexts(std::span<const std::string_view>(names.begin(), names.size()));
  }

  // An enumeration whose cases carry data, in the single-key form
  // {"case": {...}}. Only the listed case names count among the keys; unless
  // exactly one is present the read fails with typeMismatch and the detail
  // "Invalid number of keys found, expected one". Gives the case's index and
  // the view of its value.
  std::pair<std::size_t, In> singleKey(std::initializer_list<std::string_view> cases) const;

  // Fails at this view's path.
  [[noreturn]] void fail(JSONError::Kind kind, std::string detail) const;
  // Fails with typeMismatch: "expected <expected>, found <typeName()>".
  [[noreturn]] void typeMismatch(std::string_view expected) const;

 private:
  In(const Value* root, const Value& value) : root_(root), value_(&value) {}
  In(const Tree* tree, std::uint32_t node) : tree_(tree), node_(node) {}

  const Tree::Node& node() const { return tree_->nodes_[node_]; }
  In memberView(std::string_view key, bool& found) const;

  std::int64_t signedInRange(std::int64_t min, std::int64_t max) const;
  std::uint64_t unsignedInRange(std::uint64_t max) const;
  [[noreturn]] void outOfRange(std::string_view found, std::string_view min, std::string_view max) const;

  // A view of a Value, or of a Tree's node.
  const Value* root_ = nullptr;   // the value the first view was made from
  const Value* value_ = nullptr;  // this view's value, inside *root_
  const Tree* tree_ = nullptr;    // the tree whose root the first view was made from
  std::uint32_t node_ = 0;        // this view's node in *tree_
};

// The document header: `format` ("pollwick.<kind>") and `formatVersion`.
struct HeaderProblem {
  enum class Kind { wrongFormat, newerVersion };
  Kind kind;
  std::string format;      // the format found
  std::int64_t version = 0;  // the version found (newerVersion)
  bool operator==(const HeaderProblem&) const = default;
};

// Reads `format` and then `formatVersion` of a document. Gives nothing when
// the format is `expectedFormat` and the version is at most `newestVersion`;
// otherwise the first problem found. Missing or mistyped keys throw
// JSONFailure.
std::optional<HeaderProblem> checkHeader(const In& document, std::string_view expectedFormat,
                                         std::int64_t newestVersion);

}  // namespace pollwick::json
