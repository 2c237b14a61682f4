#include "pollwick/usb_decoding/other_descriptors.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::DescriptorParser {

ParsedDescriptor decodeSuperSpeedCompanion(const ByteReader& reader, std::int64_t offset, std::int64_t length) {
  DescriptorBuilder b(reader, offset, length, "USB 3.2 §9.6.7");
  b.addHeader(6, false, std::nullopt);

  const auto maxBurst = b.addField("bMaxBurst", 2, 1, FieldDisplay::decimal, [](std::uint64_t v) {
    return fmt::format("Up to {} per burst.", countedText(v + 1, "packet", "packets"));
  });
  if (maxBurst && *maxBurst > 15) {
    b.raise(IssueSeverity::error, fmt::format("bMaxBurst must be 0…15; it is {}.", *maxBurst), 2, 1);
  }
  b.addField("bmAttributes", 3, 1, FieldDisplay::hex,
             std::string("Bulk: MaxStreams in bits 4…0. Isochronous: Mult in bits 1…0, SSP ISO companion in bit 7."));
  b.addField("wBytesPerInterval", 4, 2, FieldDisplay::decimal, [](std::uint64_t v) {
    return fmt::format("{} bytes per service interval (periodic endpoints).", v);
  });
  return b.finish(DescriptorKind::superSpeedEndpointCompanion, "SuperSpeed Endpoint Companion",
                  fmt::format("Burst {}", maxBurst.value_or(0) + 1));
}

ParsedDescriptor decodeSuperSpeedPlusIsochCompanion(const ByteReader& reader, std::int64_t offset,
                                                    std::int64_t length) {
  DescriptorBuilder b(reader, offset, length, "USB 3.2 §9.6.8");
  b.addHeader(8, false, std::nullopt);

  const auto reserved = b.addField("wReserved", 2, 2, FieldDisplay::hex, std::string());
  if (reserved && *reserved != 0) b.raise(IssueSeverity::warning, "wReserved must be 0.", 2, 2);
  b.addField("dwBytesPerInterval", 4, 4, FieldDisplay::decimal,
             [](std::uint64_t v) { return fmt::format("{} bytes per service interval.", v); });
  return b.finish(DescriptorKind::superSpeedPlusIsochEndpointCompanion,
                  "SuperSpeedPlus Isochronous Endpoint Companion", std::string());
}

ParsedDescriptor decodeClassSpecific(const ByteReader& reader, std::int64_t offset, std::int64_t length,
                                     bool isEndpoint) {
  DescriptorBuilder b(reader, offset, length, "Class specification");
  const DescriptorKind kind = isEndpoint ? DescriptorKind::classSpecificEndpoint : DescriptorKind::classSpecificInterface;
  const DescriptorText name = isEndpoint ? DescriptorText("Class-Specific Endpoint Descriptor")
                                         : DescriptorText("Class-Specific Interface Descriptor");
  const DescriptorText dataMeaning("Not decoded by Pollwick yet. Shown as raw bytes.");

  // Types 0x24 and 0x25 carry a subtype in their third byte. Another type
  // that reaches here (0x21 inside a class that is neither HID nor DFU, such
  // as a smart-card reader's functional descriptor or a vendor class) has no
  // subtype: everything after the header is shown as raw bytes. The type is
  // read as the buffer holds it, even past a short available length.
  const auto type = reader.uint8(b.at(1));
  if (type && *type != 0x24 && *type != 0x25) {
    b.addHeader(2, true, 2);
    if (b.length >= 3) b.addRemainingBytes("Class-Specific Data", 2, dataMeaning);
    return b.finish(kind, name, "Type " + Hex::prefixed(*type, 2));
  }

  b.addHeader(3, true, 3);
  const auto subtype = b.addField("bDescriptorSubtype", 2, 1, FieldDisplay::hex,
                                  std::string("Meaning is defined by the interface's class specification."));
  if (b.length >= 4) b.addRemainingBytes("Class-Specific Data", 3, dataMeaning);
  return b.finish(kind, name, subtype ? "Subtype " + Hex::prefixed(*subtype, 2) : std::string());
}

ParsedDescriptor decodeUnknown(const ByteReader& reader, std::int64_t offset, std::int64_t length) {
  DescriptorBuilder b(reader, offset, length, "—");
  b.addHeader(2, true, 2);

  if (b.length >= 3) b.addRemainingBytes("Data", 2, "Unknown descriptor type. Shown as raw bytes.");
  // The type byte as the buffer holds it, even past a short available length.
  const std::uint8_t type = reader.uint8(b.at(1)).value_or(0);
  const bool vendor = type >= 0x40;
  return b.finish(vendor ? DescriptorKind::vendorSpecific : DescriptorKind::unknown,
                  vendor ? "Vendor or Class Descriptor" : "Unknown Descriptor", "Type " + Hex::prefixed(type, 2));
}

}  // namespace pollwick::DescriptorParser
