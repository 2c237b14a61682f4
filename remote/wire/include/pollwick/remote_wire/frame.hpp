#pragma once

// Remote Lab frames: a 6-byte header (payload length as an unsigned 32-bit
// big-endian count, the type byte, the flags byte) followed by the payload,
// the encoder, and the incremental decoder that cuts a received byte stream
// into frames. Nothing here knows what a payload means.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/failure.hpp"

namespace pollwick {

// The 28 frame types. On the wire each is one byte, its position in this
// list plus one (`rawValue`), so the bytes run from 1 to 28 without gaps.
enum class FrameType : std::uint8_t {
  hello,
  auth,
  session,
  devices,
  devicesDelta,
  descriptors,
  subscribe,
  unsubscribe,
  events,
  credit,
  resync,
  stats,
  command,
  commandResult,
  profile,
  bye,
  refusal,
  gap,
  captureControl,
  captureControlResult,
  directAnalysis,
  directAnalysisResult,
  files,
  transfer,
  transferStatus,
  chunk,
  testRun,
  testRunResult,
};

// Every type in raw-value order.
const std::array<FrameType, 28>& allFrameTypes();
// The type byte: 1 (`hello`) to 28 (`testRunResult`).
std::uint8_t rawValue(FrameType type);
// The type whose byte is `raw`; nothing for 0 and 29 to 255.
std::optional<FrameType> frameTypeFromRaw(std::uint8_t raw);
// The case name: "hello", "devicesDelta", ...
std::string_view name(FrameType type);

// The flags byte as a set of bits. Only bit 0 (`compressed`, set on `events`
// frames alone) is defined; a received frame with any other bit is invalid.
struct FrameFlags {
  std::uint8_t rawValue = 0;

  static const FrameFlags compressed;
  // The union of all defined flags.
  static const FrameFlags known;

  constexpr FrameFlags() = default;
  constexpr explicit FrameFlags(std::uint8_t raw) : rawValue(raw) {}
  // A list of flags combined by OR.
  constexpr FrameFlags(std::initializer_list<FrameFlags> flags) {
    for (const FrameFlags f : flags) rawValue |= f.rawValue;
  }

  constexpr bool isEmpty() const { return rawValue == 0; }
  // Every bit of `other` is set here.
  constexpr bool contains(FrameFlags other) const { return (rawValue & other.rawValue) == other.rawValue; }
  // The bits set here and not in `other`.
  constexpr FrameFlags subtracting(FrameFlags other) const {
    return FrameFlags(static_cast<std::uint8_t>(rawValue & ~other.rawValue));
  }
  friend constexpr FrameFlags operator|(FrameFlags a, FrameFlags b) {
    return FrameFlags(static_cast<std::uint8_t>(a.rawValue | b.rawValue));
  }
  friend constexpr FrameFlags operator&(FrameFlags a, FrameFlags b) {
    return FrameFlags(static_cast<std::uint8_t>(a.rawValue & b.rawValue));
  }
  friend constexpr bool operator==(FrameFlags, FrameFlags) = default;
};

inline constexpr FrameFlags FrameFlags::compressed{std::uint8_t{0x01}};
inline constexpr FrameFlags FrameFlags::known{std::uint8_t{0x01}};

// What can go wrong with a frame.
struct FrameError {
  enum class Kind {
    tooLarge,      // a payload length over the limit
    unknownFlags,  // a flags byte with undefined bits
    bufferLimit,   // the receive buffer is full (raised by the connection, never here)
  };
  Kind kind = Kind::bufferLimit;
  std::int64_t length = 0;  // tooLarge: the payload length
  std::uint8_t flags = 0;   // unknownFlags: the whole flags byte

  static FrameError tooLarge(std::int64_t length) { return {Kind::tooLarge, length, 0}; }
  static FrameError unknownFlags(std::uint8_t flags) { return {Kind::unknownFlags, 0, flags}; }
  static FrameError bufferLimit() { return {Kind::bufferLimit, 0, 0}; }

