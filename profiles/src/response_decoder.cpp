#include "pollwick/profiles/response_decoder.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "profile_json.hpp"

namespace pollwick {

namespace {

using Encoding = ResponseDecoder::Field::Encoding;

constexpr auto fieldEncodings = enumTable<Encoding>({
    {Encoding::uintLE, "uintLE", {}},
    {Encoding::uintBE, "uintBE", {}},
    {Encoding::int8, "int8", {}},
    {Encoding::bits, "bits", {}},
    {Encoding::ascii, "ascii", {}},
    {Encoding::hex, "hex", {}},
});
constexpr auto fieldEncodingCases = fieldEncodings.cases();

// Bytes 0x20 to 0x7E as themselves, every other byte as ".".
std::string printable(ByteSpan bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) out.push_back(b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.');
  return out;
}

}  // namespace

std::string_view rawValue(ResponseDecoder::Field::Encoding encoding) { return fieldEncodings.rawValue(encoding); }
std::optional<ResponseDecoder::Field::Encoding> fieldEncodingFromRaw(std::string_view raw) {
  return fieldEncodings.fromRaw(raw);
}
std::span<const ResponseDecoder::Field::Encoding> allFieldEncodings() { return fieldEncodingCases; }

// MARK: - Decoding

ResponseDecoder::Decoded ResponseDecoder::Field::decode(ByteSpan payload) const {
  Decoded missing{name, std::string(), std::string(missingText)};
  const std::int64_t n = size < 1 ? 1 : size;
  // Checked without adding: offset and size come from documents.
  if (!ByteReader(payload).contains(offset, n)) return missing;
  const ByteSpan bytes = payload.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(n));
  std::string hex = Hex::string(bytes, " ");

