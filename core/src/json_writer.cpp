#include "pollwick/core/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/utf8.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::json {

namespace {

constexpr std::size_t flushSize = std::size_t{1} << 20;

bool isASCII(std::string_view text) {
  unsigned char any = 0;
  for (const char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// Lays out the shortest digits of a positive finite double as nlohmann-json
// does (its format_buffer with the exponent bounds -4 and 15). Returns the
// end of the text written at `out` (at most 32 characters).
char* layOutNumber(char* out, double value) {
  // "d.ddde+XX": the shortest digits that read back as the same double.
  char sci[40];
  const auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  char digits[24];
  int k = 0;
  const char* p = sci;
  for (; p < result.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, exponent);
  const int n = exponent + 1;  // digits before the decimal point

  if (k <= n && n <= 15) {  // 1234000.0
    std::memcpy(out, digits, static_cast<std::size_t>(k));
    std::memset(out + k, '0', static_cast<std::size_t>(n - k));
    out[n] = '.';
    out[n + 1] = '0';
    return out + n + 2;
  }
  if (0 < n && n <= 15) {  // 12.34
    std::memcpy(out, digits, static_cast<std::size_t>(n));
    out[n] = '.';
    std::memcpy(out + n + 1, digits + n, static_cast<std::size_t>(k - n));
    return out + k + 1;
  }
  if (-4 < n && n <= 0) {  // 0.001234
    out[0] = '0';
    out[1] = '.';
    std::memset(out + 2, '0', static_cast<std::size_t>(-n));
    std::memcpy(out + 2 - n, digits, static_cast<std::size_t>(k));
    return out + 2 - n + k;
  }
  // 1.234e+16, 1e-05
  char* o = out;
  *o++ = digits[0];
  if (k > 1) {
    *o++ = '.';
    std::memcpy(o, digits + 1, static_cast<std::size_t>(k - 1));
    o += k - 1;
  }
  *o++ = 'e';
  int e = n - 1;
  *o++ = e < 0 ? '-' : '+';
  if (e < 0) e = -e;
  if (e < 10) *o++ = '0';
  return std::to_chars(o, o + 4, e).ptr;
}

char* formatNumber(char* out, double value) {
  if (std::signbit(value)) {
    *out++ = '-';
    value = -value;
  }
  if (value == 0) {
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }
  return layOutNumber(out, value);
}

// The decimal texts of 0 to 255.
struct ByteTexts {
  std::array<std::array<char, 3>, 256> text{};
  std::array<std::uint8_t, 256> length{};
  ByteTexts() {
    for (int i = 0; i < 256; ++i) {
      const auto r = std::to_chars(text[i].data(), text[i].data() + 3, i);
      length[i] = static_cast<std::uint8_t>(r.ptr - text[i].data());
    }
  }
};
const ByteTexts byteTexts;

// Which bytes a string cannot hold as they are.
struct EscapeTable {
  std::array<bool, 256> plain{};
  explicit EscapeTable(bool escapeSlashes) {
    for (int c = 0; c < 256; ++c) plain[c] = c >= 0x20 && c != '"' && c != '\\' && !(escapeSlashes && c == '/');
  }
};
const EscapeTable plainBytes(false);
const EscapeTable plainBytesEscapingSlashes(true);

void appendEscaped(std::string& out, std::string_view text, bool escapeSlashes) {
  const auto& plain = escapeSlashes ? plainBytesEscapingSlashes.plain : plainBytes.plain;
  out.push_back('"');
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  for (const char* p = run; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (plain[c]) continue;
    out.append(run, static_cast<std::size_t>(p - run));
    run = p + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '/': out.append("\\/"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        constexpr char hex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0F]};
        out.append(escaped, sizeof escaped);
        break;
      }
    }
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out.push_back('"');
}

void appendKeyToPath(std::string& path, std::string_view key) {
  if (!path.empty()) path.push_back('.');
  path += validUTF8(key);
}

}  // namespace

std::string numberText(double value) {
  char buffer[48];
  return std::string(buffer, formatNumber(buffer, value));
}

// MARK: - Writer

Writer::~Writer() = default;

std::string Writer::pathHere(std::size_t levels) const {
  std::string path;
  for (std::size_t i = 0; i < levels; ++i) {
    const Level& level = levels_[i];
    const bool top = i + 1 == depth_;
    if (level.object) {
      if (!top || level.keyPending) appendKeyToPath(path, level.lastKey);
    } else {
      // Below the top the element is under way (already counted); at the top
      // it is the next one.
      path += fmt::format("[{}]", top ? level.count : level.count - 1);
    }
  }
  return path;
}

void Writer::failAt(std::string path, std::string detail) const {
  pollwick::fail(JSONError{JSONError::Kind::invalidValue, std::move(path), std::move(detail)});
}

void Writer::fail(std::string detail) const { failAt(pathHere(depth_), std::move(detail)); }

