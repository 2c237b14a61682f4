#pragma once

// Event batches: the captured transfers of the live stream in a compact
// little-endian byte form of their own (every other message is JSON). A batch
// is a 34-byte header (version, kind, seq, requestID, coverage, event count)
// and its event records back to back; the payload may travel compressed with
// LZFSE. The decoder trusts nothing it reads: every failure is a WireError.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/observed.hpp"
#include "pollwick/remote_wire/frame.hpp"

namespace pollwick {

// Why a batch could not be read.
struct WireError {
  enum class Kind {
    invalid,    // a value read completely but not acceptable; `detail` names it
    truncated,  // the payload ended before a value did
  };
  Kind kind = Kind::truncated;
  std::string detail;  // invalid: "batch kind", "event count", ...

  static WireError invalid(std::string detail) { return {Kind::invalid, std::move(detail)}; }
  static WireError truncated() { return {Kind::truncated, {}}; }

  // "Malformed message: <detail>." or "Message ended early."
  std::string message() const;
  friend bool operator==(const WireError&, const WireError&) = default;
};

using WireFailure = Failure<WireError>;

std::size_t hashValue(const WireError& error);

// A cursor over a batch payload. Each read checks the bytes left before it
// touches memory: it either consumes exactly its width and moves past it, or
// throws WireFailure (truncated) and leaves the position where it was.
class WireReader {
 public:
  // A reader over its own copy of `bytes` (moved in when given an rvalue).
  explicit WireReader(Bytes bytes) : bytes_(std::move(bytes)) {}

  std::int64_t position() const { return position_; }
  std::int64_t count() const { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t remaining() const { return count() - position_; }

  std::uint8_t readUInt8();
  std::uint16_t readUInt16();
  std::uint32_t readUInt32();
  std::uint64_t readUInt64();
  // The next `n` bytes as a view of the reader's own bytes (valid while the
  // reader lives). Fails for a negative `n` too.
  ByteSpan readBytes(std::int64_t n);

 private:
  const std::uint8_t* take(std::int64_t width);

  Bytes bytes_;
  std::int64_t position_ = 0;
};

// The closed range of event IDs a batch accounts for: every ID from `lower`
// to `upper` was examined by the sender.
struct EventIDRange {
  std::uint64_t lower = 0;
  std::uint64_t upper = 0;

  bool contains(std::uint64_t id) const { return id >= lower && id <= upper; }
  friend bool operator==(const EventIDRange&, const EventIDRange&) = default;
};

// A run of captured transfers, in strictly increasing ID order, every ID
// inside `coverage`.
struct EventBatch {
  enum class Kind : std::uint8_t {
    live = 0,    // part of the running stream
    resync = 1,  // a re-sent stretch answering a resync request
  };

  static constexpr std::uint8_t formatVersion = 1;
  static constexpr std::int64_t maxEvents = 4096;

  Kind kind = Kind::live;
  std::uint64_t seq = 0;
  std::uint32_t requestID = 0;  // the resync request answered; 0 when live
  EventIDRange coverage;
  std::vector<TransferEvent> events;

  // The first event's ID; 0 when there is none.
  std::uint64_t firstEventID() const { return events.empty() ? 0 : events.front().id; }

