#include "pollwick/usb_decoding/bos_descriptors.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/saturating.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "bit_runs.hpp"
#include "covered_span.hpp"

namespace pollwick::DescriptorParser {

namespace {

using usb_decoding_detail::flagRun;
using usb_decoding_detail::reservedRun;

constexpr std::string_view bosReference = "USB 3.2 §9.6.2";

enum CapabilityType : std::uint64_t {
  usb20Extension = 0x02,
  superSpeedUSB = 0x03,
  containerID = 0x04,
  platform = 0x05,
  superSpeedPlus = 0x0A,
};

// A UUID never has more than 16 bytes; fewer when the descriptor is short.
std::int64_t uuidSize(const DescriptorBuilder& b) { return std::min<std::int64_t>(b.remaining(4), 16); }

// "0 (0x00)".
std::string decimalAndHex(std::uint64_t v) { return fmt::format("{} ({})", v, Hex::prefixed(v, 2)); }

std::string microseconds(std::uint64_t v) { return fmt::format("{} µs", v); }

std::optional<std::uint64_t> addReservedByte(DescriptorBuilder& b) {
  return b.addField("bReserved", 3, 1, "UInt8", &decimalAndHex, ValueText());
}

// The UUID at position 4: up to 16 bytes, fewer when the descriptor is short.
void addUUID(DescriptorBuilder& b, std::string name, std::string meaning) {
  b.addSlice(
      std::move(name), 4, uuidSize(b), "UUID", [](const Bytes& slice) { return uuidText(slice); },
      std::move(meaning));
}

void decodeUSB20Extension(DescriptorBuilder& b) {
  if (const auto attributes = b.addField("bmAttributes", 3, 4, FieldDisplay::hex, std::string())) {
    b.attachBits(usb2ExtensionBits(static_cast<std::uint32_t>(*attributes)));
  }
}

void decodeSuperSpeedUSB(DescriptorBuilder& b) {
  b.addField("bmAttributes", 3, 1, FieldDisplay::hex, [](std::uint64_t v) {
    return std::string((v & 0x02) != 0 ? "Latency Tolerance Messages supported." : "No LTM.");
  });
  b.addField("wSpeedsSupported", 4, 2, FieldDisplay::hex, ValueText(&speedsSupportedText));
  b.addField("bFunctionalitySupport", 6, 1, FieldDisplay::decimal, ValueText(&functionalitySupportText));
  b.addField("bU1DevExitLat", 7, 1, "UInt8", &microseconds, ValueText());
  b.addField("wU2DevExitLat", 8, 2, "UInt16 LE", &microseconds, ValueText());
}

void decodeContainerID(DescriptorBuilder& b) {
  const auto reserved = addReservedByte(b);
  if (reserved && *reserved != 0) b.raise(IssueSeverity::warning, "bReserved must be 0.", 3, 1);
  addUUID(b, "ContainerID", "Unique ID of this device across its connections.");
}

// Gives the platform's name when its UUID has one.
std::optional<std::string> decodePlatform(DescriptorBuilder& b) {
  addReservedByte(b);
  const Bytes slice = b.reader.bytesUpTo(b.at(4), uuidSize(b));
  const auto name = USBCodes::platformCapabilityName(uuidText(slice));
  addUUID(b, "PlatformCapabilityUUID", name ? *name + " platform capability." : "Platform capability.");
  if (b.length >= 21) b.addRemainingBytes("CapabilityData", 20, "Platform-specific data.");
  return name;
}

void decodeSuperSpeedPlus(DescriptorBuilder& b) {
  addReservedByte(b);
  b.addField("bmAttributes", 4, 4, FieldDisplay::hex, [](std::uint64_t v) {
    return fmt::format("Sublink speed attribute count: {}.", (v & 0x1F) + 1);
  });
  b.addField("wFunctionalitySupport", 8, 2, FieldDisplay::hex, std::string());
  if (b.length >= 13) {
    b.addRemainingBytes("bmSublinkSpeedAttr", 12, "Sublink speed attributes (USB 3.2 Table 9-19).");
  }
}

}  // namespace

ParsedDescriptor decodeBOS(const ByteReader& reader, std::int64_t offset, std::int64_t length) {
  DescriptorBuilder b(reader, offset, length, std::string(bosReference));
  b.addHeader(5, false, std::nullopt);
  b.addField("wTotalLength", 2, 2, FieldDisplay::decimal, [](std::uint64_t v) {
    return fmt::format("Total bytes of the BOS descriptor and its capabilities: {}.", v);
  });
  const std::uint64_t capabilities = b.addField("bNumDeviceCaps", 4, 1, FieldDisplay::decimal, std::string())
                                         .value_or(0);
  return b.finish(DescriptorKind::bos, "BOS Descriptor",
                  countedText(static_cast<std::int64_t>(capabilities), "capability", "capabilities"));
}

ParsedDescriptor decodeDeviceCapability(const ByteReader& reader, std::int64_t offset, std::int64_t length) {
  DescriptorBuilder b(reader, offset, length, std::string(bosReference));
  b.addHeader(0, true, 3);
  const auto type = b.addField("bDevCapabilityType", 2, 1, FieldDisplay::hex, [](std::uint64_t v) {
    return USBCodes::capabilityTypeName(static_cast<std::uint8_t>(v)) + ".";
  });
  constexpr std::string_view title = "Device Capability Descriptor";
  if (!type) return b.finish(DescriptorKind::deviceCapability, std::string(title), "Capability");

  std::string summary = USBCodes::capabilityTypeName(static_cast<std::uint8_t>(*type));
  switch (*type) {
    case usb20Extension: decodeUSB20Extension(b); break;
    case superSpeedUSB: decodeSuperSpeedUSB(b); break;
    case containerID: decodeContainerID(b); break;
    case platform:
      if (const auto name = decodePlatform(b)) summary = "Platform · " + *name;
      break;
    case superSpeedPlus: decodeSuperSpeedPlus(b); break;
    default:
      if (b.length >= 4) b.addRemainingBytes("Capability-Dependent", 3, "Not decoded by Pollwick yet.");
      break;
  }
  return b.finish(DescriptorKind::deviceCapability, std::string(title), std::move(summary));
}

std::vector<BitField> usb2ExtensionBits(std::uint32_t value) {
  return {
      flagRun(value, "LPM", 1, 1, "Link Power Management supported.", "No LPM."),
      flagRun(value, "BESL & Alternate HIRD", 2, 1, "BESL supported.", "Not supported."),
      flagRun(value, "Baseline BESL valid", 3, 1, "Recommended baseline BESL in bits 11…8.", "Not set."),
      flagRun(value, "Deep BESL valid", 4, 1, "Recommended deep BESL in bits 15…12.", "Not set."),
      reservedRun(value, "Reserved", 0, 1, "Reserved."),
      reservedRun(value, "Reserved", 16, 16, "Reserved."),
  };
}

std::string speedsSupportedText(std::uint64_t value) {
  constexpr std::array<std::string_view, 4> speeds{"Low", "Full", "High", "SuperSpeed Gen 1"};
  std::string text;
  for (std::size_t bit = 0; bit < speeds.size(); ++bit) {
    if ((value >> bit & 1) == 0) continue;
    if (!text.empty()) text += ", ";
    text += speeds[bit];
  }
  return text;
}

std::string functionalitySupportText(std::uint64_t value) {
  constexpr std::array<std::string_view, 4> speeds{"Low", "Full", "High", "SuperSpeed"};
  const std::string_view name = value < speeds.size() ? speeds[value] : std::string_view("Reserved");
  return fmt::format("Lowest speed with full functionality: {}.", name);
}

std::string uuidText(ByteSpan bytes) {
  if (bytes.size() != 16) return Hex::string(bytes, " ");
  // The first three groups are stored little-endian, the last two in order.
  UUID uuid;
  std::copy(bytes.begin(), bytes.end(), uuid.bytes.begin());
  std::reverse(uuid.bytes.begin(), uuid.bytes.begin() + 4);
  std::reverse(uuid.bytes.begin() + 4, uuid.bytes.begin() + 6);
  std::reverse(uuid.bytes.begin() + 6, uuid.bytes.begin() + 8);
  return uuid.text();
}

void closeBOS(ParsedDescriptor& bos) {
  if (bos.kind != DescriptorKind::bos) return;
  const std::string reference(bosReference);
  const std::uint64_t capabilities = bos.children.size();
  if (const auto declared = bos.fieldValue("bNumDeviceCaps"); declared && *declared != capabilities) {
    bos.issues.push_back({IssueSeverity::warning,
                          fmt::format("bNumDeviceCaps is {} but {} follow.", *declared,
                                      countedText(static_cast<std::int64_t>(capabilities), "capability descriptor",
                                                  "capability descriptors")),
                          saturatingAdd(bos.offset, 4), 1, reference});
  }
  const std::int64_t span = usb_decoding_detail::coveredSpan(bos);
  if (const auto total = bos.fieldValue("wTotalLength"); total && *total != static_cast<std::uint64_t>(span)) {
    const bool larger = *total > static_cast<std::uint64_t>(span);
    bos.issues.push_back({larger ? IssueSeverity::error : IssueSeverity::warning,
                          fmt::format("wTotalLength is {} but {} bytes are present.", *total, span),
                          saturatingAdd(bos.offset, 2), 2, reference});
  }
}

}  // namespace pollwick::DescriptorParser
