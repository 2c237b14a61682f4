#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "pollwick/vendor_protocols/vendor_protocol_definition.hpp"
#include "vendor_test_support.hpp"

namespace pollwick {
namespace {

using testing::Definition;
using testing::FieldType;
using testing::vendorError;
using testing::vendorWarning;

using Issues = std::vector<VendorProtocolIssue>;

Definition::Field field(std::string name, FieldType type, std::int64_t offset, std::optional<std::int64_t> length) {
  Definition::Field f;
  f.name = std::move(name);
  f.type = type;
  f.offset = offset;
  f.length = length;
  return f;
}

// The template with one change.
struct Case {
  const char* name;
  std::function<void(Definition&)> change;
  Issues expected;
};

Definition::Match& match(Definition& d) { return d.messages[0].match; }
Definition::Field& field0(Definition& d) { return d.messages[0].fields[0]; }

void runCases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    Definition d = Definition::makeTemplate();
    c.change(d);
    EXPECT_EQ(d.validate(), c.expected) << c.name;
  }
}

TEST(VendorValidation, DocumentAndMessageChecks) {
  const std::string long129(129, 'x');
  // 129 characters in more bytes than that: combining accents make one each.
  std::string accented;
  for (int i = 0; i < 128; ++i) accented += "e\xCC\x81";
  const Case cases[] = {
      {"template", [](Definition&) {}, {}},
      {"format and version",
       [](Definition& d) {
         d.format = "pollwick.profile";
         d.formatVersion = 3;
       },
       {vendorError("format", "Must be \"pollwick.protocol\"."),
        vendorError("formatVersion", "Version 3 is newer than this version of Pollwick.")}},
      {"old version passes", [](Definition& d) { d.formatVersion = 0; }, {}},
      {"blank and long name",
       [&](Definition& d) { d.name = " \n" + long129; },
       {vendorError("name", "Longer than 128 characters.")}},
      {"blank name", [](Definition& d) { d.name = "\t\n\u3000"; }, {vendorError("name", "Must not be empty.")}},
      {"name counts characters", [&](Definition& d) { d.name = accented; }, {}},
      {"version length only",
       [&](Definition& d) {
         d.version = "";
         d.messages[0].name = long129;
       },
       {vendorError("messages[0].name", "Longer than 128 characters.")}},
      {"long texts",
       [](Definition& d) {
         d.description = std::string(4097, 'a');
         d.source = std::string(4097, 'a');
         d.messages[0].description = std::string(4097, 'a');
         d.messages[0].fields[0].description = std::string(4096, 'a');
       },
       {vendorError("description", "Longer than 4096 characters."), vendorError("source", "Longer than 4096 characters."),
        vendorError("messages[0].description", "Longer than 4096 characters.")}},
      {"no source", [](Definition& d) { d.source.reset(); },
       {vendorWarning("source", "Say where the layout comes from, so others can judge it.")}},
      {"blank source", [](Definition& d) { d.source = " \t\u00A0"; },
       {vendorWarning("source", "Say where the layout comes from, so others can judge it.")}},
      {"source of a line break", [](Definition& d) { d.source = " \n "; }, {}},
      {"device numbers",
       [](Definition& d) {
         d.device = Definition::DeviceMatch{DefinitionNumber(65536), DefinitionNumber::fromText("x1")};
       },
       {vendorError("device.vendorID", "65536 is outside 0…65535."),
        vendorError("device.productID", "\"x1\" isn't a number (use 129 or \"0x81\").")}},
      {"no messages, no pairs", [](Definition& d) { d.messages.clear(); },
       {vendorError("messages", "At least one message is needed.")}},
      {"message ids",
       [](Definition& d) {
         d.messages.push_back(d.messages[0]);
         d.messages.push_back(d.messages[0]);
         d.messages[2].id = "  ";
       },
       {vendorError("messages[1].id", "\"message-1\" is used by another message."),
        vendorError("messages[2].id", "Must not be empty.")}},
      {"endpoint text", [](Definition& d) { match(d).endpoint = DefinitionNumber::fromText("81h"); },
       {vendorError("messages[0].match.endpoint", "\"81h\" isn't a number (use 129 or \"0x81\").")}},
      {"endpoint range and direction",
       [](Definition& d) { match(d).endpoint = DefinitionNumber(300); },
       {vendorError("messages[0].match.endpoint", "300 is outside 0…255."),
        vendorError("messages[0].match.direction", "Endpoint 0x12C is OUT, but direction is IN.")}},
      {"endpoint OUT, direction IN", [](Definition& d) { match(d).endpoint = DefinitionNumber::fromText("0x01"); },
       {vendorError("messages[0].match.direction", "Endpoint 0x01 is OUT, but direction is IN.")}},
      {"endpoint IN, direction OUT",
       [](Definition& d) { match(d).direction = TransferDirection::hostToDevice; },
       {vendorError("messages[0].match.direction", "Endpoint 0x81 is IN, but direction is OUT.")}},
      {"endpoint 0x80 either way",
       [](Definition& d) {
         match(d).endpoint = DefinitionNumber(0x80);
         match(d).direction = TransferDirection::hostToDevice;
       },
       {}},
      {"prefix not hex, mask of two",
       [](Definition& d) {
         match(d).prefix = "AA 5";
         match(d).mask = "FF F0";
       },
       {vendorError("messages[0].match.prefix", "Not hex bytes (e.g. \"AA 55\")."),
        vendorError("messages[0].match.mask", "The mask has 2 bytes; the prefix has 0.")}},
      {"mask not hex",
       [](Definition& d) {
         match(d).prefix = "AA";
         match(d).mask = "F";
       },
       {vendorError("messages[0].match.mask", "Not hex bytes (e.g. \"FF F0\").")}},
      {"long prefix counts whole",
       [](Definition& d) {
         match(d).prefix = std::string(130, 'a');
         match(d).maxLength = 64;
       },
       {vendorError("messages[0].match.prefix", "More than 64 bytes."),
        vendorError("messages[0].match.prefix", "The prefix is longer than maxLength.")}},
      {"mask without prefix", [](Definition& d) { match(d).mask = "FF"; },
       {vendorError("messages[0].match.mask", "A mask needs a prefix.")}},
      {"empty prefix and mask",
       [](Definition& d) {
         match(d).prefix = "";
         match(d).mask = "";
       },
       {}},
      {"min above max, prefix above max",
       [](Definition& d) {
         match(d).minLength = 10;
         match(d).maxLength = 4;
         match(d).prefix = "AA BB CC DD EE";
       },
       {vendorError("messages[0].match", "minLength 10 is greater than maxLength 4."),
        vendorError("messages[0].match.prefix", "The prefix is longer than maxLength.")}},
      {"maxLength too large", [](Definition& d) { match(d).maxLength = 1048577; },
       {vendorError("messages[0].match.maxLength", "1048577 is outside 0…1048576.")}},
      {"maxLength largest", [](Definition& d) { match(d).maxLength = 1048576; }, {}},
      {"maxLength negative",
       [](Definition& d) {
         match(d).minLength.reset();
         match(d).maxLength = -1;
       },
       {vendorError("messages[0].match.maxLength", "-1 is outside 0…1048576."),
        vendorError("messages[0].match.prefix", "The prefix is longer than maxLength."),
        vendorWarning("messages[0].fields[0]", "Lies beyond maxLength -1, so it is never present.")}},
      {"minLength negative", [](Definition& d) { match(d).minLength = -5; },
       {vendorError("messages[0].match.minLength", "-5 is outside 0…1048576.")}},
      {"only a mask",
       [](Definition& d) { d.messages[0].match = Definition::Match{.mask = "FF"}; },
       {vendorError("messages[0].match.mask", "A mask needs a prefix."),
        vendorWarning("messages[0].match", "Matches every transfer. Messages after it are never used.")}},
      {"catch-all, twice",
       [](Definition& d) {
         d.messages[0].match = {};
         d.messages.push_back(testing::vendorMessage("b"));
       },
       {vendorWarning("messages[0].match", "Matches every transfer. Messages after it are never used."),
        vendorWarning("messages[1].match", "Matches every transfer. Messages after it are never used.")}},
      {"setup with bulk",
       [](Definition& d) {
         match(d) = {.transferType = TransferType::bulk,
                     .setup = Definition::SetupMatch{DefinitionNumber(256), DefinitionNumber::fromText("q"),
                                                     DefinitionNumber(65536), DefinitionNumber(-1)}};
       },
       {vendorError("messages[0].match.setup.bmRequestType", "256 is outside 0…255."),
        vendorError("messages[0].match.setup.bRequest", "\"q\" isn't a number (use 129 or \"0x81\")."),
        vendorError("messages[0].match.setup.wValue", "65536 is outside 0…65535."),
        vendorError("messages[0].match.setup.wIndex", "-1 is outside 0…65535."),
        vendorError("messages[0].match.setup", "A setup match needs transferType control (or none).")}},
      {"setup without type", [](Definition& d) { match(d) = {.setup = Definition::SetupMatch{}}; }, {}},
      {"too many fields in a message",
       [](Definition& d) {
         d.messages[0].fields.assign(129, field("", FieldType::uint, -1, std::nullopt));
       },
       {vendorError("messages[0].fields", "More than 128 fields.")}},
  };
  runCases(cases);
}

