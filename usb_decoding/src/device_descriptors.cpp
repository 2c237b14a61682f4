#include "pollwick/usb_decoding/device_descriptors.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::DescriptorParser {
namespace {

constexpr std::string_view deviceReference = "USB 2.0 §9.6.1";
constexpr std::string_view superSpeedDeviceReference = "USB 3.2 §9.6.1";
constexpr std::string_view qualifierReference = "USB 2.0 §9.6.2";
constexpr std::string_view stringReference = "USB 2.0 §9.6.7";

std::string bcdText(std::uint64_t v) { return std::string(USBCodes::bcdVersion(static_cast<std::uint16_t>(v))); }

// "2.10 (0x0210)".
std::string bcdWithHex(std::uint64_t v) { return fmt::format("{} ({})", bcdText(v), Hex::prefixed(v, 4)); }

// The text between straight double quotes, as string descriptors are shown.
std::string inDoubleQuotes(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string utf16LEText(ByteSpan bytes) {
  constexpr std::uint32_t replacement = 0xFFFD;
  const std::size_t units = bytes.size() / 2;  // a last unpaired byte is ignored
  auto unit = [&](std::size_t i) -> std::uint32_t {
    return static_cast<std::uint32_t>(bytes[2 * i]) | (static_cast<std::uint32_t>(bytes[2 * i + 1]) << 8);
  };
  std::string out;
  out.reserve(units * 3);
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units) {
        const std::uint32_t next = unit(i + 1);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
          ++i;
          continue;
        }
      }
      appendUTF8(out, replacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      appendUTF8(out, replacement);
    } else {
      appendUTF8(out, u);
    }
  }
  return out;
}

ParsedDescriptor decodeDevice(const ByteReader& reader, std::int64_t offset, std::int64_t length) {
  DescriptorBuilder b(reader, offset, length, std::string(deviceReference));
  b.addHeader(18, false, std::nullopt);

  const auto bcdUSB = b.addField("bcdUSB", 2, 2, "BCD", &bcdWithHex, [](std::uint64_t v) {
    return fmt::format("USB specification release the device complies with: {}.", bcdText(v));
  });
  b.addClassTriple("bDevice", 4);
  const auto maxPacketSize0 = b.addField("bMaxPacketSize0", 7, 1, FieldDisplay::decimal, [&](std::uint64_t v) {
    if (!bcdUSB || *bcdUSB < 0x0300) return fmt::format("Endpoint 0 max packet size: {} bytes.", v);
    const std::uint64_t bytes = std::uint64_t{1} << std::min<std::uint64_t>(v, 15);
    return fmt::format("Endpoint 0 max packet size is 2^{} = {} bytes (SuperSpeed).", v, bytes);
  });
  const auto idVendor = b.addField("idVendor", 8, 2, FieldDisplay::hex, std::string("Vendor ID assigned by USB-IF."));
  const auto idProduct =
      b.addField("idProduct", 10, 2, FieldDisplay::hex, std::string("Product ID assigned by the vendor."));
  b.addField("bcdDevice", 12, 2, "BCD", &bcdWithHex, [](std::uint64_t) {
    return std::string("Device release number chosen by the vendor. It isn't necessarily the firmware version.");
  });
  b.addStringIndex("iManufacturer", 14);
  b.addStringIndex("iProduct", 15);
  b.addStringIndex("iSerialNumber", 16);
  const auto numConfigurations = b.addField("bNumConfigurations", 17, 1, FieldDisplay::decimal, [](std::uint64_t v) {
    return countedText(v, "possible configuration", "possible configurations") + ".";
  });

  if (bcdUSB && !USBCodes::isValidBCD(static_cast<std::uint16_t>(*bcdUSB))) {
    b.raise(IssueSeverity::warning, "bcdUSB isn't valid BCD.", 2, 2);
  }
  if (bcdUSB && maxPacketSize0) {
    const std::uint64_t v = *maxPacketSize0;
    if (*bcdUSB >= 0x0300) {
      if (v != 9) {
        b.raise(IssueSeverity::warning,
                fmt::format("bMaxPacketSize0 must be 9 (512 bytes) when operating at SuperSpeed; it is {}. "
                            "(Valid if the device is running at USB 2.0 speed.)",
                            v),
                7, 1, std::string(superSpeedDeviceReference));
      }
    } else if (v != 8 && v != 16 && v != 32 && v != 64) {
      b.raise(IssueSeverity::error, fmt::format("bMaxPacketSize0 must be 8, 16, 32 or 64; it is {}.", v), 7, 1);
    }
  }
  if (numConfigurations && *numConfigurations == 0) {
    b.raise(IssueSeverity::error, "bNumConfigurations is 0.", 17, 1);
  }

  std::string summary;
  if (idVendor) summary = Hex::prefixed(*idVendor, 4);
  if (idProduct) summary += (summary.empty() ? "" : ":") + Hex::prefixed(*idProduct, 4);
  if (summary.empty()) summary = "Device";
  return b.finish(DescriptorKind::device, "Device Descriptor", std::move(summary));
}

