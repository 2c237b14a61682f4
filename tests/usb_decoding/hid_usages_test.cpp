#include "pollwick/usb_decoding/hid_usages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pollwick {
namespace {
namespace hid_usage_tests {

using HIDReportParser::itemMeaning;
using HIDReportParser::itemName;
using HIDReportParser::valueText;

constexpr std::uint8_t mainType = 0;
constexpr std::uint8_t globalType = 1;
constexpr std::uint8_t localType = 2;

struct ValueCase {
  std::uint8_t type;
  std::uint8_t tag;
  std::uint64_t value;
  std::int64_t size;
  std::uint64_t usagePage;
  std::string expected;
};

TEST(HIDValueText, EveryKindOfItem) {
  const std::vector<ValueCase> cases{
      // Usages on the current page, and extended usages that carry their own.
      {localType, 0, 0x02, 1, 0x01, "Mouse (0x02)"},
      {localType, 0, 0x99, 1, 0x01, "0x99"},
      {localType, 0, 0x0123, 2, 0x01, "0x0123"},
      {localType, 0, 0x000C00E9, 4, 0x01, "Volume Increment (0xE9)"},
      {localType, 1, 0x000C00E9, 4, 0xFF00, "Volume Increment (0xE9)"},
      {localType, 2, 3, 1, 0x09, "Button 3"},
      {localType, 0, 0, 1, 0x09, "No Button (0x00)"},
      {localType, 0, 0x04, 1, 0x07, "0x04"},
      {localType, 0, 0x20, 1, 0xF1D0, "Input Report Data (0x20)"},
      {localType, 0, 0x01, 2, 0x0C, "Consumer Control (0x01)"},
      // Usage pages: two hex digits below size 2, else four.
      {globalType, 0, 0xFF00, 2, 0, "Vendor-defined (0xFF00)"},
      {globalType, 0, 0x01, 1, 0, "Generic Desktop (0x01)"},
      {globalType, 0, 0x01, 2, 0, "Generic Desktop (0x0001)"},
      {globalType, 0, 0, 1, 0, "Reserved (0x00)"},
      {globalType, 0, 0x11, 1, 0, "Reserved (0x11)"},
      {globalType, 0, 0xF1D0, 2, 0, "FIDO Alliance (0xF1D0)"},
      // Signed values of each size, Unit Exponent included.
      {globalType, 1, 0x81, 1, 0, "-127"},
      {globalType, 1, 0xFF, 1, 0, "-1"},
      {globalType, 1, 0x8000, 2, 0, "-32768"},
      {globalType, 2, 0x7F, 1, 0, "127"},
      {globalType, 4, 0xFFFFFFFF, 4, 0, "-1"},
      {globalType, 5, 0x0E, 1, 0, "14"},
      {globalType, 5, 0xFE, 1, 0, "-2"},
      {globalType, 1, 0, 0, 0, "0"},
      // Flag words; bit 7 counts for Output and Feature only.
      {mainType, 8, 0x02, 1, 0, "Data, Variable, Absolute"},
      {mainType, 8, 0x83, 1, 0, "Constant, Variable, Absolute"},
      {mainType, 9, 0x82, 1, 0, "Data, Variable, Absolute, Volatile"},
      {mainType, 11, 0x102, 2, 0, "Data, Variable, Absolute, Buffered Bytes"},
      {mainType, 8, 0x7D, 1, 0, "Constant, Array, Relative, Wrap, Nonlinear, No Preferred, Null State"},
      {mainType, 8, 0xFE00, 2, 0, "Data, Array, Absolute"},
      // Collection types.
      {mainType, 10, 0x01, 1, 0, "Application"},
      {mainType, 10, 0x06, 1, 0, "Usage Modifier"},
      {mainType, 10, 0x07, 1, 0, "Reserved 0x07"},
      {mainType, 10, 0x80, 1, 0, "Vendor-defined 0x80"},
      // Everything else in decimal.
      {globalType, 7, 8, 1, 0, "8"},
      {globalType, 8, 1, 1, 0, "1"},
      {globalType, 6, 0x1001, 2, 0, "4097"},
      {globalType, 10, 5, 1, 0, "5"},
      {localType, 3, 200, 1, 0, "200"},
      {mainType, 12, 7, 1, 0, "7"},
      {3, 0, 9, 1, 0, "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " tag " << int(c.tag) << " value " << c.value);
    EXPECT_EQ(valueText(c.type, c.tag, c.value, c.size, c.usagePage), c.expected);
  }
}

TEST(HIDValueText, ItemNamesAndMeanings) {
  EXPECT_EQ(itemName(0, 8), "Input");
  EXPECT_EQ(itemName(0, 12), "End Collection");
  EXPECT_EQ(itemName(1, 0), "Usage Page");
  EXPECT_EQ(itemName(1, 11), "Pop");
  EXPECT_EQ(itemName(2, 10), "Delimiter");
  EXPECT_EQ(itemName(0, 4), "Reserved Item (type 0, tag 4)");
  EXPECT_EQ(itemName(0, 13), "Reserved Item (type 0, tag 13)");
  EXPECT_EQ(itemName(1, 12), "Reserved Item (type 1, tag 12)");
  EXPECT_EQ(itemName(2, 6), "Reserved Item (type 2, tag 6)");
  EXPECT_EQ(itemName(3, 0), "Reserved Item (type 3, tag 0)");

  EXPECT_EQ(itemMeaning(1, 0), "Usage page for the following usages (HID Usage Tables).");
  EXPECT_EQ(itemMeaning(1, 2), "Signed range of values the fields report.");
  EXPECT_EQ(itemMeaning(1, 9), "Number of fields.");
  EXPECT_EQ(itemMeaning(0, 11), "Data, variable/array and other flags of the report fields.");
  EXPECT_EQ(itemMeaning(0, 10), "Starts a collection.");
  EXPECT_EQ(itemMeaning(1, 3), "");
  EXPECT_EQ(itemMeaning(2, 0), "");
  EXPECT_EQ(itemMeaning(0, 12), "");
}

TEST(HIDUsageTables, PagesAndUsages) {
  EXPECT_EQ(HIDUsages::pageName(0x07), "Keyboard/Keypad");
  EXPECT_EQ(HIDUsages::pageName(0x92), "Gaming Device");
  EXPECT_EQ(HIDUsages::pageName(0xFFFF), "Vendor-defined");
  EXPECT_EQ(HIDUsages::pageName(0x1FF00), "Reserved");  // matched on the whole value
  EXPECT_EQ(HIDUsages::pageName(0x11), "Reserved");
  EXPECT_EQ(HIDUsages::usageName(0x01, 0x06), "Keyboard (0x06)");
  EXPECT_EQ(HIDUsages::usageName(0x01, 0x83), "System Wake Up (0x83)");
  EXPECT_EQ(HIDUsages::usageName(0x0C, 0xCD), "Play/Pause (0xCD)");
  EXPECT_EQ(HIDUsages::usageName(0x01, 0x1234), "0x1234");
  EXPECT_EQ(HIDUsages::usageName(0x09, 0x1234), "Button 4660");
  EXPECT_EQ(HIDUsages::usageName(0xFF00, 0x01), "0x01");
}

}  // namespace hid_usage_tests
}  // namespace
}  // namespace pollwick
