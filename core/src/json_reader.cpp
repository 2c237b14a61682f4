// `json::parse`: one pass over the text that checks it and builds the value.
//
// It accepts exactly what nlohmann-json's parser accepts (RFC 8259 with a
// leading UTF-8 byte order mark allowed, strings checked to be well-formed
// UTF-8 without lone surrogates) and builds the same values: an integer token
// without a sign is unsigned when it fits in 64 bits, one with a sign signed
// when it fits, anything else (fractions, exponents, wider integers) a double
// rounded as strtod rounds it, which must be finite. On top of that it
// refuses a key repeated in one object, NUL bytes and nesting deeper than
// maxParseDepth, as json::parse promises. `parseWithNlohmann` in json.cpp is
// the reference it is tested against.
//
// Why not nlohmann's own parser: it reads the text a byte at a time through
// an input adapter and copies every token into a buffer before using it; this
// reader scans strings eight bytes at a time, reads numbers in place and adds
// object members at the end of the tree when keys come sorted, as our writers
// write them.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <locale.h>  // newlocale, strtod_l

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "json_text_checks.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::json {
namespace text_reader {

// A refusal, thrown to leave the recursion at once; `parse` turns it into a
// JSONFailure.
struct Refusal {
  JSONError error;
};

// Bytes a string holds as they are: printable ASCII but the quote and the
// backslash.
constexpr bool plainByte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

struct ByteTable {
  bool plain[256] = {};
  constexpr ByteTable() {
    for (unsigned c = 0; c < 256; ++c) plain[c] = plainByte(static_cast<unsigned char>(c));
  }
};
constexpr ByteTable bytes;

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
constexpr bool startsNumber(char c) { return c == '-' || isDigit(c); }

// The value of a hex digit, or -1.
constexpr int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// strtod in the C locale, whatever the process's locale is.
double cLocaleStrtod(const char* text) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text, nullptr, cLocale);
}

// A number token: an unsigned or signed integer, or a double.
struct Number {
  enum class Kind : std::uint8_t { unsignedInteger, signedInteger, fraction };
  Kind kind = Kind::unsignedInteger;
  std::uint64_t unsignedValue = 0;
  std::int64_t signedValue = 0;
  double fraction = 0;
};

// What both readers share: the text, the tokens, the nesting and the errors.
// A reader reads the document's value between `begin()` and `end()`.
class Scanner {
 protected:
  explicit Scanner(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Skips a byte order mark and white space, before the value.
  void begin() {
    if (p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) {
      if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB || static_cast<unsigned char>(p_[2]) != 0xBF) {
        refuse(p_, "invalid BOM; must be 0xEF 0xBB 0xBF if given");
      }
      p_ += 3;
    }
    skipSpace();
  }

  // Checks that nothing but white space follows the value.
  void end() {
    skipSpace();
    if (p_ != end_) refuse(p_, "syntax error while parsing value - unexpected text after the value; expected end of input");
  }

  void skipSpace() {
    while (p_ != end_ && isSpace(*p_)) ++p_;
  }

  [[noreturn]] void refuseValue() const { refuse(p_, "syntax error while parsing value - invalid literal; expected a value"); }
  [[noreturn]] void refuseEnd() const { refuse(p_, "syntax error while parsing value - unexpected end of input; expected a value"); }

