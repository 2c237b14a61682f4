#include "pollwick/profiles/command_transport.hpp"

#include <initializer_list>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/hasher.hpp"
#include "profile_json.hpp"

namespace pollwick {

namespace {

using Transport = CommandTransport;

// The member name of each case, in the order of the variant's alternatives
// (the list the single-key reader takes).
const std::initializer_list<std::string_view> transportKeys{
    "control", "interruptOut", "bulkOut", "hidOutputReport", "hidFeatureReport", "hidGetFeatureReport"};
static_assert(std::variant_size_v<decltype(Transport::value)> == 6);

std::string_view transportKey(const Transport& t) {
  const std::size_t index = t.value.index();
  return index < transportKeys.size() ? transportKeys.begin()[index] : std::string_view{};
}

}  // namespace

const SetupPacket* CommandTransport::setupPacket() const {
  const auto* c = std::get_if<Control>(&value);
  return c != nullptr ? &c->setup : nullptr;
}

std::optional<std::uint8_t> CommandTransport::reportID() const {
  switch (kind()) {
    case Kind::hidOutputReport: return std::get<HIDOutputReport>(value).reportID;
    case Kind::hidFeatureReport: return std::get<HIDFeatureReport>(value).reportID;
    case Kind::hidGetFeatureReport: return std::get<HIDGetFeatureReport>(value).reportID;
    case Kind::control:
    case Kind::interruptOut:
    case Kind::bulkOut: return std::nullopt;
  }
  return std::nullopt;
}

TransferDirection CommandTransport::direction() const {
  switch (kind()) {
    case Kind::control: return std::get<Control>(value).setup.direction();
    case Kind::hidGetFeatureReport: return TransferDirection::deviceToHost;
    case Kind::interruptOut:
    case Kind::bulkOut:
    case Kind::hidOutputReport:
    case Kind::hidFeatureReport: return TransferDirection::hostToDevice;
  }
  return TransferDirection::hostToDevice;
}

TransferType CommandTransport::transferType() const {
  switch (kind()) {
    case Kind::interruptOut:
    case Kind::hidOutputReport: return TransferType::interrupt;
    case Kind::bulkOut: return TransferType::bulk;
    case Kind::control:
    case Kind::hidFeatureReport:
    case Kind::hidGetFeatureReport: return TransferType::control;
  }
  return TransferType::control;
}

std::string CommandTransport::summary() const {
  switch (kind()) {
    case Kind::control: {
      const SetupPacket& setup = std::get<Control>(value).setup;
      return fmt::format("Control {} {} bRequest=0x{:02X}", (setup.bmRequestType & 0x80) != 0 ? "IN" : "OUT",
                         setup.requestTypeName(), setup.bRequest);
    }
    case Kind::interruptOut: return "Interrupt OUT";
    case Kind::bulkOut: return "Bulk OUT";
    case Kind::hidOutputReport: return fmt::format("HID Output Report (ID {})", *reportID());
    case Kind::hidFeatureReport: return fmt::format("HID Feature Report (ID {})", *reportID());
    case Kind::hidGetFeatureReport: return fmt::format("HID Get Feature Report (ID {})", *reportID());
  }
  return {};
}

nlohmann::json CommandTransport::toJSON() const {
  nlohmann::json body = nlohmann::json::object();
  switch (kind()) {
    case Kind::control: body["_0"] = std::get<Control>(value).setup.toJSON(); break;
    case Kind::hidOutputReport:
    case Kind::hidFeatureReport: body["reportID"] = *reportID(); break;
    case Kind::hidGetFeatureReport: {
      const auto& read = std::get<HIDGetFeatureReport>(value);
      body["reportID"] = read.reportID;
      body["length"] = read.length;
      break;
    }
    case Kind::interruptOut:
    case Kind::bulkOut: break;
  }
  nlohmann::json object = nlohmann::json::object();
  object[std::string(transportKey(*this))] = std::move(body);
  return object;
}

CommandTransport CommandTransport::fromJSON(const json::In& in) {
  const auto [index, body] = in.singleKey(transportKeys);
  profile_json::requireObject(body);
  switch (static_cast<Kind>(index)) {
    case Kind::control: return control(SetupPacket::fromJSON(body["_0"]));
    case Kind::interruptOut: return interruptOut();  // whatever the object holds is ignored
    case Kind::bulkOut: return bulkOut();
    case Kind::hidOutputReport: return hidOutputReport(body["reportID"].integer<std::uint8_t>());
    case Kind::hidFeatureReport: return hidFeatureReport(body["reportID"].integer<std::uint8_t>());
    case Kind::hidGetFeatureReport: {
      const auto reportID = body["reportID"].integer<std::uint8_t>();
      const json::In lengthIn = body["length"];
      const std::int64_t length = lengthIn.int64();
      if (length < 1 || length > maximumFeatureReportLength) {
        lengthIn.fail(profile_json::Kind::typeMismatch,
                      fmt::format("{} does not fit in 1 to {}", length, maximumFeatureReportLength));
      }
      return hidGetFeatureReport(reportID, length);
    }
  }
  return bulkOut();
}

bool ResponseExpectation::matches(ByteSpan response) const {
  if (length && *length != static_cast<std::int64_t>(response.size())) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (i >= response.size()) return false;
    const std::uint8_t m = i < mask.size() ? mask[i] : 0xFF;
    if (((pattern[i] ^ response[i]) & m) != 0) return false;
  }
  return true;
}

