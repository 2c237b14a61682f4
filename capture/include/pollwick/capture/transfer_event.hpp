#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/observed.hpp"
#include "pollwick/core/shared_text.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

enum class TransferDirection : std::uint8_t { hostToDevice, deviceToHost };
// "out" / "in".
std::string_view rawValue(TransferDirection d);
std::optional<TransferDirection> transferDirectionFromRaw(std::string_view raw);
// "OUT" / "IN".
std::string_view label(TransferDirection d);
// "TX" / "RX".
std::string_view txRxLabel(TransferDirection d);

enum class TransferType : std::uint8_t { control, isochronous, bulk, interrupt };
std::string_view rawValue(TransferType t);
std::optional<TransferType> transferTypeFromRaw(std::string_view raw);
std::string_view title(TransferType t);

enum class CompletionStatus : std::uint8_t { success, timeout, stall, cancelled, overrun, error, pending };
std::string_view rawValue(CompletionStatus s);
std::optional<CompletionStatus> completionStatusFromRaw(std::string_view raw);
std::string_view title(CompletionStatus s);
bool isFailure(CompletionStatus s);

enum class CaptureSourceKind : std::uint8_t { pollwickRequest, hidManager, interfaceMonitor, captureFile, externalAnalyzer };
std::string_view rawValue(CaptureSourceKind k);
std::optional<CaptureSourceKind> captureSourceKindFromRaw(std::string_view raw);
std::string_view title(CaptureSourceKind k);
std::string_view summary(CaptureSourceKind k);

// JSON form of the four enumerations: the raw value as a text. Reading any
// other text fails with dataCorrupted naming it.
namespace json {
Value toJSON(TransferDirection d);
Value toJSON(TransferType t);
Value toJSON(CompletionStatus s);
Value toJSON(CaptureSourceKind k);
TransferDirection readTransferDirection(const In& in);
TransferType readTransferType(const In& in);
CompletionStatus readCompletionStatus(const In& in);
CaptureSourceKind readCaptureSourceKind(const In& in);
}  // namespace json

// The eight-byte setup stage of a control transfer.
struct SetupPacket {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;

  // Nothing for fewer than 8 bytes; bytes after the eighth are ignored.
  static std::optional<SetupPacket> fromBytes(ByteSpan bytes);
  // The 8 bytes in wire order, words low byte first.
  std::array<std::uint8_t, 8> bytes() const;

  TransferDirection direction() const;
  int requestType() const { return (bmRequestType >> 5) & 0x03; }
  int recipient() const { return bmRequestType & 0x1F; }
  std::string_view requestTypeName() const;
  std::string_view recipientName() const;
  std::string requestName() const;
  std::string summary() const;

  void write(json::Writer& writer) const;
  nlohmann::json toJSON() const;
  static SetupPacket fromJSON(const json::In& in);

  friend bool operator==(const SetupPacket&, const SetupPacket&) = default;
};

// The data of a transfer, as far as it was stored.
struct CapturedPayload {
  Bytes bytes;
  std::int64_t originalLength = 0;
  friend bool operator==(const CapturedPayload&, const CapturedPayload&) = default;
};
struct WithheldPayload {
  std::string reason;
  friend bool operator==(const WithheldPayload&, const WithheldPayload&) = default;
};
struct UnavailablePayload {
  friend bool operator==(const UnavailablePayload&, const UnavailablePayload&) = default;
};

struct PayloadState {
  std::variant<CapturedPayload, WithheldPayload, UnavailablePayload> state{UnavailablePayload{}};

  static PayloadState captured(Bytes bytes, std::int64_t originalLength) {
    return {CapturedPayload{std::move(bytes), originalLength}};
  }
  // The reason is made valid UTF-8.
  static PayloadState withheld(std::string_view reason) { return {WithheldPayload{validUTF8(reason)}}; }
  static PayloadState unavailable() { return {UnavailablePayload{}}; }

  const CapturedPayload* capturedPayload() const { return std::get_if<CapturedPayload>(&state); }
  bool isTruncated() const;
  bool isWithheld() const { return std::holds_alternative<WithheldPayload>(state); }

  void write(json::Writer& writer) const;
  nlohmann::json toJSON() const;
  static PayloadState fromJSON(const json::In& in);

  friend bool operator==(const PayloadState&, const PayloadState&) = default;
};