void Writer::beginValue() {
  if (depth_ == 0) {
    if (complete_) fail("a second value follows the first");
    return;
  }
  Level& level = levels_[depth_ - 1];
  if (level.object) {
    if (!level.keyPending) fail("an object member needs a key before its value");
    level.keyPending = false;
  } else {
    emitElementStart(level.count == 0);
    ++level.count;
  }
}

Writer::Level& Writer::push(bool object) {
  if (depth_ + 1 > maxParseDepth) fail(fmt::format("it is nested more than {} deep", countedText(maxParseDepth, "level", "levels")));
  beginValue();
  if (levels_.size() == depth_) levels_.emplace_back();
  Level& level = levels_[depth_++];
  level.object = object;
  level.keyPending = false;
  level.count = 0;
  return level;
}

void Writer::beginObject() {
  push(true);
  emitBeginObject();
}

void Writer::beginArray() {
  push(false);
  emitBeginArray();
}

void Writer::endObject() {
  if (depth_ == 0 || !levels_[depth_ - 1].object) fail("no object is open");
  const Level& level = levels_[depth_ - 1];
  if (level.keyPending) fail("the key has no value");
  const bool empty = level.count == 0;
  --depth_;
  emitEndObject(empty);
  if (depth_ == 0) complete_ = true;
}

void Writer::endArray() {
  if (depth_ == 0 || levels_[depth_ - 1].object) fail("no array is open");
  const bool empty = levels_[depth_ - 1].count == 0;
  --depth_;
  emitEndArray(empty);
  if (depth_ == 0) complete_ = true;
}

void Writer::key(std::string_view key) {
  if (depth_ == 0 || !levels_[depth_ - 1].object) fail("a key stands outside an object");
  Level& level = levels_[depth_ - 1];
  if (level.keyPending) fail("the key has no value");
  if (!isASCII(key) && !isValidUTF8(key)) {
    std::string path = pathHere(depth_);
    appendKeyToPath(path, key);
    failAt(std::move(path), "it holds text that is not valid UTF-8");
  }
  if (level.count > 0 && !(std::string_view(level.lastKey) < key)) {
    std::string path = pathHere(depth_);
    appendKeyToPath(path, key);
    failAt(std::move(path), fmt::format("it follows the key “{}”; keys are written once each, in byte order",
                                        validUTF8(level.lastKey)));
  }
  emitKey(key, level.count == 0);
  level.lastKey.assign(key);
  level.keyPending = true;
  ++level.count;
}

void Writer::string(std::string_view text) {
  if (!isASCII(text) && !isValidUTF8(text)) fail("it holds text that is not valid UTF-8");
  beginValue();
  emitString(text);
  if (depth_ == 0) complete_ = true;
}

void Writer::validText(std::string_view text) {
  if (isASCII(text) || isValidUTF8(text)) {
    string(text);
  } else {
    string(validUTF8(text));
  }
}

void Writer::number(double value) {
  if (!std::isfinite(value)) fail("it is not a finite number");
  beginValue();
  emitDouble(value);
  if (depth_ == 0) complete_ = true;
}

void Writer::signedInteger(std::int64_t value) {
  beginValue();
  emitSigned(value);
  if (depth_ == 0) complete_ = true;
}

void Writer::unsignedInteger(std::uint64_t value) {
  beginValue();
  emitUnsigned(value);
  if (depth_ == 0) complete_ = true;
}

void Writer::boolean(bool value) {
  beginValue();
  emitBoolean(value);
  if (depth_ == 0) complete_ = true;
}

void Writer::null() {
  beginValue();
  emitNull();
  if (depth_ == 0) complete_ = true;
}

void Writer::bytes(ByteSpan data) {
  push(false);
  emitBeginArray();
  if (!data.empty()) {
    emitByteElements(data);
    levels_[depth_ - 1].count = data.size();
  }
  endArray();
}

void Writer::emitByteElements(ByteSpan data) {
  bool first = true;
  for (const std::uint8_t b : data) {
    emitElementStart(first);
    emitUnsigned(b);
    first = false;
  }
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object:
      beginObject();
      for (auto it = v.cbegin(); it != v.cend(); ++it) {
        key(it.key());
        value(*it);  // depth is bounded by beginObject's limit
      }
      endObject();
      return;
    case Value::value_t::array:
      beginArray();
      for (const auto& element : v) value(element);
      endArray();
      return;
    case Value::value_t::string: string(v.get_ref<const std::string&>()); return;
    case Value::value_t::boolean: boolean(v.get<bool>()); return;
    case Value::value_t::number_integer: integer(v.get<std::int64_t>()); return;
    case Value::value_t::number_unsigned: integer(v.get<std::uint64_t>()); return;
    case Value::value_t::number_float: number(v.get<double>()); return;
    case Value::value_t::null: null(); return;
    case Value::value_t::binary:
    case Value::value_t::discarded: break;
  }
  fail("binary data has no JSON text");
}

// MARK: - TextWriter

TextWriter::TextWriter(std::string& out, WriteOptions options) : out_(&out), options_(options) {}

TextWriter::TextWriter(Sink sink, WriteOptions options)
    : out_(&buffer_), sink_(std::move(sink)), options_(options) {}