  // Moves past the literal `word` at p_.
  void literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) refuseValue();
    p_ += word.size();
  }

  // Moves past the ':' between a key and its value.
  void separator() {
    skipSpace();
    if (p_ == end_ || *p_ != ':') refuse(p_, "syntax error while parsing object separator - expected ':'");
    ++p_;
    skipSpace();
  }

  void expectKey() const {
    if (p_ == end_ || *p_ != '"') refuse(p_, "syntax error while parsing object key - expected a string");
  }

  // Reads the items of the array or object whose opening bracket is at p_,
  // each with `item` (called at its first byte), up to the bracket `close`.
  template <class Item>
  void items(char close, std::string_view what, const Item& item) {
    if (++depth_ > maxParseDepth) refuse(p_, fmt::format("it is nested more than {} deep", countedText(maxParseDepth, "level", "levels")));
    ++p_;
    skipSpace();
    if (p_ == end_ || *p_ != close) {
      for (;;) {
        item();
        skipSpace();
        if (p_ == end_ || *p_ != ',') break;
        ++p_;
        skipSpace();
      }
      if (p_ == end_ || *p_ != close) refuse(p_, fmt::format("syntax error while parsing {} - expected ',' or '{}'", what, close));
    }
    ++p_;
    --depth_;
  }

  // The first byte from `q` on that is not a plain string byte, or the end.
  const char* skipPlain(const char* q) const {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    while (end_ - q >= 8) {
      std::uint64_t word;
      std::memcpy(&word, q, 8);
      // A byte's high bit is set below where the word holds a quote, a
      // backslash, a byte under 0x20 or over 0x7F (and perhaps above such a
      // byte too: the loop below finds the exact one).
      const std::uint64_t quotes = word ^ (ones * '"');
      const std::uint64_t backslashes = word ^ (ones * '\\');
      if (((quotes - ones) | (backslashes - ones) | (word - ones * 0x20) | word) & highs) break;
      q += 8;
    }
    while (q != end_ && bytes.plain[static_cast<unsigned char>(*q)]) ++q;
    return q;
  }

  // Appends the string at p_ (its opening quote) to `out` and moves past it.
  void string(std::string& out) {
    const char* run = p_ + 1;  // the first byte not yet appended
    const char* q = run;
    for (;;) {
      q = skipPlain(q);
      if (q == end_) refuse(q, "syntax error while parsing value - invalid string: missing closing quote");
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') {
        out.append(run, q);
        p_ = q + 1;
        return;
      }
      if (c == '\\') {
        out.append(run, q);
        q = escape(q, out);
        run = q;
      } else if (c < 0x20) {
        refuse(q, "syntax error while parsing value - invalid string: control character must be escaped");
      } else {
        q = utf8Sequence(q);
      }
    }
  }

  // Checks the UTF-8 sequence of more than one byte at `q`; gives its end.
  const char* utf8Sequence(const char* q) const {
    const std::size_t length = utf8SequenceLength(std::string_view(q, static_cast<std::size_t>(end_ - q)), 0);
    if (length == 0) refuse(q, "syntax error while parsing value - invalid string: ill-formed UTF-8 byte");
    return q + length;
  }

  // The four hex digits at `q` as a number, or -1.
  int codeUnit(const char* q) const {
    if (end_ - q < 4) return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexDigit(q[i]);
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  }

  // Appends what the escape at `q` (its backslash) stands for; gives its end.
  const char* escape(const char* q, std::string& out) const {
    ++q;
    if (q == end_) refuse(q, "syntax error while parsing value - invalid string: missing closing quote");
    switch (*q) {
      case '"': out.push_back('"'); return q + 1;
      case '\\': out.push_back('\\'); return q + 1;
      case '/': out.push_back('/'); return q + 1;
      case 'b': out.push_back('\b'); return q + 1;
      case 'f': out.push_back('\f'); return q + 1;
      case 'n': out.push_back('\n'); return q + 1;
      case 'r': out.push_back('\r'); return q + 1;
      case 't': out.push_back('\t'); return q + 1;
      case 'u': break;
      default: refuse(q, "syntax error while parsing value - invalid string: forbidden character after backslash");
    }
    constexpr const char* notHex = "syntax error while parsing value - invalid string: '\\u' must be followed by 4 hex digits";
    int codePoint = codeUnit(q + 1);
    if (codePoint < 0) refuse(q, notHex);
    q += 5;
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
      constexpr const char* unpaired =
          "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
          "U+DC00..U+DFFF";
      if (end_ - q < 2 || q[0] != '\\' || q[1] != 'u') refuse(q, unpaired);
      const int low = codeUnit(q + 2);
      if (low < 0) refuse(q, notHex);
      if (low < 0xDC00 || low > 0xDFFF) refuse(q, unpaired);
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
      q += 6;
    } else if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
      refuse(q, "syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow "
                "U+D800..U+DBFF");
    }
    appendUTF8(out, static_cast<char32_t>(codePoint));
    return q;
  }

  const char* digitsFrom(const char* q) const {
    while (q != end_ && isDigit(*q)) ++q;
    return q;
  }

  Number number() {
    const char* const start = p_;
    const char* q = p_;
    const bool negative = *q == '-';
    if (negative) ++q;
    const char* const digits = q;
    if (q == end_ || !isDigit(*q)) refuse(q, "syntax error while parsing value - invalid number; expected digit after '-'");
    q = *q == '0' ? q + 1 : digitsFrom(q);  // no leading zeros: "01" is 0 followed by 1
    const char* const digitsEnd = q;
    bool integral = true;
    if (q != end_ && *q == '.') {
      ++q;
      if (q == end_ || !isDigit(*q)) refuse(q, "syntax error while parsing value - invalid number; expected digit after '.'");
      q = digitsFrom(q);
      integral = false;
    }
    if (q != end_ && (*q == 'e' || *q == 'E')) {
      ++q;
      if (q != end_ && (*q == '+' || *q == '-')) ++q;
      if (q == end_ || !isDigit(*q)) refuse(q, "syntax error while parsing value - invalid number; expected digit after exponent");
      q = digitsFrom(q);
      integral = false;
    }
    p_ = q;

    if (integral) {
      std::uint64_t magnitude = 0;
      bool fits = true;
      if (digitsEnd - digits <= 19) {  // below 10^19, inside 64 bits
        for (const char* d = digits; d != digitsEnd; ++d) magnitude = magnitude * 10 + static_cast<unsigned>(*d - '0');
      } else {
        fits = std::from_chars(digits, digitsEnd, magnitude).ec == std::errc();
      }
      if (fits && !negative) return {Number::Kind::unsignedInteger, magnitude, 0, 0};
      if (fits && magnitude <= std::uint64_t{1} << 63) {
        return {Number::Kind::signedInteger, 0, static_cast<std::int64_t>(std::uint64_t{0} - magnitude), 0};
      }
      // Wider integers read as doubles.
    }

    double d = 0;
    const auto [end, error] = std::from_chars(start, q, d);
    if (error != std::errc() || end != q) {
      // Past the range of doubles: strtod gives infinity or rounds toward
      // zero, as nlohmann-json does.
      d = cLocaleStrtod(std::string(start, q).c_str());
    }
    if (!std::isfinite(d)) refuse(start, fmt::format("number overflow parsing '{}'", std::string_view(start, q - start)));
    return {Number::Kind::fraction, 0, 0, d};
  }

  [[noreturn]] void refuse(const char* at, std::string_view what) const {
    std::size_t line = 1;
    const char* lineStart = begin_;
    for (const char* c = begin_; c != at; ++c) {
      if (*c == '\n') {
        ++line;
        lineStart = c + 1;
      }
    }
    throw Refusal{JSONError{JSONError::Kind::syntax, "",
                            fmt::format("parse error at line {}, column {}: {}", line, at - lineStart + 1, what)}};
  }

  [[noreturn]] static void repeatedKey(std::string path) {
    throw Refusal{JSONError{JSONError::Kind::dataCorrupted, std::move(path), "the key appears more than once"}};
  }

  const char* const begin_;
  const char* p_;  // the next byte to read
  const char* const end_;
  std::size_t depth_ = 0;  // the arrays and objects open at p_
};

