#pragma once

// JSON payloads of Remote Lab messages (everything but event batches and file
// chunks) and the error of the message layer.
//
// One set of rules serves every record: compact JSON (keys in byte order,
// which the protocol gives no meaning), dates as seconds since 2001-01-01
// (`remoteDateForm`, also in nested records), bytes as canonical Base64 text,
// UUIDs in upper case (read in either case), optional fields left out when
// empty and read as empty when missing or null, unknown keys skipped, no
// defaults for missing values, integers range-checked, and at most 4 MiB of
// text. Each writer and reader is made for one payload alone.
//
// A record R takes part by having
//   void writeJSON(json::Writer&) const;
//   static R readJSON(const json::In&);
// and then `jsonPayload(record)` and `fromJSONPayload<R>(payload)` write and
// read it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/remote_wire/frame.hpp"

namespace pollwick {

// How Remote Lab payloads write dates.
inline constexpr DateForm remoteDateForm = DateForm::secondsSinceReferenceDate;

// The largest JSON payload written (4 MiB), the frame limit.
inline constexpr std::int64_t maxJSONPayload = Frame::maxPayload;

// The error of the message layer.
struct MessageError {
  enum class Kind {
    unknownType,  // a type byte no frame type has
    unexpected,   // a frame type not accepted in this direction
    malformed,    // a payload that does not read
  };
  Kind kind = Kind::malformed;
  std::uint8_t typeByte = 0;             // unknownType
  FrameType frameType = FrameType::hello;  // unexpected
  std::string detail;                    // malformed

  static MessageError unknownType(std::uint8_t byte) { return {Kind::unknownType, byte, FrameType::hello, {}}; }
  static MessageError unexpected(FrameType type) { return {Kind::unexpected, 0, type, {}}; }
  static MessageError malformed(std::string detail) { return {Kind::malformed, 0, FrameType::hello, std::move(detail)}; }

  // "Unknown message type 0x1D.", "Message hello isn't allowed in this
  // direction.", "Malformed message: " and the detail.
  std::string message() const;
  friend bool operator==(const MessageError&, const MessageError&) = default;
};

using MessageFailure = Failure<MessageError>;

std::size_t hashValue(const MessageError& error);

// The detail of every JSON payload that does not read: the name of the
// reader's error type. Which key failed, and the payload's bytes, are never
// told to the peer.
inline constexpr std::string_view malformedJSONDetail = "JSONError";

namespace remote_json {

using WriteRecord = void (*)(const void* record, json::Writer& writer);
using ReadRecord = void (*)(void* context, const json::In& in);

// The untyped halves of jsonPayload and fromJSONPayload.
Bytes writePayload(const void* record, WriteRecord write);
void readPayload(ByteSpan payload, void* context, ReadRecord read);

// Bytes as Base64 text.
void writeBase64(json::Writer& writer, ByteSpan bytes);
// A text repaired to valid UTF-8 on the way out, so a record always writes.
inline void writeText(json::Writer& writer, std::string_view text) { writer.validText(text); }

}  // namespace remote_json

// The payload of `record`. Throws FrameFailure (tooLarge, the text's length)
// when the text is over 4 MiB, and the writer's own JSONFailure when a value
// cannot be written (a number that is not finite); nothing is produced then.
template <class R>
Bytes jsonPayload(const R& record) {
  return remote_json::writePayload(&record, [](const void* r, json::Writer& w) {
    static_cast<const R*>(r)->writeJSON(w);
  });
}

// The record a payload holds. Throws MessageFailure (malformed, with
// `malformedJSONDetail`) for anything that does not read as an R.
template <class R>
R fromJSONPayload(ByteSpan payload) {
  std::optional<R> out;
  remote_json::readPayload(payload, &out, [](void* context, const json::In& in) {
    static_cast<std::optional<R>*>(context)->emplace(R::readJSON(in));
  });
  return std::move(*out);
}

}  // namespace pollwick

template <>
struct std::hash<pollwick::MessageError> {
  std::size_t operator()(const pollwick::MessageError& v) const { return pollwick::hashValue(v); }
};
