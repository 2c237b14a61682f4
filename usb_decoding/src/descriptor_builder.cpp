#include <limits>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"

namespace pollwick {

DescriptorBuilder::DescriptorBuilder(ByteReader reader, std::int64_t offset, std::int64_t length,
                                     std::string reference)
    : reader(reader), offset(offset), length(length), reference(std::move(reference)) {}

std::int64_t DescriptorBuilder::at(std::int64_t r) const {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  if (r > 0 && offset > max - r) return max;
  if (r < 0 && offset < min - r) return min;
  return offset + r;
}

bool DescriptorBuilder::isPresent(std::int64_t r, std::int64_t size) const {
  if (r < 0 || size < 0 || r > length || size > length - r) return false;
  return reader.contains(at(r), size);
}

std::optional<std::uint64_t> DescriptorBuilder::read(std::int64_t r, std::int64_t size) const {
  if (size < 1 || size > 8 || !isPresent(r, size)) return std::nullopt;
  return reader.unsignedLE(at(r), size);
}

std::optional<std::uint64_t> DescriptorBuilder::addField(std::string name, std::int64_t r, std::int64_t size,
                                                         std::string dataType, const ValueText& display,
                                                         const ValueText& meaning) {
  const auto value = read(r, size);
  if (!value) {
    addMissing(std::move(name), r, size, std::move(dataType));
    return std::nullopt;
  }
  DescriptorField f;
  f.name = std::move(name);
  f.offset = at(r);
  f.size = size;
  f.rawValue = *value;
  f.display = display ? display(*value) : decimalText(*value);
  f.meaning = meaning ? meaning(*value) : std::string();
  f.dataType = std::move(dataType);
  fields.push_back(std::move(f));
  return value;
}

std::optional<std::uint64_t> DescriptorBuilder::addField(std::string name, std::int64_t r, std::int64_t size,
                                                         FieldDisplay display, const ValueText& meaning) {
  const int digits = size >= 1 && size <= 8 ? static_cast<int>(size * 2) : 2;
  const ValueText shown =
      display == FieldDisplay::decimal ? ValueText(&DescriptorBuilder::decimalText) : hexText(digits);
  return addField(std::move(name), r, size, dataTypeForSize(size), shown, meaning);
}

std::optional<std::uint64_t> DescriptorBuilder::addField(std::string name, std::int64_t r, std::int64_t size,
                                                         FieldDisplay display, std::string meaning) {
  // The common case of a fixed meaning, built without the value-text
  // functions: every descriptor has several such fields.
  const auto value = read(r, size);
  if (!value) {
    addMissing(std::move(name), r, size, dataTypeForSize(size));
    return std::nullopt;
  }
  const int digits = size >= 1 && size <= 8 ? static_cast<int>(size * 2) : 2;
  DescriptorField f;
  f.name = std::move(name);
  f.offset = at(r);
  f.size = size;
  f.rawValue = *value;
  f.display = display == FieldDisplay::decimal ? decimalText(*value) : Hex::prefixed(*value, digits);
  f.meaning = std::move(meaning);
  f.dataType = dataTypeForSize(size);
  fields.push_back(std::move(f));
  return value;
}

void DescriptorBuilder::addMissing(std::string name, std::int64_t r, std::int64_t size, std::string dataType) {
  DescriptorField f;
  f.name = std::move(name);
  f.offset = at(r);
  f.size = size;
  f.display = std::string(missingDisplay);
  f.meaning = std::string(missingMeaning);
  f.dataType = std::move(dataType);
  fields.push_back(std::move(f));
}

std::optional<Bytes> DescriptorBuilder::addBytes(std::string name, std::int64_t r, std::int64_t size,
                                                 std::string dataType,
                                                 const std::function<std::string(const Bytes&)>& display,
                                                 std::string meaning, std::string displayWhenMissing) {
  std::optional<Bytes> bytes;
  if (isPresent(r, size)) bytes = reader.bytes(at(r), size);
  DescriptorField f;
  f.name = std::move(name);
  f.offset = at(r);
  f.size = size;
  f.display = bytes ? display(*bytes) : std::move(displayWhenMissing);
  f.meaning = std::move(meaning);
  f.dataType = std::move(dataType);
  fields.push_back(std::move(f));
  return bytes;
}

std::optional<Bytes> DescriptorBuilder::addRawBytes(std::string name, std::int64_t r, std::int64_t size,
                                                    std::string meaning) {
  return addBytes(
      std::move(name), r, size, "bytes", [](const Bytes& b) { return Hex::string(b, " "); }, std::move(meaning));
}

Bytes DescriptorBuilder::addSlice(std::string name, std::int64_t r, std::int64_t size, std::string dataType,
                                  const std::function<std::string(const Bytes&)>& display, std::string meaning) {
  if (size < 0) size = 0;
  Bytes bytes = r >= 0 ? reader.bytesUpTo(at(r), size) : Bytes{};
  DescriptorField f;
  f.name = std::move(name);
  f.offset = at(r);
  f.size = size;
  f.display = bytes.empty() ? std::string(missingDisplay) : display(bytes);
  f.meaning = std::move(meaning);
  f.dataType = std::move(dataType);
  fields.push_back(std::move(f));
  return bytes;
}

Bytes DescriptorBuilder::addRemainingBytes(std::string name, std::int64_t r, std::string meaning) {
  return addSlice(
      std::move(name), r, remaining(r), "bytes", [](const Bytes& b) { return Hex::string(b, " "); },
      std::move(meaning));
}

std::int64_t DescriptorBuilder::remaining(std::int64_t r) const { return r >= 0 && length > r ? length - r : 0; }

void DescriptorBuilder::attachBits(std::vector<BitField> bits) {
  if (fields.empty() || fields.back().isMissing()) return;
  DescriptorField& f = fields.back();
  f.bits = std::move(bits);
  for (const auto& run : f.bits) {
    if (!run.violation) continue;
    DescriptorIssue issue;
    issue.severity = IssueSeverity::warning;
    issue.message = fmt::format("{} bits {}: {}", f.name, run.bitsLabel(), *run.violation);
    issue.offset = f.offset;
    issue.length = f.size;
    issue.reference = reference;
    issues.push_back(std::move(issue));
  }
}

void DescriptorBuilder::raise(IssueSeverity severity, std::string message, std::int64_t r, std::int64_t issueLength,
                              std::optional<std::string> otherReference) {
  DescriptorIssue issue;
  issue.severity = severity;
  issue.message = std::move(message);
  issue.offset = at(r);
  issue.length = issueLength;
  issue.reference = otherReference ? std::move(*otherReference) : reference;
  issues.push_back(std::move(issue));
}

void DescriptorBuilder::addHeader(std::int64_t definedLength, bool variableLength,
                                  std::optional<std::int64_t> minimumLength) {
  const auto bLength = addField("bLength", 0, 1, FieldDisplay::decimal, [](std::uint64_t v) {
    return fmt::format("Size of this descriptor in bytes ({}).", v);
  });
  addField("bDescriptorType", 1, 1, FieldDisplay::hex, [](std::uint64_t v) {
    return std::string(USBCodes::descriptorTypeName(static_cast<std::uint8_t>(v))) + " descriptor type.";
  });
  if (!bLength) return;
  const auto l = static_cast<std::int64_t>(*bLength);
  if (l == definedLength || variableLength) {
    if (minimumLength && l < *minimumLength) {
      raise(IssueSeverity::error, fmt::format("bLength is {}; at least {} bytes are required.", l, *minimumLength),
            0, 1);
    }
  } else if (l > definedLength) {
    raise(IssueSeverity::info,
          fmt::format("bLength is {}, longer than the {} bytes defined; the extra bytes aren't decoded.", l,
                      definedLength),
          0, 1);
  } else {
    raise(IssueSeverity::error,
          fmt::format("bLength is {}; this descriptor is {} bytes. Fields after byte {} are missing.", l,
                      definedLength, l),
          0, 1);
  }
}

std::optional<std::uint8_t> DescriptorBuilder::addClassTriple(std::string_view prefix, std::int64_t r) {
  const auto classCode = addField(std::string(prefix) + "Class", r, 1, FieldDisplay::hex, [](std::uint64_t v) {
    return std::string(USBCodes::className(static_cast<std::uint8_t>(v))) + ".";
  });
  addField(std::string(prefix) + "SubClass", r + 1, 1, FieldDisplay::hex,
           std::string("Subclass code (defined by the class)."));
  addField(std::string(prefix) + "Protocol", r + 2, 1, FieldDisplay::hex,
           std::string("Protocol code (defined by the class)."));
  if (!classCode) return std::nullopt;
  return static_cast<std::uint8_t>(*classCode);
}

std::optional<std::uint8_t> DescriptorBuilder::addStringIndex(std::string name, std::int64_t r) {
  const auto index = addField(std::move(name), r, 1, FieldDisplay::decimal,
                              ValueText(&DescriptorBuilder::stringIndexMeaning));
  if (!index) return std::nullopt;
  return static_cast<std::uint8_t>(*index);
}

ParsedDescriptor DescriptorBuilder::finish(DescriptorKind kind, std::string name, std::string summary) {
  ParsedDescriptor d;
  d.kind = kind;
  d.name = std::move(name);
  d.summary = std::move(summary);
  d.offset = offset;
  d.length = length;
  d.fields = std::move(fields);
  d.issues = std::move(issues);
  d.reference = reference;
  fields.clear();
  issues.clear();
  return d;
}

std::string DescriptorBuilder::decimalText(std::uint64_t value) { return fmt::format("{}", value); }

std::string DescriptorBuilder::stringIndexMeaning(std::uint64_t index) {
  if (index == 0) return "No string.";
  return fmt::format("String descriptor index {}.", index);
}

ValueText DescriptorBuilder::hexText(int digits) {
  return [digits](std::uint64_t v) { return Hex::prefixed(v, digits); };
}

std::string DescriptorBuilder::dataTypeForSize(std::int64_t size) {
  switch (size) {
    case 1: return "UInt8";
    case 2: return "UInt16 LE";
    case 4: return "UInt32 LE";
    default:
      // Numeric fields are 1 to 8 bytes; anything else cannot be a number.
      if (size >= 1 && size <= 8) return fmt::format("UInt{} LE", size * 8);
      return "bytes";
  }
}

}  // namespace pollwick
