#include "pollwick/vendor_protocols/vendor_protocol_definition.hpp"

#include <limits>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

namespace {

using FieldType = VendorProtocolDefinition::FieldType;
using Endianness = VendorProtocolDefinition::Endianness;
using Severity = VendorProtocolIssue::Severity;

constexpr auto fieldTypes = enumTable<FieldType>({
    {FieldType::uint, "uint", {}},
    {FieldType::int_, "int", {}},
    {FieldType::bytes, "bytes", {}},
    {FieldType::ascii, "ascii", {}},
    {FieldType::utf8, "utf8", {}},
    {FieldType::enum_, "enum", {}},
    {FieldType::flags, "flags", {}},
});
constexpr auto fieldTypeCases = fieldTypes.cases();

constexpr auto endiannesses = enumTable<Endianness>({
    {Endianness::little, "little", {}},
    {Endianness::big, "big", {}},
});

constexpr auto severities = enumTable<Severity>({
    {Severity::error, "error", {}},
    {Severity::warning, "warning", {}},
});

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An optional sign, then one or more digits of `base` (lower-case letters for
// base 16), within 64 bits; nothing else.
std::optional<std::int64_t> signedInteger(std::string_view text, int base) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Magnitude first, so that the most negative number reads too.
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    }
    if (digit < 0 || digit >= base) return std::nullopt;
    const auto b = static_cast<std::uint64_t>(base);
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(digit)) / b) {
      return std::nullopt;
    }
    magnitude = magnitude * b + static_cast<std::uint64_t>(digit);
  }
  constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > maxPositive + 1) return std::nullopt;
    if (magnitude == maxPositive + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > maxPositive) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

// MARK: - Number and hex text