// Reads into a Value.
class ValueReader : Scanner {
 public:
  ValueReader(std::string_view text, Value& root) : Scanner(text), root_(root) {}

  void document() {
    begin();
    value(root_);
    end();
  }

 private:
  // Reads the value at p_ (after any white space) into `out`, a null.
  void value(Value& out) {
    if (p_ == end_) refuseEnd();
    switch (*p_) {
      case '{': object(out); return;
      case '[': array(out); return;
      case '"': {
        std::string text;
        string(text);
        out = std::move(text);
        return;
      }
      case 't': literal("true"); out = true; return;
      case 'f': literal("false"); out = false; return;
      case 'n': literal("null"); out = nullptr; return;
      default: break;
    }
    if (!startsNumber(*p_)) refuseValue();
    const Number n = number();
    switch (n.kind) {
      case Number::Kind::unsignedInteger: out = n.unsignedValue; return;
      case Number::Kind::signedInteger: out = n.signedValue; return;
      case Number::Kind::fraction: out = n.fraction; return;
    }
  }

  void object(Value& out) {
    out = Value(Value::value_t::object);
    auto& members = *out.get_ptr<Value::object_t*>();
    items('}', "object", [&] {
      expectKey();
      std::string key;
      string(key);
      // Keys in byte order (as written here) go at the end without a search;
      // others are put in place, or found to be there already.
      const std::size_t count = members.size();
      const auto at = members.emplace_hint(members.end(), std::move(key), nullptr);
      if (members.size() == count) {
        std::string path = internal::pathTo(root_, out);
        internal::appendKey(path, at->first);
        repeatedKey(std::move(path));
      }
      Value* const member = &at->second;
      separator();
      value(*member);
    });
  }

