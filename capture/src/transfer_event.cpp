#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/capture/transfer_event.hpp"
#include "transfer_event_keys.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/observed_json.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick {

namespace {


// Lengths a record may carry: 0 to 2^32 - 1.
constexpr std::int64_t lengthLimit = std::int64_t{1} << 32;

void requireObject(const json::In& in) {
  if (!in.isObject()) in.typeMismatch("an object");
}

template <class T, class AddValue>
void addObserved(Hasher& h, const Observed<T>& o, AddValue addValue) {
  h.add(static_cast<std::uint64_t>(o.kind()));
  if (const T* v = o.get()) addValue(*v);
}

template <class T, class AddValue>
void addOptional(Hasher& h, const std::optional<T>& o, AddValue addValue) {
  h.add(o ? 1 : 0);
  if (o) addValue(*o);
}

Observed<std::int64_t> lengthInRange(const Observed<std::int64_t>& length) {
  if (const auto* n = length.get(); n != nullptr && (*n < 0 || *n >= lengthLimit)) {
    return Observed<std::int64_t>::unavailable();
  }
  return length;
}

}  // namespace

// MARK: - Payload

bool PayloadState::isTruncated() const {
  const auto* c = capturedPayload();
  return c != nullptr && static_cast<std::int64_t>(c->bytes.size()) < c->originalLength;
}

void PayloadState::write(json::Writer& w) const {
  namespace keys = transfer_keys;
  w.beginObject();
  if (const auto* c = std::get_if<CapturedPayload>(&state)) {
    w.key(keys::captured);
    w.beginObject();
    w.key(keys::bytes);
    w.bytes(c->bytes);
    w.key(keys::originalLength);
    w.integer(c->originalLength);
    w.endObject();
  } else if (const auto* r = std::get_if<WithheldPayload>(&state)) {
    w.key(keys::withheld);
    w.beginObject();
    w.key(keys::reason);
    w.validText(r->reason);
    w.endObject();
  } else {
    w.key(keys::unavailable);
    w.beginObject();
    w.endObject();
  }
  w.endObject();
}

nlohmann::json PayloadState::toJSON() const {
  json::ValueBuilder builder;
  write(builder);
  return builder.take();
}

PayloadState PayloadState::fromJSON(const json::In& in) {
  namespace keys = transfer_keys;
  const auto [index, value] = in.singleKey({keys::captured, keys::withheld, keys::unavailable});
  requireObject(value);
  switch (index) {
    case 0: {
      const json::In bytesIn = value[keys::bytes];
      if (!bytesIn.isArray()) bytesIn.typeMismatch(keys::expectedByteArray);
      CapturedPayload captured;
      captured.bytes.reserve(bytesIn.size());
      for (std::size_t i = 0; i < bytesIn.size(); ++i) {
        captured.bytes.push_back(bytesIn.at(i).integer<std::uint8_t>());
      }
      captured.originalLength = value[keys::originalLength].int64();
      return {std::move(captured)};
    }
    case 1: return withheld(value[keys::reason].string());
    default: return unavailable();  // whatever the object holds is ignored
  }
}

std::size_t hashValue(const PayloadState& p) {
  Hasher h;
  h.add(p.state.index());
  if (const auto* c = std::get_if<CapturedPayload>(&p.state)) {
    h.add(c->bytes.size());
    for (std::uint8_t b : c->bytes) h.add(b);
    h.addSigned(c->originalLength);
  } else if (const auto* w = std::get_if<WithheldPayload>(&p.state)) {
    h.addText(w->reason);
  }
  return h.value();
}

// MARK: - Transfer record

std::string TransferEvent::endpointText() const {
  switch (endpointAddress.kind()) {
    case Observed<std::uint8_t>::Case::value: return fmt::format("0x{:02X}", endpointAddress.value());
    case Observed<std::uint8_t>::Case::unavailable: return "?";
    case Observed<std::uint8_t>::Case::notSupported: return "n/a";
  }
  return "?";
}

bool TransferEvent::isFromDirectAnalysis() const {
  return source == CaptureSourceKind::pollwickRequest && origin.starts_with(directAnalysisOrigin);
}

TransferEvent TransferEvent::normalizedLengths() const {
  TransferEvent copy = *this;
  copy.requestedLength = lengthInRange(requestedLength);
  copy.actualLength = lengthInRange(actualLength);
  if (auto* c = std::get_if<CapturedPayload>(&copy.payload.state)) {
    const auto count = static_cast<std::int64_t>(c->bytes.size());
    if (c->originalLength < count || c->originalLength >= lengthLimit) c->originalLength = count;
  }
  return copy;
}