std::string_view trimmedNumberText(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::int64_t> numberFromUntrimmedText(std::string_view text) {
  std::string candidate(text);
  for (char& c : candidate) c = lower(c);
  const std::string_view s = candidate;
  if (s.starts_with("0x")) return signedInteger(s.substr(2), 16);
  return signedInteger(s, 10);
}

std::optional<std::int64_t> numberFromText(std::string_view text) {
  return numberFromUntrimmedText(trimmedNumberText(text));
}

std::optional<Bytes> bytesFromHexText(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = lower(c);
  // Every "0x" goes first (in one pass, left to right), then the separators.
  std::string digits;
  digits.reserve(lowered.size());
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (lowered[i] == '0' && i + 1 < lowered.size() && lowered[i + 1] == 'x') {
      ++i;
      continue;
    }
    digits.push_back(lowered[i]);
  }
  std::string compact;
  compact.reserve(digits.size());
  for (const char c : digits) {
    switch (c) {
      case ' ': case ',': case ':': case '-': case '\n': case '\t': continue;
      default: compact.push_back(c);
    }
  }
  constexpr std::size_t maxDigits = 2 * static_cast<std::size_t>(VendorProtocolLimits::maxDataBytes);
  if (compact.size() % 2 != 0 || compact.size() > maxDigits) return std::nullopt;
  Bytes out;
  out.reserve(compact.size() / 2);
  for (std::size_t i = 0; i < compact.size(); i += 2) {
    const int high = Hex::digitValue(compact[i]);
    const int low = Hex::digitValue(compact[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

// MARK: - DefinitionNumber

DefinitionNumber DefinitionNumber::fromText(std::string_view text) {
  if (const auto value = numberFromText(text)) return DefinitionNumber(*value);
  return DefinitionNumber(0, std::string(trimmedNumberText(text)));
}

std::string DefinitionNumber::description() const { return fmt::to_string(value); }

std::string DefinitionNumber::hexText() const { return fmt::format("0x{:02X}", static_cast<std::uint64_t>(value)); }

std::size_t hashValue(const DefinitionNumber& n) {
  Hasher h;
  h.addSigned(n.value);
  h.add(n.invalidText.has_value());
  if (n.invalidText) h.addText(*n.invalidText);
  return h.value();
}

// MARK: - Enumerations

std::string_view rawValue(VendorProtocolDefinition::FieldType type) { return fieldTypes.rawValue(type); }
std::optional<VendorProtocolDefinition::FieldType> fieldTypeFromRaw(std::string_view raw) {
  return fieldTypes.fromRaw(raw);
}
std::span<const VendorProtocolDefinition::FieldType> allFieldTypes() { return fieldTypeCases; }
bool isNumber(VendorProtocolDefinition::FieldType type) {
  switch (type) {
    case FieldType::uint:
    case FieldType::int_:
    case FieldType::enum_:
    case FieldType::flags: return true;
    case FieldType::bytes:
    case FieldType::ascii:
    case FieldType::utf8: return false;
  }
  return false;
}
std::string_view rawValue(VendorProtocolDefinition::Endianness endian) { return endiannesses.rawValue(endian); }
std::optional<VendorProtocolDefinition::Endianness> endiannessFromRaw(std::string_view raw) {
  return endiannesses.fromRaw(raw);
}

std::string_view rawValue(VendorProtocolIssue::Severity severity) { return severities.rawValue(severity); }
std::optional<VendorProtocolIssue::Severity> vendorIssueSeverityFromRaw(std::string_view raw) {
  return severities.fromRaw(raw);
}

// MARK: - Issues and errors

std::string VendorProtocolIssue::id() const { return fmt::format("{}{}{}", rawValue(severity), path, message); }

std::size_t hashValue(const VendorProtocolIssue& issue) {
  Hasher h;
  h.addText(rawValue(issue.severity));
  h.addText(issue.path);
  h.addText(issue.message);
  return h.value();
}

std::string VendorProtocolError::message() const {
  switch (kind()) {
    case Kind::tooLarge:
      return fmt::format("The file is {} bytes; protocol definitions are limited to {} bytes.", as<TooLarge>()->size,
                         VendorProtocolLimits::maxFileBytes);
    case Kind::invalidJSON:
      return fmt::format("The file isn't a valid protocol definition: {}", as<InvalidJSON>()->text);
    case Kind::notAProtocol:
      return "The file isn't a Pollwick protocol definition (format \"pollwick.protocol\").";
    case Kind::newerFormat:
      return fmt::format("The definition uses format version {}, which is newer than this version of Pollwick.",
                         as<NewerFormat>()->version);
    case Kind::invalid: {
      std::size_t errors = 0;
      for (const VendorProtocolIssue& issue : as<Invalid>()->issues) {
        if (issue.severity == Severity::error) ++errors;
      }
      return fmt::format("The definition has {}.", countedText(errors, "error", "errors"));
    }
  }
  return {};
}

std::size_t hashValue(const VendorProtocolError& e) {
  Hasher h;
  h.add(e.value.index());
  switch (e.kind()) {
    case VendorProtocolError::Kind::tooLarge: h.addSigned(e.as<VendorProtocolError::TooLarge>()->size); break;
    case VendorProtocolError::Kind::invalidJSON: h.addText(e.as<VendorProtocolError::InvalidJSON>()->text); break;
    case VendorProtocolError::Kind::notAProtocol: break;
    case VendorProtocolError::Kind::newerFormat: h.addSigned(e.as<VendorProtocolError::NewerFormat>()->version); break;
    case VendorProtocolError::Kind::invalid: {
      const auto& issues = e.as<VendorProtocolError::Invalid>()->issues;
      h.add(issues.size());
      for (const VendorProtocolIssue& issue : issues) h.add(hashValue(issue));
      break;
    }
  }
  return h.value();
}

// MARK: - Construction

VendorProtocolDefinition VendorProtocolDefinition::make(UUID id, std::string name, std::string version,
                                                        std::optional<std::string> description,
                                                        std::optional<std::string> source,
                                                        std::optional<DeviceMatch> device,
                                                        std::vector<Message> messages,
                                                        std::optional<std::vector<Pairing>> pairs) {
  VendorProtocolDefinition d;
  d.id = id;
  d.name = std::move(name);
  d.version = std::move(version);
  d.description = std::move(description);
  d.source = std::move(source);
  d.device = std::move(device);
  d.messages = std::move(messages);
  d.pairs = std::move(pairs);
  return d;
}

VendorProtocolDefinition VendorProtocolDefinition::makeTemplate() {
  Match match;
  match.endpoint = DefinitionNumber(0x81);
  match.direction = TransferDirection::deviceToHost;
  match.transferType = TransferType::interrupt;
  match.minLength = 1;

  Field field;
  field.name = "Byte 0";
  field.offset = 0;
  field.length = 1;
  field.type = FieldType::uint;

  Message message;
  message.id = "message-1";
  message.name = "Message 1";
  message.match = std::move(match);
  message.fields.push_back(std::move(field));

  std::vector<Message> messages;
  messages.push_back(std::move(message));
  return make(UUID::random(), "Untitled Protocol", "0.1", "Describe what this protocol is for.",
              "Say where the layout comes from (vendor document, your own observation).", std::nullopt,
              std::move(messages), std::nullopt);
}

// MARK: - Hashing

namespace {

template <class T>
void addOptional(Hasher& h, const std::optional<T>& value) {
  h.add(value.has_value());
  if (!value) return;
  if constexpr (std::is_same_v<T, std::string>) {
    h.addText(*value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    h.addSigned(*value);
  } else if constexpr (std::is_same_v<T, double>) {
    h.addDouble(*value);
  } else if constexpr (std::is_enum_v<T>) {
    h.add(static_cast<std::uint64_t>(*value));
  } else {
    h.add(hashValue(*value));
  }
}

void addNames(Hasher& h, const std::optional<std::map<std::string, std::string>>& names) {
  h.add(names.has_value());
  if (!names) return;
  h.add(names->size());
  for (const auto& [key, name] : *names) {
    h.addText(key);
    h.addText(name);
  }
}

}  // namespace

std::size_t hashValue(const VendorProtocolDefinition::DeviceMatch& d) {
  Hasher h;
  addOptional(h, d.vendorID);
  addOptional(h, d.productID);
  return h.value();
}

std::size_t hashValue(const VendorProtocolDefinition::SetupMatch& s) {
  Hasher h;
  addOptional(h, s.bmRequestType);
  addOptional(h, s.bRequest);
  addOptional(h, s.wValue);
  addOptional(h, s.wIndex);
  return h.value();
}

std::size_t hashValue(const VendorProtocolDefinition::Match& m) {
  Hasher h;
  addOptional(h, m.endpoint);
  addOptional(h, m.direction);
  addOptional(h, m.transferType);
  addOptional(h, m.prefix);
  addOptional(h, m.mask);
  addOptional(h, m.minLength);
  addOptional(h, m.maxLength);
  addOptional(h, m.setup);
  return h.value();
}

std::size_t hashValue(const VendorProtocolDefinition::BitRange& b) {
  Hasher h;
  h.addSigned(b.start);
  h.addSigned(b.count);
  return h.value();
}

std::size_t hashValue(const VendorProtocolDefinition::Field& f) {
  Hasher h;
  h.addText(f.name);
  h.addSigned(f.offset);
  addOptional(h, f.length);
  addOptional(h, f.bits);
  h.add(static_cast<std::uint64_t>(f.type));
  addOptional(h, f.endian);
  addOptional(h, f.scale);
  addOptional(h, f.unit);
  addNames(h, f.values);
  addNames(h, f.flags);
  addOptional(h, f.description);
  return h.value();
}

std::size_t hashValue(const VendorProtocolDefinition::Message& m) {
  Hasher h;
  h.addText(m.id);
  h.addText(m.name);
  addOptional(h, m.description);
  h.add(hashValue(m.match));
  h.add(m.fields.size());
  for (const auto& f : m.fields) h.add(hashValue(f));
  return h.value();
}

std::size_t hashValue(const VendorProtocolDefinition::Pairing& p) {
  Hasher h;
  h.addText(p.request);
  h.addText(p.response);
  addOptional(h, p.maxDelayMs);
  return h.value();
}

std::size_t hashValue(const VendorProtocolDefinition::Header& header) {
  Hasher h;
  addOptional(h, header.format);
  addOptional(h, header.formatVersion);
  return h.value();
}

std::size_t hashValue(const VendorProtocolDefinition& d) {
  Hasher h;
  h.addText(d.format);
  h.addSigned(d.formatVersion);
  h.add(hashValue(d.id));
  h.addText(d.name);
  h.addText(d.version);
  addOptional(h, d.description);
  addOptional(h, d.source);
  addOptional(h, d.device);
  h.add(d.messages.size());
  for (const auto& m : d.messages) h.add(hashValue(m));
  h.add(d.pairs.has_value());
  if (d.pairs) {
    h.add(d.pairs->size());
    for (const auto& p : *d.pairs) h.add(hashValue(p));
  }
  return h.value();
}

}  // namespace pollwick
