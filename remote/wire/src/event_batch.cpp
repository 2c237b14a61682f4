#include "pollwick/remote_wire/event_batch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/shared_text.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/remote_lzfse/lzfse.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

// The wire writes each enumeration as its declaration index.
static_assert(static_cast<int>(TransferDirection::deviceToHost) == 1);
static_assert(static_cast<int>(TransferType::interrupt) == 3);
static_assert(static_cast<int>(CompletionStatus::pending) == 6);
static_assert(static_cast<int>(CaptureSourceKind::externalAnalyzer) == 4);

std::string WireError::message() const {
  switch (kind) {
    case Kind::invalid: return fmt::format("Malformed message: {}.", detail);
    case Kind::truncated: return "Message ended early.";
  }
  return {};
}

std::size_t hashValue(const WireError& error) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(error.kind));
  h.addText(error.detail);
  return h.value();
}

const std::uint8_t* WireReader::take(std::int64_t width) {
  if (width < 0 || width > count() - position_) fail(WireError::truncated());
  const std::uint8_t* p = bytes_.data() + position_;
  position_ += width;
  return p;
}

std::uint8_t WireReader::readUInt8() { return *take(1); }

std::uint16_t WireReader::readUInt16() {
  const std::uint8_t* p = take(2);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t WireReader::readUInt32() {
  const std::uint8_t* p = take(4);
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::uint64_t WireReader::readUInt64() {
  const std::uint8_t* p = take(8);
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

ByteSpan WireReader::readBytes(std::int64_t n) {
  const std::uint8_t* p = take(n);
  return ByteSpan(p, static_cast<std::size_t>(n));
}

std::optional<EventBatch::Kind> eventBatchKindFromRaw(std::uint8_t raw) {
  switch (raw) {
    case 0: return EventBatch::Kind::live;
    case 1: return EventBatch::Kind::resync;
    default: return std::nullopt;
  }
}

std::size_t hashValue(const EventBatch& batch) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(batch.kind));
  h.add(batch.seq);
  h.add(batch.requestID);
  h.add(batch.coverage.lower);
  h.add(batch.coverage.upper);
  h.add(batch.events.size());
  for (const TransferEvent& e : batch.events) h.add(hashValue(e));
  return h.value();
}

namespace EventBatchCodec {

namespace {

constexpr std::uint8_t presenceWallClock = 1 << 0;
constexpr std::uint8_t presenceSetup = 1 << 1;
constexpr std::uint8_t presenceReportID = 1 << 2;
constexpr std::uint8_t presenceStatusCode = 1 << 3;
constexpr std::uint8_t presenceStatusText = 1 << 4;
constexpr std::uint8_t presenceAll = 0x1F;

constexpr std::uint8_t observedValue = 0;
constexpr std::uint8_t observedUnavailable = 1;
constexpr std::uint8_t observedNotSupported = 2;

constexpr std::uint8_t payloadCaptured = 0;
constexpr std::uint8_t payloadWithheld = 1;
constexpr std::uint8_t payloadUnavailable = 2;

constexpr std::uint8_t eventsFrameType = 9;

[[noreturn]] void invalid(const char* detail) { fail(WireError::invalid(detail)); }

// A double whose exponent bits are all ones (infinity or NaN) is refused.
double readDouble(WireReader& reader) {
  const std::uint64_t bits = reader.readUInt64();
  if ((bits & 0x7FF0'0000'0000'0000ULL) == 0x7FF0'0000'0000'0000ULL) invalid("non-finite number");
  return std::bit_cast<double>(bits);
}

template <class T>
std::uint8_t observedTag(const Observed<T>& value) {
  switch (value.kind()) {
    case Observed<T>::Case::value: return observedValue;
    case Observed<T>::Case::unavailable: return observedUnavailable;
    case Observed<T>::Case::notSupported: return observedNotSupported;
  }
  return observedUnavailable;
}

// The Observed value of a tag read; `readValue` runs only for tag 0.
template <class T, class Read>
Observed<T> readObserved(WireReader& reader, const char* tagDetail, Read readValue) {
  switch (reader.readUInt8()) {
    case observedValue: return Observed<T>(readValue());
    case observedUnavailable: return Observed<T>::unavailable();
    case observedNotSupported: return Observed<T>::notSupported();
    default: invalid(tagDetail);
  }
}

// An enumeration index no larger than `last`.
template <class E>
E readIndex(WireReader& reader, E last, const char* detail) {
  const std::uint8_t raw = reader.readUInt8();
  if (raw > static_cast<std::uint8_t>(last)) invalid(detail);
  return static_cast<E>(raw);
}

std::string_view readStringView(WireReader& reader) {
  const std::uint16_t length = reader.readUInt16();
  if (length > maxStringBytes) invalid("string length");
  const ByteSpan bytes = reader.readBytes(length);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!isValidUTF8(text)) invalid("string encoding");
  return text;
}

SharedText readSharedText(WireReader& reader, TextInterner* interner) {
  const std::string_view text = readStringView(reader);
  return interner != nullptr ? interner->intern(text) : SharedText(text);
}

TransferEvent readEventWith(WireReader& reader, TextInterner* interner) {
  TransferEvent e;
  e.id = reader.readUInt64();
  e.timestamp = readDouble(reader);
  const std::uint8_t presence = reader.readUInt8();
  if (presence > presenceAll) invalid("presence bits");
  if ((presence & presenceWallClock) != 0) e.wallClock = Date::fromUnixSeconds(readDouble(reader));
  e.interfaceNumber = readObservedInteger(reader);
  e.endpointAddress =
      readObserved<std::uint8_t>(reader, "endpoint tag", [&] { return reader.readUInt8(); });
  e.direction = readIndex(reader, TransferDirection::deviceToHost, "direction");
  e.transferType = readObserved<TransferType>(reader, "transfer type tag",
                                              [&] { return readIndex(reader, TransferType::interrupt, "transfer type"); });
  if ((presence & presenceSetup) != 0) e.setup = SetupPacket::fromBytes(reader.readBytes(8));
  if ((presence & presenceReportID) != 0) e.reportID = reader.readUInt8();
  e.requestedLength = readObservedInteger(reader);
  e.actualLength = readObservedInteger(reader);
  switch (reader.readUInt8()) {
    case payloadCaptured: {
      const auto original = static_cast<std::int64_t>(reader.readUInt64());
      const std::uint32_t count = reader.readUInt32();
      if (count > maxEventPayload) invalid("payload length");
      const ByteSpan bytes = reader.readBytes(count);
      if (original < 0 || original < static_cast<std::int64_t>(count)) invalid("original length");
      e.payload = PayloadState::captured(Bytes(bytes.begin(), bytes.end()), original);
      break;
    }
    case payloadWithheld: e.payload = PayloadState{WithheldPayload{std::string(readStringView(reader))}}; break;
    case payloadUnavailable: e.payload = PayloadState::unavailable(); break;
    default: invalid("payload tag");
  }
  e.status = readObserved<CompletionStatus>(reader, "status tag",
                                            [&] { return readIndex(reader, CompletionStatus::pending, "status"); });
  if ((presence & presenceStatusCode) != 0) e.statusCode = static_cast<std::int64_t>(reader.readUInt64());
  if ((presence & presenceStatusText) != 0) e.statusText = readSharedText(reader, interner);
  e.duration = readObserved<double>(reader, "duration tag", [&] { return readDouble(reader); });
  e.source = readIndex(reader, CaptureSourceKind::externalAnalyzer, "source");
  e.deviceKey = readSharedText(reader, interner);
  e.deviceLabel = readSharedText(reader, interner);
  e.origin = readSharedText(reader, interner);
  return e;
}

}  // namespace

namespace {

// The text appendString writes: made valid UTF-8 (into `repaired` when it
// is not) and cut to whole graphemes within maxStringBytes.
std::string_view wireText(std::string_view text, std::string& repaired) {
  if (!isValidUTF8(text)) {
    repaired = validUTF8(text);
    text = repaired;
  }
  if (text.size() > maxStringBytes) text = graphemesWithin(text, maxStringBytes);
  return text;
}

// Writes a record into room made once at the end of a buffer, byte by byte
// through a pointer rather than a bounds-checked append per field; `finish`
// trims the buffer to what was written.
class RecordWriter {
 public:
  RecordWriter(Bytes& out, std::size_t room) : out_(out), start_(out.size()) {
    out.resize(start_ + room);
    at_ = out.data() + start_;
  }
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void byte(std::uint8_t value) { *at_++ = value; }
  template <class T>
  void little(T value) {
    static_assert(std::is_unsigned_v<T>);
    for (std::size_t i = 0; i < sizeof(T); ++i) *at_++ = static_cast<std::uint8_t>(value >> (8 * i));
  }
  void signedValue(std::int64_t value) { little(static_cast<std::uint64_t>(value)); }
  void number(double value) { little(std::bit_cast<std::uint64_t>(std::isfinite(value) ? value : 0.0)); }
  void raw(const void* data, std::size_t size) {
    if (size == 0) return;
    std::memcpy(at_, data, size);
    at_ += size;
  }
  // A text already made wire-ready (see wireText).
  void text(std::string_view wire) {
    little(static_cast<std::uint16_t>(wire.size()));
    raw(wire.data(), wire.size());
  }
  template <class T>
  void observedTagOf(const Observed<T>& value) { byte(observedTag(value)); }
  void finish() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }

 private:
  Bytes& out_;
  std::size_t start_;
  std::uint8_t* at_ = nullptr;
};

}  // namespace

void appendString(std::string_view text, Bytes& out) {
  std::string repaired;
  text = wireText(text, repaired);
  RecordWriter writer(out, 2 + text.size());
  writer.text(text);
  writer.finish();
}

std::string readString(WireReader& reader) { return std::string(readStringView(reader)); }

std::size_t encodedStringSize(std::string_view text) {
  if (isValidUTF8(text)) {
    return 2 + (text.size() > maxStringBytes ? graphemesWithin(text, maxStringBytes).size() : text.size());
  }
  const std::string repaired = validUTF8(text);
  return 2 + (repaired.size() > maxStringBytes ? graphemesWithin(repaired, maxStringBytes).size() : repaired.size());
}

namespace {

// The bytes of an event record apart from its last three texts (device key,
// device label, origin).
std::size_t sizeBeforeTrailingTexts(const TransferEvent& e) {
  // id, timestamp, presence, interface tag, endpoint tag, direction,
  // transfer type tag, requested and actual length tags, payload tag, status
  // tag, duration tag, source.
  std::size_t size = 8 + 8 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1;
  if (e.wallClock) size += 8;
  if (e.interfaceNumber.hasValue()) size += 8;
  if (e.endpointAddress.hasValue()) size += 1;
  if (e.transferType.hasValue()) size += 1;
  if (e.setup) size += 8;
  if (e.reportID) size += 1;
  if (e.requestedLength.hasValue()) size += 8;
  if (e.actualLength.hasValue()) size += 8;
  size += encodedPayloadSize(e.payload);
  if (e.status.hasValue()) size += 1;
  if (e.statusCode) size += 8;
  if (e.statusText) size += encodedStringSize(*e.statusText);
  if (e.duration.hasValue()) size += 8;
  return size;
}

}  // namespace

std::size_t encodedPayloadSize(const PayloadState& payload) {
  if (const auto* captured = payload.capturedPayload()) {
    return 8 + 4 + std::min(captured->bytes.size(), static_cast<std::size_t>(maxEventPayload));
  }
  if (const auto* withheld = std::get_if<WithheldPayload>(&payload.state)) return encodedStringSize(withheld->reason);
  return 0;
}

std::size_t encodedEventSize(const TransferEvent& e) {
  return sizeBeforeTrailingTexts(e) + encodedStringSize(e.deviceKey) + encodedStringSize(e.deviceLabel) +
         encodedStringSize(e.origin);
}

std::size_t EventSizer::operator()(const TransferEvent& e) {
  // A text held in the very same storage as the last one (the shared copy
  // of an interned text, or the same short text) has the same size.
  const auto textSize = [](const SharedText& text, Remembered& last) {
    if (!text.sharesStorageWith(last.text)) {
      last.size = encodedStringSize(text);
      last.text = text;
    }
    return last.size;
  };
  return sizeBeforeTrailingTexts(e) + textSize(e.deviceKey, key_) + textSize(e.deviceLabel, label_) +
         textSize(e.origin, origin_);
}

void appendObservedInteger(const Observed<std::int64_t>& value, Bytes& out) {
  RecordWriter w(out, 9);
  w.observedTagOf(value);
  if (value.hasValue()) w.signedValue(value.value());
  w.finish();
}

Observed<std::int64_t> readObservedInteger(WireReader& reader) {
  return readObserved<std::int64_t>(reader, "observed tag",
                                    [&] { return static_cast<std::int64_t>(reader.readUInt64()); });
}

void appendEvent(const TransferEvent& e, Bytes& out) { appendEvent(e, e.id, out); }

void appendEvent(const TransferEvent& e, std::uint64_t id, Bytes& out) {
  std::uint8_t presence = 0;
  if (e.wallClock) presence |= presenceWallClock;
  if (e.setup) presence |= presenceSetup;
  if (e.reportID) presence |= presenceReportID;
  if (e.statusCode) presence |= presenceStatusCode;
  if (e.statusText) presence |= presenceStatusText;

  // The texts first: their wire sizes set the room the record needs.
  std::string repairedKey;
  std::string repairedLabel;
  std::string repairedOrigin;
  std::string repairedStatus;
  std::string repairedReason;
  const std::string_view key = wireText(e.deviceKey, repairedKey);
  const std::string_view label = wireText(e.deviceLabel, repairedLabel);
  const std::string_view origin = wireText(e.origin, repairedOrigin);
  const std::string_view statusText = e.statusText ? wireText(*e.statusText, repairedStatus) : std::string_view();
  const auto* captured = e.payload.capturedPayload();
  const auto* withheld = std::get_if<WithheldPayload>(&e.payload.state);
  const std::string_view reason = withheld != nullptr ? wireText(withheld->reason, repairedReason) : std::string_view();
  const std::size_t payloadCount =
      captured != nullptr ? std::min(captured->bytes.size(), static_cast<std::size_t>(maxEventPayload)) : 0;

  // Every fixed field at its widest, then the payload and the texts.
  constexpr std::size_t fixedRoom = 128;
  RecordWriter w(out, fixedRoom + payloadCount + 2 * 5 + key.size() + label.size() + origin.size() +
                          statusText.size() + reason.size());
  w.little(id);
  w.number(e.timestamp);
  w.byte(presence);
  if (e.wallClock) w.number(e.wallClock->unixSeconds());
  w.observedTagOf(e.interfaceNumber);
  if (e.interfaceNumber.hasValue()) w.signedValue(e.interfaceNumber.value());
  w.observedTagOf(e.endpointAddress);
  if (const auto* endpoint = e.endpointAddress.get()) w.byte(*endpoint);
  w.byte(static_cast<std::uint8_t>(e.direction));
  w.observedTagOf(e.transferType);
  if (const auto* type = e.transferType.get()) w.byte(static_cast<std::uint8_t>(*type));
  if (e.setup) {
    const auto bytes = e.setup->bytes();
    w.raw(bytes.data(), bytes.size());
  }
  if (e.reportID) w.byte(*e.reportID);
  w.observedTagOf(e.requestedLength);
  if (e.requestedLength.hasValue()) w.signedValue(e.requestedLength.value());
  w.observedTagOf(e.actualLength);
  if (e.actualLength.hasValue()) w.signedValue(e.actualLength.value());
  if (captured != nullptr) {
    w.byte(payloadCaptured);
    w.signedValue(std::max(captured->originalLength, static_cast<std::int64_t>(captured->bytes.size())));
    w.little(static_cast<std::uint32_t>(payloadCount));
    w.raw(captured->bytes.data(), payloadCount);
  } else if (withheld != nullptr) {
    w.byte(payloadWithheld);
    w.text(reason);
  } else {
    w.byte(payloadUnavailable);
  }
  w.observedTagOf(e.status);
  if (const auto* status = e.status.get()) w.byte(static_cast<std::uint8_t>(*status));
  if (e.statusCode) w.signedValue(*e.statusCode);
  if (e.statusText) w.text(statusText);
  w.observedTagOf(e.duration);
  if (const auto* duration = e.duration.get()) w.number(*duration);
  w.byte(static_cast<std::uint8_t>(e.source));
  w.text(key);
  w.text(label);
  w.text(origin);
  w.finish();
}

TransferEvent readEvent(WireReader& reader) { return readEventWith(reader, nullptr); }

void appendHeader(EventBatch::Kind kind, std::uint64_t seq, std::uint32_t requestID, EventIDRange coverage,
                  std::uint32_t eventCount, Bytes& out) {
  RecordWriter w(out, headerSize);
  w.byte(EventBatch::formatVersion);
  w.byte(static_cast<std::uint8_t>(kind));
  w.little(seq);
  w.little(requestID);
  w.little(coverage.lower);
  w.little(coverage.upper);
  w.little(eventCount);
  w.finish();
}

Frame frameOfPayload(Bytes payload, bool compress) {
  if (payload.size() > static_cast<std::size_t>(Frame::maxPayload)) {
    fail(FrameError::tooLarge(static_cast<std::int64_t>(payload.size())));
  }
  if (compress && payload.size() > compressionThreshold) {
    if (auto packed = lzfse(payload, false, static_cast<std::int64_t>(payload.size()));
        packed && packed->size() < payload.size()) {
      return Frame(eventsFrameType, FrameFlags::compressed, std::move(*packed));
    }
  }
  return Frame(eventsFrameType, FrameFlags(), std::move(payload));
}

Frame frame(const EventBatch& batch, bool compress) {
  if (batch.events.size() > static_cast<std::size_t>(EventBatch::maxEvents)) {
    fail(WireError::invalid(fmt::format("more than {}", countedText(EventBatch::maxEvents, "event", "events"))));
  }
  Bytes payload;
  payload.reserve(headerSize + 96 * batch.events.size());
  appendHeader(batch.kind, batch.seq, batch.requestID, batch.coverage, static_cast<std::uint32_t>(batch.events.size()),
               payload);
  for (const TransferEvent& e : batch.events) appendEvent(e, payload);
  return frameOfPayload(std::move(payload), compress);
}

EventBatch decode(const Frame& frame) {
  if (frame.rawType != eventsFrameType) invalid("not an event batch");
  std::optional<WireReader> readerSlot;
  if (frame.flags.contains(FrameFlags::compressed)) {
    auto unpacked = lzfse(frame.payload, true, Frame::maxPayload);
    if (!unpacked) invalid("bad compressed data");
    readerSlot.emplace(std::move(*unpacked));
  } else {
    readerSlot.emplace(frame.payload);
  }
  WireReader& reader = *readerSlot;

  if (reader.readUInt8() != EventBatch::formatVersion) invalid("unknown batch version");
  const auto kind = eventBatchKindFromRaw(reader.readUInt8());
  if (!kind) invalid("batch kind");
  EventBatch batch;
  batch.kind = *kind;
  batch.seq = reader.readUInt64();
  batch.requestID = reader.readUInt32();
  batch.coverage.lower = reader.readUInt64();
  batch.coverage.upper = reader.readUInt64();
  if (batch.coverage.upper < batch.coverage.lower) invalid("coverage");
  const std::uint32_t count = reader.readUInt32();
  if (count > EventBatch::maxEvents) invalid("event count");
  if (reader.remaining() < minimumBytesPerEvent * static_cast<std::int64_t>(count)) fail(WireError::truncated());

  batch.events.reserve(count);
  TextInterner interner;
  for (std::uint32_t i = 0; i < count; ++i) {
    TransferEvent e = readEventWith(reader, &interner);
    if (!batch.coverage.contains(e.id)) invalid("event outside coverage");
    if (!batch.events.empty() && e.id <= batch.events.back().id) invalid("event IDs out of order");
    batch.events.push_back(std::move(e));
  }
  if (reader.remaining() != 0) invalid("trailing bytes");
  return batch;
}

std::optional<Bytes> lzfse(ByteSpan input, bool decode, std::int64_t limit) {
  if (input.empty() || limit < 1) return std::nullopt;
  // No encoder: the caller sends the bytes as they are.
  if (!decode) return std::nullopt;
  ::pollwick::lzfse::DecodeResult result = ::pollwick::lzfse::decode(input, static_cast<std::size_t>(limit));
  if (result.status != ::pollwick::lzfse::DecodeStatus::ok || result.bytes.empty()) return std::nullopt;
  return std::move(result.bytes);
}

}  // namespace EventBatchCodec

}  // namespace pollwick