ParsedDescriptor decodeDeviceQualifier(const ByteReader& reader, std::int64_t offset, std::int64_t length) {
  DescriptorBuilder b(reader, offset, length, std::string(qualifierReference));
  b.addHeader(10, false, std::nullopt);

  b.addField("bcdUSB", 2, 2, "BCD", &bcdText, ValueText());
  b.addClassTriple("bDevice", 4);
  b.addField("bMaxPacketSize0", 7, 1, FieldDisplay::decimal, [](std::uint64_t v) {
    return fmt::format("Endpoint 0 max packet size at the other speed: {} bytes.", v);
  });
  b.addField("bNumConfigurations", 8, 1, FieldDisplay::decimal, std::string());
  const auto reserved = b.addField(
      "bReserved", 9, 1, "UInt8", [](std::uint64_t v) { return fmt::format("{} ({})", v, Hex::prefixed(v, 2)); },
      ValueText());

  if (reserved && *reserved != 0) b.raise(IssueSeverity::warning, "bReserved must be 0.", 9, 1);
  return b.finish(DescriptorKind::deviceQualifier, "Device Qualifier Descriptor", "Other speed");
}

ParsedDescriptor decodeString(const ByteReader& reader, std::int64_t offset, std::int64_t length,
                              bool isLanguageList) {
  DescriptorBuilder b(reader, offset, length, std::string(stringReference));
  b.addHeader(2, true, 2);
  const std::int64_t n = length;
  if (n % 2 != 0) {
    b.raise(IssueSeverity::warning,
            fmt::format("String descriptors hold UTF-16 code units; bLength {} is odd.", n), 0, n);
  }

  if (isLanguageList) {
    std::vector<std::string> names;
    // Position 2 + 2i while it is below n - 1. The walker never gives more
    // bytes than the buffer holds; a caller that does gets no fields past the
    // end of the buffer, so the list stays bounded by the data.
    for (std::int64_t i = 0, r = 2; n > 0 && r < n - 1; ++i, r += 2) {
      if (!b.isPresent(r, 2) && !b.reader.contains(b.at(r), 1)) break;
      const auto langID = b.addField(fmt::format("wLANGID[{}]", i), r, 2, FieldDisplay::hex, [](std::uint64_t v) {
        return std::string(USBCodes::languageName(static_cast<std::uint16_t>(v))) + ".";
      });
      if (langID) names.push_back(std::string(USBCodes::languageName(static_cast<std::uint16_t>(*langID))));
    }
    std::string summary;
    for (const auto& name : names) summary += (summary.empty() ? "" : ", ") + name;
    return b.finish(DescriptorKind::stringLanguages, "String Descriptor 0 (Languages)", std::move(summary));
  }

  std::string text;
  if (n > 2) {
    const Bytes bytes = b.reader.bytesUpTo(b.at(2), n - 2);
    text = utf16LEText(bytes);
    DescriptorField f;
    f.name = "bString";
    f.offset = b.at(2);
    f.size = n - 2;
    f.display = bytes.empty() ? std::string(DescriptorBuilder::missingDisplay) : inDoubleQuotes(text);
    f.meaning = "Unicode text (UTF-16LE).";
    f.dataType = "UTF-16LE";
    b.fields.push_back(std::move(f));
  }
  return b.finish(DescriptorKind::string, "String Descriptor", inDoubleQuotes(text));
}

}  // namespace pollwick::DescriptorParser