  void array(Value& out) {
    out = Value(Value::value_t::array);
    auto& elements = *out.get_ptr<Value::array_t*>();
    items(']', "array", [&] { value(elements.emplace_back()); });
  }

  Value& root_;
};

}  // namespace text_reader

// Reads into a Tree: each value is added to the nodes as it begins; the
// members of the open containers wait on a stack and move to the tree's
// member list, their keys sorted, when the container closes.
class TreeBuilder : text_reader::Scanner {
 public:
  TreeBuilder(std::string_view text, Tree& tree) : Scanner(text), tree_(tree) {
    // Room for a value every few bytes of text: enough for most documents
    // without growing, and only address space until used.
    tree_.nodes_.reserve(text.size() / 8 + 1);
    tree_.members_.reserve(text.size() / 16 + 1);
    tree_.texts_.reserve(text.size() / 2 + 1);
  }

  void document() {
    begin();
    value();
    end();
  }

 private:
  using Kind = Tree::Kind;
  using Node = Tree::Node;

  struct Open {
    std::uint32_t node;
    std::size_t firstPending;  // this container's first member on pending_
    bool object;
    bool sorted = true;        // its keys came in byte order so far
    std::unordered_set<std::string> keys = {};  // its keys once they did not
  };

  std::uint32_t add(Kind kind, std::uint64_t payload, std::uint64_t count) {
    if (tree_.nodes_.size() == std::numeric_limits<std::uint32_t>::max()) {
      refuse(p_, fmt::format("it holds more than {}", countedText(std::numeric_limits<std::uint32_t>::max(), "value", "values")));
    }
    tree_.nodes_.push_back(Node{payload, (static_cast<std::uint64_t>(kind) << Node::kindShift) | count});
    return static_cast<std::uint32_t>(tree_.nodes_.size() - 1);
  }

  std::uint32_t stringNode() {
    const std::size_t offset = tree_.texts_.size();
    string(tree_.texts_);
    return add(Kind::string, offset, tree_.texts_.size() - offset);
  }