// The record of one USB transfer. Immutable once submitted to the capture
// pipeline: holders share it (std::shared_ptr<const TransferEvent>).
//
// Its texts (deviceKey, deviceLabel, statusText, origin and a withheld
// payload's reason) come from devices, files and peers: reading a record and
// writing one make each of them valid UTF-8 (ill-formed sequences become
// U+FFFD), so a record can always be written. The device's texts, the status
// text and the origin are shared texts: the transfers of one device hold one
// copy of each when their maker interns them (the pipeline, the capture file
// reader and the document reader do).
struct TransferEvent {
  // What a walk over a long list reads of every record (lanes, filters,
  // statistics: the id, the time, the endpoint, type, status, direction and
  // actual length) comes first, in 40 bytes, so that the walk touches one or
  // two cache lines of each record rather than four. The rest is laid out by
  // size, so that a record held by the million wastes little padding; the
  // JSON form lists the members by key, whatever the order.
  std::uint64_t id = 0;  // 0: not yet numbered
  double timestamp = 0;  // seconds on the run's capture clock
  Observed<std::uint8_t> endpointAddress;
  Observed<TransferType> transferType;
  Observed<CompletionStatus> status;
  TransferDirection direction = TransferDirection::hostToDevice;
  CaptureSourceKind source = CaptureSourceKind::pollwickRequest;
  std::optional<std::uint8_t> reportID;
  Observed<std::int64_t> actualLength;
  std::optional<Date> wallClock;
  SharedText deviceKey;
  SharedText deviceLabel;
  Observed<std::int64_t> interfaceNumber;
  Observed<std::int64_t> requestedLength;
  PayloadState payload;
  Observed<double> duration;
  std::optional<std::int64_t> statusCode;
  std::optional<SharedText> statusText;
  SharedText origin;
  std::optional<SetupPacket> setup;

  static constexpr std::string_view directAnalysisOrigin = "Direct Analysis";
  // Stream endpoints of records whose endpoint was not seen.
  static constexpr std::uint16_t unseenOutEndpoint = 0x17F;
  static constexpr std::uint16_t unseenInEndpoint = 0x1FF;

  // actualLength when observed, else the captured byte count, else 0.
  std::int64_t byteCount() const {
    if (const auto* n = actualLength.get()) return *n;
    if (const auto* c = payload.capturedPayload()) return static_cast<std::int64_t>(c->bytes.size());
    return 0;
  }
  // The endpoint address, or 0x17F (OUT) / 0x1FF (IN) when it was not seen.
  std::uint16_t streamEndpoint() const {
    if (const auto* e = endpointAddress.get()) return *e;
    return direction == TransferDirection::deviceToHost ? unseenInEndpoint : unseenOutEndpoint;
  }
  // "0x81", "?" when unavailable, "n/a" when not supported.
  std::string endpointText() const;
  bool isFromDirectAnalysis() const;
  TransferEvent normalizedLengths() const;

  // The record's JSON object, its date in the form of the document that
  // holds it: ISO-8601 text in capture documents, seconds since 2001-01-01 in
  // direct-analysis documents and Remote Lab payloads. Fails (JSONFailure,
  // invalidValue) when the timestamp, an observed duration or the wall-clock
  // date is not finite. `write` is the one writer; `toJSON` builds a value
  // with it.
  void write(json::Writer& writer, DateForm dateForm = DateForm::iso8601) const;
  nlohmann::json toJSON(DateForm dateForm = DateForm::iso8601) const;
  static TransferEvent fromJSON(const json::In& in, DateForm dateForm = DateForm::iso8601);

  // Floats compare as numbers (0.0 == -0.0; NaN equals nothing).
  friend bool operator==(const TransferEvent&, const TransferEvent&) = default;
};

// Hashes consistent with equality (0.0 and -0.0 alike); in-memory use only.
std::size_t hashValue(const TransferEvent& e);
std::size_t hashValue(const SetupPacket& p);
std::size_t hashValue(const PayloadState& p);

// A moment of a capture.
struct CaptureMarker {
  UUID id;
  double timestamp = 0;
  std::string label;
  std::string note;

  // Fails (JSONFailure, invalidValue) when the timestamp is not finite.
  void write(json::Writer& writer) const;
  nlohmann::json toJSON() const;
  static CaptureMarker fromJSON(const json::In& in);

  friend bool operator==(const CaptureMarker&, const CaptureMarker&) = default;
};

std::size_t hashValue(const CaptureMarker& m);

}  // namespace pollwick

template <>
struct std::hash<pollwick::TransferEvent> {
  std::size_t operator()(const pollwick::TransferEvent& e) const { return pollwick::hashValue(e); }
};
template <>
struct std::hash<pollwick::SetupPacket> {
  std::size_t operator()(const pollwick::SetupPacket& p) const { return pollwick::hashValue(p); }
};
template <>
struct std::hash<pollwick::PayloadState> {
  std::size_t operator()(const pollwick::PayloadState& p) const { return pollwick::hashValue(p); }
};
template <>
struct std::hash<pollwick::CaptureMarker> {
  std::size_t operator()(const pollwick::CaptureMarker& m) const { return pollwick::hashValue(m); }
};
