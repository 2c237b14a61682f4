// The inspector pane's choice of content and its field and device texts.

#include <gtest/gtest.h>

#include "pollwick/app_devices/inspector_column.hpp"

namespace pollwick::inspector_column_test {

TEST(InspectorModel, ChoiceOrder) {
  using inspector_column::Content;
  struct Case {
    inspector_column::Situation situation;
    Content expected;
  };
  const Case cases[] = {
      {{.deviceSelected = true, .fieldInspected = true, .deviceConnected = true}, Content::field},
      {{.deviceSelected = true, .fieldInspected = true, .deviceConnected = false}, Content::field},
      {{.analyzerSelected = true, .fieldInspected = true}, Content::field},
      {{.deviceSelected = true, .deviceConnected = true}, Content::device},
      {{.deviceSelected = true, .deviceConnected = false}, Content::placeholder},
      {{.analyzerSelected = true}, Content::placeholder},
      {{.fieldInspected = true}, Content::placeholder},
      {{}, Content::placeholder},
  };
  for (const Case& c : cases) EXPECT_EQ(inspector_column::choose(c.situation), c.expected);
}

TEST(InspectorModel, FieldTexts) {
  EXPECT_EQ(inspector_column::offsetText(18), "0x0012 (18)");
  EXPECT_EQ(inspector_column::offsetText(0x12345), "0x12345 (74565)");
  struct Case {
    std::int64_t size;
    std::optional<std::uint64_t> raw;
    std::string expected;
  };
  const Case cases[] = {
      {2, 5, "0000000000000101"},
      {1, 0, "00000000"},
      {0, 5, "101"},
      {1, 0x1FF, "111111111"},  // more digits than the size: whole, unpadded
      {2, std::nullopt, "\xE2\x80\x94"},
      {-1, 3, "11"},
  };
  for (const Case& c : cases) {
    DescriptorField field;
    field.size = c.size;
    field.rawValue = c.raw;
    EXPECT_EQ(inspector_column::rawText(field), c.expected) << c.size;
  }
  BitField one;
  one.lowBit = 7;
  one.width = 1;
  EXPECT_EQ(inspector_column::bitLabel(one), "D7");
  BitField two;
  two.lowBit = 5;
  two.width = 2;
  two.value = 2;
  EXPECT_EQ(inspector_column::bitLabel(two), "D6\xE2\x80\xA6" "5");
  EXPECT_EQ(inspector_column::bitValue(two), "10");
}

TEST(InspectorModel, DeviceFactsSayWhatIsMissing) {
  USBDevice d;
  d.speed = Observed<USBSpeed>(USBSpeed::superSpeedPlus);
  d.locationID = Observed<std::uint32_t>::notSupported();
  const auto facts = inspector_column::deviceFacts(d);
  ASSERT_EQ(facts.size(), 4u);
  EXPECT_EQ(facts[0].value, "SuperSpeed+ Gen 2");
  EXPECT_EQ(facts[1].value, "Unavailable");
  EXPECT_EQ(facts[2].value, "0");
  EXPECT_EQ(facts[3].value, "Not Supported");
  EXPECT_EQ(inspector_column::favoriteTitle(true), "Remove Favorite");
  EXPECT_EQ(inspector_column::favoriteTitle(false), "Add Favorite");
  EXPECT_EQ(std::string(inspector_column::dataSourcesText()).find("macOS"), std::string::npos);
}

}  // namespace pollwick::inspector_column_test