TEST(VendorValidation, FieldChecks) {
  const Case cases[] = {
      {"uint without length, unit and maxLength unexamined",
       [](Definition& d) {
         field0(d).length.reset();
         field0(d).unit = std::string(40, 'u');
         match(d).maxLength = 0;
         match(d).minLength.reset();
       },
       {vendorError("messages[0].fields[0].length", "A uint field needs a length (1…8 bytes).")}},
      {"int without length", [](Definition& d) { field0(d) = field("x", FieldType::int_, 0, std::nullopt); },
       {vendorError("messages[0].fields[0].length", "A int field needs a length (1…8 bytes).")}},
      {"nine bytes", [](Definition& d) { field0(d).length = 9; },
       {vendorError("messages[0].fields[0].length", "9 bytes; uint fields are 1…8 bytes.")}},
      {"zero bytes of flags", [](Definition& d) { field0(d) = field("x", FieldType::flags, 0, 0); },
       {vendorError("messages[0].fields[0].length", "0 bytes; flags fields are 1…8 bytes.")}},
      {"name, offset",
       [](Definition& d) {
         field0(d).name = "";
         field0(d).offset = 65536;
       },
       {vendorError("messages[0].fields[0].name", "Must not be empty."),
        vendorError("messages[0].fields[0].offset", "65536 is outside 0…65535.")}},
      {"negative offset", [](Definition& d) { field0(d).offset = -1; },
       {vendorError("messages[0].fields[0].offset", "-1 is outside 0…65535.")}},
      {"bits too wide", [](Definition& d) { field0(d).bits = Definition::BitRange{4, 5}; },
       {vendorError("messages[0].fields[0].bits", "Bits from 4, 5 wide, don't fit in 8 bits.")}},
      {"bits fit", [](Definition& d) { field0(d).bits = Definition::BitRange{4, 4}; }, {}},
      {"bits none wide", [](Definition& d) { field0(d).bits = Definition::BitRange{0, 0}; },
       {vendorError("messages[0].fields[0].bits", "Bits from 0, 0 wide, don't fit in 8 bits.")}},
      {"bits huge",
       [](Definition& d) { field0(d).bits = Definition::BitRange{1, std::numeric_limits<std::int64_t>::max()}; },
       {vendorError("messages[0].fields[0].bits", "Bits from 1, 9223372036854775807 wide, don't fit in 8 bits.")}},
      {"flag keys",
       [](Definition& d) {
         field0(d) = field("f", FieldType::flags, 0, 1);
         field0(d).flags = std::map<std::string, std::string>{{"0", "a"}, {"7", "b"}, {"8", "c"}, {"x", "d"}};
       },
       {vendorError("messages[0].fields[0].flags", "\"8\" isn't a bit number 0…7."),
        vendorError("messages[0].fields[0].flags", "\"x\" isn't a bit number 0…7.")}},
      {"flag keys within bits",
       [](Definition& d) {
         field0(d) = field("f", FieldType::flags, 0, 1);
         field0(d).bits = Definition::BitRange{0, 3};
         field0(d).flags = std::map<std::string, std::string>{{"+2", "a"}, {"3", "b"}, {"0x1", "c"}, {" 1", "d"}};
       },
       {vendorError("messages[0].fields[0].flags", "\" 1\" isn't a bit number 0…2."),
        vendorError("messages[0].fields[0].flags", "\"0x1\" isn't a bit number 0…2."),
        vendorError("messages[0].fields[0].flags", "\"3\" isn't a bit number 0…2.")}},
      {"too many value names",
       [](Definition& d) {
         field0(d) = field("f", FieldType::enum_, 0, 2);
         std::map<std::string, std::string> names;
         for (int i = 0; i < 257; ++i) names.emplace(std::to_string(i), "n");
         field0(d).values = names;
       },
       {vendorError("messages[0].fields[0].values", "More than 256 names.")}},
      {"enum without values", [](Definition& d) { field0(d).type = FieldType::enum_; },
       {vendorWarning("messages[0].fields[0].values", "An enum field without value names shows numbers only.")}},
      {"enum keys",
       [](Definition& d) {
         field0(d).type = FieldType::enum_;
         field0(d).values = std::map<std::string, std::string>{{"0x10", "a"}, {"16", "b"}, {"ten", "c"}};
       },
       {vendorError("messages[0].fields[0].values", "\"ten\" isn't a number.")}},
      {"enum key untrimmed",
       [](Definition& d) {
         field0(d).type = FieldType::enum_;
         field0(d).values = std::map<std::string, std::string>{{" 1", "a"}};
       },
       {vendorError("messages[0].fields[0].values", "\" 1\" isn't a number.")}},
      {"scale zero", [](Definition& d) { field0(d).scale = -0.0; },
       {vendorError("messages[0].fields[0].scale", "Must be a finite, non-zero number.")}},
      {"scale NaN", [](Definition& d) { field0(d).scale = std::numeric_limits<double>::quiet_NaN(); },
       {vendorError("messages[0].fields[0].scale", "Must be a finite, non-zero number.")}},
      {"data field checks",
       [](Definition& d) {
         field0(d) = field("b", FieldType::bytes, 0, 4097);
         field0(d).bits = Definition::BitRange{0, 1};
         field0(d).scale = 2.5;
         field0(d).unit = std::string(33, 'u');
       },
       {vendorError("messages[0].fields[0].length", "4097 bytes; data fields are 1…4096 bytes."),
        vendorError("messages[0].fields[0].bits", "Bit ranges apply to number fields only."),
        vendorWarning("messages[0].fields[0].scale", "Ignored for bytes fields."),
        vendorError("messages[0].fields[0].unit", "Longer than 32 characters.")}},
      {"ascii scale", [](Definition& d) {
         field0(d) = field("b", FieldType::ascii, 0, std::nullopt);
         field0(d).scale = 1;
       },
       {vendorWarning("messages[0].fields[0].scale", "Ignored for ascii fields.")}},
      {"beyond maxLength",
       [](Definition& d) {
         match(d).maxLength = 10;
         field0(d) = field("b", FieldType::bytes, 10, std::nullopt);
         d.messages[0].fields.push_back(field("c", FieldType::bytes, 9, std::nullopt));
       },
       {vendorWarning("messages[0].fields[0]", "Lies beyond maxLength 10, so it is never present.")}},
      {"duplicate field names",
       [](Definition& d) { d.messages[0].fields.push_back(d.messages[0].fields[0]); },
       {vendorWarning("messages[0].fields[1].name", "\"Byte 0\" is used by another field of this message.")}},
  };
  runCases(cases);
}