  std::string number;
  switch (encoding) {
    case Encoding::ascii: return {name, std::move(hex), printable(bytes)};
    case Encoding::hex: {
      std::string display = hex;
      return {name, std::move(hex), std::move(display)};
    }
    case Encoding::uintLE: {
      // Byte i weighs 256^i; from the ninth byte on that is 0 in 64 bits.
      std::uint64_t value = 0;
      const std::size_t counted = std::min<std::size_t>(bytes.size(), 8);
      for (std::size_t i = 0; i < counted; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
      number = fmt::to_string(value);
      break;
    }
    case Encoding::uintBE: {
      std::uint64_t value = 0;
      for (std::uint8_t b : bytes) value = (value << 8) | b;  // wraps: the last eight bytes count
      number = fmt::to_string(value);
      break;
    }
    case Encoding::int8: number = fmt::to_string(static_cast<int>(static_cast<std::int8_t>(bytes[0]))); break;
    case Encoding::bits: {
      if (bit < 0) return missing;
      const std::int64_t width = std::clamp<std::int64_t>(bitWidth, 1, 8);
      const unsigned value =
          bit >= 8 ? 0u : (unsigned{bytes[0]} >> bit) & ((1u << static_cast<unsigned>(width)) - 1u);
      number = fmt::to_string(value);
      break;
    }
  }

  if (!values.empty()) {
    if (const auto it = values.find(number); it != values.end()) {
      return {name, std::move(hex), fmt::format("{} ({})", it->second, number)};
    }
  }
  if (!unit.empty()) number = fmt::format("{} {}", number, unit);
  return {name, std::move(hex), std::move(number)};
}

std::vector<ResponseDecoder::Decoded> ResponseDecoder::decode(ByteSpan payload) const {
  std::vector<Decoded> out;
  out.reserve(fields.size());
  for (const Field& f : fields) out.push_back(f.decode(payload));
  return out;
}

bool ResponseDecoder::matches(const TransferEvent& event) const {
  if (event.direction != direction) return false;
  const CapturedPayload* captured = event.payload.capturedPayload();
  if (captured == nullptr) return false;
  if (endpointAddress) {
    const std::uint8_t* seen = event.endpointAddress.get();
    if (seen == nullptr || *seen != *endpointAddress) return false;
  }
  if (reportID && (!event.reportID || *event.reportID != *reportID)) return false;
  const Bytes& bytes = captured->bytes;
  if (length && *length != static_cast<std::int64_t>(bytes.size())) return false;
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// MARK: - JSON

nlohmann::json ResponseDecoder::Field::toJSON() const {
  nlohmann::json o = nlohmann::json::object();
  o["name"] = profile_json::text(name);
  o["offset"] = offset;
  o["size"] = size;
  o["encoding"] = fieldEncodings.toJSON(encoding);
  o["bit"] = bit;
  o["bitWidth"] = bitWidth;
  nlohmann::json names = nlohmann::json::object();
  for (const auto& [value, valueName] : values) names[validUTF8(value)] = profile_json::text(valueName);
  o["values"] = std::move(names);
  o["unit"] = profile_json::text(unit);
  return o;
}

ResponseDecoder::Field ResponseDecoder::Field::fromJSON(const json::In& in) {
  profile_json::requireObject(in);
  Field f;
  f.name = in["name"].string();
  f.offset = in["offset"].int64();
  f.size = in["size"].int64();
  f.encoding = fieldEncodings.read(in["encoding"]);
  f.bit = in["bit"].int64();
  f.bitWidth = in["bitWidth"].int64();
  const json::In names = in["values"];
  profile_json::requireObject(names);
  for (const std::string& key : names.keys()) f.values.emplace(key, names[key].string());
  f.unit = in["unit"].string();
  return f;
}

nlohmann::json ResponseDecoder::toJSON() const {
  nlohmann::json o = nlohmann::json::object();
  o["id"] = id.text();
  o["name"] = profile_json::text(name);
  if (endpointAddress) o["endpointAddress"] = *endpointAddress;
  o["direction"] = json::toJSON(direction);
  if (reportID) o["reportID"] = *reportID;
  if (length) o["length"] = *length;
  o["prefix"] = profile_json::writeIntegers(prefix);
  o["fields"] = profile_json::writeList(fields, [](const Field& f) { return f.toJSON(); });
  o["verification"] = json::toJSON(verification);
  o["sourceReference"] = profile_json::text(sourceReference);
  return o;
}

ResponseDecoder ResponseDecoder::fromJSON(const json::In& in) {
  profile_json::requireObject(in);
  ResponseDecoder d;
  d.id = json::readUUID(in["id"]);
  d.name = in["name"].string();
  if (const auto v = in.optional("endpointAddress")) d.endpointAddress = v->integer<std::uint8_t>();
  d.direction = json::readTransferDirection(in["direction"]);
  if (const auto v = in.optional("reportID")) d.reportID = v->integer<std::uint8_t>();
  if (const auto v = in.optional("length")) d.length = v->int64();
  d.prefix = profile_json::readBytes(in["prefix"]);
  d.fields = profile_json::readList(in["fields"], [](const json::In& v) { return Field::fromJSON(v); });
  d.verification = json::readVerificationStatus(in["verification"]);
  d.sourceReference = in["sourceReference"].string();
  return d;
}

// MARK: - Hashing

std::size_t hashValue(const ResponseDecoder::Decoded& d) {
  Hasher h;
  h.addText(d.name);
  h.addText(d.raw);
  h.addText(d.display);
  return h.value();
}

std::size_t hashValue(const ResponseDecoder::Field& f) {
  Hasher h;
  h.addText(f.name);
  h.addSigned(f.offset);
  h.addSigned(f.size);
  h.add(static_cast<std::uint64_t>(f.encoding));
  h.addSigned(f.bit);
  h.addSigned(f.bitWidth);
  h.add(f.values.size());
  for (const auto& [value, valueName] : f.values) {
    h.addText(value);
    h.addText(valueName);
  }
  h.addText(f.unit);
  return h.value();
}

std::size_t hashValue(const ResponseDecoder& d) {
  Hasher h;
  h.add(std::hash<UUID>{}(d.id));
  h.addText(d.name);
  h.add(d.endpointAddress ? 1 : 0);
  if (d.endpointAddress) h.add(*d.endpointAddress);
  h.add(static_cast<std::uint64_t>(d.direction));
  h.add(d.reportID ? 1 : 0);
  if (d.reportID) h.add(*d.reportID);
  h.add(d.length ? 1 : 0);
  if (d.length) h.addSigned(*d.length);
  h.add(d.prefix.size());
  for (std::uint8_t b : d.prefix) h.add(b);
  h.add(d.fields.size());
  for (const auto& f : d.fields) h.add(hashValue(f));
  h.add(static_cast<std::uint64_t>(d.verification));
  h.addText(d.sourceReference);
  return h.value();
}

}  // namespace pollwick