void TransferEvent::write(json::Writer& w, DateForm dateForm) const {
  namespace keys = transfer_keys;
  const auto writeType = [](json::Writer& out, TransferType t) { out.string(rawValue(t)); };
  const auto writeStatus = [](json::Writer& out, CompletionStatus s) { out.string(rawValue(s)); };
  w.beginObject();
  w.key(keys::actualLength);
  json::writeObserved(w, actualLength);
  w.key(keys::deviceKey);
  w.validText(deviceKey);
  w.key(keys::deviceLabel);
  w.validText(deviceLabel);
  w.key(keys::direction);
  w.string(rawValue(direction));
  w.key(keys::duration);
  json::writeObserved(w, duration);
  w.key(keys::endpointAddress);
  json::writeObserved(w, endpointAddress);
  w.key(keys::id);
  w.integer(id);
  w.key(keys::interfaceNumber);
  json::writeObserved(w, interfaceNumber);
  w.key(keys::origin);
  w.validText(origin);
  w.key(keys::payload);
  payload.write(w);
  if (reportID) {
    w.key(keys::reportID);
    w.integer(*reportID);
  }
  w.key(keys::requestedLength);
  json::writeObserved(w, requestedLength);
  if (setup) {
    w.key(keys::setup);
    setup->write(w);
  }
  w.key(keys::source);
  w.string(rawValue(source));
  w.key(keys::status);
  json::writeObserved(w, status, writeStatus);
  if (statusCode) {
    w.key(keys::statusCode);
    w.integer(*statusCode);
  }
  if (statusText) {
    w.key(keys::statusText);
    w.validText(*statusText);
  }
  w.key(keys::timestamp);
  w.number(timestamp);
  w.key(keys::transferType);
  json::writeObserved(w, transferType, writeType);
  if (wallClock) {
    w.key(keys::wallClock);
    json::writeDate(w, *wallClock, dateForm);
    if (dateForm == DateForm::iso8601) {
      if (const std::int64_t nanoseconds = iso8601DroppedNanoseconds(*wallClock); nanoseconds != 0) {
        w.key(keys::wallClockNanoseconds);
        w.integer(nanoseconds);
      }
    }
  }
  w.endObject();
}

nlohmann::json TransferEvent::toJSON(DateForm dateForm) const {
  json::ValueBuilder builder;
  write(builder, dateForm);
  return builder.take();
}

TransferEvent TransferEvent::fromJSON(const json::In& in, DateForm dateForm) {
  namespace keys = transfer_keys;
  TransferEvent e;
  e.id = in[keys::id].uint64();
  e.timestamp = in[keys::timestamp].number();
  if (const auto v = in.optional(keys::wallClock)) {
    e.wallClock = json::readDate(*v, dateForm);
    if (dateForm == DateForm::iso8601) {
      if (const auto n = in.optional(keys::wallClockNanoseconds)) {
        if (!n->isNumber()) n->typeMismatch("an integer");
        // Any other number is refused saying what it must be, whatever its form.
        const double value = n->number();
        if (!n->isInteger() || value < 0 || value > static_cast<double>(keys::mostWallClockNanoseconds)) {
          n->fail(json::JSONError::Kind::dataCorrupted, std::string(keys::wallClockNanosecondsRange));
        }
        e.wallClock = withNanoseconds(*e.wallClock, n->int64());
      }
    }
  }
  e.deviceKey = validUTF8(in[keys::deviceKey].string());
  e.deviceLabel = validUTF8(in[keys::deviceLabel].string());
  e.interfaceNumber = json::readObservedInteger<std::int64_t>(in[keys::interfaceNumber]);
  e.endpointAddress = json::readObservedInteger<std::uint8_t>(in[keys::endpointAddress]);
  e.direction = json::readTransferDirection(in[keys::direction]);
  e.transferType = json::readObserved<TransferType>(in[keys::transferType], &json::readTransferType);
  if (const auto v = in.optional(keys::setup)) e.setup = SetupPacket::fromJSON(*v);
  if (const auto v = in.optional(keys::reportID)) e.reportID = v->integer<std::uint8_t>();
  e.requestedLength = json::readObservedInteger<std::int64_t>(in[keys::requestedLength]);
  e.actualLength = json::readObservedInteger<std::int64_t>(in[keys::actualLength]);
  e.payload = PayloadState::fromJSON(in[keys::payload]);
  e.status = json::readObserved<CompletionStatus>(in[keys::status], &json::readCompletionStatus);
  if (const auto v = in.optional(keys::statusCode)) e.statusCode = v->int64();
  if (const auto v = in.optional(keys::statusText)) e.statusText = validUTF8(v->string());
  e.duration = json::readObservedNumber(in[keys::duration]);
  e.source = json::readCaptureSourceKind(in[keys::source]);
  e.origin = validUTF8(in[keys::origin].string());
  return e;
}

std::size_t hashValue(const TransferEvent& e) {
  Hasher h;
  const auto addDouble = [&](double v) { h.addDouble(v); };
  const auto addSigned = [&](std::int64_t v) { h.addSigned(v); };
  h.add(e.id);
  h.addDouble(e.timestamp);
  addOptional(h, e.wallClock, [&](const Date& d) { h.addDouble(d.sinceReferenceDate); });
  h.addText(e.deviceKey);
  h.addText(e.deviceLabel);
  addObserved(h, e.interfaceNumber, addSigned);
  addObserved(h, e.endpointAddress, [&](std::uint8_t v) { h.add(v); });
  h.addText(rawValue(e.direction));
  addObserved(h, e.transferType, [&](TransferType t) { h.addText(rawValue(t)); });
  addOptional(h, e.setup, [&](const SetupPacket& p) { h.add(hashValue(p)); });
  addOptional(h, e.reportID, [&](std::uint8_t v) { h.add(v); });
  addObserved(h, e.requestedLength, addSigned);
  addObserved(h, e.actualLength, addSigned);
  h.add(hashValue(e.payload));
  addObserved(h, e.status, [&](CompletionStatus s) { h.addText(rawValue(s)); });
  addOptional(h, e.statusCode, addSigned);
  addOptional(h, e.statusText, [&](const SharedText& s) { h.addText(s); });
  addObserved(h, e.duration, addDouble);
  h.addText(rawValue(e.source));
  h.addText(e.origin);
  return h.value();
}

}  // namespace pollwick
