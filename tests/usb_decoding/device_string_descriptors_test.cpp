#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "decoder_test_support.hpp"
#include "test_paths.hpp"
#include "umockdev_recording.hpp"

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/usb_decoding/device_descriptors.hpp"

namespace pollwick {
namespace {

using DescriptorParser::decodeDevice;
using DescriptorParser::decodeDeviceQualifier;
using DescriptorParser::decodeString;

const Bytes deviceBytes{0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x34,
                        0x12, 0x78, 0x56, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};

ParsedDescriptor device(const Bytes& bytes) {
  return decodeDevice(ByteReader(bytes), 0, static_cast<std::int64_t>(bytes.size()));
}

Bytes withByte(Bytes bytes, std::size_t index, std::uint8_t value) {
  bytes[index] = value;
  return bytes;
}

using decoder_testing::fieldNamed;
using decoder_testing::fieldNames;

// MARK: - Device descriptor

TEST(DeviceDescriptor, DecodesAUSB2Device) {
  const ParsedDescriptor d = device(deviceBytes);
  EXPECT_EQ(d.kind, DescriptorKind::device);
  EXPECT_EQ(d.name, "Device Descriptor");
  EXPECT_EQ(d.reference, "USB 2.0 §9.6.1");
  EXPECT_EQ(d.summary, "0x1234:0x5678");
  EXPECT_EQ(d.offset, 0);
  EXPECT_EQ(d.length, 18);
  EXPECT_TRUE(d.issues.empty());
  EXPECT_TRUE(d.children.empty());
  EXPECT_EQ(fieldNames(d), (std::vector<std::string>{"bLength", "bDescriptorType", "bcdUSB", "bDeviceClass",
                                                "bDeviceSubClass", "bDeviceProtocol", "bMaxPacketSize0", "idVendor",
                                                "idProduct", "bcdDevice", "iManufacturer", "iProduct",
                                                "iSerialNumber", "bNumConfigurations"}));

  struct Row {
    const char* name;
    std::int64_t offset;
    std::int64_t size;
    std::uint64_t raw;
    const char* dataType;
    const char* display;
    const char* meaning;
  };
  const Row rows[] = {
      {"bLength", 0, 1, 18, "UInt8", "18", "Size of this descriptor in bytes (18)."},
      {"bDescriptorType", 1, 1, 1, "UInt8", "0x01", "Device descriptor type."},
      {"bcdUSB", 2, 2, 0x0200, "BCD", "2.00 (0x0200)", "USB specification release the device complies with: 2.00."},
      {"bDeviceClass", 4, 1, 0, "UInt8", "0x00", "Defined at Interface level."},
      {"bDeviceSubClass", 5, 1, 0, "UInt8", "0x00", "Subclass code (defined by the class)."},
      {"bDeviceProtocol", 6, 1, 0, "UInt8", "0x00", "Protocol code (defined by the class)."},
      {"bMaxPacketSize0", 7, 1, 64, "UInt8", "64", "Endpoint 0 max packet size: 64 bytes."},
      {"idVendor", 8, 2, 0x1234, "UInt16 LE", "0x1234", "Vendor ID assigned by USB-IF."},
      {"idProduct", 10, 2, 0x5678, "UInt16 LE", "0x5678", "Product ID assigned by the vendor."},
      {"bcdDevice", 12, 2, 0x0100, "BCD", "1.00 (0x0100)",
       "Device release number chosen by the vendor. It isn't necessarily the firmware version."},
      {"iManufacturer", 14, 1, 1, "UInt8", "1", "String descriptor index 1."},
      {"iProduct", 15, 1, 2, "UInt8", "2", "String descriptor index 2."},
      {"iSerialNumber", 16, 1, 3, "UInt8", "3", "String descriptor index 3."},
      {"bNumConfigurations", 17, 1, 1, "UInt8", "1", "1 possible configuration."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fieldNamed(d, row.name),
              (DescriptorField{row.name, row.offset, row.size, row.raw, row.display, row.meaning, row.dataType, {}}));
  }
}

TEST(DeviceDescriptor, Checks) {
  struct Row {
    const char* label;
    Bytes bytes;
    std::vector<DescriptorIssue> issues;
    std::string packetMeaning;
  };
  const Bytes superSpeed = withByte(withByte(deviceBytes, 2, 0x20), 3, 0x03);
  const Row rows[] = {
      {"SuperSpeed with 9", withByte(superSpeed, 7, 9), {},
       "Endpoint 0 max packet size is 2^9 = 512 bytes (SuperSpeed)."},
      {"SuperSpeed with 64",
       superSpeed,
       {{IssueSeverity::warning,
         "bMaxPacketSize0 must be 9 (512 bytes) when operating at SuperSpeed; it is 64. (Valid if the device is "
         "running at USB 2.0 speed.)",
         7, 1, "USB 3.2 §9.6.1"}},
       "Endpoint 0 max packet size is 2^64 = 32768 bytes (SuperSpeed)."},
      {"SuperSpeed with 15", withByte(superSpeed, 7, 15),
       {{IssueSeverity::warning,
         "bMaxPacketSize0 must be 9 (512 bytes) when operating at SuperSpeed; it is 15. (Valid if the device is "
         "running at USB 2.0 speed.)",
         7, 1, "USB 3.2 §9.6.1"}},
       "Endpoint 0 max packet size is 2^15 = 32768 bytes (SuperSpeed)."},
      {"USB 2 with 12", withByte(deviceBytes, 7, 12),
       {{IssueSeverity::error, "bMaxPacketSize0 must be 8, 16, 32 or 64; it is 12.", 7, 1, "USB 2.0 §9.6.1"}},
       "Endpoint 0 max packet size: 12 bytes."},
      {"not BCD", withByte(deviceBytes, 2, 0xA0),
       {{IssueSeverity::warning, "bcdUSB isn't valid BCD.", 2, 2, "USB 2.0 §9.6.1"}},
       "Endpoint 0 max packet size: 64 bytes."},
      {"not BCD, SuperSpeed, no configurations", withByte(withByte(withByte(superSpeed, 2, 0x2A), 7, 8), 17, 0),
       {{IssueSeverity::warning, "bcdUSB isn't valid BCD.", 2, 2, "USB 2.0 §9.6.1"},
        {IssueSeverity::warning,
         "bMaxPacketSize0 must be 9 (512 bytes) when operating at SuperSpeed; it is 8. (Valid if the device is "
         "running at USB 2.0 speed.)",
         7, 1, "USB 3.2 §9.6.1"},
        {IssueSeverity::error, "bNumConfigurations is 0.", 17, 1, "USB 2.0 §9.6.1"}},
       "Endpoint 0 max packet size is 2^8 = 256 bytes (SuperSpeed)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const ParsedDescriptor d = device(row.bytes);
    EXPECT_EQ(d.issues, row.issues);
    EXPECT_EQ(fieldNamed(d, "bMaxPacketSize0").meaning, row.packetMeaning);
  }
  EXPECT_EQ(fieldNamed(device(withByte(deviceBytes, 2, 0xA0)), "bcdUSB").display, "2.a0 (0x02A0)");
  EXPECT_EQ(fieldNamed(device(withByte(deviceBytes, 17, 2)), "bNumConfigurations").meaning,
            "2 possible configurations.");
  EXPECT_EQ(fieldNamed(device(withByte(deviceBytes, 17, 0)), "bNumConfigurations").meaning,
            "0 possible configurations.");
}

TEST(DeviceDescriptor, CutShort) {
  // Cut after 10 bytes, as the walker does when the buffer ends.
  const ParsedDescriptor d = decodeDevice(ByteReader(deviceBytes), 0, 10);
  EXPECT_EQ(d.length, 10);
  EXPECT_EQ(d.summary, "0x1234");
  EXPECT_TRUE(d.issues.empty());
  for (const char* name :
       {"idProduct", "bcdDevice", "iManufacturer", "iProduct", "iSerialNumber", "bNumConfigurations"}) {
    SCOPED_TRACE(name);
    const DescriptorField& f = fieldNamed(d, name);
    EXPECT_TRUE(f.isMissing());
    EXPECT_EQ(f.display, "Missing");
    EXPECT_EQ(f.meaning, "Not present in the data.");
  }
  EXPECT_EQ(fieldNamed(d, "bcdDevice").dataType, "BCD");
  EXPECT_EQ(fieldNamed(d, "bcdDevice").offset, 12);
  EXPECT_EQ(fieldNamed(d, "bcdDevice").size, 2);

  // bLength says 9: the header error, and nothing from the missing fields.
  const Bytes short9 = withByte(deviceBytes, 0, 9);
  const ParsedDescriptor e = decodeDevice(ByteReader(short9), 0, 9);
  ASSERT_EQ(e.issues.size(), 1u);
  EXPECT_EQ(e.issues[0].message, "bLength is 9; this descriptor is 18 bytes. Fields after byte 9 are missing.");
  EXPECT_EQ(e.summary, "Device");

  // bcdUSB and bMaxPacketSize0 both missing, with a bad value in the buffer.
  const Bytes bad = withByte(deviceBytes, 7, 3);
  const ParsedDescriptor f = decodeDevice(ByteReader(bad), 0, 2);
  EXPECT_TRUE(f.issues.empty());
  // bcdUSB present but bMaxPacketSize0 missing: no packet-size check, and the
  // meaning of a present packet size never depends on a missing bcdUSB.
  EXPECT_TRUE(decodeDevice(ByteReader(bad), 0, 7).issues.empty());
  EXPECT_EQ(decodeDevice(ByteReader(bad), 0, 0).fields.size(), 14u);
}

TEST(DeviceDescriptor, OffsetsAreBufferOffsets) {
  Bytes buffer{0xAA, 0xBB, 0xCC};
  buffer.insert(buffer.end(), deviceBytes.begin(), deviceBytes.end());
  const ParsedDescriptor d = decodeDevice(ByteReader(buffer), 3, 18);
  EXPECT_EQ(d.offset, 3);
  EXPECT_EQ(fieldNamed(d, "bcdUSB").offset, 5);
  EXPECT_EQ(fieldNamed(d, "bNumConfigurations").offset, 20);
  const Bytes noConfigurations = withByte(buffer, 20, 0);
  const ParsedDescriptor bad = decodeDevice(ByteReader(noConfigurations), 3, 18);
  ASSERT_EQ(bad.issues.size(), 1u);
  EXPECT_EQ(bad.issues[0].offset, 20);
}

// MARK: - Device qualifier

TEST(DeviceQualifier, Decodes) {
  const Bytes bytes{0x0A, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00};
  const ParsedDescriptor d = decodeDeviceQualifier(ByteReader(bytes), 0, 10);
  EXPECT_EQ(d.kind, DescriptorKind::deviceQualifier);
  EXPECT_EQ(d.name, "Device Qualifier Descriptor");
  EXPECT_EQ(d.reference, "USB 2.0 §9.6.2");
  EXPECT_EQ(d.summary, "Other speed");
  EXPECT_TRUE(d.issues.empty());
  EXPECT_EQ(fieldNames(d), (std::vector<std::string>{"bLength", "bDescriptorType", "bcdUSB", "bDeviceClass",
                                                "bDeviceSubClass", "bDeviceProtocol", "bMaxPacketSize0",
                                                "bNumConfigurations", "bReserved"}));
  EXPECT_EQ(fieldNamed(d, "bDescriptorType").meaning, "Device Qualifier descriptor type.");
  EXPECT_EQ(fieldNamed(d, "bcdUSB").display, "2.00");
  EXPECT_EQ(fieldNamed(d, "bcdUSB").meaning, "");
  EXPECT_EQ(fieldNamed(d, "bMaxPacketSize0").meaning, "Endpoint 0 max packet size at the other speed: 64 bytes.");
  EXPECT_EQ(fieldNamed(d, "bNumConfigurations").display, "1");
  EXPECT_EQ(fieldNamed(d, "bNumConfigurations").meaning, "");
  EXPECT_EQ(fieldNamed(d, "bReserved").display, "0 (0x00)");

  // No BCD, packet-size or configuration checks; only bReserved.
  const Bytes odd{0x0A, 0x06, 0xA0, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01};
  const ParsedDescriptor e = decodeDeviceQualifier(ByteReader(odd), 0, 10);
  ASSERT_EQ(e.issues.size(), 1u);
  EXPECT_EQ(e.issues[0], (DescriptorIssue{IssueSeverity::warning, "bReserved must be 0.", 9, 1, "USB 2.0 §9.6.2"}));
  EXPECT_EQ(fieldNamed(e, "bReserved").display, "1 (0x01)");

  const ParsedDescriptor cut = decodeDeviceQualifier(ByteReader(odd), 0, 9);
  EXPECT_TRUE(cut.issues.empty());
  EXPECT_TRUE(fieldNamed(cut, "bReserved").isMissing());
  EXPECT_EQ(cut.summary, "Other speed");
}

// MARK: - String descriptors

TEST(StringDescriptor, LanguageList) {
  const Bytes one{0x04, 0x03, 0x09, 0x04};
  const ParsedDescriptor d = decodeString(ByteReader(one), 0, 4, true);
  EXPECT_EQ(d.kind, DescriptorKind::stringLanguages);
  EXPECT_EQ(d.name, "String Descriptor 0 (Languages)");
  EXPECT_EQ(d.reference, "USB 2.0 §9.6.7");
  EXPECT_EQ(d.summary, "English (United States)");
  EXPECT_TRUE(d.issues.empty());
  ASSERT_EQ(d.fields.size(), 3u);
  EXPECT_EQ(d.fields[2], (DescriptorField{"wLANGID[0]", 2, 2, 0x0409, "0x0409", "English (United States).",
                                          "UInt16 LE", {}}));

  const Bytes two{0x06, 0x03, 0x09, 0x04, 0x07, 0x04};
  const ParsedDescriptor e = decodeString(ByteReader(two), 0, 6, true);
  EXPECT_EQ(fieldNames(e), (std::vector<std::string>{"bLength", "bDescriptorType", "wLANGID[0]", "wLANGID[1]"}));
  EXPECT_EQ(e.summary, "English (United States), German");

  // A trailing odd byte gets no field but the odd-length warning.
  const Bytes trailing{0x07, 0x03, 0x09, 0x04, 0x13, 0x04, 0xFF};
  const ParsedDescriptor f = decodeString(ByteReader(trailing), 0, 7, true);
  EXPECT_EQ(fieldNames(f), (std::vector<std::string>{"bLength", "bDescriptorType", "wLANGID[0]", "wLANGID[1]"}));
  EXPECT_EQ(f.summary, "English (United States), Language 0x413");
  ASSERT_EQ(f.issues.size(), 1u);
  EXPECT_EQ(f.issues[0], (DescriptorIssue{IssueSeverity::warning,
                                          "String descriptors hold UTF-16 code units; bLength 7 is odd.", 0, 7,
                                          "USB 2.0 §9.6.7"}));

  // Fewer than 4 bytes: no language fields and an empty summary.
  const ParsedDescriptor g = decodeString(ByteReader(trailing), 0, 3, true);
  EXPECT_EQ(g.fields.size(), 2u);
  EXPECT_EQ(g.summary, "");
}

TEST(StringDescriptor, Text) {
  struct Row {
    const char* label;
    Bytes bytes;
    std::optional<std::string> display;  // of bString; nothing when there is no such field
    std::string summary;
    std::vector<std::string> issueMessages;
  };
  const Row rows[] = {
      {"letters and an unpaired high surrogate",
       {0x0A, 0x03, 0x48, 0x00, 0x69, 0x00, 0x21, 0x00, 0x3D, 0xD8},
       "\"Hi!\xEF\xBF\xBD\"",
       "\"Hi!\xEF\xBF\xBD\"",
       {}},
      {"empty", {0x02, 0x03}, std::nullopt, "\"\"", {}},
      {"odd length", {0x05, 0x03, 0x41, 0x00, 0x42}, "\"A\"", "\"A\"",
       {"String descriptors hold UTF-16 code units; bLength 5 is odd."}},
      {"surrogate pair and lone low surrogate",
       {0x0A, 0x03, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC, 0xE9, 0x00},
       "\"\xF0\x9F\x98\x80\xEF\xBF\xBD\xC3\xA9\"",
       "\"\xF0\x9F\x98\x80\xEF\xBF\xBD\xC3\xA9\"",
       {}},
      {"high surrogate followed by a letter", {0x06, 0x03, 0x00, 0xD8, 0x41, 0x00}, "\"\xEF\xBF\xBD" "A\"",
       "\"\xEF\xBF\xBD" "A\"", {}},
      {"bLength 1", {0x01, 0x03}, std::nullopt, "\"\"",
       {"bLength is 1; at least 2 bytes are required.",
        "String descriptors hold UTF-16 code units; bLength 1 is odd."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::int64_t n = std::min<std::int64_t>(row.bytes[0], static_cast<std::int64_t>(row.bytes.size()));
    const ParsedDescriptor d = decodeString(ByteReader(row.bytes), 0, n, false);
    EXPECT_EQ(d.kind, DescriptorKind::string);
    EXPECT_EQ(d.name, "String Descriptor");
    EXPECT_EQ(d.summary, row.summary);
    std::vector<std::string> messages;
    for (const auto& i : d.issues) messages.push_back(i.message);
    EXPECT_EQ(messages, row.issueMessages);
    const DescriptorField* f = d.field("bString");
    ASSERT_EQ(f != nullptr, row.display.has_value());
    if (f != nullptr) {
      EXPECT_EQ(f->display, *row.display);
      EXPECT_EQ(f->offset, 2);
      EXPECT_EQ(f->size, n - 2);
      EXPECT_EQ(f->dataType, "UTF-16LE");
      EXPECT_EQ(f->meaning, "Unicode text (UTF-16LE).");
      EXPECT_FALSE(f->rawValue);
      EXPECT_FALSE(f->isMissing());
    }
  }
}

TEST(StringDescriptor, LongestStringIsOdd) {
  Bytes bytes{0xFF, 0x03};
  for (int i = 0; i < 253; ++i) bytes.push_back(i % 2 == 0 ? 'x' : 0);
  const ParsedDescriptor d = decodeString(ByteReader(bytes), 0, 255, false);
  ASSERT_EQ(d.issues.size(), 1u);
  EXPECT_EQ(d.issues[0].message, "String descriptors hold UTF-16 code units; bLength 255 is odd.");
  EXPECT_EQ(d.summary, "\"" + std::string(126, 'x') + "\"");
  EXPECT_EQ(fieldNamed(d, "bString").size, 253);
}

TEST(StringDescriptor, LengthBeyondTheBufferStaysInside) {
  // A caller that claims more bytes than the buffer holds gets no language
  // fields past the end and text cut at the end.
  const Bytes bytes{0x10, 0x03, 0x09, 0x04};
  const ParsedDescriptor d = decodeString(ByteReader(bytes), 0, 1'000'000'000, true);
  EXPECT_EQ(fieldNames(d), (std::vector<std::string>{"bLength", "bDescriptorType", "wLANGID[0]"}));
  const ParsedDescriptor e = decodeString(ByteReader(bytes), 0, 1'000'000'000, false);
  EXPECT_EQ(e.summary, "\"\xD0\x89\"");
}

TEST(StringDescriptor, Helpers) {
  EXPECT_EQ(DescriptorBuilder::stringIndexMeaning(0), "No string.");
  EXPECT_EQ(DescriptorBuilder::stringIndexMeaning(255), "String descriptor index 255.");
  const Bytes bytes{0x41, 0x00, 0x00, 0x00, 0x42};
  EXPECT_EQ(DescriptorParser::utf16LEText(bytes), std::string("A\0", 2));
  EXPECT_EQ(DescriptorParser::utf16LEText({}), "");
}

// MARK: - Any offset and length

TEST(DeviceLevelDecoders, AnyOffsetAndLengthStayInsideTheBuffer) {
  // Offsets and lengths no walker would pass, on a full descriptor, a short
  // one and an empty buffer: nothing is read outside the buffer, every value
  // shown is the value of bytes inside it, and field lists stay bounded.
  using Decode = ParsedDescriptor (*)(const ByteReader&, std::int64_t, std::int64_t);
  const std::pair<const char*, Decode> decoders[] = {
      {"device", &decodeDevice},
      {"qualifier", &decodeDeviceQualifier},
      {"languages", [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeString(r, o, n, true); }},
      {"text", [](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeString(r, o, n, false); }},
  };
  constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t small = std::numeric_limits<std::int64_t>::min();
  const Bytes buffers[] = {deviceBytes, Bytes{0x05, 0x03, 0x09}, Bytes{}};
  for (const Bytes& bytes : buffers) {
    const ByteReader reader(bytes);
    const std::int64_t count = reader.count();
    const std::int64_t offsets[] = {small, small + 1, -3, -1, 0, 1, count - 1, count, count + 1, big - 2, big};
    const std::int64_t lengths[] = {small, -7, -1, 0, 1, 2, 3, 4, 5, 9, 10, 17, 18, 19, 255, 256, big - 1, big};
    for (const auto& [label, decode] : decoders) {
      for (std::int64_t offset : offsets) {
        for (std::int64_t length : lengths) {
          SCOPED_TRACE(fmt::format("{} over {} bytes at {} with {}", label, count, offset, length));
          const ParsedDescriptor d = decode(reader, offset, length);
          EXPECT_EQ(d.offset, offset);
          EXPECT_EQ(d.length, length);
          EXPECT_LE(d.fields.size(), 20u);
          for (const auto& f : d.fields) {
            if (f.rawValue) {
              EXPECT_TRUE(reader.contains(f.offset, f.size)) << f.name;
              EXPECT_EQ(reader.unsignedLE(f.offset, f.size), f.rawValue) << f.name;
            } else if (f.isMissing()) {
              EXPECT_EQ(f.display, "Missing") << f.name;
            }
          }
        }
      }
    }
  }
}

// MARK: - Real devices

TEST(DeviceDescriptor, RealDevicesAgreeWithSysfs) {
  POLLWICK_REQUIRE_FIXTURES();
  int decoded = 0;
  for (const testing::RecordedUSBDevice& rec : testing::recordedUSBDevices()) {
    SCOPED_TRACE(rec.recording.filename().string() + " " + rec.path);
    ASSERT_GE(rec.descriptors.size(), 18u);
    ASSERT_EQ(rec.descriptors[0], 18);
    const ParsedDescriptor d = decodeDevice(ByteReader(rec.descriptors), 0, 18);
    EXPECT_TRUE(d.issues.empty());
    auto hexOf = [&](const char* name, int digits) {
      std::string s = Hex::prefixed(d.fieldValue(name).value_or(0xFFFFFFFF), digits).substr(2);
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    auto attribute = [&](const char* name) { return rec.attribute(name).value_or("(none)"); };
    EXPECT_EQ(hexOf("idVendor", 4), attribute("idVendor"));
    EXPECT_EQ(hexOf("idProduct", 4), attribute("idProduct"));
    EXPECT_EQ(hexOf("bcdDevice", 4), attribute("bcdDevice"));
    EXPECT_EQ(hexOf("bDeviceClass", 2), attribute("bDeviceClass"));
    EXPECT_EQ(hexOf("bDeviceSubClass", 2), attribute("bDeviceSubClass"));
    EXPECT_EQ(hexOf("bDeviceProtocol", 2), attribute("bDeviceProtocol"));
    EXPECT_EQ(fieldNamed(d, "bMaxPacketSize0").display, attribute("bMaxPacketSize0"));
    EXPECT_EQ(fieldNamed(d, "bNumConfigurations").display, attribute("bNumConfigurations"));
    // sysfs "version" is bcdUSB written as " 2.00".
    EXPECT_EQ(fieldNamed(d, "bcdUSB").display.substr(0, fieldNamed(d, "bcdUSB").display.find(' ')),
              attribute("version"));
    EXPECT_EQ(d.summary, Hex::prefixed(*d.fieldValue("idVendor"), 4) + ":" +
                             Hex::prefixed(*d.fieldValue("idProduct"), 4));
    ++decoded;
  }
  EXPECT_GE(decoded, 10);
}

}  // namespace
}  // namespace pollwick
