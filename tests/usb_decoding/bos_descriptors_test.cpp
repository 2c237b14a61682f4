#include "pollwick/usb_decoding/bos_descriptors.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/usb_decoding/descriptor_model.hpp"

#include "decoder_test_support.hpp"

namespace pollwick {
namespace {
namespace bos_tests {

using namespace DescriptorParser;
using namespace decoder_testing;

ParsedDescriptor bos(const Bytes& bytes, std::optional<std::int64_t> length = std::nullopt) {
  return decodeBOS(ByteReader(bytes), 0, length.value_or(static_cast<std::int64_t>(bytes.size())));
}

ParsedDescriptor capability(const Bytes& bytes, std::optional<std::int64_t> length = std::nullopt) {
  return decodeDeviceCapability(ByteReader(bytes), 0, length.value_or(static_cast<std::int64_t>(bytes.size())));
}

const std::string msOS20 = "DF 60 DD D8 89 45 C7 4C 9C D2 65 9D 9E 64 8A 9F";

TEST(BOSDescriptor, DecodesItsFields) {
  const ParsedDescriptor d = bos(hexBytes("05 0F 16 00 02"));
  EXPECT_EQ(identity(d), "bos | BOS Descriptor | USB 3.2 §9.6.2");
  EXPECT_EQ(d.summary, "2 capabilities");
  EXPECT_TRUE(d.issues.empty());
  const std::vector<DescriptorField> expected{
      {"bLength", 0, 1, 5, "5", "Size of this descriptor in bytes (5).", "UInt8", {}},
      {"bDescriptorType", 1, 1, 0x0F, "0x0F", "BOS descriptor type.", "UInt8", {}},
      {"wTotalLength", 2, 2, 22, "22", "Total bytes of the BOS descriptor and its capabilities: 22.", "UInt16 LE", {}},
      {"bNumDeviceCaps", 4, 1, 2, "2", "", "UInt8", {}},
  };
  EXPECT_EQ(d.fields, expected);

  EXPECT_EQ(bos(hexBytes("05 0F 0C 00 01")).summary, "1 capability");
  EXPECT_EQ(bos(hexBytes("05 0F 05 00 00")).summary, "0 capabilities");

  // Four of the five bytes available: bNumDeviceCaps is missing, and bLength
  // itself is right, so the header says nothing.
  const ParsedDescriptor cut = bos(hexBytes("05 0F 16 00 02"), 4);
  EXPECT_TRUE(fieldNamed(cut, "bNumDeviceCaps").isMissing());
  EXPECT_EQ(cut.summary, "0 capabilities");
  EXPECT_TRUE(cut.issues.empty());

  // Longer than defined: the header's info, and no field for the extra bytes.
  const ParsedDescriptor longer = bos(hexBytes("07 0F 16 00 02 AA BB"));
  EXPECT_EQ(issueMessages(longer),
            Names{"bLength is 7, longer than the 5 bytes defined; the extra bytes aren't decoded."});
  EXPECT_EQ(longer.issues[0].severity, IssueSeverity::info);
  EXPECT_EQ(longer.fields.size(), 4u);
}

TEST(DeviceCapability, USB20Extension) {
  const ParsedDescriptor d = capability(hexBytes("07 10 02 06 00 00 00"));
  EXPECT_EQ(identity(d), "deviceCapability | Device Capability Descriptor | USB 3.2 §9.6.2");
  EXPECT_EQ(d.summary, "USB 2.0 Extension");
  EXPECT_TRUE(d.issues.empty());
  EXPECT_EQ(fieldNames(d), (Names{"bLength", "bDescriptorType", "bDevCapabilityType", "bmAttributes"}));
  EXPECT_EQ(fieldNamed(d, "bDevCapabilityType"),
            (DescriptorField{"bDevCapabilityType", 2, 1, 2, "0x02", "USB 2.0 Extension.", "UInt8", {}}));
  const DescriptorField& attributes = fieldNamed(d, "bmAttributes");
  EXPECT_EQ(attributes.display, "0x00000006");
  EXPECT_EQ(attributes.dataType, "UInt32 LE");
  EXPECT_EQ(attributes.size, 4);
  const std::vector<BitField> runs{
      {"LPM", 1, 1, 1, "Link Power Management supported.", false, std::nullopt},
      {"BESL & Alternate HIRD", 2, 1, 1, "BESL supported.", false, std::nullopt},
      {"Baseline BESL valid", 3, 1, 0, "Not set.", false, std::nullopt},
      {"Deep BESL valid", 4, 1, 0, "Not set.", false, std::nullopt},
      {"Reserved", 0, 1, 0, "Reserved.", true, std::nullopt},
      {"Reserved", 16, 16, 0, "Reserved.", true, std::nullopt},
  };
  EXPECT_EQ(attributes.bits, runs);

  const ParsedDescriptor reserved = capability(hexBytes("07 10 02 01 00 03 00"));
  EXPECT_EQ(reserved.issues,
            (std::vector<DescriptorIssue>{
                {IssueSeverity::warning, "bmAttributes bits 0: reserved, must be 0 but is 1", 3, 4, "USB 3.2 §9.6.2"},
                {IssueSeverity::warning, "bmAttributes bits 31…16: reserved, must be 0 but is 11", 3, 4,
                 "USB 3.2 §9.6.2"}}));

  const auto all = usb2ExtensionBits(0xFFFFFFFF);
  EXPECT_EQ(all[2].meaning, "Recommended baseline BESL in bits 11…8.");
  EXPECT_EQ(all[3].meaning, "Recommended deep BESL in bits 15…12.");
  EXPECT_EQ(all[5].value, 0xFFFFu);
  EXPECT_EQ(all[5].violation, "reserved, must be 0 but is 1111111111111111");
  EXPECT_EQ(usb2ExtensionBits(0)[0].meaning, "No LPM.");
  EXPECT_EQ(usb2ExtensionBits(0)[1].meaning, "Not supported.");

  // Cut inside bmAttributes: missing, no bits and no issue.
  const ParsedDescriptor cut = capability(hexBytes("07 10 02 01 00 03 00"), 6);
  EXPECT_TRUE(fieldNamed(cut, "bmAttributes").isMissing());
  EXPECT_TRUE(cut.issues.empty());
}

TEST(DeviceCapability, SuperSpeedUSB) {
  const ParsedDescriptor d = capability(hexBytes("0A 10 03 00 0E 00 01 0A FF 07"));
  EXPECT_EQ(d.summary, "SuperSpeed USB");
  EXPECT_TRUE(d.issues.empty());
  const std::vector<DescriptorField> expected{
      {"bmAttributes", 3, 1, 0, "0x00", "No LTM.", "UInt8", {}},
      {"wSpeedsSupported", 4, 2, 0x0E, "0x000E", "Full, High, SuperSpeed Gen 1", "UInt16 LE", {}},
      {"bFunctionalitySupport", 6, 1, 1, "1", "Lowest speed with full functionality: Full.", "UInt8", {}},
      {"bU1DevExitLat", 7, 1, 10, "10 µs", "", "UInt8", {}},
      {"wU2DevExitLat", 8, 2, 2047, "2047 µs", "", "UInt16 LE", {}},
  };
  EXPECT_EQ(std::vector<DescriptorField>(d.fields.begin() + 3, d.fields.end()), expected);

  const ParsedDescriptor other = capability(hexBytes("0A 10 03 02 10 00 09 0A FF 07"));
  EXPECT_EQ(fieldNamed(other, "bmAttributes").meaning, "Latency Tolerance Messages supported.");
  EXPECT_EQ(fieldNamed(other, "wSpeedsSupported").meaning, "");
  EXPECT_EQ(fieldNamed(other, "bFunctionalitySupport").meaning, "Lowest speed with full functionality: Reserved.");

  // Seven bytes: the two exit latencies are missing.
  const ParsedDescriptor cut = capability(hexBytes("0A 10 03 00 0E 00 01 0A FF 07"), 7);
  EXPECT_EQ(fieldNames(cut).size(), 8u);
  EXPECT_TRUE(fieldNamed(cut, "bU1DevExitLat").isMissing());
  EXPECT_TRUE(fieldNamed(cut, "wU2DevExitLat").isMissing());

  EXPECT_EQ(speedsSupportedText(0x001F), "Low, Full, High, SuperSpeed Gen 1");
  EXPECT_EQ(speedsSupportedText(0xFFF0), "");
  EXPECT_EQ(speedsSupportedText(0x0005), "Low, High");
  EXPECT_EQ(functionalitySupportText(0), "Lowest speed with full functionality: Low.");
  EXPECT_EQ(functionalitySupportText(2), "Lowest speed with full functionality: High.");
  EXPECT_EQ(functionalitySupportText(3), "Lowest speed with full functionality: SuperSpeed.");
  EXPECT_EQ(functionalitySupportText(4), "Lowest speed with full functionality: Reserved.");
}

TEST(DeviceCapability, ContainerID) {
  const Bytes bytes = hexBytes("14 10 04 00 " + msOS20);
  const ParsedDescriptor d = capability(bytes);
  EXPECT_EQ(d.summary, "Container ID");
  EXPECT_TRUE(d.issues.empty());
  EXPECT_EQ(fieldNames(d), (Names{"bLength", "bDescriptorType", "bDevCapabilityType", "bReserved", "ContainerID"}));
  EXPECT_EQ(fieldNamed(d, "bReserved"), (DescriptorField{"bReserved", 3, 1, 0, "0 (0x00)", "", "UInt8", {}}));
  EXPECT_EQ(fieldNamed(d, "ContainerID"),
            (DescriptorField{"ContainerID", 4, 16, std::nullopt, "D8DD60DF-4589-4CC7-9CD2-659D9E648A9F",
                             "Unique ID of this device across its connections.", "UUID", {}}));

  Bytes reserved = bytes;
  reserved[3] = 1;
  EXPECT_EQ(capability(reserved).issues, (std::vector<DescriptorIssue>{{IssueSeverity::warning,
                                                                         "bReserved must be 0.", 3, 1,
                                                                         "USB 3.2 §9.6.2"}}));

  struct Row {
    std::int64_t length;
    std::int64_t size;
    const char* display;
  };
  const Row rows[] = {
      {20, 16, "D8DD60DF-4589-4CC7-9CD2-659D9E648A9F"},
      {10, 6, "DF 60 DD D8 89 45"},
      {5, 1, "DF"},
      {4, 0, "Missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    const ParsedDescriptor cut = capability(bytes, row.length);
    const DescriptorField& id = fieldNamed(cut, "ContainerID");
    EXPECT_EQ(id.offset, 4);
    EXPECT_EQ(id.size, row.size);
    EXPECT_EQ(id.display, row.display);
    EXPECT_EQ(id.meaning, "Unique ID of this device across its connections.");
    EXPECT_FALSE(id.isMissing());  // a UUID never carries a raw value
  }
  // Three bytes: bReserved missing, the UUID still listed with no bytes.
  const ParsedDescriptor three = capability(bytes, 3);
  EXPECT_TRUE(fieldNamed(three, "bReserved").isMissing());
  EXPECT_EQ(fieldNamed(three, "ContainerID").size, 0);
}

TEST(DeviceCapability, Platform) {
  const Bytes bytes = hexBytes("1C 10 05 07 " + msOS20 + " 00 00 03 06 B2 00 01 00");
  const ParsedDescriptor d = capability(bytes);
  EXPECT_EQ(d.summary, "Platform · Microsoft OS 2.0 Descriptors");
  EXPECT_TRUE(d.issues.empty());  // no check of bReserved here
  EXPECT_EQ(fieldNames(d), (Names{"bLength", "bDescriptorType", "bDevCapabilityType", "bReserved",
                                  "PlatformCapabilityUUID", "CapabilityData"}));
  EXPECT_EQ(fieldNamed(d, "bReserved").display, "7 (0x07)");
  EXPECT_EQ(fieldNamed(d, "PlatformCapabilityUUID"),
            (DescriptorField{"PlatformCapabilityUUID", 4, 16, std::nullopt, "D8DD60DF-4589-4CC7-9CD2-659D9E648A9F",
                             "Microsoft OS 2.0 Descriptors platform capability.", "UUID", {}}));
  EXPECT_EQ(fieldNamed(d, "CapabilityData"),
            (DescriptorField{"CapabilityData", 20, 8, std::nullopt, "00 00 03 06 B2 00 01 00",
                             "Platform-specific data.", "bytes", {}}));

  // Exactly 20 bytes: no data field. An unknown UUID: plain meaning and the
  // capability type as summary.
  const ParsedDescriptor twenty = capability(bytes, 20);
  EXPECT_EQ(fieldNames(twenty).back(), "PlatformCapabilityUUID");
  Bytes unknown = bytes;
  unknown[4] = 0x00;
  const ParsedDescriptor other = capability(unknown);
  EXPECT_EQ(other.summary, "Platform");
  EXPECT_EQ(fieldNamed(other, "PlatformCapabilityUUID").meaning, "Platform capability.");
  EXPECT_EQ(fieldNamed(other, "PlatformCapabilityUUID").display, "D8DD6000-4589-4CC7-9CD2-659D9E648A9F");
  // A UUID cut short names nothing.
  const ParsedDescriptor cut = capability(bytes, 19);
  EXPECT_EQ(cut.summary, "Platform");
  EXPECT_EQ(fieldNamed(cut, "PlatformCapabilityUUID").display, "DF 60 DD D8 89 45 C7 4C 9C D2 65 9D 9E 64 8A");
  // Twenty-one bytes: one byte of data.
  EXPECT_EQ(fieldNamed(capability(bytes, 21), "CapabilityData").display, "00");

  // The WebUSB platform capability.
  const ParsedDescriptor webUSB =
      capability(hexBytes("18 10 05 00 38 B6 08 34 A9 09 A0 47 8B FD A0 76 88 15 B6 65 00 01 01 01"));
  EXPECT_EQ(webUSB.summary, "Platform · WebUSB");
}

TEST(DeviceCapability, SuperSpeedPlus) {
  const Bytes bytes = hexBytes("14 10 0A 00 21 00 00 00 00 11 00 00 30 40 0A 00 B0 40 0A 00");
  const ParsedDescriptor d = capability(bytes);
  EXPECT_EQ(d.summary, "SuperSpeedPlus USB");
  EXPECT_TRUE(d.issues.empty());
  EXPECT_EQ(fieldNames(d), (Names{"bLength", "bDescriptorType", "bDevCapabilityType", "bReserved", "bmAttributes",
                                  "wFunctionalitySupport", "bmSublinkSpeedAttr"}));
  EXPECT_EQ(fieldNamed(d, "bmAttributes"),
            (DescriptorField{"bmAttributes", 4, 4, 0x21, "0x00000021", "Sublink speed attribute count: 2.",
                             "UInt32 LE", {}}));
  EXPECT_EQ(fieldNamed(d, "wFunctionalitySupport").display, "0x1100");
  EXPECT_EQ(fieldNamed(d, "bmSublinkSpeedAttr"),
            (DescriptorField{"bmSublinkSpeedAttr", 12, 8, std::nullopt, "30 40 0A 00 B0 40 0A 00",
                             "Sublink speed attributes (USB 3.2 Table 9-19).", "bytes", {}}));
  EXPECT_EQ(fieldNames(capability(bytes, 12)).back(), "wFunctionalitySupport");
  EXPECT_EQ(fieldNames(capability(bytes, 13)).back(), "bmSublinkSpeedAttr");
  // Nine bytes: wFunctionalitySupport is listed as missing.
  EXPECT_TRUE(fieldNamed(capability(bytes, 9), "wFunctionalitySupport").isMissing());
}

TEST(DeviceCapability, OtherTypesAndShortOnes) {
  const ParsedDescriptor powerDelivery = capability(hexBytes("08 10 06 00 01 02 03 04"));
  EXPECT_EQ(powerDelivery.summary, "Power Delivery");
  EXPECT_EQ(fieldNames(powerDelivery), (Names{"bLength", "bDescriptorType", "bDevCapabilityType",
                                              "Capability-Dependent"}));
  EXPECT_EQ(fieldNamed(powerDelivery, "Capability-Dependent"),
            (DescriptorField{"Capability-Dependent", 3, 5, std::nullopt, "00 01 02 03 04",
                             "Not decoded by Pollwick yet.", "bytes", {}}));
  EXPECT_EQ(fieldNames(capability(hexBytes("03 10 06"))),
            (Names{"bLength", "bDescriptorType", "bDevCapabilityType"}));
  EXPECT_EQ(capability(hexBytes("04 10 00 AA")).summary, "Reserved");
  EXPECT_EQ(capability(hexBytes("04 10 FF AA")).summary, "Reserved");

  const ParsedDescriptor two = capability(hexBytes("03 10 02"), 2);
  EXPECT_EQ(two.summary, "Capability");
  EXPECT_EQ(fieldNames(two), (Names{"bLength", "bDescriptorType", "bDevCapabilityType"}));
  EXPECT_TRUE(fieldNamed(two, "bDevCapabilityType").isMissing());

  EXPECT_EQ(capability(hexBytes("02 10")).issues,
            (std::vector<DescriptorIssue>{
                {IssueSeverity::error, "bLength is 2; at least 3 bytes are required.", 0, 1, "USB 3.2 §9.6.2"}}));
}

TEST(DeviceCapability, UUIDText) {
  EXPECT_EQ(uuidText(hexBytes(msOS20)), "D8DD60DF-4589-4CC7-9CD2-659D9E648A9F");
  EXPECT_EQ(uuidText(hexBytes("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F")),
            "03020100-0504-0706-0809-0A0B0C0D0E0F");
  EXPECT_EQ(uuidText(hexBytes("0A 0b")), "0A 0B");
  EXPECT_EQ(uuidText(Bytes{}), "");
  EXPECT_EQ(uuidText(Bytes(17, 0xAB)).size(), 17u * 3 - 1);
}

}  // namespace bos_tests
}  // namespace
}  // namespace pollwick
