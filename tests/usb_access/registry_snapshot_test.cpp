#include <limits>
#include <string>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/usb_access/registry_snapshot.hpp"

namespace pollwick {
namespace {

using PV = PropertyValue;

PV number(std::int64_t v) { return {PV::Number{v}}; }
PV numberOf(double v) { return {PV::Number{v}}; }

RegistryValue roundTripValue(const RegistryValue& v) {
  const json::Value parsed = json::parse(json::write(v.toJSON()));
  return RegistryValue::fromJSON(json::In(parsed));
}

TEST(RegistryValue, ConversionTellsBooleansFromNumbers) {
  const RegistryValue yes = RegistryValue::fromProperty({true});
  EXPECT_EQ(yes, RegistryValue::boolean(true));
  EXPECT_EQ(yes.typeName(), "Boolean");
  EXPECT_EQ(yes.summary(), "Yes");
  EXPECT_EQ(RegistryValue::fromProperty({false}).summary(), "No");

  const RegistryValue one = RegistryValue::fromProperty(number(1));
  EXPECT_EQ(one, RegistryValue::integer(1));
  EXPECT_EQ(one.typeName(), "Number");
  EXPECT_EQ(one.summary(), "1 (0x1)");
}

TEST(RegistryValue, NumbersBecomeSignedIntegers) {
  EXPECT_EQ(RegistryValue::fromProperty(numberOf(2.9)), RegistryValue::integer(2));
  EXPECT_EQ(RegistryValue::fromProperty(numberOf(-2.9)), RegistryValue::integer(-2));
  EXPECT_EQ(RegistryValue::fromProperty(numberOf(1e300)),
            RegistryValue::integer(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(RegistryValue::fromProperty(numberOf(-1e300)),
            RegistryValue::integer(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(RegistryValue::fromProperty(numberOf(std::numeric_limits<double>::quiet_NaN())),
            RegistryValue::integer(0));
  EXPECT_EQ(RegistryValue::fromProperty({PV::Number{std::uint64_t{42}}}), RegistryValue::integer(42));
  EXPECT_EQ(RegistryValue::fromProperty({PV::Number{std::numeric_limits<std::uint64_t>::max()}}),
            RegistryValue::integer(std::numeric_limits<std::int64_t>::max()));
}

TEST(RegistryValue, Summaries) {
  struct Row {
    RegistryValue value;
    std::string summary;
    std::string_view typeName;
  };
  const Bytes sixtyFour(64, 0xAB);
  Bytes sixtyFive(65, 0xAB);
  sixtyFive[64] = 0xCD;
  std::string ab64;
  for (int i = 0; i < 64; ++i) ab64 += "ab";
  const Row rows[] = {
      {RegistryValue::integer(0), "0 (0x0)", "Number"},
      {RegistryValue::integer(255), "255 (0xFF)", "Number"},
      {RegistryValue::integer(-5), "-5", "Number"},
      {RegistryValue::text("AppleUSB"), "\"AppleUSB\"", "String"},
      {RegistryValue::other("2026-01-01T00:00:00Z"), "2026-01-01T00:00:00Z", "Other"},
      {RegistryValue::data({}), "<> 0 bytes", "Data"},
      {RegistryValue::data({0x0A}), "<0a> 1 bytes", "Data"},
      {RegistryValue::data(sixtyFour), "<" + ab64 + "> 64 bytes", "Data"},
      {RegistryValue::data(sixtyFive), "<" + ab64 + "…> 65 bytes", "Data"},
      {RegistryValue::array({}), "0 items", "Array"},
      {RegistryValue::array({RegistryValue::integer(1)}), "1 item", "Array"},
      {RegistryValue::array({RegistryValue::integer(1), RegistryValue::integer(2)}), "2 items", "Array"},
      {RegistryValue::dictionary({{"a", RegistryValue::integer(1)}}), "1 key", "Dictionary"},
      {RegistryValue::dictionary({}), "0 keys", "Dictionary"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.value.summary(), r.summary);
    EXPECT_EQ(r.value.typeName(), r.typeName) << r.summary;
  }
}

TEST(RegistryValue, DictionariesSortByByteOrderAndArraysKeepOrder) {
  const PV dictionary{PV::Dictionary{{"b", number(2)}, {"B", number(1)}, {"a", {std::string("x")}}}};
  const RegistryValue v = RegistryValue::fromProperty(dictionary);
  const auto children = v.children();
  ASSERT_TRUE(children.has_value());
  ASSERT_EQ(children->size(), 3u);
  EXPECT_EQ((*children)[0].key, "B");
  EXPECT_EQ((*children)[1].key, "a");
  EXPECT_EQ((*children)[2].key, "b");
  EXPECT_EQ((*children)[1].value, RegistryValue::text("x"));

  const RegistryValue array = RegistryValue::fromProperty({PV::Array{number(7), {true}}});
  const auto rows = array.children();
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].key, "[0]");
  EXPECT_EQ((*rows)[0].value, RegistryValue::integer(7));
  EXPECT_EQ((*rows)[1].key, "[1]");

  EXPECT_EQ(RegistryValue::array({}).children(), std::vector<RegistryProperty>{});  // empty, not none
  EXPECT_EQ(RegistryValue::integer(3).children(), std::nullopt);
  EXPECT_EQ(RegistryValue::data({1}).children(), std::nullopt);
}

TEST(RegistryValue, DatesAndOtherObjectsBecomeTheirDescription) {
  const Date date = Date::fromUnixSeconds(1767225600);  // 2026-01-01
  const RegistryValue v = RegistryValue::fromProperty({date});
  EXPECT_EQ(v, RegistryValue::other("2026-01-01T00:00:00Z"));
  EXPECT_EQ(v.typeName(), "Other");
  EXPECT_EQ(RegistryValue::fromProperty({PV::Other{"<object>"}}).summary(), "<object>");
  EXPECT_EQ(RegistryValue::fromProperty({std::string("\xC3")}), RegistryValue::text("\xEF\xBF\xBD"));
}

TEST(RegistryValue, JSONFormAndRoundTrip) {
  const RegistryValue nested = RegistryValue::dictionary({
      {"IOCFPlugInTypes", RegistryValue::dictionary({{"9dc7", RegistryValue::text("IOUSBLib.bundle")}})},
      {"Ports", RegistryValue::array({RegistryValue::integer(-1), RegistryValue::array({}),
                                      RegistryValue::data({0, 255}), RegistryValue::boolean(false)})},
      {"When", RegistryValue::other("a date")},
  });
  EXPECT_EQ(roundTripValue(nested), nested);

  const json::Value j = RegistryValue::integer(5).toJSON();
  EXPECT_EQ(j, json::parse(R"({"integer":{"_0":5}})"));
  EXPECT_EQ(RegistryValue::data({1, 2}).toJSON(), json::parse(R"({"data":{"_0":[1,2]}})"));
  EXPECT_EQ(RegistryValue::dictionary({{"k", RegistryValue::boolean(true)}}).toJSON(),
            json::parse(R"({"dictionary":{"_0":[{"key":"k","value":{"bool":{"_0":true}}}]}})"));
}

TEST(RegistryValue, ReadingRefusesAnythingButOneCase) {
  for (const char* text : {R"({"string":{"_0":"a"},"bool":{"_0":true}})", R"({"strung":{"_0":"a"}})", R"({})"}) {
    const json::Value v = json::parse(text);
    try {
      RegistryValue::fromJSON(json::In(v));
      ADD_FAILURE() << text;
    } catch (const json::JSONFailure& f) {
      EXPECT_EQ(f.error.kind, json::JSONError::Kind::typeMismatch);
      EXPECT_NE(std::string(f.what()).find("Invalid number of keys found, expected one."), std::string::npos)
          << f.what();
    }
  }
  const json::Value noPayload = json::parse(R"({"string":{}})");
  try {
    RegistryValue::fromJSON(json::In(noPayload));
    ADD_FAILURE();
  } catch (const json::JSONFailure& f) {
    EXPECT_EQ(f.error.kind, json::JSONError::Kind::keyNotFound);
  }
  const json::Value wrongType = json::parse(R"({"integer":{"_0":"5"}})");
  EXPECT_THROW(RegistryValue::fromJSON(json::In(wrongType)), json::JSONFailure);
}

TEST(RegistryEntrySnapshot, PropertiesSortedAndJSONRoundTrip) {
  RegistryEntrySnapshot s;
  s.id = 4294971234;
  s.className = "usb_device";
  s.name = "1-1.5";
  s.path = "/sys/devices/pci0000:00/0000:00:1a.0/usb1/1-1/1-1.5";
  s.properties = registryProperties({{"idVendor", number(0x05f3)}, {"DEVTYPE", {std::string("usb_device")}},
                                     {"descriptors", {Bytes{0x12, 0x01}}}});
  s.capturedAt = Date{800000000};
  ASSERT_EQ(s.properties.size(), 3u);
  EXPECT_EQ(s.properties[0].key, "DEVTYPE");
  EXPECT_EQ(s.properties[1].key, "descriptors");
  EXPECT_EQ(s.properties[2].key, "idVendor");

  const json::Value j = json::parse(json::write(s.toJSON()));
  EXPECT_EQ(j["capturedAt"], "2026-05-09T06:13:20Z");
  EXPECT_EQ(RegistryEntrySnapshot::fromJSON(json::In(j)), s);
  EXPECT_EQ(std::hash<RegistryEntrySnapshot>{}(RegistryEntrySnapshot::fromJSON(json::In(j))),
            std::hash<RegistryEntrySnapshot>{}(s));
  for (const char* key : {"id", "className", "name", "path", "properties", "capturedAt"}) {
    json::Value v = j;
    v.erase(key);
    EXPECT_THROW(RegistryEntrySnapshot::fromJSON(json::In(v)), json::JSONFailure) << key;
  }
}

}  // namespace
}  // namespace pollwick