  void value() {
    if (p_ == end_) refuseEnd();
    switch (*p_) {
      case '{': object(); return;
      case '[': array(); return;
      case '"': stringNode(); return;
      case 't': literal("true"); add(Kind::boolean, 1, 0); return;
      case 'f': literal("false"); add(Kind::boolean, 0, 0); return;
      case 'n': literal("null"); add(Kind::null, 0, 0); return;
      default: break;
    }
    if (!text_reader::startsNumber(*p_)) refuseValue();
    const text_reader::Number n = number();
    switch (n.kind) {
      case text_reader::Number::Kind::unsignedInteger: add(Kind::unsignedInteger, n.unsignedValue, 0); return;
      case text_reader::Number::Kind::signedInteger: add(Kind::signedInteger, static_cast<std::uint64_t>(n.signedValue), 0); return;
      case text_reader::Number::Kind::fraction: add(Kind::fraction, std::bit_cast<std::uint64_t>(n.fraction), 0); return;
    }
  }

  void object() {
    open_.push_back(Open{add(Kind::object, 0, 0), pending_.size(), true});
    items('}', "object", [&] {
      expectKey();
      const std::uint32_t key = stringNode();
      checkKey(key);
      pending_.push_back(key);
      separator();
      value();
    });
    close();
  }

  void array() {
    open_.push_back(Open{add(Kind::array, 0, 0), pending_.size(), false});
    items(']', "array", [&] {
      pending_.push_back(static_cast<std::uint32_t>(tree_.nodes_.size()));
      value();
    });
    close();
  }

  // Refuses the key `key` when the innermost object has it already. Keys
  // that come in byte order need one comparison each; the first out of order
  // puts the object's keys in a set.
  void checkKey(std::uint32_t key) {
    Open& object = open_.back();
    const std::string_view text = tree_.text(key);
    if (object.sorted) {
      if (pending_.size() == object.firstPending) return;
      const std::string_view last = tree_.text(pending_.back());
      if (last < text) return;
      if (last != text) {
        object.sorted = false;
        for (std::size_t i = object.firstPending; i < pending_.size(); ++i) {
          object.keys.emplace(tree_.text(pending_[i]));
        }
      }
    }
    if (object.sorted || !object.keys.emplace(text).second) repeatedKey(openPath(text));
  }

  // The key path of the key `key` in the innermost object.
  std::string openPath(std::string_view key) const {
    std::string path;
    for (std::size_t level = 0; level + 1 < open_.size(); ++level) {
      const std::size_t last = open_[level + 1].firstPending - 1;  // the member being read at this level
      if (open_[level].object) {
        internal::appendKey(path, tree_.text(pending_[last]));
      } else {
        path += fmt::format("[{}]", last - open_[level].firstPending);
      }
    }
    internal::appendKey(path, key);
    return path;
  }

  void close() {
    const Open& done = open_.back();
    const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(done.firstPending);
    if (!done.sorted) {
      std::sort(first, pending_.end(), [&](std::uint32_t a, std::uint32_t b) { return tree_.text(a) < tree_.text(b); });
    }
    Node& node = tree_.nodes_[done.node];
    node.payload = tree_.members_.size();
    node.info |= static_cast<std::uint64_t>(pending_.end() - first);
    tree_.members_.insert(tree_.members_.end(), first, pending_.end());
    pending_.erase(first, pending_.end());
    open_.pop_back();
  }

  Tree& tree_;
  std::vector<Open> open_;               // the containers being read, innermost last
  std::vector<std::uint32_t> pending_;   // their members so far
};

namespace {

// Runs `read`; a refusal becomes the JSONFailure `parse` throws.
template <class Read>
void reading(std::string_view text, const Read& read) {
  try {
    read();
  } catch (text_reader::Refusal& refusal) {
    // Nesting and NUL bytes are named as such wherever they stand, even past
    // an earlier fault, as a check of the whole text before reading would.
    if (auto problem = internal::textProblem(text)) fail(JSONError{JSONError::Kind::syntax, "", std::move(*problem)});
    fail(std::move(refusal.error));
  }
}

}  // namespace

Value parse(std::string_view text) {
  Value root;
  reading(text, [&] { text_reader::ValueReader(text, root).document(); });
  return root;
}

Tree parseTree(std::string_view text) {
  Tree tree;
  reading(text, [&] { TreeBuilder(text, tree).document(); });
  return tree;
}

}  // namespace pollwick::json
