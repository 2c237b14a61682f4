#include "pollwick/usb_decoding/usb_codes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace pollwick {
namespace {

// Decimal digits read as they are; a digit above 9 stays a hex digit, as
// lsusb writes it, so that no two values share a text.
TEST(USBCodesTest, BCDVersionWritesHexDigitsAboveNine) {
  struct Case {
    std::uint16_t value;
    const char* text;
  };
  const Case cases[] = {
      {0x0200, "2.00"}, {0x0110, "1.10"}, {0x0320, "3.20"},  {0x1234, "12.34"}, {0x0000, "0.00"},
      {0x0210, "2.10"}, {0x9999, "99.99"}, {0x1290, "12.90"}, {0x0C90, "c.90"},  {0x01A0, "1.a0"},
      {0x011A, "1.1a"}, {0x0A00, "a.00"},  {0x1000, "10.00"}, {0xFFFF, "ff.ff"}, {0x0001, "0.01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(USBCodes::bcdVersion(c.value), c.text) << std::hex << c.value;
  }
  std::set<std::string> texts;
  for (std::uint32_t v = 0; v <= 0xFFFF; ++v) texts.insert(USBCodes::bcdVersion(static_cast<std::uint16_t>(v)));
  EXPECT_EQ(texts.size(), 0x10000u);
}

TEST(USBCodesTest, ValidBCDNeedsEveryDigitAtMostNine) {
  EXPECT_TRUE(USBCodes::isValidBCD(0x0210));
  EXPECT_TRUE(USBCodes::isValidBCD(0x0000));
  EXPECT_TRUE(USBCodes::isValidBCD(0x9999));
  for (std::uint16_t bad : {0x01A0, 0x0A00, 0xA000, 0x000F}) {
    EXPECT_FALSE(USBCodes::isValidBCD(bad)) << std::hex << bad;
  }
}

TEST(USBCodesTest, DescriptorTypeNamesAndUnknown) {
  EXPECT_EQ(USBCodes::descriptorTypeName(0x01), "Device");
  EXPECT_EQ(USBCodes::descriptorTypeName(0x24), "Class-Specific Interface");
  EXPECT_EQ(USBCodes::descriptorTypeName(0x31), "SuperSpeedPlus Isochronous Endpoint Companion");
  for (std::uint8_t unknown : {0x00, 0x0C, 0x20, 0x26, 0xFF}) {
    EXPECT_EQ(USBCodes::descriptorTypeName(unknown), "Unknown") << int(unknown);
  }
}

TEST(USBCodesTest, ClassNamesAndUnassigned) {
  EXPECT_EQ(USBCodes::className(0x00), "Defined at Interface level");
  EXPECT_EQ(USBCodes::className(0x02), "Communications (CDC Control)");
  EXPECT_EQ(USBCodes::className(0x10), "Audio/Video Devices");
  EXPECT_EQ(USBCodes::className(0xEF), "Miscellaneous");
  EXPECT_EQ(USBCodes::className(0xFF), "Vendor Specific");
  for (std::uint8_t unassigned : {0x04, 0x0C, 0x15, 0x3B, 0xFD}) {
    EXPECT_EQ(USBCodes::className(unassigned), "Unassigned") << int(unassigned);
  }
}

TEST(USBCodesTest, LanguageNamesAndNumericFallback) {
  EXPECT_EQ(USBCodes::languageName(0x0409), "English (United States)");
  EXPECT_EQ(USBCodes::languageName(0x0C0A), "Spanish");
  EXPECT_EQ(USBCodes::languageName(0x0413), "Language 0x413");
  EXPECT_EQ(USBCodes::languageName(0xFFFF), "Language 0xFFFF");
  EXPECT_EQ(USBCodes::languageName(0x0000), "Language 0x0");
  EXPECT_EQ(USBCodes::languageName(0x00AB), "Language 0xAB");
  // The whole 16 bits count: the primary language alone is not enough.
  EXPECT_EQ(USBCodes::languageName(0x1409), "Language 0x1409");
}

TEST(USBCodesTest, CapabilityTypeNamesAndReserved) {
  EXPECT_EQ(USBCodes::capabilityTypeName(0x02), "USB 2.0 Extension");
  EXPECT_EQ(USBCodes::capabilityTypeName(0x05), "Platform");
  EXPECT_EQ(USBCodes::capabilityTypeName(0x11), "FWStatus");
  for (std::uint8_t reserved : {0x00, 0x12, 0xFF}) {
    EXPECT_EQ(USBCodes::capabilityTypeName(reserved), "Reserved") << int(reserved);
  }
}

TEST(USBCodesTest, PlatformCapabilityNamesMatchOnlyTheBareUUIDInAnyCase) {
  EXPECT_EQ(USBCodes::platformCapabilityName("3408B638-09A9-47A0-8BFD-A0768815B665"), "WebUSB");
  EXPECT_EQ(USBCodes::platformCapabilityName("3408b638-09a9-47a0-8bfd-a0768815b665"), "WebUSB");
  EXPECT_EQ(USBCodes::platformCapabilityName("d8dd60df-4589-4CC7-9cd2-659d9e648a9f"),
            "Microsoft OS 2.0 Descriptors");
  for (const char* other : {"{3408B638-09A9-47A0-8BFD-A0768815B665}", " 3408B638-09A9-47A0-8BFD-A0768815B665",
                            "3408B63809A947A08BFDA0768815B665", "3408B638-09A9-47A0-8BFD-A0768815B66", ""}) {
    EXPECT_EQ(USBCodes::platformCapabilityName(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace pollwick
