#pragma once

// Writing JSON one token at a time, without building a tree: records write
// themselves to a json::Writer, and the same code serves text output
// (`TextWriter`, compact or pretty) and, for callers that want a value, a
// parsed tree (`ValueBuilder`). The writer keeps the codec's rules whatever the
// output:
//   - object keys are given in byte order (each key after the one before it;
//     a repeated or out-of-order key fails), so every object is written sorted;
//   - numbers are finite (NaN and infinities fail: JSON has no form for them);
//   - text is valid UTF-8, and nothing nests deeper than `parse` accepts.
// A broken rule throws JSONFailure (invalidValue) naming the key path of the
// value, e.g. "events[3].timestamp"; what was written so far is then
// incomplete and must be thrown away.
//
//   w.beginObject();
//   w.key("bytes"); w.bytes(payload);
//   w.key("originalLength"); w.integer(n);
//   w.endObject();

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick::json {

class Writer {
 public:
  virtual ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The next member's key: inside an object, after the previous member's
  // value, and above the previous key in byte order.
  void key(std::string_view key);

  void string(std::string_view text);
  // Text from a device, a file or a peer: written with every ill-formed
  // UTF-8 sequence replaced by U+FFFD, so a record holding it always writes.
  void validText(std::string_view text);
  void number(double value);
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  void integer(T value) {
    if constexpr (std::is_signed_v<T>) {
      signedInteger(static_cast<std::int64_t>(value));
    } else {
      unsignedInteger(static_cast<std::uint64_t>(value));
    }
  }
  void boolean(bool value);
  void null();
  // An array of numbers 0 to 255, one per byte.
  void bytes(ByteSpan data);
  // A parsed value, its objects' keys in byte order as they are held.
  // Binary values have no JSON text and fail.
  void value(const Value& value);

  // Fails at the key path of the value about to be written (the last key
  // given, or the next array element).
  [[noreturn]] void fail(std::string detail) const;

  // True once one whole value has been written.
  bool isComplete() const { return complete_; }

 protected:
  Writer() = default;

  // The output's side. Each value is announced by valueStart (with where it
  // stands: the first in its container or not, in an array or not) unless it
  // is an object member, whose key was given to emitKey.
  virtual void emitBeginObject() = 0;
  virtual void emitEndObject(bool empty) = 0;
  virtual void emitBeginArray() = 0;
  virtual void emitEndArray(bool empty) = 0;
  virtual void emitKey(std::string_view key, bool first) = 0;
  virtual void emitElementStart(bool first) = 0;
  virtual void emitString(std::string_view text) = 0;
  virtual void emitSigned(std::int64_t value) = 0;
  virtual void emitUnsigned(std::uint64_t value) = 0;
  virtual void emitDouble(double value) = 0;
  virtual void emitBoolean(bool value) = 0;
  virtual void emitNull() = 0;
  // The elements of a byte array (after emitBeginArray, before
  // emitEndArray); the default announces and writes each as emitUnsigned.
  virtual void emitByteElements(ByteSpan data);

 private:
  struct Level {
    bool object = false;
    bool keyPending = false;  // objects: a key was given, its value not yet
    std::size_t count = 0;    // members or elements begun
    std::string lastKey;      // objects: the last key given
  };

  void signedInteger(std::int64_t value);
  void unsignedInteger(std::uint64_t value);
  // Checks that a value may stand here and announces it.
  void beginValue();
  // The path of the value about to be written (`levels` levels deep).
  std::string pathHere(std::size_t levels) const;
  [[noreturn]] void failAt(std::string path, std::string detail) const;
  Level& push(bool object);

  std::vector<Level> levels_;
  std::size_t depth_ = 0;  // levels_ in use; the entries above keep their room
  bool complete_ = false;
};

// Writes JSON text with nlohmann-json's layout: compact (no blanks at all) or
// pretty (two-space indentation, "key": value, empty containers as {} and []),
// with `/` escaped as `\/` when the options ask. Numbers never depend on the
// locale. Text goes to a string, or in pieces of about 1 MiB to a sink.
class TextWriter final : public Writer {
 public:
  using Sink = std::function<void(std::string_view)>;

  // Appends to `out`, which must outlive the writer.
  explicit TextWriter(std::string& out, WriteOptions options = {});
  // Hands the text to `sink` piece by piece; `finish` hands over the rest.
  explicit TextWriter(Sink sink, WriteOptions options = {});
  ~TextWriter() override;

  // Flushes what is buffered to the sink (nothing for a string).
  void finish();

 private:
  void emitBeginObject() override;
  void emitEndObject(bool empty) override;
  void emitBeginArray() override;
  void emitEndArray(bool empty) override;
  void emitKey(std::string_view key, bool first) override;
  void emitElementStart(bool first) override;
  void emitString(std::string_view text) override;
  void emitSigned(std::int64_t value) override;
  void emitUnsigned(std::uint64_t value) override;
  void emitDouble(double value) override;
  void emitBoolean(bool value) override;
  void emitNull() override;
  void emitByteElements(ByteSpan data) override;

  void newLine();
  void maybeFlush();

  std::string buffer_;
  std::string* out_;
  Sink sink_;
  WriteOptions options_;
  std::size_t indent_ = 0;
};

// Builds a parsed value from what is written, for callers that want one.
class ValueBuilder final : public Writer {
 public:
  ValueBuilder();
  ~ValueBuilder() override;

  // The value written (a builder makes one value). Fails (invalidValue) when
  // no whole value has been written.
  Value take();

 private:
  struct State;

  void emitBeginObject() override;
  void emitEndObject(bool empty) override;
  void emitBeginArray() override;
  void emitEndArray(bool empty) override;
  void emitKey(std::string_view key, bool first) override;
  void emitElementStart(bool first) override;
  void emitString(std::string_view text) override;
  void emitSigned(std::int64_t value) override;
  void emitUnsigned(std::uint64_t value) override;
  void emitDouble(double value) override;
  void emitBoolean(bool value) override;
  void emitNull() override;

  std::unique_ptr<State> state_;
};

// A finite double as JSON number text, as nlohmann-json writes it: the
// shortest digits that read back as the same double, "1.0" for whole
// numbers, an exponent ("1e+16", "1.5e-05") outside 1e-4 to 1e15.
std::string numberText(double value);

}  // namespace pollwick::json