TEST(VendorValidation, TooManyFlagNamesAreAllExamined) {
  Definition d = Definition::makeTemplate();
  field0(d) = field("f", FieldType::flags, 0, 8);
  std::map<std::string, std::string> names;
  for (int i = 0; i < 257; ++i) names.emplace(std::to_string(i), "n");
  field0(d).flags = names;
  const Issues issues = d.validate();
  ASSERT_EQ(issues.size(), 1u + 193u);
  EXPECT_EQ(issues[0], vendorError("messages[0].fields[0].flags", "More than 256 names."));
  EXPECT_NE(std::find(issues.begin(), issues.end(),
                      vendorError("messages[0].fields[0].flags", "\"256\" isn't a bit number 0…63.")),
            issues.end());
}

TEST(VendorValidation, PairChecks) {
  const auto withPairs = [](std::vector<Definition::Pairing> pairs) {
    return [pairs](Definition& d) {
      d.messages.push_back(testing::vendorMessage("b", {.direction = TransferDirection::hostToDevice}));
      d.messages.push_back(testing::vendorMessage("message-1", {.direction = TransferDirection::hostToDevice}));
      d.pairs = pairs;
    };
  };
  const Case cases[] = {
      {"good pair", withPairs({{"b", "message-1", 600000}}),
       {vendorError("messages[2].id", "\"message-1\" is used by another message.")}},
      {"dangling and same",
       withPairs({{"x", "y", 0}, {"b", "b", {}}}),
       {vendorError("messages[2].id", "\"message-1\" is used by another message."),
        vendorError("pairs[0].request", "No message has id \"x\"."),
        vendorError("pairs[0].response", "No message has id \"y\"."),
        vendorError("pairs[0].maxDelayMs", "0 is outside 1…600000."),
        vendorError("pairs[1]", "Request and response must be different messages.")}},
      {"delay too long", withPairs({{"b", "message-1", 600001}}),
       {vendorError("messages[2].id", "\"message-1\" is used by another message."),
        vendorError("pairs[0].maxDelayMs", "600001 is outside 1…600000.")}},
  };
  runCases(cases);

  Definition d = Definition::makeTemplate();
  d.messages.push_back(testing::vendorMessage("b", {.direction = TransferDirection::hostToDevice}));
  std::vector<Definition::Pairing> pairs(128, Definition::Pairing{"message-1", "b", {}});
  pairs.push_back({"nobody", "b", {}});
  d.pairs = pairs;
  EXPECT_EQ(d.validate(), Issues{vendorError("pairs", "More than 128 pairs.")}) << "the 129th is not examined";
}