nlohmann::json ResponseExpectation::toJSON() const {
  nlohmann::json o = nlohmann::json::object();
  if (endpointAddress) o["endpointAddress"] = *endpointAddress;
  if (length) o["length"] = *length;
  o["pattern"] = profile_json::writeIntegers(pattern);
  o["mask"] = profile_json::writeIntegers(mask);
  o["timeoutMs"] = timeoutMs;
  return o;
}

ResponseExpectation ResponseExpectation::fromJSON(const json::In& in) {
  profile_json::requireObject(in);
  ResponseExpectation e;
  if (const auto v = in.optional("endpointAddress")) e.endpointAddress = v->integer<std::uint8_t>();
  if (const auto v = in.optional("length")) e.length = v->int64();
  e.pattern = profile_json::readBytes(in["pattern"]);
  e.mask = profile_json::readBytes(in["mask"]);
  e.timeoutMs = in["timeoutMs"].int64();
  return e;
}

std::size_t hashValue(const CommandTransport& t) {
  Hasher h;
  h.add(t.value.index());
  switch (t.kind()) {
    case CommandTransport::Kind::control: h.add(hashValue(*t.setupPacket())); break;
    case CommandTransport::Kind::hidGetFeatureReport: {
      const auto& read = std::get<CommandTransport::HIDGetFeatureReport>(t.value);
      h.add(read.reportID);
      h.addSigned(read.length);
      break;
    }
    case CommandTransport::Kind::hidOutputReport:
    case CommandTransport::Kind::hidFeatureReport: h.add(*t.reportID()); break;
    case CommandTransport::Kind::interruptOut:
    case CommandTransport::Kind::bulkOut: break;
  }
  return h.value();
}

std::size_t hashValue(const ResponseExpectation& e) {
  Hasher h;
  h.add(e.endpointAddress ? 1 : 0);
  if (e.endpointAddress) h.add(*e.endpointAddress);
  h.add(e.length ? 1 : 0);
  if (e.length) h.addSigned(*e.length);
  h.add(e.pattern.size());
  for (std::uint8_t b : e.pattern) h.add(b);
  h.add(e.mask.size());
  for (std::uint8_t b : e.mask) h.add(b);
  h.addSigned(e.timeoutMs);
  return h.value();
}

}  // namespace pollwick
