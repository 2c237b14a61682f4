#include "pollwick/usb_decoding/other_descriptors.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/usb_decoding/descriptor_model.hpp"

#include "decoder_test_support.hpp"

namespace pollwick {
namespace {
namespace other_descriptor_tests {

using namespace DescriptorParser;
using namespace decoder_testing;

// Two bytes of something else first, so every offset is a buffer offset.
struct Placed {
  Bytes bytes;
  std::int64_t length;
  explicit Placed(const std::string& hex, std::optional<std::int64_t> available = std::nullopt)
      : bytes(hexBytes("EE EE " + hex)),
        length(available.value_or(static_cast<std::int64_t>(bytes.size()) - 2)) {}
};

ParsedDescriptor companion(const std::string& hex, std::optional<std::int64_t> length = std::nullopt) {
  const Placed p(hex, length);
  return decodeSuperSpeedCompanion(ByteReader(p.bytes), 2, p.length);
}

ParsedDescriptor plusCompanion(const std::string& hex, std::optional<std::int64_t> length = std::nullopt) {
  const Placed p(hex, length);
  return decodeSuperSpeedPlusIsochCompanion(ByteReader(p.bytes), 2, p.length);
}

ParsedDescriptor classSpecific(const std::string& hex, bool isEndpoint) {
  const Placed p(hex);
  return decodeClassSpecific(ByteReader(p.bytes), 2, p.length, isEndpoint);
}

ParsedDescriptor unknown(const std::string& hex, std::optional<std::int64_t> length = std::nullopt) {
  const Placed p(hex, length);
  return decodeUnknown(ByteReader(p.bytes), 2, p.length);
}

TEST(SuperSpeedCompanion, DecodesAndChecksBurst) {
  const ParsedDescriptor d = companion("06 30 0F 00 00 04");
  EXPECT_EQ(identity(d), "superSpeedEndpointCompanion | SuperSpeed Endpoint Companion | USB 3.2 §9.6.7");
  EXPECT_EQ(d.summary, "Burst 16");
  EXPECT_EQ(d.offset, 2);
  EXPECT_TRUE(d.issues.empty());
  const std::vector<DescriptorField> expected{
      {"bMaxBurst", 4, 1, 15, "15", "Up to 16 packets per burst.", "UInt8", {}},
      {"bmAttributes", 5, 1, 0, "0x00",
       "Bulk: MaxStreams in bits 4…0. Isochronous: Mult in bits 1…0, SSP ISO companion in bit 7.", "UInt8", {}},
      {"wBytesPerInterval", 6, 2, 1024, "1024", "1024 bytes per service interval (periodic endpoints).", "UInt16 LE",
       {}},
  };
  EXPECT_EQ(std::vector<DescriptorField>(d.fields.begin() + 2, d.fields.end()), expected);

  EXPECT_EQ(companion("06 30 10 00 00 04").issues,
            (std::vector<DescriptorIssue>{
                {IssueSeverity::error, "bMaxBurst must be 0…15; it is 16.", 4, 1, "USB 3.2 §9.6.7"}}));
  const ParsedDescriptor widest = companion("06 30 FF 83 00 00");
  EXPECT_EQ(widest.summary, "Burst 256");
  EXPECT_EQ(fieldNamed(widest, "bMaxBurst").meaning, "Up to 256 packets per burst.");
  EXPECT_EQ(issueMessages(widest), Names{"bMaxBurst must be 0…15; it is 255."});
}

TEST(SuperSpeedCompanion, ShortAndLong) {
  const ParsedDescriptor three = companion("06 30 03 00 00 04", 3);
  EXPECT_TRUE(fieldNamed(three, "bmAttributes").isMissing());
  EXPECT_TRUE(fieldNamed(three, "wBytesPerInterval").isMissing());
  EXPECT_EQ(three.summary, "Burst 4");
  EXPECT_EQ(companion("06 30 03 00 00 04", 2).summary, "Burst 1");

  const ParsedDescriptor seven = companion("07 30 00 00 00 00 AA");
  EXPECT_EQ(issueMessages(seven),
            Names{"bLength is 7, longer than the 6 bytes defined; the extra bytes aren't decoded."});
  EXPECT_EQ(seven.issues[0].severity, IssueSeverity::info);
  EXPECT_EQ(fieldNames(seven).back(), "wBytesPerInterval");
}

TEST(SuperSpeedPlusIsochCompanion, Decodes) {
  const ParsedDescriptor d = plusCompanion("08 31 01 00 00 10 00 00");
  EXPECT_EQ(identity(d),
            "superSpeedPlusIsochEndpointCompanion | SuperSpeedPlus Isochronous Endpoint Companion | USB 3.2 §9.6.8");
  EXPECT_EQ(d.summary, "");
  EXPECT_EQ(fieldNamed(d, "wReserved"), (DescriptorField{"wReserved", 4, 2, 1, "0x0001", "", "UInt16 LE", {}}));
  EXPECT_EQ(fieldNamed(d, "dwBytesPerInterval"),
            (DescriptorField{"dwBytesPerInterval", 6, 4, 4096, "4096", "4096 bytes per service interval.",
                             "UInt32 LE", {}}));
  EXPECT_EQ(d.issues, (std::vector<DescriptorIssue>{
                          {IssueSeverity::warning, "wReserved must be 0.", 4, 2, "USB 3.2 §9.6.8"}}));
  EXPECT_TRUE(plusCompanion("08 31 00 00 00 10 00 00").issues.empty());
  const ParsedDescriptor cut = plusCompanion("08 31 00 00 00 10 00 00", 7);
  EXPECT_TRUE(fieldNamed(cut, "dwBytesPerInterval").isMissing());
}

TEST(ClassSpecificDescriptor, InterfaceAndEndpoint) {
  const ParsedDescriptor d = classSpecific("05 24 06 00 01", false);
  EXPECT_EQ(identity(d), "classSpecificInterface | Class-Specific Interface Descriptor | Class specification");
  EXPECT_EQ(d.summary, "Subtype 0x06");
  EXPECT_TRUE(d.issues.empty());
  const std::vector<DescriptorField> expected{
      {"bDescriptorSubtype", 4, 1, 6, "0x06", "Meaning is defined by the interface's class specification.", "UInt8",
       {}},
      {"Class-Specific Data", 5, 2, std::nullopt, "00 01", "Not decoded by Pollwick yet. Shown as raw bytes.",
       "bytes", {}},
  };
  EXPECT_EQ(std::vector<DescriptorField>(d.fields.begin() + 2, d.fields.end()), expected);

  const ParsedDescriptor ep = classSpecific("05 25 06 00 01", true);
  EXPECT_EQ(ep.kind, DescriptorKind::classSpecificEndpoint);
  EXPECT_EQ(ep.name, "Class-Specific Endpoint Descriptor");
  EXPECT_EQ(ep.fields.size(), d.fields.size());

  EXPECT_EQ(fieldNames(classSpecific("03 24 01", false)), (Names{"bLength", "bDescriptorType", "bDescriptorSubtype"}));
  const ParsedDescriptor two = classSpecific("02 24", false);
  EXPECT_EQ(two.summary, "");
  EXPECT_TRUE(fieldNamed(two, "bDescriptorSubtype").isMissing());
  EXPECT_EQ(issueMessages(two), Names{"bLength is 2; at least 3 bytes are required."});

  // Type 0x21 of a class other than HID or DFU has no subtype byte.
  const ParsedDescriptor functional = classSpecific("05 21 10 01 00", false);
  EXPECT_EQ(functional.summary, "Type 0x21");
  EXPECT_TRUE(functional.issues.empty());
  EXPECT_EQ(fieldNames(functional), (Names{"bLength", "bDescriptorType", "Class-Specific Data"}));
  EXPECT_EQ(fieldNamed(functional, "Class-Specific Data").offset, 4);
  EXPECT_EQ(fieldNamed(functional, "Class-Specific Data").display, "10 01 00");
  const ParsedDescriptor bare = classSpecific("02 21", false);
  EXPECT_TRUE(bare.issues.empty());
  EXPECT_EQ(fieldNames(bare), (Names{"bLength", "bDescriptorType"}));
}

TEST(UnknownDescriptor, KindByType) {
  const ParsedDescriptor d = unknown("04 22 AB CD");
  EXPECT_EQ(identity(d), "unknown | Unknown Descriptor | —");
  EXPECT_EQ(d.summary, "Type 0x22");
  EXPECT_TRUE(d.issues.empty());
  EXPECT_EQ(fieldNamed(d, "Data"), (DescriptorField{"Data", 4, 2, std::nullopt, "AB CD",
                                                    "Unknown descriptor type. Shown as raw bytes.", "bytes", {}}));

  struct Row {
    const char* hex;
    DescriptorKind kind;
    const char* name;
    const char* summary;
  };
  const Row rows[] = {
      {"03 3F 00", DescriptorKind::unknown, "Unknown Descriptor", "Type 0x3F"},
      {"03 40 00", DescriptorKind::vendorSpecific, "Vendor or Class Descriptor", "Type 0x40"},
      {"05 FF 01 02 03", DescriptorKind::vendorSpecific, "Vendor or Class Descriptor", "Type 0xFF"},
      {"02 29", DescriptorKind::unknown, "Unknown Descriptor", "Type 0x29"},
      {"02 FF", DescriptorKind::vendorSpecific, "Vendor or Class Descriptor", "Type 0xFF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hex);
    const ParsedDescriptor u = unknown(row.hex);
    EXPECT_EQ(u.kind, row.kind);
    EXPECT_EQ(u.name, row.name);
    EXPECT_EQ(u.summary, row.summary);
  }
  EXPECT_EQ(fieldNames(unknown("02 FF")), (Names{"bLength", "bDescriptorType"}));
  // The type comes from the buffer even when the available length stops
  // before it; with no byte there it is 0.
  EXPECT_EQ(unknown("02 FF", 1).kind, DescriptorKind::vendorSpecific);
  const Bytes oneByte{0x02};
  EXPECT_EQ(decodeUnknown(ByteReader(oneByte), 0, 1).summary, "Type 0x00");
}

}  // namespace other_descriptor_tests
}  // namespace
}  // namespace pollwick
