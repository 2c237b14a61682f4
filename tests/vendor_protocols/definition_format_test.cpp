#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/vendor_protocols/vendor_protocol_definition.hpp"
#include "vendor_test_support.hpp"

namespace pollwick {
namespace {

using testing::Definition;

std::string decodeFailure(std::string_view text) {
  try {
    (void)Definition::decode(text);
  } catch (const VendorProtocolFailure& f) {
    return f.what();
  }
  return "(read)";
}

// A version-1 document with one message whose match and first field are
// given, other members as written.
std::string documentWith(const json::Value& match, const json::Value& fields = json::Value::array()) {
  json::Value d = {{"format", "pollwick.protocol"},
                   {"formatVersion", 1},
                   {"id", "6B1E3C6A-1F7B-4C55-9B7A-2C3D4E5F6071"},
                   {"name", "P"},
                   {"version", "1"},
                   {"messages", {{{"id", "m"}, {"name", "M"}, {"match", match}, {"fields", fields}}}}};
  return d.dump();
}

TEST(VendorDefinitionText, NumberTextRule) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"129", 129},       {" \t0x81 ", 129},   {"0X81", 129},      {"+129", 129},
      {"-0x10", std::nullopt}, {"0x-10", -16},      {"81h", std::nullopt}, {"0x", std::nullopt},
      {"1 29", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt}, {"\n12", std::nullopt},
      {"-", std::nullopt}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt}, {"0xFFFFFFFFFFFFFFFF", std::nullopt}, {"1.5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(numberFromText(c.text), c.value) << '"' << c.text << '"';

  const DefinitionNumber bad = DefinitionNumber::fromText("  81h\t");
  EXPECT_EQ(bad, DefinitionNumber(0, std::string("81h")));
  EXPECT_EQ(DefinitionNumber::fromText("0x81"), DefinitionNumber(129));
  EXPECT_NE(DefinitionNumber(0), bad);
  EXPECT_EQ(DefinitionNumber(129).description(), "129");
  EXPECT_EQ(DefinitionNumber(1).hexText(), "0x01");
  EXPECT_EQ(DefinitionNumber(0x1234).hexText(), "0x1234");
}

TEST(VendorDefinitionText, HexByteText) {
  const Bytes aa55{0xAA, 0x55};
  for (const char* text : {"AA 55", "aa55", "0xAA,0x55", "AA:55", "0XAA, 0X55", "AA-55\n", "\tA A55"}) {
    EXPECT_EQ(bytesFromHexText(text), aa55) << text;
  }
  EXPECT_EQ(bytesFromHexText(""), Bytes{});
  for (const char* text : {"A", "ZZ", "GG", "AA;55", "AA\r55", "0xx1"}) EXPECT_EQ(bytesFromHexText(text), std::nullopt) << text;
  EXPECT_EQ(bytesFromHexText(std::string(8192, 'f'))->size(), 4096u);
  EXPECT_EQ(bytesFromHexText(std::string(8194, 'f')), std::nullopt);
}