TEST(VendorValidation, CountLimitsEndTheWalk) {
  Definition d = Definition::makeTemplate();
  d.pairs = std::vector<Definition::Pairing>{{"x", "x", 0}};
  d.messages.assign(257, testing::vendorMessage(""));
  d.name = "";
  EXPECT_EQ(d.validate(), (Issues{vendorError("name", "Must not be empty."),
                                  vendorError("messages", "More than 256 messages.")}));

  d = Definition::makeTemplate();
  d.messages.clear();
  for (int i = 0; i < 256; ++i) {
    Definition::Message m = testing::vendorMessage(std::to_string(i), {.direction = TransferDirection::deviceToHost});
    for (int j = 0; j < 16; ++j) m.fields.push_back(field("f" + std::to_string(j), FieldType::bytes, j, 1));
    d.messages.push_back(std::move(m));
  }
  EXPECT_EQ(d.validate(), Issues{});
  d.messages[0].fields.push_back(field("", FieldType::uint, 0, std::nullopt));
  d.pairs = std::vector<Definition::Pairing>{{"x", "x", 0}};
  EXPECT_EQ(d.validate(), Issues{vendorError("messages", "More than 4096 fields in all.")});
}

TEST(VendorValidation, WarningsLeaveADefinitionValid) {
  Definition d = Definition::makeTemplate();
  d.source.reset();
  d.messages[0].fields.push_back(d.messages[0].fields[0]);
  EXPECT_EQ(d.validate().size(), 2u);
  EXPECT_TRUE(d.isValid());
  d.name = "";
  EXPECT_FALSE(d.isValid());
}

TEST(VendorValidation, ReadDocumentsYieldTheirIssues) {
  const std::string text = R"({"format": "pollwick.protocol", "formatVersion": 1,
    "id": "6B1E3C6A-1F7B-4C55-9B7A-2C3D4E5F6071", "name": "P", "version": "1", "source": "notes",
    "messages": [{"id": "m", "name": "M", "match": {"endpoint": "81h", "direction": "in"}, "fields": []}]})";
  EXPECT_EQ(Definition::decode(text).validate(),
            Issues{vendorError("messages[0].match.endpoint", "\"81h\" isn't a number (use 129 or \"0x81\").")});
}

}  // namespace
}  // namespace pollwick