  friend bool operator==(const EventBatch&, const EventBatch&) = default;
};

// 0 and 1; nothing for any other byte.
std::optional<EventBatch::Kind> eventBatchKindFromRaw(std::uint8_t raw);

std::size_t hashValue(const EventBatch& batch);

namespace EventBatchCodec {

inline constexpr std::size_t headerSize = 34;
// The smallest event record (nothing optional, every Observed missing,
// payload unavailable, empty strings).
inline constexpr std::size_t smallestEventSize = 33;
// The bytes per announced event that must remain before any is read.
inline constexpr std::int64_t minimumBytesPerEvent = 30;
// The most captured payload bytes of one event on the wire (1 MiB).
inline constexpr std::int64_t maxEventPayload = 1'048'576;
// A sender's budget for one batch: header plus encoded events (4 MiB - 1024).
inline constexpr std::int64_t maxBatchBytes = 4'193'280;
// The longest string on the wire, in UTF-8 bytes.
inline constexpr std::size_t maxStringBytes = 4096;
// Payloads of this many bytes or fewer are never compressed.
inline constexpr std::size_t compressionThreshold = 1024;

// The `events` frame of `batch`: flags `compressed` when compression is
// allowed and shortens a payload of more than 1,024 bytes, 0 otherwise.
// Throws WireFailure ("more than 4096 events") or FrameFailure (tooLarge,
// the uncompressed payload's length, over 4 MiB).
Frame frame(const EventBatch& batch, bool compress);

// The batch of an `events` frame. Throws WireFailure.
EventBatch decode(const Frame& frame);

// For senders that write a batch's records themselves: the 34-byte header
// of a batch of `eventCount` events, and the `events` frame of a payload of
// header and records, compressed as `frame` does (FrameFailure tooLarge over
// 4 MiB).
void appendHeader(EventBatch::Kind kind, std::uint64_t seq, std::uint32_t requestID, EventIDRange coverage,
                  std::uint32_t eventCount, Bytes& out);
Frame frameOfPayload(Bytes payload, bool compress);

// Appends one event record. Non-finite numbers are written as 0.0, strings
// cut to 4,096 bytes between two user-perceived characters (ill-formed UTF-8
// repaired first), a captured payload cut to 1 MiB with its original length
// kept. Never fails.
void appendEvent(const TransferEvent& event, Bytes& out);
// The same record with `id` as its event ID, whatever the event's own (a
// shared event numbered by another holder than the sender).
void appendEvent(const TransferEvent& event, std::uint64_t id, Bytes& out);
// The number of bytes appendEvent writes for `event`, worked out without
// writing them (what a sender budgets a batch with).
std::size_t encodedEventSize(const TransferEvent& event);
// The bytes appendEvent writes for the payload part of a record after its
// tag: the lengths and bytes of a captured payload, the reason of a withheld
// one, nothing for an unavailable one.
std::size_t encodedPayloadSize(const PayloadState& payload);

// encodedEventSize for a run of events, most of which repeat the device
// texts of the one before (the transfers of one device share its interned
// key, label and origin): a text held in the same storage as the last event's
// is not measured again. Gives exactly what encodedEventSize gives.
class EventSizer {
 public:
  std::size_t operator()(const TransferEvent& event);

 private:
  struct Remembered {
    SharedText text;
    std::size_t size = 2;  // the empty text's
  };
  Remembered key_;
  Remembered label_;
  Remembered origin_;
};
// One event record. Throws WireFailure.
TransferEvent readEvent(WireReader& reader);

// A 16-bit byte count and the UTF-8 bytes, cut as appendEvent says.
void appendString(std::string_view text, Bytes& out);
// The bytes appendString writes for `text`.
std::size_t encodedStringSize(std::string_view text);
// Throws WireFailure: "string length" over 4,096 bytes, "string encoding"
// for bytes that are not UTF-8, truncated.
std::string readString(WireReader& reader);

// A tag byte (0 value, 1 unavailable, 2 not supported) and, after tag 0, the
// signed 64-bit value.
void appendObservedInteger(const Observed<std::int64_t>& value, Bytes& out);
// Throws WireFailure: "observed tag" for a tag above 2, truncated.
Observed<std::int64_t> readObservedInteger(WireReader& reader);

// One-shot LZFSE transform. Empty input or a limit below 1 gives nothing.
// Decoding gives the output when it has 1 to `limit` bytes, nothing when it
// is empty, longer or the input is not a valid stream. Compressing always
// gives nothing: this side has no encoder, so its batches go out
// uncompressed.
std::optional<Bytes> lzfse(ByteSpan input, bool decode, std::int64_t limit);

}  // namespace EventBatchCodec

}  // namespace pollwick

template <>
struct std::hash<pollwick::WireError> {
  std::size_t operator()(const pollwick::WireError& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::EventBatch> {
  std::size_t operator()(const pollwick::EventBatch& v) const { return pollwick::hashValue(v); }
};