TextWriter::~TextWriter() = default;

void TextWriter::finish() {
  if (sink_ && !buffer_.empty()) {
    sink_(buffer_);
    buffer_.clear();
  }
}

void TextWriter::maybeFlush() {
  if (sink_ && buffer_.size() >= flushSize) {
    sink_(buffer_);
    buffer_.clear();
  }
}

void TextWriter::newLine() {
  out_->push_back('\n');
  out_->append(indent_ * 2, ' ');
}

void TextWriter::emitBeginObject() {
  out_->push_back('{');
  ++indent_;
}

void TextWriter::emitEndObject(bool empty) {
  --indent_;
  if (!empty && options_.pretty) newLine();
  out_->push_back('}');
  maybeFlush();
}

void TextWriter::emitBeginArray() {
  out_->push_back('[');
  ++indent_;
}

void TextWriter::emitEndArray(bool empty) {
  --indent_;
  if (!empty && options_.pretty) newLine();
  out_->push_back(']');
  maybeFlush();
}

void TextWriter::emitKey(std::string_view key, bool first) {
  if (!first) out_->push_back(',');
  if (options_.pretty) newLine();
  appendEscaped(*out_, key, options_.escapeSlashes);
  if (options_.pretty) {
    out_->append(": ");
  } else {
    out_->push_back(':');
  }
}

void TextWriter::emitElementStart(bool first) {
  if (!first) out_->push_back(',');
  if (options_.pretty) newLine();
}

void TextWriter::emitString(std::string_view text) {
  appendEscaped(*out_, text, options_.escapeSlashes);
  maybeFlush();
}

void TextWriter::emitSigned(std::int64_t value) {
  char buffer[24];
  out_->append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void TextWriter::emitUnsigned(std::uint64_t value) {
  char buffer[24];
  out_->append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void TextWriter::emitDouble(double value) {
  char buffer[48];
  out_->append(buffer, formatNumber(buffer, value));
}

void TextWriter::emitBoolean(bool value) { out_->append(value ? "true" : "false"); }

void TextWriter::emitNull() { out_->append("null"); }

void TextWriter::emitByteElements(ByteSpan data) {
  if (options_.pretty) {
    Writer::emitByteElements(data);
    return;
  }
  // "1,2,255": at most four characters a byte, put together a piece at a
  // time.
  char piece[1024];
  char* p = piece;
  bool first = true;
  for (const std::uint8_t b : data) {
    if (p > piece + sizeof piece - 4) {
      out_->append(piece, static_cast<std::size_t>(p - piece));
      p = piece;
    }
    if (!first) *p++ = ',';
    first = false;
    std::memcpy(p, byteTexts.text[b].data(), 3);
    p += byteTexts.length[b];
  }
  out_->append(piece, static_cast<std::size_t>(p - piece));
  maybeFlush();
}

// MARK: - ValueBuilder

struct ValueBuilder::State {
  Value root;
  std::vector<Value*> open;  // the containers being filled, innermost last
  std::string key;           // the key of the next member
  bool hasRoot = false;

  template <class T>
  Value& put(T&& v) {
    if (open.empty()) {
      root = Value(std::forward<T>(v));
      hasRoot = true;
      return root;
    }
    Value& container = *open.back();
    if (container.is_array()) {
      auto& elements = container.get_ref<Value::array_t&>();
      elements.emplace_back(std::forward<T>(v));
      return elements.back();
    }
    Value& member = container.get_ref<Value::object_t&>()[key];
    member = Value(std::forward<T>(v));
    return member;
  }
};

ValueBuilder::ValueBuilder() : state_(std::make_unique<State>()) {}
ValueBuilder::~ValueBuilder() = default;

Value ValueBuilder::take() {
  if (!isComplete() || !state_->hasRoot) fail("no whole value has been written");
  state_->hasRoot = false;
  return std::move(state_->root);
}

void ValueBuilder::emitBeginObject() { state_->open.push_back(&state_->put(Value::value_t::object)); }
void ValueBuilder::emitEndObject(bool /*empty*/) { state_->open.pop_back(); }
void ValueBuilder::emitBeginArray() { state_->open.push_back(&state_->put(Value::value_t::array)); }
void ValueBuilder::emitEndArray(bool /*empty*/) { state_->open.pop_back(); }
void ValueBuilder::emitKey(std::string_view key, bool /*first*/) { state_->key.assign(key); }
void ValueBuilder::emitElementStart(bool /*first*/) {}
void ValueBuilder::emitString(std::string_view text) { state_->put(std::string(text)); }
void ValueBuilder::emitSigned(std::int64_t value) { state_->put(value); }
void ValueBuilder::emitUnsigned(std::uint64_t value) { state_->put(value); }
void ValueBuilder::emitDouble(double value) { state_->put(value); }
void ValueBuilder::emitBoolean(bool value) { state_->put(value); }
void ValueBuilder::emitNull() { state_->put(nullptr); }

}  // namespace pollwick::json