TEST(VendorDefinitionFormat, TemplateWritesSortedAndReadsBack) {
  const Definition t = Definition::makeTemplate();
  EXPECT_EQ(t.format, "pollwick.protocol");
  EXPECT_EQ(t.formatVersion, 1);
  ASSERT_EQ(t.messages.size(), 1u);
  EXPECT_EQ(t.messages[0].match.endpoint, DefinitionNumber(0x81));
  EXPECT_EQ(t.messages[0].fields[0].name, "Byte 0");
  EXPECT_TRUE(t.validate().empty());

  const std::string text = t.encoded();
  EXPECT_EQ(Definition::decode(text), t);
  EXPECT_EQ(hashValue(Definition::decode(text)), hashValue(t));

  // Top-level members in byte order; absent ones left out.
  std::vector<std::size_t> positions;
  for (const char* key : {"\"description\"", "\"format\"", "\"formatVersion\"", "\"id\"", "\"messages\"", "\"name\"",
                          "\"source\"", "\"version\""}) {
    positions.push_back(text.find(std::string("\n  ") + key));
    EXPECT_NE(positions.back(), std::string::npos) << key;
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(text.find("\"device\""), std::string::npos);
  EXPECT_EQ(text.find("\"pairs\""), std::string::npos);
  EXPECT_EQ(text.find("null"), std::string::npos);
  EXPECT_NE(text.find("\n    {\n"), std::string::npos) << "pretty printed";
  EXPECT_NE(text.find(t.id.text()), std::string::npos) << "upper-case id";
}

TEST(VendorDefinitionFormat, NumbersReadFromTextOrNumberAndWriteAsNumbers) {
  for (const json::Value& endpoint : {json::Value("0x81"), json::Value(" 0X81 "), json::Value(129)}) {
    const Definition d = Definition::decode(documentWith({{"endpoint", endpoint}}));
    EXPECT_EQ(d.messages[0].match.endpoint, DefinitionNumber(129)) << endpoint.dump();
    EXPECT_NE(d.encoded().find("\"endpoint\": 129"), std::string::npos);
  }
  const Definition bad = Definition::decode(documentWith({{"endpoint", "81h"}}));
  EXPECT_EQ(bad.messages[0].match.endpoint, DefinitionNumber(0, std::string("81h")));
  EXPECT_NE(bad.encoded().find("\"endpoint\": 0"), std::string::npos);
  // Null is absent.
  EXPECT_EQ(Definition::decode(documentWith({{"endpoint", nullptr}})).messages[0].match.endpoint, std::nullopt);
}

TEST(VendorDefinitionFormat, EveryMemberRoundTrips) {
  Definition::Field field;
  field.name = "Mode";
  field.offset = 2;
  field.length = 2;
  field.bits = Definition::BitRange{1, 3};
  field.type = Definition::FieldType::enum_;
  field.endian = Definition::Endianness::big;
  field.scale = 0.5;
  field.unit = "mV";
  field.values = std::map<std::string, std::string>{{"0x01", "On"}, {"2", "Off"}};
  field.flags = std::map<std::string, std::string>{{"0", "Ready"}};
  field.description = "a/b";
  Definition::Match match;
  match.endpoint = DefinitionNumber(0);
  match.direction = TransferDirection::hostToDevice;
  match.transferType = TransferType::control;
  match.prefix = "AA 55";
  match.mask = "FF F0";
  match.minLength = 2;
  match.maxLength = 64;
  match.setup = Definition::SetupMatch{DefinitionNumber(0x40), DefinitionNumber(1), DefinitionNumber(2), std::nullopt};
  Definition::Message message = testing::vendorMessage("req", match);
  message.description = "Request";
  message.fields.push_back(field);
  Definition d = testing::vendorDefinition({message, testing::vendorMessage("rsp")},
                                           std::vector<Definition::Pairing>{{"req", "rsp", 250}, {"rsp", "req", {}}});
  d.description = "Slashes a/b stay plain";
  d.device = Definition::DeviceMatch{DefinitionNumber(0x1234), std::nullopt};

  const std::string text = d.encoded();
  EXPECT_NE(text.find("\"description\": \"Slashes a/b stay plain\""), std::string::npos);
  EXPECT_EQ(text.find("\\/"), std::string::npos);
  EXPECT_LT(text.find("\"bRequest\""), text.find("\"bmRequestType\""));
  const Definition back = Definition::decode(text);
  EXPECT_EQ(back, d);
  EXPECT_EQ(hashValue(back), hashValue(d));
  EXPECT_EQ(back.encoded(), text);
}

TEST(VendorDefinitionFormat, UnknownMembersAreDropped) {
  json::Value doc = json::parse(Definition::makeTemplate().encoded());
  doc["extra"] = 1;
  doc["messages"][0]["extra"] = {{"deep", true}};
  doc["messages"][0]["match"]["extra"] = "x";
  doc["messages"][0]["fields"][0]["extra"] = json::Value::array();
  const Definition d = Definition::decode(doc.dump());
  EXPECT_EQ(d.encoded().find("extra"), std::string::npos);
}

TEST(VendorDefinitionFormat, ReaderRefusals) {
  const std::string good = Definition::makeTemplate().encoded();
  std::string big = good;
  big.insert(big.size() - 2, std::string(1048577 - good.size(), ' '));
  ASSERT_EQ(big.size(), 1048577u);
  EXPECT_EQ(decodeFailure(big), "The file is 1048577 bytes; protocol definitions are limited to 1048576 bytes.");
  big.erase(big.size() - 3, 1);
  EXPECT_EQ(decodeFailure(big), "(read)") << "exactly 1048576 bytes are read";

  const std::string notAProtocol = "The file isn't a Pollwick protocol definition (format \"pollwick.protocol\").";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"tag only", R"({"format": "pollwick.protocol"})", notAProtocol},
      {"version 0", R"({"format": "pollwick.protocol", "formatVersion": 0})", notAProtocol},
      {"version -3", R"({"format": "pollwick.protocol", "formatVersion": -3})", notAProtocol},
      {"other tag", R"({"format": "pollwick.profile", "formatVersion": 1})", notAProtocol},
      {"tag case", R"({"format": "Pollwick.Protocol", "formatVersion": 1})", notAProtocol},
      {"no header", R"({})", notAProtocol},
      {"newer, body unread", R"({"format": "pollwick.protocol", "formatVersion": 2, "messages": 7})",
       "The definition uses format version 2, which is newer than this version of Pollwick."},
      {"no messages",
       R"({"format": "pollwick.protocol", "formatVersion": 1, "id": "6B1E3C6A-1F7B-4C55-9B7A-2C3D4E5F6071", "name": "", "version": ""})",
       "The file isn't a valid protocol definition: Missing \"messages\" at the top level."},
      {"format not text", R"({"format": 1, "formatVersion": 1})",
       "The file isn't a valid protocol definition: Wrong type at format: expected a string, found an integer"},
      {"version not integer", R"({"format": "pollwick.protocol", "formatVersion": 1.5})",
       "The file isn't a valid protocol definition: Wrong type at formatVersion: expected an integer, found a number with a fraction"},
      {"top level array", R"([1])",
       "The file isn't a valid protocol definition: Wrong type at the top level: expected an object, found an array"},
      {"endpoint true", documentWith({{"endpoint", true}}),
       "The file isn't a valid protocol definition: Wrong type at messages[0].match.endpoint: expected an integer, found a boolean"},
      {"endpoint beyond 64 bits", documentWith({{"endpoint", 18446744073709551615ull}}),
       "The file isn't a valid protocol definition: Wrong type at messages[0].match.endpoint: 18446744073709551615 does not fit in -9223372036854775808 to 9223372036854775807"},
      {"third field without offset",
       documentWith(json::Value::object(),
                    {{{"name", "a"}, {"offset", 0}, {"type", "uint"}},
                     {{"name", "b"}, {"offset", 1}, {"type", "uint"}},
                     {{"name", "c"}, {"type", "uint"}}}),
       "The file isn't a valid protocol definition: Missing \"offset\" at messages[0].fields[2]."},
      {"unknown type", documentWith(json::Value::object(), {{{"name", "a"}, {"offset", 0}, {"type", "UINT"}}}),
       "The file isn't a valid protocol definition: Invalid data at messages[0].fields[0].type: \"UINT\" is not one of the allowed values"},
      {"direction case", documentWith({{"direction", "IN"}}),
       "The file isn't a valid protocol definition: Invalid data at messages[0].match.direction: \"IN\" is not one of the allowed values"},
      {"required null", documentWith({{"setup", {{"wValue", "1"}}}}, {{{"name", nullptr}, {"offset", 0}, {"type", "uint"}}}),
       "The file isn't a valid protocol definition: Wrong type at messages[0].fields[0].name: a value is required"},
      {"messages not a list",
       R"({"format": "pollwick.protocol", "formatVersion": 1, "id": "6B1E3C6A-1F7B-4C55-9B7A-2C3D4E5F6071", "name": "", "version": "", "messages": {}})",
       "The file isn't a valid protocol definition: Wrong type at messages: expected an array, found an object"},
      {"match not an object", documentWith(json::Value::array()),
       "The file isn't a valid protocol definition: Wrong type at messages[0].match: expected an object, found an array"},
      {"optional of wrong type", documentWith({{"minLength", "4"}}),
       "The file isn't a valid protocol definition: Wrong type at messages[0].match.minLength: expected an integer, found a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeFailure(c.text), c.message) << c.name;

  const std::string notJSON = decodeFailure("pollwick");
  EXPECT_TRUE(notJSON.starts_with("The file isn't a valid protocol definition: Invalid data at the top level: "))
      << notJSON;
  const std::string badID = decodeFailure(R"({"format": "pollwick.protocol", "formatVersion": 1, "id": "x",
      "name": "", "version": "", "messages": []})");
  EXPECT_TRUE(badID.starts_with("The file isn't a valid protocol definition: Invalid data at id: ")) << badID;
}

