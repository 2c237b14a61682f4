#include <string>
#include <unordered_set>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/profiles/command_transport.hpp"

namespace pollwick {
namespace {

CommandTransport transportFromText(const std::string& text) {
  const json::Value value = json::parse(text);
  return CommandTransport::fromJSON(json::In(value));
}

json::JSONError transportError(const std::string& text) {
  try {
    transportFromText(text);
  } catch (const json::JSONFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "read without error: " << text;
  return {};
}

TEST(CommandTransportTest, SummariesDirectionsAndTransferTypes) {
  struct Case {
    CommandTransport transport;
    const char* summary;
    TransferDirection direction;
    TransferType type;
  };
  const Case cases[] = {
      {CommandTransport::control({0x41, 9, 0, 0, 0}), "Control OUT Vendor bRequest=0x09",
       TransferDirection::hostToDevice, TransferType::control},
      {CommandTransport::control({0xC1, 0x20, 0, 0, 4}), "Control IN Vendor bRequest=0x20",
       TransferDirection::deviceToHost, TransferType::control},
      {CommandTransport::control({0x80, 6, 0x0100, 0, 18}), "Control IN Standard bRequest=0x06",
       TransferDirection::deviceToHost, TransferType::control},
      {CommandTransport::control({0x21, 9, 0x0200, 0, 8}), "Control OUT Class bRequest=0x09",
       TransferDirection::hostToDevice, TransferType::control},
      {CommandTransport::control({0xE0, 0xFF, 0, 0, 0}), "Control IN Reserved bRequest=0xFF",
       TransferDirection::deviceToHost, TransferType::control},
      // Only bit 7 of bmRequestType decides the direction, never wLength.
      {CommandTransport::control({0x40, 1, 0, 0, 64}), "Control OUT Vendor bRequest=0x01",
       TransferDirection::hostToDevice, TransferType::control},
      {CommandTransport::control({0xC0, 1, 0, 0, 0}), "Control IN Vendor bRequest=0x01",
       TransferDirection::deviceToHost, TransferType::control},
      {CommandTransport::interruptOut(), "Interrupt OUT", TransferDirection::hostToDevice, TransferType::interrupt},
      {CommandTransport::bulkOut(), "Bulk OUT", TransferDirection::hostToDevice, TransferType::bulk},
      {CommandTransport::hidOutputReport(0), "HID Output Report (ID 0)", TransferDirection::hostToDevice,
       TransferType::interrupt},
      {CommandTransport::hidFeatureReport(3), "HID Feature Report (ID 3)", TransferDirection::hostToDevice,
       TransferType::control},
      {CommandTransport::hidGetFeatureReport(255, 64), "HID Get Feature Report (ID 255)",
       TransferDirection::deviceToHost, TransferType::control},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(c.transport.summary(), c.summary);
    EXPECT_EQ(c.transport.direction(), c.direction);
    EXPECT_EQ(c.transport.transferType(), c.type);
  }
}

TEST(CommandTransportTest, EqualityTellsCasesAndValuesApart) {
  EXPECT_NE(CommandTransport::bulkOut(), CommandTransport::interruptOut());
  EXPECT_NE(CommandTransport::hidOutputReport(1), CommandTransport::hidFeatureReport(1));
  EXPECT_NE(CommandTransport::hidGetFeatureReport(1, 8), CommandTransport::hidGetFeatureReport(1, 9));
  EXPECT_EQ(CommandTransport::hidGetFeatureReport(1, 8), CommandTransport::hidGetFeatureReport(1, 8));
  const std::unordered_set<CommandTransport> set{
      CommandTransport::bulkOut(), CommandTransport::interruptOut(), CommandTransport::hidOutputReport(1),
      CommandTransport::hidFeatureReport(1), CommandTransport::control({0x40, 1, 0, 0, 0}),
      CommandTransport::control({0x40, 1, 0, 0, 0})};
  EXPECT_EQ(set.size(), 5u);
}

TEST(CommandTransportTest, WritesTheSingleKeyFormAndReadsItBack) {
  struct Case {
    CommandTransport transport;
    const char* json;
  };
  const Case cases[] = {
      {CommandTransport::control({0xC1, 0x20, 0x0102, 0x0304, 4}),
       R"({"control":{"_0":{"bRequest":32,"bmRequestType":193,"wIndex":772,"wLength":4,"wValue":258}}})"},
      {CommandTransport::interruptOut(), R"({"interruptOut":{}})"},
      {CommandTransport::bulkOut(), R"({"bulkOut":{}})"},
      {CommandTransport::hidOutputReport(2), R"({"hidOutputReport":{"reportID":2}})"},
      {CommandTransport::hidFeatureReport(3), R"({"hidFeatureReport":{"reportID":3}})"},
      {CommandTransport::hidGetFeatureReport(4, 16383), R"({"hidGetFeatureReport":{"length":16383,"reportID":4}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json::write(c.transport.toJSON(), {.pretty = false}), c.json);
    EXPECT_EQ(transportFromText(c.json), c.transport);
  }
}

TEST(CommandTransportTest, CountsOnlyMembersThatNameACase) {
  EXPECT_EQ(transportFromText(R"({"bulkOut":{}})"), CommandTransport::bulkOut());
  EXPECT_EQ(transportFromText(R"({"interruptOut":{"endpoint":1,"x":[1,2]}})"), CommandTransport::interruptOut());
  EXPECT_EQ(transportFromText(R"({"bulkOut":{},"somethingElse":5})"), CommandTransport::bulkOut());

  for (const char* text : {R"({})", R"({"bulkOut":{},"interruptOut":{}})", R"({"other":{}})"}) {
    SCOPED_TRACE(text);
    const json::JSONError error = transportError(text);
    EXPECT_EQ(error.kind, json::JSONError::Kind::typeMismatch);
    EXPECT_NE(error.message().find("Invalid number of keys found, expected one."), std::string::npos)
        << error.message();
  }
}

TEST(CommandTransportTest, RefusesMissingOrOutOfRangeCaseValues) {
  using Kind = json::JSONError::Kind;
  struct Case {
    const char* json;
    Kind kind;
    const char* path;
  };
  const Case cases[] = {
      {R"({"control":{}})", Kind::keyNotFound, "control"},
      {R"({"control":{"_0":{"bmRequestType":0,"bRequest":0,"wValue":0,"wIndex":0}}})", Kind::keyNotFound,
       "control._0"},
      {R"({"hidOutputReport":{}})", Kind::keyNotFound, "hidOutputReport"},
      {R"({"hidFeatureReport":{"reportID":256}})", Kind::typeMismatch, "hidFeatureReport.reportID"},
      {R"({"hidFeatureReport":{"reportID":-1}})", Kind::typeMismatch, "hidFeatureReport.reportID"},
      {R"({"hidGetFeatureReport":{"reportID":1}})", Kind::keyNotFound, "hidGetFeatureReport"},
      {R"({"bulkOut":[]})", Kind::typeMismatch, "bulkOut"},
      {R"({"interruptOut":null})", Kind::typeMismatch, "interruptOut"},
      {R"({"hidOutputReport":3})", Kind::typeMismatch, "hidOutputReport"},
      // A feature-report read asks for 1 to 16383 bytes.
      {R"({"hidGetFeatureReport":{"reportID":1,"length":0}})", Kind::typeMismatch, "hidGetFeatureReport.length"},
      {R"({"hidGetFeatureReport":{"reportID":1,"length":-8}})", Kind::typeMismatch, "hidGetFeatureReport.length"},
      {R"({"hidGetFeatureReport":{"reportID":1,"length":16384}})", Kind::typeMismatch,
       "hidGetFeatureReport.length"},
      {R"({"hidGetFeatureReport":{"reportID":1,"length":9223372036854775807}})", Kind::typeMismatch,
       "hidGetFeatureReport.length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const json::JSONError error = transportError(c.json);
    EXPECT_EQ(error.kind, c.kind) << error.message();
    EXPECT_EQ(error.path, c.path) << error.message();
  }
  EXPECT_EQ(transportFromText(R"({"hidGetFeatureReport":{"reportID":1,"length":1}})"),
            CommandTransport::hidGetFeatureReport(1, 1));
}

TEST(ResponseExpectationTest, MatchesLengthThenPatternUnderMask) {
  struct Case {
    const char* name;
    ResponseExpectation expectation;
    Bytes reply;
    bool matches;
  };
  const Case cases[] = {
      {"no conditions, empty reply", {}, {}, true},
      {"no conditions, any reply", {}, {1, 2, 3}, true},
      {"wildcard mask still needs a byte", {std::nullopt, std::nullopt, {0xAA}, {0x00}, 0}, {}, false},
      {"wildcard mask matches any byte", {std::nullopt, std::nullopt, {0xAA}, {0x00}, 0}, {0x55}, true},
      {"pattern byte differs", {std::nullopt, std::nullopt, {0xAA}, {}, 0}, {0xAB}, false},
      {"masked bits differ", {std::nullopt, std::nullopt, {0xA0}, {0xF0}, 0}, {0xAF}, true},
      {"short mask compares the rest in full",
       {std::nullopt, std::nullopt, {0x10, 0x20}, {0x00}, 0},
       {0x99, 0x21},
       false},
      {"short mask, rest equal", {std::nullopt, std::nullopt, {0x10, 0x20}, {0x00}, 0}, {0x99, 0x20}, true},
      {"mask beyond the pattern plays no part",
       {std::nullopt, std::nullopt, {0x10}, {0xFF, 0xFF, 0xFF}, 0},
       {0x10, 0x00},
       true},
      {"longer reply without a length", {std::nullopt, std::nullopt, {0x01, 0x02}, {}, 0}, {0x01, 0x02, 0x03}, true},
      {"reply shorter than the pattern", {std::nullopt, std::nullopt, {0x01, 0x02}, {}, 0}, {0x01}, false},
      {"length 4, pattern AA, AA 00 00 00", {std::nullopt, 4, {0xAA}, {}, 0}, {0xAA, 0, 0, 0}, true},
      {"length 4, pattern AA, AA 00 00", {std::nullopt, 4, {0xAA}, {}, 0}, {0xAA, 0, 0}, false},
      {"length 0, empty reply", {std::nullopt, 0, {}, {}, 0}, {}, true},
      {"endpoint and time-out play no part", {0x81, std::nullopt, {}, {}, 1000}, {7}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expectation.matches(c.reply), c.matches);
  }
}

TEST(ResponseExpectationTest, LeavesOutAbsentMembersAndReadsThemAsAbsent) {
  const ResponseExpectation bare{std::nullopt, std::nullopt, {0xAA}, {0xF0}, 500};
  EXPECT_EQ(json::write(bare.toJSON(), {.pretty = false}), R"({"mask":[240],"pattern":[170],"timeoutMs":500})");

  const ResponseExpectation full{0x82, 4, {1, 2}, {}, 100};
  const json::Value written = full.toJSON();
  EXPECT_EQ(ResponseExpectation::fromJSON(json::In(written)), full);

  const json::Value nulls =
      json::parse(R"({"endpointAddress":null,"length":null,"pattern":[],"mask":[],"timeoutMs":1})");
  EXPECT_EQ(ResponseExpectation::fromJSON(json::In(nulls)), (ResponseExpectation{std::nullopt, std::nullopt, {}, {}, 1}));

  for (const char* text : {R"({"pattern":[],"mask":[]})", R"({"pattern":[256],"mask":[],"timeoutMs":1})",
                           R"({"pattern":[],"mask":null,"timeoutMs":1})",
                           R"({"endpointAddress":300,"pattern":[],"mask":[],"timeoutMs":1})"}) {
    SCOPED_TRACE(text);
    const json::Value value = json::parse(text);
    EXPECT_THROW(ResponseExpectation::fromJSON(json::In(value)), json::JSONFailure);
  }
}

}  // namespace
}  // namespace pollwick
