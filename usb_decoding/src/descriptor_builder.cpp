#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"

#include "texts.hpp"

namespace pollwick {
namespace {

namespace detail = usb_decoding_detail;

constexpr DescriptorText missingDisplayText = DescriptorText::fixed(DescriptorBuilder::missingDisplay);
constexpr DescriptorText missingMeaningText = DescriptorText::fixed(DescriptorBuilder::missingMeaning);

DescriptorText spacedHex(const Bytes& b) { return DescriptorText(Hex::string(b, " ")); }

// The meanings every descriptor repeats, made once per byte value.
DescriptorText lengthMeaning(std::uint64_t v) {
  static const auto& texts = detail::ByteTextTable::make(
      [](std::uint8_t b) { return fmt::format("Size of this descriptor in bytes ({}).", b); });
  return texts[static_cast<std::uint8_t>(v)];
}

DescriptorText descriptorTypeMeaning(std::uint64_t v) {
  static const auto& texts = detail::ByteTextTable::make(
      [](std::uint8_t b) { return USBCodes::descriptorTypeName(b) + " descriptor type."; });
  return texts[static_cast<std::uint8_t>(v)];
}

DescriptorText classMeaning(std::uint64_t v) {
  static const auto& texts =
      detail::ByteTextTable::make([](std::uint8_t b) { return USBCodes::className(b) + "."; });
  return texts[static_cast<std::uint8_t>(v)];
}

DescriptorText stringIndexMeaningOf(std::uint64_t v) {
  static const auto& texts = detail::ByteTextTable::make([](std::uint8_t b) {
    if (b == 0) return std::string("No string.");
    return fmt::format("String descriptor index {}.", b);
  });
  return texts[static_cast<std::uint8_t>(v)];
}

}  // namespace

DescriptorText detail::classNameText(std::uint8_t code) {
  static const auto& texts = detail::ByteTextTable::make([](std::uint8_t b) { return USBCodes::className(b); });
  return texts[code];
}

DescriptorText detail::descriptorTypeNameText(std::uint8_t type) {
  static const auto& texts =
      detail::ByteTextTable::make([](std::uint8_t b) { return USBCodes::descriptorTypeName(b); });
  return texts[type];
}

DescriptorBuilder::DescriptorBuilder(ByteReader reader, std::int64_t offset, std::int64_t length,
                                     DescriptorText reference)
    : reader(reader), offset(offset), length(length), reference(std::move(reference)) {
  fields.reserve(8);
}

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

std::optional<std::uint64_t> DescriptorBuilder::addField(DescriptorText name, std::int64_t r, std::int64_t size,
                                                         DescriptorText dataType, const ValueText& display,
                                                         const ValueText& meaning) {
  const auto value = read(r, size);
  if (!value) {
    addMissing(std::move(name), r, size, std::move(dataType));
    return std::nullopt;
  }
  fields.push_back({std::move(name), at(r), size, *value,
                    display ? display(*value) : detail::decimalText(*value),
                    meaning ? meaning(*value) : DescriptorText(), std::move(dataType), {}});
  return value;
}

std::optional<std::uint64_t> DescriptorBuilder::addField(DescriptorText name, std::int64_t r, std::int64_t size,
                                                         FieldDisplay display, const ValueText& meaning) {
  const auto value = addField(std::move(name), r, size, display, DescriptorText());
  if (value && meaning) fields.back().meaning = meaning(*value);
  return value;
}

std::optional<std::uint64_t> DescriptorBuilder::addField(DescriptorText name, std::int64_t r, std::int64_t size,
                                                         FieldDisplay display, DescriptorText meaning) {
  // The common case of a standard display, built without the value-text
  // functions: every descriptor has several such fields.
  const auto value = read(r, size);
  if (!value) {
    addMissing(std::move(name), r, size, detail::dataTypeForSize(size));
    return std::nullopt;
  }
  const int digits = size >= 1 && size <= 8 ? static_cast<int>(size * 2) : 2;
  fields.push_back({std::move(name), at(r), size, *value,
                    display == FieldDisplay::decimal ? detail::decimalText(*value) : detail::hexText(*value, digits),
                    std::move(meaning), detail::dataTypeForSize(size), {}});
  return value;
}

void DescriptorBuilder::addMissing(DescriptorText name, std::int64_t r, std::int64_t size, DescriptorText dataType) {
  fields.push_back(
      {std::move(name), at(r), size, std::nullopt, missingDisplayText, missingMeaningText, std::move(dataType), {}});
}

std::optional<Bytes> DescriptorBuilder::addBytes(DescriptorText name, std::int64_t r, std::int64_t size,
                                                 DescriptorText dataType, const BytesText& display,
                                                 DescriptorText meaning, DescriptorText displayWhenMissing) {
  std::optional<Bytes> bytes;
  if (isPresent(r, size)) bytes = reader.bytes(at(r), size);
  fields.push_back({std::move(name), at(r), size, std::nullopt,
                    bytes ? display(*bytes) : std::move(displayWhenMissing), std::move(meaning),
                    std::move(dataType), {}});
  return bytes;
}

std::optional<Bytes> DescriptorBuilder::addRawBytes(DescriptorText name, std::int64_t r, std::int64_t size,
                                                    DescriptorText meaning) {
  return addBytes(std::move(name), r, size, "bytes", &spacedHex, std::move(meaning));
}

Bytes DescriptorBuilder::addSlice(DescriptorText name, std::int64_t r, std::int64_t size, DescriptorText dataType,
                                  const BytesText& display, DescriptorText meaning) {
  if (size < 0) size = 0;
  Bytes bytes = r >= 0 ? reader.bytesUpTo(at(r), size) : Bytes{};
  fields.push_back({std::move(name), at(r), size, std::nullopt, bytes.empty() ? missingDisplayText : display(bytes),
                    std::move(meaning), std::move(dataType), {}});
  return bytes;
}

Bytes DescriptorBuilder::addRemainingBytes(DescriptorText name, std::int64_t r, DescriptorText meaning) {
  return addSlice(std::move(name), r, remaining(r), "bytes", &spacedHex, std::move(meaning));
}

std::int64_t DescriptorBuilder::remaining(std::int64_t r) const { return r >= 0 && length > r ? length - r : 0; }

void DescriptorBuilder::attachBits(BitRuns bits) {
  if (fields.empty() || fields.back().isMissing()) return;
  DescriptorField& f = fields.back();
  f.bits = std::move(bits);
  for (const auto& run : f.bits) {
    if (!run.violation) continue;
    // "<field> bits <label>: <violation>"
    fmt::memory_buffer message;
    detail::append(message, f.name);
    detail::append(message, " bits ");
    if (run.width == 1) {
      fmt::format_to(std::back_inserter(message), "{}", run.lowBit);
    } else {
      detail::append(message, run.bitsLabel());
    }
    detail::append(message, ": ");
    detail::append(message, *run.violation);
    DescriptorIssue issue;
    issue.severity = IssueSeverity::warning;
    issue.message = fmt::to_string(message);
    issue.offset = f.offset;
    issue.length = f.size;
    issue.reference = reference;
    issues.push_back(std::move(issue));
  }
}

void DescriptorBuilder::raise(IssueSeverity severity, std::string message, std::int64_t r, std::int64_t issueLength,
                              std::optional<DescriptorText> otherReference) {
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
  const auto bLength = addField("bLength", 0, 1, FieldDisplay::decimal, DescriptorText());
  if (bLength) fields.back().meaning = lengthMeaning(*bLength);
  const auto type = addField("bDescriptorType", 1, 1, FieldDisplay::hex, DescriptorText());
  if (type) fields.back().meaning = descriptorTypeMeaning(*type);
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
  // The names of the prefixes the decoders use, without composing them.
  struct Names {
    std::string_view prefix;
    DescriptorText classCode, subclass, protocol;
  };
  static const std::array<Names, 3> known{{
      {"bDevice", "bDeviceClass", "bDeviceSubClass", "bDeviceProtocol"},
      {"bInterface", "bInterfaceClass", "bInterfaceSubClass", "bInterfaceProtocol"},
      {"bFunction", "bFunctionClass", "bFunctionSubClass", "bFunctionProtocol"},
  }};
  const auto found = std::find_if(known.begin(), known.end(), [&](const Names& k) { return k.prefix == prefix; });
  Names names = found != known.end() ? *found
                                     : Names{prefix, std::string(prefix) + "Class", std::string(prefix) + "SubClass",
                                             std::string(prefix) + "Protocol"};
  const auto classCode = addField(std::move(names.classCode), r, 1, FieldDisplay::hex, DescriptorText());
  if (classCode) fields.back().meaning = classMeaning(*classCode);
  addField(std::move(names.subclass), r + 1, 1, FieldDisplay::hex, "Subclass code (defined by the class).");
  addField(std::move(names.protocol), r + 2, 1, FieldDisplay::hex, "Protocol code (defined by the class).");
  if (!classCode) return std::nullopt;
  return static_cast<std::uint8_t>(*classCode);
}

std::optional<std::uint8_t> DescriptorBuilder::addStringIndex(DescriptorText name, std::int64_t r) {
  const auto index = addField(std::move(name), r, 1, FieldDisplay::decimal, DescriptorText());
  if (!index) return std::nullopt;
  fields.back().meaning = stringIndexMeaningOf(*index);
  return static_cast<std::uint8_t>(*index);
}

ParsedDescriptor DescriptorBuilder::finish(DescriptorKind kind, DescriptorText name, DescriptorText summary) {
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

DescriptorText DescriptorBuilder::decimalText(std::uint64_t value) { return detail::decimalText(value); }

DescriptorText DescriptorBuilder::stringIndexMeaning(std::uint64_t index) {
  if (index <= 0xFF) return stringIndexMeaningOf(index);
  return detail::formatText("String descriptor index {}.", index);
}

ValueText DescriptorBuilder::hexText(int digits) {
  return [digits](std::uint64_t v) { return detail::hexText(v, digits); };
}

DescriptorText DescriptorBuilder::dataTypeForSize(std::int64_t size) {
  switch (size) {
    case 1: return "UInt8";
    case 2: return "UInt16 LE";
    case 4: return "UInt32 LE";
    default:
      // Numeric fields are 1 to 8 bytes; anything else cannot be a number.
      if (size >= 1 && size <= 8) return detail::formatText("UInt{} LE", size * 8);
      return "bytes";
  }
}

}  // namespace pollwick
