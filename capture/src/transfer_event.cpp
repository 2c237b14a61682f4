#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/observed_json.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick {

namespace {

using json::JSONError;
using Kind = JSONError::Kind;

// Lengths a record may carry: 0 to 2^32 - 1.
constexpr std::int64_t lengthLimit = std::int64_t{1} << 32;

[[noreturn]] void failNotFinite(std::string path) {
  fail(JSONError{Kind::invalidValue, std::move(path), "it is not a finite number"});
}

std::string_view jsonTypeName(const json::In& in) {
  if (in.isNull()) return "null";
  if (in.isObject()) return "an object";
  if (in.isArray()) return "an array";
  if (in.isString()) return "a string";
  if (in.isBool()) return "a boolean";
  return "a number";
}

void requireObject(const json::In& in) {
  if (!in.isObject()) in.fail(Kind::typeMismatch, fmt::format("expected an object, found {}", jsonTypeName(in)));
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

nlohmann::json PayloadState::toJSON() const {
  nlohmann::json object = nlohmann::json::object();
  if (const auto* c = std::get_if<CapturedPayload>(&state)) {
    nlohmann::json bytes = nlohmann::json::array();
    bytes.get_ref<nlohmann::json::array_t&>().reserve(c->bytes.size());
    for (std::uint8_t b : c->bytes) bytes.push_back(b);
    object["captured"] = nlohmann::json{{"bytes", std::move(bytes)}, {"originalLength", c->originalLength}};
  } else if (const auto* w = std::get_if<WithheldPayload>(&state)) {
    object["withheld"] = nlohmann::json{{"reason", validUTF8(w->reason)}};
  } else {
    object["unavailable"] = nlohmann::json::object();
  }
  return object;
}

PayloadState PayloadState::fromJSON(const json::In& in) {
  const auto [index, value] = in.singleKey({"captured", "withheld", "unavailable"});
  requireObject(value);
  switch (index) {
    case 0: {
      const json::In bytesIn = value["bytes"];
      if (!bytesIn.isArray()) {
        bytesIn.fail(Kind::typeMismatch, fmt::format("expected an array of byte values, found {}", jsonTypeName(bytesIn)));
      }
      CapturedPayload captured;
      captured.bytes.reserve(bytesIn.size());
      for (std::size_t i = 0; i < bytesIn.size(); ++i) {
        captured.bytes.push_back(bytesIn.at(i).integer<std::uint8_t>());
      }
      captured.originalLength = value["originalLength"].int64();
      return {std::move(captured)};
    }
    case 1: return withheld(value["reason"].string());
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

nlohmann::json TransferEvent::toJSON(DateForm dateForm) const {
  // JSON has no form for NaN or infinity: refuse before writing anything.
  if (!std::isfinite(timestamp)) failNotFinite("timestamp");
  if (const double* d = duration.get(); d != nullptr && !std::isfinite(*d)) failNotFinite("duration");
  if (wallClock && !std::isfinite(wallClock->sinceReferenceDate)) failNotFinite("wallClock");

  nlohmann::json o = nlohmann::json::object();
  o["id"] = id;
  o["timestamp"] = timestamp;
  if (wallClock) o["wallClock"] = json::writeDate(*wallClock, dateForm);
  o["deviceKey"] = validUTF8(deviceKey);
  o["deviceLabel"] = validUTF8(deviceLabel);
  o["interfaceNumber"] = json::writeObserved(interfaceNumber);
  o["endpointAddress"] = json::writeObserved(endpointAddress);
  o["direction"] = json::toJSON(direction);
  o["transferType"] = json::writeObserved(transferType, [](TransferType t) { return json::toJSON(t); });
  if (setup) o["setup"] = setup->toJSON();
  if (reportID) o["reportID"] = *reportID;
  o["requestedLength"] = json::writeObserved(requestedLength);
  o["actualLength"] = json::writeObserved(actualLength);
  o["payload"] = payload.toJSON();
  o["status"] = json::writeObserved(status, [](CompletionStatus s) { return json::toJSON(s); });
  if (statusCode) o["statusCode"] = *statusCode;
  if (statusText) o["statusText"] = validUTF8(*statusText);
  o["duration"] = json::writeObserved(duration);
  o["source"] = json::toJSON(source);
  o["origin"] = validUTF8(origin);
  return o;
}

TransferEvent TransferEvent::fromJSON(const json::In& in, DateForm dateForm) {
  TransferEvent e;
  e.id = in["id"].uint64();
  e.timestamp = in["timestamp"].number();
  if (const auto v = in.optional("wallClock")) e.wallClock = json::readDate(*v, dateForm);
  e.deviceKey = validUTF8(in["deviceKey"].string());
  e.deviceLabel = validUTF8(in["deviceLabel"].string());
  e.interfaceNumber = json::readObservedInteger<std::int64_t>(in["interfaceNumber"]);
  e.endpointAddress = json::readObservedInteger<std::uint8_t>(in["endpointAddress"]);
  e.direction = json::readTransferDirection(in["direction"]);
  e.transferType = json::readObserved<TransferType>(in["transferType"], &json::readTransferType);
  if (const auto v = in.optional("setup")) e.setup = SetupPacket::fromJSON(*v);
  if (const auto v = in.optional("reportID")) e.reportID = v->integer<std::uint8_t>();
  e.requestedLength = json::readObservedInteger<std::int64_t>(in["requestedLength"]);
  e.actualLength = json::readObservedInteger<std::int64_t>(in["actualLength"]);
  e.payload = PayloadState::fromJSON(in["payload"]);
  e.status = json::readObserved<CompletionStatus>(in["status"], &json::readCompletionStatus);
  if (const auto v = in.optional("statusCode")) e.statusCode = v->int64();
  if (const auto v = in.optional("statusText")) e.statusText = validUTF8(v->string());
  e.duration = json::readObservedNumber(in["duration"]);
  e.source = json::readCaptureSourceKind(in["source"]);
  e.origin = validUTF8(in["origin"].string());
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
  addOptional(h, e.statusText, [&](const std::string& s) { h.addText(s); });
  addObserved(h, e.duration, addDouble);
  h.addText(rawValue(e.source));
  h.addText(e.origin);
  return h.value();
}

}  // namespace pollwick