  // "Frame of 4194305 bytes is over the 4 MiB limit." (4 MiB also when a
  // decoder's lower limit was the one exceeded), "Frame has unknown flag
  // bits 0x02.", "Receive buffer limit reached."
  std::string message() const;
  friend bool operator==(const FrameError&, const FrameError&) = default;
};

using FrameFailure = Failure<FrameError>;

// One frame: the type byte as sent or received, the flags and the payload.
struct Frame {
  static constexpr std::size_t headerSize = 6;
  // The largest payload `encoded` writes, and the ceiling of every decoder's
  // limit (4 MiB).
  static constexpr std::int64_t maxPayload = 4'194'304;

  std::uint8_t rawType = 0;
  FrameFlags flags;
  Bytes payload;

  Frame() = default;
  Frame(FrameType type, FrameFlags flags, Bytes payload)
      : rawType(pollwick::rawValue(type)), flags(flags), payload(std::move(payload)) {}
  Frame(std::uint8_t rawType, FrameFlags flags, Bytes payload)
      : rawType(rawType), flags(flags), payload(std::move(payload)) {}

  // The type of `rawType`; nothing for a byte no type has.
  std::optional<FrameType> type() const { return frameTypeFromRaw(rawType); }

  // Header and payload. Throws FrameFailure (tooLarge, the payload's length)
  // for a payload over 4 MiB.
  Bytes encoded() const;
  // The same bytes appended to `out` (one copy of the payload, no buffer
  // of its own); `out` is unchanged when it throws.
  void appendEncoded(Bytes& out) const;

  friend bool operator==(const Frame&, const Frame&) = default;
};

std::size_t hashValue(FrameFlags flags);
std::size_t hashValue(const FrameError& error);
std::size_t hashValue(const Frame& frame);

// Cuts a received byte stream into frames; one per connection. Append what
// the network delivered, then call `next` until it gives nothing or throws.
//
// A header is refused as soon as its six bytes are here, before any payload
// byte: a declared length over `maxPayload` (tooLarge) first, then undefined
// flag bits (unknownFlags); no memory is reserved for a refused frame. A
// throw leaves the decoder as it was, so calling again throws again: the
// stream is broken. The type byte passes unexamined.
//
// The header is read where it lies; the payload is the only copy made of a
// frame. Consumed bytes stay until everything buffered is consumed (then the
// buffer empties without copying) or at least 65,536 of them have gathered
// (then the unconsumed tail moves to the front of the same storage).
class FrameDecoder {
 public:
  // An empty decoder accepting payloads up to the smaller of `maxPayload`
  // and 4 MiB.
  explicit FrameDecoder(std::int64_t maxPayload = Frame::maxPayload);

  // The largest payload accepted. A limit set here is taken as given, not
  // held to 4 MiB.
  std::int64_t maxPayload() const { return maxPayload_; }
  void setMaxPayload(std::int64_t limit) { maxPayload_ = limit; }

  // Bytes received and not yet consumed.
  std::int64_t bufferedCount() const { return static_cast<std::int64_t>(end_ - offset_); }

  void append(ByteSpan bytes);
  // Room for up to `count` bytes after those buffered, for a reader that
  // receives straight into the decoder instead of copying from a buffer of
  // its own; then `commit` the number it wrote there (none to give up).
  std::span<std::uint8_t> prepare(std::size_t count);
  void commit(std::size_t written);
  // The next complete frame, or nothing while the buffered bytes hold none.
  // Throws FrameFailure (tooLarge, unknownFlags).
  std::optional<Frame> next();

 private:
  void compact();

  Bytes buffer_;             // its size only grows: the room bytes are received into
  std::size_t offset_ = 0;  // bytes at the start of buffer_ already consumed
  std::size_t end_ = 0;     // the end of the bytes received
  std::int64_t maxPayload_;
};

}  // namespace pollwick

template <>
struct std::hash<pollwick::FrameFlags> {
  std::size_t operator()(pollwick::FrameFlags v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::FrameError> {
  std::size_t operator()(const pollwick::FrameError& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::Frame> {
  std::size_t operator()(const pollwick::Frame& v) const { return pollwick::hashValue(v); }
};
