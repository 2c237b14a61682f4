// Reading a matched transfer's payload as its message's named fields.

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/saturating.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/vendor_protocols/vendor_protocol_engine.hpp"

namespace pollwick {

namespace {

using Field = VendorProtocolDefinition::Field;
using FieldType = VendorProtocolDefinition::FieldType;

// Hex shown for at most this many bytes of a field.
constexpr std::size_t shownBytes = 256;

VendorDecodedField unreadable(const Field& field, std::string problem) {
  return {field.name, {}, std::string(), std::string(VendorDecodedField::missingValue), std::move(problem)};
}

std::string hexText(ByteSpan bytes) {
  if (bytes.size() <= shownBytes) return Hex::string(bytes, " ");
  return Hex::string(bytes.first(shownBytes), " ") + " …";
}

// A number field's value and its width in bits.
struct Number {
  std::uint64_t value = 0;
  std::int64_t width = 0;
};

Number readNumber(const Field& field, ByteSpan bytes) {
  const bool bigEndian = field.endian == VendorProtocolDefinition::Endianness::big;
  // Most significant byte first; past eight bytes the first ones shift out.
  std::uint64_t value = 0;
  if (bigEndian) {
    for (const std::uint8_t b : bytes) value = (value << 8) | b;
  } else {
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) value = (value << 8) | *it;
  }
  if (!field.bits) return {value, static_cast<std::int64_t>(bytes.size()) * 8};
  const std::int64_t start = std::max<std::int64_t>(field.bits->start, 0);
  const std::int64_t count = std::max<std::int64_t>(field.bits->count, 0);
  value = start >= 64 ? 0 : value >> start;
  if (count < 64) value &= (std::uint64_t{1} << count) - 1;
  return {value, count};
}

std::string enumValue(const Field& field, std::uint64_t value, std::optional<std::string>& problem) {
  if (field.values) {
    for (const auto& [key, name] : *field.values) {
      const auto number = numberFromText(key);
      if (number && static_cast<std::uint64_t>(*number) == value) return fmt::format("{} ({})", name, value);
    }
  }
  problem = fmt::format("No name for {} in the definition.", value);
  return fmt::format("Unknown ({})", value);
}

std::string flagsValue(const Field& field, const Number& number) {
  std::string out;
  bool any = false;
  const std::int64_t bits = std::min<std::int64_t>(number.width, 64);
  for (std::int64_t i = 0; i < bits; ++i) {
    if (((number.value >> i) & 1) == 0) continue;
    if (any) out += ", ";
    any = true;
    const std::string key = fmt::to_string(i);
    const std::string* name = nullptr;
    if (field.flags) {
      if (const auto it = field.flags->find(key); it != field.flags->end()) name = &it->second;
    }
    out += name != nullptr ? *name : "bit " + key;
  }
  return any ? out : std::string("None");
}

}  // namespace

std::string VendorDecodedField::id() const { return fmt::format("{}:{}", range.lowerBound, name); }

std::string VendorProtocolEngine::displayNumber(std::string_view decimal, const Field& field, double number) {
  const std::string suffix = field.unit && !field.unit->empty() ? " " + *field.unit : std::string();
  if (field.scale && *field.scale != 1.0) {
    return fmt::format("{:.6g}{} (raw {})", number * *field.scale, suffix, decimal);
  }
  return fmt::format("{}{}", decimal, suffix);
}

VendorDecodedField VendorProtocolEngine::decodeField(const Field& field, std::optional<ByteSpan> payload) {
  if (!payload) return unreadable(field, "The payload bytes weren't recorded.");
  const ByteReader reader(*payload);
  const std::int64_t offset = field.offset;
  const bool starts = offset >= 0 && offset <= reader.count();
  const std::int64_t length = field.length ? *field.length : (starts ? reader.count() - offset : 0);
  if (!starts || !reader.contains(offset, length)) {
    const std::int64_t last = saturatingAdd(offset, saturatingAdd(field.length.value_or(1), -1));
    return unreadable(field, fmt::format("The payload has {} bytes; the field needs bytes {}–{}.", reader.count(),
                                         offset, last));
  }
  const ByteSpan bytes = payload->subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  VendorDecodedField out{field.name, {offset, offset + length}, hexText(bytes), std::string(), std::nullopt};

  switch (field.type) {
    case FieldType::bytes: out.value = out.raw; break;
    case FieldType::ascii: {
      bool replaced = false;
      out.value.reserve(bytes.size());
      for (const std::uint8_t b : bytes) {
        const bool printable = b >= 0x20 && b <= 0x7E;
        replaced = replaced || !printable;
        out.value.push_back(printable ? static_cast<char>(b) : '.');
      }
      if (replaced) out.problem = "Non-printable bytes shown as \".\".";
      break;
    }
    case FieldType::utf8: {
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      out.value = validUTF8(text);
      if (!isValidUTF8(text)) out.problem = "Not valid UTF-8; invalid bytes shown as U+FFFD.";
      break;
    }
    case FieldType::uint: {
      const Number n = readNumber(field, bytes);
      out.value = displayNumber(fmt::to_string(n.value), field, static_cast<double>(n.value));
      break;
    }
    case FieldType::int_: {
      Number n = readNumber(field, bytes);
      if (n.width > 0 && n.width < 64 && ((n.value >> (n.width - 1)) & 1) != 0) n.value |= ~std::uint64_t{0} << n.width;
      const auto signedValue = static_cast<std::int64_t>(n.value);
      out.value = displayNumber(fmt::to_string(signedValue), field, static_cast<double>(signedValue));
      break;
    }
    case FieldType::enum_: out.value = enumValue(field, readNumber(field, bytes).value, out.problem); break;
    case FieldType::flags: out.value = flagsValue(field, readNumber(field, bytes)); break;
  }
  return out;
}

VendorDecodedMessage VendorProtocolEngine::decodeMessage(const TransferEvent& event, std::size_t index) const {
  VendorDecodedMessage out;
  out.messageIndex = static_cast<std::int64_t>(index);
  if (index >= definition_.messages.size()) return out;
  const VendorProtocolDefinition::Message& message = definition_.messages[index];
  out.messageID = message.id;
  out.name = message.name;
  std::optional<ByteSpan> payload;
  if (const CapturedPayload* captured = event.payload.capturedPayload()) payload = ByteSpan(captured->bytes);
  out.fields.reserve(message.fields.size());
  for (const Field& field : message.fields) out.fields.push_back(decodeField(field, payload));
  return out;
}

std::optional<VendorDecodedMessage> VendorProtocolEngine::decode(const TransferEvent& event) const {
  const auto index = firstMatchingMessage(event);
  if (!index) return std::nullopt;
  return decodeMessage(event, *index);
}

// MARK: - Hashing

std::size_t hashValue(const VendorDecodedField& f) {
  Hasher h;
  h.addText(f.name);
  h.addSigned(f.range.lowerBound);
  h.addSigned(f.range.upperBound);
  h.addText(f.raw);
  h.addText(f.value);
  h.add(f.problem.has_value());
  if (f.problem) h.addText(*f.problem);
  return h.value();
}

std::size_t hashValue(const VendorDecodedMessage& m) {
  Hasher h;
  h.addSigned(m.messageIndex);
  h.addText(m.messageID);
  h.addText(m.name);
  h.add(m.fields.size());
  for (const auto& f : m.fields) h.add(hashValue(f));
  return h.value();
}

}  // namespace pollwick