TEST(VendorDefinitionFormat, ErrorsDescribeThemselves) {
  const VendorProtocolError invalid = VendorProtocolError::invalid(
      {testing::vendorError("messages", "At least one message is needed."), testing::vendorWarning("source", "S."),
       testing::vendorWarning("messages[0].match", "M.")});
  EXPECT_EQ(invalid.message(), "The definition has 1 error.");
  EXPECT_EQ(VendorProtocolError::tooLarge(5), VendorProtocolError::tooLarge(5));
  EXPECT_NE(VendorProtocolError::tooLarge(5), VendorProtocolError::newerFormat(5));
  EXPECT_NE(hashValue(VendorProtocolError::tooLarge(5)), hashValue(VendorProtocolError::newerFormat(5)));
  EXPECT_EQ(testing::vendorError("messages[0].id", "Must not be empty.").id(), "errormessages[0].idMust not be empty.");
  EXPECT_EQ(vendorIssueSeverityFromRaw("warning"), VendorProtocolIssue::Severity::warning);
  EXPECT_EQ(vendorIssueSeverityFromRaw("Warning"), std::nullopt);
}

TEST(VendorDefinitionFormat, NonFiniteScaleFailsTheWriterOnly) {
  Definition d = Definition::makeTemplate();
  d.messages[0].fields[0].scale = std::numeric_limits<double>::infinity();
  EXPECT_THROW((void)d.encoded(), json::JSONFailure);
  d.messages[0].fields[0].scale = 2.5;
  EXPECT_EQ(Definition::decode(d.encoded()), d);
}

TEST(VendorDefinitionFormat, FieldTypes) {
  std::vector<std::string_view> raws;
  for (const auto type : allFieldTypes()) raws.push_back(rawValue(type));
  EXPECT_EQ(raws, (std::vector<std::string_view>{"uint", "int", "bytes", "ascii", "utf8", "enum", "flags"}));
  std::vector<std::string_view> numbers;
  for (const auto type : allFieldTypes()) {
    if (isNumber(type)) numbers.push_back(rawValue(type));
  }
  EXPECT_EQ(numbers, (std::vector<std::string_view>{"uint", "int", "enum", "flags"}));
}

}  // namespace
}  // namespace pollwick
