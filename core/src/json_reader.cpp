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

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <locale.h>  // newlocale, strtod_l

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "json_text_checks.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/utf8.hpp"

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

class Reader {
 public:
  Reader(std::string_view text, Value& root) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), root_(root) {}

  void document() {
    // A byte order mark may open the text.
    if (p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) {
      if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB || static_cast<unsigned char>(p_[2]) != 0xBF) {
        refuse(p_, "invalid BOM; must be 0xEF 0xBB 0xBF if given");
      }
      p_ += 3;
    }
    skipSpace();
    value(root_);
    skipSpace();
    if (p_ != end_) refuse(p_, "syntax error while parsing value - unexpected text after the value; expected end of input");
  }

 private:
  void skipSpace() {
    while (p_ != end_ && isSpace(*p_)) ++p_;
  }

  // Reads the value at p_ (after any white space) into `out`, a null.
  void value(Value& out) {
    if (p_ == end_) refuse(p_, "syntax error while parsing value - unexpected end of input; expected a value");
    switch (*p_) {
      case '{': object(out); return;
      case '[': array(out); return;
      case '"': {
        std::string text;
        string(text);
        out = std::move(text);
        return;
      }
      case 't': literal("true", true, out); return;
      case 'f': literal("false", false, out); return;
      case 'n': literal("null", nullptr, out); return;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': number(out); return;
      default: refuse(p_, "syntax error while parsing value - invalid literal; expected a value");
    }
  }

  template <class T>
  void literal(std::string_view word, T v, Value& out) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      refuse(p_, "syntax error while parsing value - invalid literal; expected a value");
    }
    p_ += word.size();
    out = v;
  }

  // Reads the items of the array or object whose opening bracket is at p_,
  // each with `item` (called at its first byte), up to the bracket `close`.
  template <class Item>
  void items(char close, std::string_view what, const Item& item) {
    if (++depth_ > maxParseDepth) refuse(p_, fmt::format("it is nested more than {} levels deep", maxParseDepth));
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

  void object(Value& out) {
    out = Value(Value::value_t::object);
    auto& members = *out.get_ptr<Value::object_t*>();
    items('}', "object", [&] {
      if (p_ == end_ || *p_ != '"') refuse(p_, "syntax error while parsing object key - expected a string");
      std::string key;
      string(key);
      // Keys in byte order (as written here) go at the end without a search;
      // others are put in place, or found to be there already.
      const std::size_t count = members.size();
      const auto at = members.emplace_hint(members.end(), std::move(key), nullptr);
      if (members.size() == count) repeatedKey(out, at->first);
      Value* const member = &at->second;
      skipSpace();
      if (p_ == end_ || *p_ != ':') refuse(p_, "syntax error while parsing object separator - expected ':'");
      ++p_;
      skipSpace();
      value(*member);
    });
  }

  void array(Value& out) {
    out = Value(Value::value_t::array);
    auto& elements = *out.get_ptr<Value::array_t*>();
    items(']', "array", [&] { value(elements.emplace_back()); });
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

  void number(Value& out) {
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
      if (fits && !negative) {
        out = magnitude;
        return;
      }
      if (fits && magnitude <= std::uint64_t{1} << 63) {
        out = static_cast<std::int64_t>(std::uint64_t{0} - magnitude);
        return;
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
    out = d;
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

  [[noreturn]] void repeatedKey(const Value& object, std::string_view key) const {
    std::string path = internal::pathTo(root_, object);
    internal::appendKey(path, key);
    throw Refusal{JSONError{JSONError::Kind::dataCorrupted, std::move(path), "the key appears more than once"}};
  }

  const char* const begin_;
  const char* p_;  // the next byte to read
  const char* const end_;
  Value& root_;
  std::size_t depth_ = 0;  // the arrays and objects open at p_
};

}  // namespace text_reader

Value parse(std::string_view text) {
  Value root;
  try {
    text_reader::Reader(text, root).document();
    return root;
  } catch (text_reader::Refusal& refusal) {
    // Nesting and NUL bytes are named as such wherever they stand, even past
    // an earlier fault, as a check of the whole text before reading would.
    if (auto problem = internal::textProblem(text)) fail(JSONError{JSONError::Kind::syntax, "", std::move(*problem)});
    fail(std::move(refusal.error));
  }
}

}  // namespace pollwick::json
