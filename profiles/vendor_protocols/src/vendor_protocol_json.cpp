// The JSON form of vendor protocol definitions: the writer and the reader.

#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/vendor_protocols/vendor_protocol_definition.hpp"

namespace pollwick {

namespace {

using Definition = VendorProtocolDefinition;
using Kind = json::JSONError::Kind;

// MARK: - Writing

void writeText(json::Writer& w, std::string_view key, std::string_view text) {
  w.key(key);
  w.validText(text);
}

void writeOptionalText(json::Writer& w, std::string_view key, const std::optional<std::string>& text) {
  if (text) writeText(w, key, *text);
}

void writeInteger(json::Writer& w, std::string_view key, const std::optional<std::int64_t>& value) {
  if (!value) return;
  w.key(key);
  w.integer(*value);
}

// A number is always written as its value: unreadable text is written as 0.
void writeNumber(json::Writer& w, std::string_view key, const std::optional<DefinitionNumber>& number) {
  if (!number) return;
  w.key(key);
  w.integer(number->value);
}

void writeNames(json::Writer& w, std::string_view key, const std::optional<std::map<std::string, std::string>>& names) {
  if (!names) return;
  // Keys made valid UTF-8 may come to stand in another order.
  std::map<std::string, std::string> valid;
  for (const auto& [name, value] : *names) valid.emplace(validUTF8(name), value);
  w.key(key);
  w.beginObject();
  for (const auto& [name, value] : valid) writeText(w, name, value);
  w.endObject();
}

void writeSetup(json::Writer& w, const Definition::SetupMatch& s) {
  w.beginObject();
  writeNumber(w, "bRequest", s.bRequest);
  writeNumber(w, "bmRequestType", s.bmRequestType);
  writeNumber(w, "wIndex", s.wIndex);
  writeNumber(w, "wValue", s.wValue);
  w.endObject();
}

void writeMatch(json::Writer& w, const Definition::Match& m) {
  w.beginObject();
  if (m.direction) writeText(w, "direction", rawValue(*m.direction));
  writeNumber(w, "endpoint", m.endpoint);
  writeOptionalText(w, "mask", m.mask);
  writeInteger(w, "maxLength", m.maxLength);
  writeInteger(w, "minLength", m.minLength);
  writeOptionalText(w, "prefix", m.prefix);
  if (m.setup) {
    w.key("setup");
    writeSetup(w, *m.setup);
  }
  if (m.transferType) writeText(w, "transferType", rawValue(*m.transferType));
  w.endObject();
}

void writeField(json::Writer& w, const Definition::Field& f) {
  w.beginObject();
  if (f.bits) {
    w.key("bits");
    w.beginObject();
    w.key("count");
    w.integer(f.bits->count);
    w.key("start");
    w.integer(f.bits->start);
    w.endObject();
  }
  writeOptionalText(w, "description", f.description);
  if (f.endian) writeText(w, "endian", rawValue(*f.endian));
  writeNames(w, "flags", f.flags);
  writeInteger(w, "length", f.length);
  writeText(w, "name", f.name);
  w.key("offset");
  w.integer(f.offset);
  if (f.scale) {
    w.key("scale");
    w.number(*f.scale);  // fails for a scale that is not finite
  }
  writeText(w, "type", rawValue(f.type));
  writeOptionalText(w, "unit", f.unit);
  writeNames(w, "values", f.values);
  w.endObject();
}

void writeMessage(json::Writer& w, const Definition::Message& m) {
  w.beginObject();
  writeOptionalText(w, "description", m.description);
  w.key("fields");
  w.beginArray();
  for (const auto& f : m.fields) writeField(w, f);
  w.endArray();
  writeText(w, "id", m.id);
  w.key("match");
  writeMatch(w, m.match);
  writeText(w, "name", m.name);
  w.endObject();
}

void writePairing(json::Writer& w, const Definition::Pairing& p) {
  w.beginObject();
  writeInteger(w, "maxDelayMs", p.maxDelayMs);
  writeText(w, "request", p.request);
  writeText(w, "response", p.response);
  w.endObject();
}

void writeDefinition(json::Writer& w, const Definition& d) {
  w.beginObject();
  writeOptionalText(w, "description", d.description);
  if (d.device) {
    w.key("device");
    w.beginObject();
    writeNumber(w, "productID", d.device->productID);
    writeNumber(w, "vendorID", d.device->vendorID);
    w.endObject();
  }
  writeText(w, "format", d.format);
  w.key("formatVersion");
  w.integer(d.formatVersion);
  writeText(w, "id", d.id.text());
  w.key("messages");
  w.beginArray();
  for (const auto& m : d.messages) writeMessage(w, m);
  w.endArray();
  writeText(w, "name", d.name);
  if (d.pairs) {
    w.key("pairs");
    w.beginArray();
    for (const auto& p : *d.pairs) writePairing(w, p);
    w.endArray();
  }
  writeOptionalText(w, "source", d.source);
  writeText(w, "version", d.version);
  w.endObject();
}

// MARK: - Reading

// The elements of an array; anything else fails as the wrong type. (Every
// record reader reads a member first, and so fails the same way on anything
// but an object.)
template <class Read>
auto readList(const json::In& in, Read&& read) {
  if (!in.isArray()) (void)in.at(0);  // throws: expected an array
  std::vector<std::remove_cvref_t<decltype(read(in))>> out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out.push_back(read(in.at(i)));
  return out;
}

std::optional<std::string> optionalText(const json::In& in, std::string_view key) {
  if (const auto v = in.optional(key)) return v->string();
  return std::nullopt;
}

std::optional<std::int64_t> optionalInteger(const json::In& in, std::string_view key) {
  if (const auto v = in.optional(key)) return v->int64();
  return std::nullopt;
}

// A JSON integer, or text read by the number rule (unreadable text is kept,
// not refused); anything else is the wrong type.
std::optional<DefinitionNumber> optionalNumber(const json::In& in, std::string_view key) {
  const auto v = in.optional(key);
  if (!v) return std::nullopt;
  if (v->isString()) return DefinitionNumber::fromText(v->string());
  return DefinitionNumber(v->int64());
}

std::optional<std::map<std::string, std::string>> optionalNames(const json::In& in, std::string_view key) {
  const auto v = in.optional(key);
  if (!v) return std::nullopt;
  std::map<std::string, std::string> names;
  for (const std::string& name : v->keys()) names.emplace(name, (*v)[name].string());
  return names;
}

template <class E, class FromRaw>
std::optional<E> optionalCase(const json::In& in, std::string_view key, FromRaw&& fromRaw) {
  const auto v = in.optional(key);
  if (!v) return std::nullopt;
  const std::string text = v->string();
  if (const auto value = fromRaw(text)) return *value;
  v->fail(Kind::dataCorrupted, fmt::format("\"{}\" is not one of the allowed values", text));
}

Definition::SetupMatch readSetup(const json::In& in) {
  Definition::SetupMatch s;
  s.bmRequestType = optionalNumber(in, "bmRequestType");
  s.bRequest = optionalNumber(in, "bRequest");
  s.wValue = optionalNumber(in, "wValue");
  s.wIndex = optionalNumber(in, "wIndex");
  return s;
}

Definition::Match readMatch(const json::In& in) {
  Definition::Match m;
  m.endpoint = optionalNumber(in, "endpoint");
  m.direction = optionalCase<TransferDirection>(in, "direction", transferDirectionFromRaw);
  m.transferType = optionalCase<TransferType>(in, "transferType", transferTypeFromRaw);
  m.prefix = optionalText(in, "prefix");
  m.mask = optionalText(in, "mask");
  m.minLength = optionalInteger(in, "minLength");
  m.maxLength = optionalInteger(in, "maxLength");
  if (const auto v = in.optional("setup")) m.setup = readSetup(*v);
  return m;
}

Definition::Field readField(const json::In& in) {
  Definition::Field f;
  f.name = in["name"].string();
  f.offset = in["offset"].int64();
  f.length = optionalInteger(in, "length");
  if (const auto v = in.optional("bits")) {
    f.bits = Definition::BitRange{(*v)["start"].int64(), (*v)["count"].int64()};
  }
  const json::In type = in["type"];
  const std::string typeText = type.string();
  if (const auto t = fieldTypeFromRaw(typeText)) {
    f.type = *t;
  } else {
    type.fail(Kind::dataCorrupted, fmt::format("\"{}\" is not one of the allowed values", typeText));
  }
  f.endian = optionalCase<Definition::Endianness>(in, "endian", endiannessFromRaw);
  if (const auto v = in.optional("scale")) f.scale = v->number();
  f.unit = optionalText(in, "unit");
  f.values = optionalNames(in, "values");
  f.flags = optionalNames(in, "flags");
  f.description = optionalText(in, "description");
  return f;
}

Definition::Message readMessage(const json::In& in) {
  Definition::Message m;
  m.id = in["id"].string();
  m.name = in["name"].string();
  m.description = optionalText(in, "description");
  m.match = readMatch(in["match"]);
  m.fields = readList(in["fields"], readField);
  return m;
}

Definition::Pairing readPairing(const json::In& in) {
  Definition::Pairing p;
  p.request = in["request"].string();
  p.response = in["response"].string();
  p.maxDelayMs = optionalInteger(in, "maxDelayMs");
  return p;
}

Definition::Header readHeader(const json::In& in) {
  return {optionalText(in, "format"), optionalInteger(in, "formatVersion")};
}

Definition readDefinition(const json::In& in) {
  Definition d;
  d.format = in["format"].string();
  d.formatVersion = in["formatVersion"].int64();
  d.id = json::readUUID(in["id"]);
  d.name = in["name"].string();
  d.version = in["version"].string();
  d.description = optionalText(in, "description");
  d.source = optionalText(in, "source");
  if (const auto v = in.optional("device")) {
    d.device = Definition::DeviceMatch{optionalNumber(*v, "vendorID"), optionalNumber(*v, "productID")};
  }
  d.messages = readList(in["messages"], readMessage);
  if (const auto v = in.optional("pairs")) d.pairs = readList(*v, readPairing);
  return d;
}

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
  writeDefinition(writer, *this);
  return out;
}

VendorProtocolDefinition VendorProtocolDefinition::decode(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(VendorProtocolLimits::maxFileBytes)) {
    fail(VendorProtocolError::tooLarge(static_cast<std::int64_t>(bytes.size())));
  }
  const json::Tree document = decoding([&] { return json::parseTree(bytes); });
  const json::In root(document);
  const Header header = decoding([&] { return readHeader(root); });
  if (header.format != formatTag) fail(VendorProtocolError::notAProtocol());
  if (!header.formatVersion || *header.formatVersion < 1) fail(VendorProtocolError::notAProtocol());
  if (*header.formatVersion > currentVersion) fail(VendorProtocolError::newerFormat(*header.formatVersion));
  return decoding([&] { return readDefinition(root); });
}

VendorProtocolDefinition VendorProtocolDefinition::decode(ByteSpan bytes) {
  return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace pollwick
