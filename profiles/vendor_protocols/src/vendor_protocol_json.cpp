// The JSON form of vendor protocol definitions: the writer and the reader.

#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/record_fields.hpp"
#include "pollwick/core/record_json.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/vendor_protocols/vendor_protocol_definition.hpp"

namespace pollwick {

namespace {

using Definition = VendorProtocolDefinition;
using Kind = json::JSONError::Kind;

// A number is written as its value (unreadable text as 0) and read from a
// JSON integer, or from text by the number rule (unreadable text is kept, not
// refused); anything else is the wrong type.
constexpr auto numberForm = record::custom(
    [](json::Writer& w, const DefinitionNumber& number, const record::Style&) { w.integer(number.value); },
    [](const json::In& in, const record::Style&) {
      if (in.isString()) return DefinitionNumber::fromText(in.string());
      return DefinitionNumber(in.int64());
    });

// An enumeration as its raw text, read by `fromRaw`; any other text is
// refused.
template <auto fromRaw>
constexpr auto caseText() {
  return record::rawText([](const json::In& in) {
    const std::string text = in.string();
    const auto value = fromRaw(text);
    if (!value) in.fail(Kind::dataCorrupted, fmt::format("\"{}\" is not one of the allowed values", text));
    return *value;
  });
}

// Names by their keys; keys made valid UTF-8 may come to stand in another
// order (the first of two that become equal is kept).
constexpr auto namesForm = record::custom(
    [](json::Writer& w, const std::map<std::string, std::string>& names, const record::Style&) {
      std::map<std::string, std::string> valid;
      for (const auto& [name, value] : names) valid.emplace(validUTF8(name), value);
      w.beginObject();
      for (const auto& [name, value] : valid) {
        w.key(name);
        w.validText(value);
      }
      w.endObject();
    },
    [](const json::In& in, const record::Style&) {
      std::map<std::string, std::string> names;
      for (const std::string& name : in.keys()) names.emplace(name, in[name].string());
      return names;
    });

constexpr auto deviceMatchFields =
    record::fields(record::field("vendorID", &Definition::DeviceMatch::vendorID, numberForm),
                   record::field("productID", &Definition::DeviceMatch::productID, numberForm));

using Setup = Definition::SetupMatch;
constexpr auto setupFields = record::fields(record::field("bmRequestType", &Setup::bmRequestType, numberForm),
                                            record::field("bRequest", &Setup::bRequest, numberForm),
                                            record::field("wValue", &Setup::wValue, numberForm),
                                            record::field("wIndex", &Setup::wIndex, numberForm));

using Match = Definition::Match;
constexpr auto matchFields = record::fields(
    record::field("endpoint", &Match::endpoint, numberForm),
    record::field("direction", &Match::direction, caseText<&transferDirectionFromRaw>()),
    record::field("transferType", &Match::transferType, caseText<&transferTypeFromRaw>()),
    record::field("prefix", &Match::prefix), record::field("mask", &Match::mask),
    record::field("minLength", &Match::minLength), record::field("maxLength", &Match::maxLength),
    record::field("setup", &Match::setup, record::object(setupFields)));

using Field = Definition::Field;
constexpr auto fieldFields = record::fields(
    record::field("name", &Field::name), record::field("offset", &Field::offset),
    record::field("length", &Field::length),
    record::field("bits", &Field::bits,
                  record::object(record::fields(record::field("start", &Definition::BitRange::start),
                                                record::field("count", &Definition::BitRange::count)))),
    record::field("type", &Field::type, caseText<&fieldTypeFromRaw>()),
    record::field("endian", &Field::endian, caseText<&endiannessFromRaw>()), record::field("scale", &Field::scale),
    record::field("unit", &Field::unit), record::field("values", &Field::values, namesForm),
    record::field("flags", &Field::flags, namesForm), record::field("description", &Field::description));

using Message = Definition::Message;
constexpr auto messageFields = record::fields(
    record::field("id", &Message::id), record::field("name", &Message::name),
    record::field("description", &Message::description),
    record::field("match", &Message::match, record::object(matchFields)),
    record::field("fields", &Message::fields, record::list(record::object(fieldFields))));

using Pairing = Definition::Pairing;
constexpr auto pairingFields =
    record::fields(record::field("request", &Pairing::request), record::field("response", &Pairing::response),
                   record::field("maxDelayMs", &Pairing::maxDelayMs));

constexpr auto definitionFields = record::fields(
    record::field("format", &Definition::format), record::field("formatVersion", &Definition::formatVersion),
    record::field("id", &Definition::id), record::field("name", &Definition::name),
    record::field("version", &Definition::version), record::field("description", &Definition::description),
    record::field("source", &Definition::source),
    record::field("device", &Definition::device, record::object(deviceMatchFields)),
    record::field("messages", &Definition::messages, record::list(record::object(messageFields))),
    record::field("pairs", &Definition::pairs, record::list(record::object(pairingFields))));

constexpr auto headerFields = record::fields(record::field("format", &Definition::Header::format),
                                             record::field("formatVersion", &Definition::Header::formatVersion));

// The decoding error text of a failed read.
std::string decodingErrorText(const json::JSONError& e) {
  const std::string path = e.path.empty() ? std::string("the top level") : e.path;
  switch (e.kind) {
    case Kind::typeMismatch:
    case Kind::valueNotFound: return fmt::format("Wrong type at {}: {}", path, e.detail);
    case Kind::keyNotFound: return fmt::format("Missing \"{}\" at {}.", e.detail, path);
    case Kind::syntax:
    case Kind::dataCorrupted: return fmt::format("Invalid data at {}: {}", path, e.detail);
    case Kind::invalidValue: break;
  }
  return e.message();
}

// Runs one decoding step; a JSON failure becomes invalidJSON.
template <class Step>
auto decoding(Step&& step) {
  try {
    return step();
  } catch (const json::JSONFailure& f) {
    fail(VendorProtocolError::invalidJSON(decodingErrorText(f.error)));
  }
}

}  // namespace

std::string VendorProtocolDefinition::encoded() const {
  std::string out;
  json::TextWriter writer(out, json::WriteOptions{.pretty = true, .escapeSlashes = false});
  record::writeObject(writer, *this, definitionFields);
  return out;
}

VendorProtocolDefinition VendorProtocolDefinition::decode(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(VendorProtocolLimits::maxFileBytes)) {
    fail(VendorProtocolError::tooLarge(static_cast<std::int64_t>(bytes.size())));
  }
  const json::Tree document = decoding([&] { return json::parseTree(bytes); });
  const json::In root(document);
  const Header header = decoding([&] { return record::readObject<Header>(root, headerFields); });
  if (header.format != formatTag) fail(VendorProtocolError::notAProtocol());
  if (!header.formatVersion || *header.formatVersion < 1) fail(VendorProtocolError::notAProtocol());
  if (*header.formatVersion > currentVersion) fail(VendorProtocolError::newerFormat(*header.formatVersion));
  return decoding([&] { return record::readObject<Definition>(root, definitionFields); });
}

VendorProtocolDefinition VendorProtocolDefinition::decode(ByteSpan bytes) {
  return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace pollwick
