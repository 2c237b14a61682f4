#include "pollwick/usb_decoding/cdc.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_set>
#include <vector>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

#include "decoder_test_support.hpp"

namespace pollwick {
namespace {

using Names = std::vector<std::string>;

// Name tables ------------------------------------------------------------------

TEST(CDCNamesTest, TablesNameListedCodesAndNothingElse) {
  EXPECT_EQ(CDC::requestName(0x20), "SET_LINE_CODING");
  EXPECT_EQ(CDC::requestName(0x22), "SET_CONTROL_LINE_STATE");
  EXPECT_EQ(CDC::requestName(0x05), std::nullopt);
  EXPECT_EQ(CDC::requestName(0x24), std::nullopt);

  EXPECT_EQ(CDC::notificationName(0x20), "SERIAL_STATE");
  EXPECT_EQ(CDC::notificationName(0x2A), "CONNECTION_SPEED_CHANGE");
  EXPECT_EQ(CDC::notificationName(0x02), std::nullopt);

  EXPECT_EQ(CDC::subclassName(0x02), "Abstract Control Model");
  EXPECT_EQ(CDC::subclassName(0x0D), "Network Control Model");
  EXPECT_EQ(CDC::subclassName(0x00), std::nullopt);
  EXPECT_EQ(CDC::subclassName(0x0E), std::nullopt);

  EXPECT_EQ(CDC::functionalSubtypeName(0x00), "Header");
  EXPECT_EQ(CDC::functionalSubtypeName(0x05), "Telephone Call and Line State Reporting Capabilities");
  EXPECT_EQ(CDC::functionalSubtypeName(0x1C), "MBIM Extended");
  EXPECT_EQ(CDC::functionalSubtypeName(0x1D), std::nullopt);
}

TEST(CDCNamesTest, ACMCapabilityNamesInBitOrderIgnoringHighBits) {
  EXPECT_EQ(CDC::acmCapabilityNames(0x00), Names{});
  EXPECT_EQ(CDC::acmCapabilityNames(0xF0), Names{});
  EXPECT_EQ(CDC::acmCapabilityNames(0x06),
            (Names{"Set/Get_Line_Coding, Set_Control_Line_State, Serial_State", "Send_Break"}));
  EXPECT_EQ(CDC::acmCapabilityNames(0xFF),
            (Names{"Set/Clear/Get_Comm_Feature", "Set/Get_Line_Coding, Set_Control_Line_State, Serial_State",
                   "Send_Break", "Network_Connection"}));
}

// Line coding --------------------------------------------------------------------

TEST(CDCLineCodingTest, ReadsTheSevenWireBytesAndWritesThemBack) {
  const Bytes wire{0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x08};
  const auto coding = CDC::LineCoding::fromBytes(wire);
  ASSERT_TRUE(coding.has_value());
  EXPECT_EQ(*coding, (CDC::LineCoding{115200, 0, 0, 8}));
  EXPECT_EQ(coding->summary(), "115200 8N1");
  EXPECT_TRUE(coding->isValid());
  EXPECT_EQ(coding->stopBitsText(), "1 stop bit");
  EXPECT_EQ(coding->parityText(), "None");
  EXPECT_EQ(coding->dataBitsText(), "8 data bits");
  const auto back = coding->bytes();
  EXPECT_EQ(Bytes(back.begin(), back.end()), wire);

  EXPECT_EQ(CDC::LineCoding::fromBytes(ByteSpan(wire).first(6)), std::nullopt);
  EXPECT_EQ(CDC::LineCoding::fromBytes({}), std::nullopt);
  Bytes longer = wire;
  longer.push_back(0xEE);
  EXPECT_EQ(CDC::LineCoding::fromBytes(longer), coding);

  // Every byte of the rate lands in its place.
  const CDC::LineCoding big{0xAABBCCDD, 1, 2, 7};
  const auto bigBytes = big.bytes();
  EXPECT_EQ(Bytes(bigBytes.begin(), bigBytes.end()), (Bytes{0xDD, 0xCC, 0xBB, 0xAA, 1, 2, 7}));
  EXPECT_EQ(CDC::LineCoding::fromBytes(bigBytes), big);
}

TEST(CDCLineCodingTest, TextsValidityAndSummaryForEachValue) {
  struct Case {
    CDC::LineCoding coding;
    const char* stopBits;
    const char* parity;
    const char* dataBits;
    bool valid;
    const char* summary;
  };
  const Case cases[] = {
      {{9600, 1, 2, 7}, "1.5 stop bits", "Even", "7 data bits", true, "9600 7E1.5"},
      {{300, 2, 1, 5}, "2 stop bits", "Odd", "5 data bits", true, "300 5O2"},
      {{0, 0, 3, 6}, "1 stop bit", "Mark", "6 data bits", true, "0 6M1"},
      {{1, 0, 4, 16}, "1 stop bit", "Space", "16 data bits", true, "1 16S1"},
      {{115200, 3, 0, 8}, "Reserved (3)", "None", "8 data bits", false, "115200 8N?"},
      {{115200, 0, 7, 8}, "1 stop bit", "Reserved (7)", "8 data bits", false, "115200 8?1"},
      {{115200, 0, 0, 9}, "1 stop bit", "None", "Invalid (9; PSTN 1.2 allows 5, 6, 7, 8 or 16)", false,
       "115200 ?N1"},
      {{4294967295u, 255, 255, 0}, "Reserved (255)", "Reserved (255)",
       "Invalid (0; PSTN 1.2 allows 5, 6, 7, 8 or 16)", false, "4294967295 ???"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(c.coding.stopBitsText(), c.stopBits);
    EXPECT_EQ(c.coding.parityText(), c.parity);
    EXPECT_EQ(c.coding.dataBitsText(), c.dataBits);
    EXPECT_EQ(c.coding.isValid(), c.valid);
    EXPECT_EQ(c.coding.summary(), c.summary);
  }
}

// Control line state and serial state ----------------------------------------------

TEST(CDCControlLineStateTest, SplitsTheFlagsAndKeepsReservedBitsInPlace) {
  struct Case {
    std::uint16_t wValue;
    CDC::ControlLineState state;
    const char* summary;
  };
  const Case cases[] = {
      {0x0000, {false, false, 0x0000}, "DTR off, RTS off"},
      {0x0003, {true, true, 0x0000}, "DTR on, RTS on"},
      {0x0001, {true, false, 0x0000}, "DTR on, RTS off"},
      {0x0006, {false, true, 0x0004}, "DTR off, RTS on"},
      {0x0007, {true, true, 0x0004}, "DTR on, RTS on"},
      {0xFFFF, {true, true, 0xFFFC}, "DTR on, RTS on"},
  };
  for (const auto& c : cases) {
    const auto state = CDC::ControlLineState::fromWValue(c.wValue);
    EXPECT_EQ(state, c.state) << c.wValue;
    EXPECT_EQ(state.summary(), c.summary) << c.wValue;
  }
}

TEST(CDCSerialStateTest, NamesTheSetBitsInTableOrder) {
  ASSERT_EQ(CDC::SerialState::bits().size(), 7u);
  EXPECT_EQ(CDC::SerialState::bits()[6].name, "bOverRun");
  EXPECT_EQ(CDC::SerialState::bits()[6].meaning, "Received data overrun");

  EXPECT_EQ(CDC::SerialState{0x0003}.summary(), "bRxCarrier, bTxCarrier");
  EXPECT_EQ(CDC::SerialState{0x0044}.setBitNames(), (Names{"bBreak", "bOverRun"}));
  EXPECT_EQ(CDC::SerialState{0x0080}.summary(), "No state bits set");
  EXPECT_EQ(CDC::SerialState{0x0000}.summary(), "No state bits set");
  EXPECT_EQ(CDC::SerialState{0xFF81}.summary(), "bRxCarrier");
}

// JSON and hashing ----------------------------------------------------------------

TEST(CDCRecordsJSONTest, RoundTripWithTheFieldNamesAsKeys) {
  const CDC::LineCoding coding{115200, 0, 0, 8};
  const nlohmann::json codingJSON = coding.toJSON();
  EXPECT_EQ(codingJSON, nlohmann::json::parse(R"({"dteRate":115200,"charFormat":0,"parityType":0,"dataBits":8})"));
  EXPECT_EQ(CDC::LineCoding::fromJSON(json::In(codingJSON)), coding);

  const CDC::ControlLineState state{true, false, 0x0004};
  const nlohmann::json stateJSON = state.toJSON();
  EXPECT_EQ(stateJSON, nlohmann::json::parse(R"({"dtr":true,"rts":false,"reservedBits":4})"));
  EXPECT_EQ(CDC::ControlLineState::fromJSON(json::In(stateJSON)), state);

  const CDC::SerialState serial{0x0041};
  const nlohmann::json serialJSON = serial.toJSON();
  EXPECT_EQ(serialJSON, nlohmann::json::parse(R"({"raw":65})"));
  EXPECT_EQ(CDC::SerialState::fromJSON(json::In(serialJSON)), serial);
}

TEST(CDCRecordsJSONTest, EveryKeyIsRequiredAndValuesMustFit) {
  const char* bad[] = {
      R"({"dteRate":115200,"charFormat":0,"parityType":0})",
      R"({"dteRate":115200,"charFormat":0,"parityType":0,"dataBits":300})",
      R"({"dteRate":-1,"charFormat":0,"parityType":0,"dataBits":8})",
      R"({"dteRate":4294967296,"charFormat":0,"parityType":0,"dataBits":8})",
      R"({"dteRate":115200.5,"charFormat":0,"parityType":0,"dataBits":8})",
  };
  for (const char* text : bad) {
    const auto value = nlohmann::json::parse(text);
    EXPECT_THROW(CDC::LineCoding::fromJSON(json::In(value)), json::JSONFailure) << text;
  }
  const auto noRTS = nlohmann::json::parse(R"({"dtr":true,"reservedBits":0})");
  EXPECT_THROW(CDC::ControlLineState::fromJSON(json::In(noRTS)), json::JSONFailure);
  const auto numericFlag = nlohmann::json::parse(R"({"dtr":1,"rts":false,"reservedBits":0})");
  EXPECT_THROW(CDC::ControlLineState::fromJSON(json::In(numericFlag)), json::JSONFailure);
  const auto wideRaw = nlohmann::json::parse(R"({"raw":65536})");
  EXPECT_THROW(CDC::SerialState::fromJSON(json::In(wideRaw)), json::JSONFailure);
}

TEST(CDCRecordsJSONTest, HashingSeparatesRecordsThatDifferInOneField) {
  const std::unordered_set<CDC::LineCoding> codings{{9600, 0, 0, 8}, {9600, 0, 0, 7}, {9600, 0, 1, 8},
                                                    {9600, 1, 0, 8}, {9601, 0, 0, 8}, {9600, 0, 0, 8}};
  EXPECT_EQ(codings.size(), 5u);
  const std::unordered_set<CDC::ControlLineState> states{{true, false, 0}, {false, true, 0}, {true, false, 4}};
  EXPECT_EQ(states.size(), 3u);
}

// Functional descriptors -------------------------------------------------------------

namespace functional {

using pollwick::DescriptorParser::decodeCDCFunctional;

// Decodes the descriptor at `offset` with `length` available bytes (all the
// bytes from `offset` on when length is negative).
ParsedDescriptor decode(const Bytes& bytes, std::int64_t offset = 0, std::int64_t length = -1) {
  if (length < 0) length = static_cast<std::int64_t>(bytes.size()) - offset;
  return decodeCDCFunctional(ByteReader(bytes), offset, length);
}

using decoder_testing::fieldNames;
using decoder_testing::issueMessages;
using decoder_testing::fieldNamed;

TEST(CDCFunctionalTest, HeaderDescriptorWithItsConventions) {
  // Two bytes of something else first: every offset is a buffer offset.
  const Bytes bytes{0xEE, 0xEE, 0x05, 0x24, 0x00, 0x10, 0x01};
  const auto d = decode(bytes, 2);
  EXPECT_EQ(d.kind, DescriptorKind::classSpecificInterface);
  EXPECT_EQ(d.name, "CDC Header Functional Descriptor");
  EXPECT_EQ(d.summary, "Header · CDC 1.10");
  EXPECT_EQ(d.reference, "CDC 1.2 §5.2.3");
  EXPECT_EQ(d.offset, 2);
  EXPECT_EQ(d.length, 5);
  EXPECT_TRUE(d.children.empty());
  EXPECT_TRUE(d.issues.empty()) << ::testing::PrintToString(issueMessages(d));
  EXPECT_EQ(fieldNames(d), (Names{"bLength", "bDescriptorType", "bDescriptorSubtype", "bcdCDC"}));

  EXPECT_EQ(fieldNamed(d, "bDescriptorType").meaning, "Class-Specific Interface descriptor type.");
  const auto& subtype = fieldNamed(d, "bDescriptorSubtype");
  EXPECT_EQ(subtype.offset, 4);
  EXPECT_EQ(subtype.display, "0x00");
  EXPECT_EQ(subtype.meaning, "Header Functional Descriptor (CDC 1.2 Table 13).");
  const auto& bcd = fieldNamed(d, "bcdCDC");
  EXPECT_EQ(bcd.offset, 5);
  EXPECT_EQ(bcd.size, 2);
  EXPECT_EQ(bcd.rawValue, 0x0110u);
  EXPECT_EQ(bcd.dataType, "BCD");
  EXPECT_EQ(bcd.display, "1.10");
  EXPECT_EQ(bcd.meaning, "CDC specification release 1.10.");
}

TEST(CDCFunctionalTest, HeaderShortAndLong) {
  // Cut to 4 available bytes (the walker reports the truncation itself).
  const auto cut = decode({0x05, 0x24, 0x00, 0x10, 0x01}, 0, 4);
  ASSERT_EQ(cut.issues.size(), 1u) << ::testing::PrintToString(issueMessages(cut));
  EXPECT_EQ(cut.issues[0].severity, IssueSeverity::error);
  EXPECT_EQ(cut.issues[0].message, "The Header Functional Descriptor is 5 bytes; bLength is 4.");
  EXPECT_EQ(cut.issues[0].reference, "CDC 1.2 §5.2.3.1");
  EXPECT_EQ(cut.issues[0].offset, 0);
  EXPECT_EQ(cut.issues[0].length, 1);
  EXPECT_TRUE(fieldNamed(cut, "bcdCDC").isMissing());
  EXPECT_EQ(fieldNamed(cut, "bcdCDC").display, "Missing");
  EXPECT_EQ(fieldNamed(cut, "bcdCDC").meaning, "Not present in the data.");
  EXPECT_EQ(cut.summary, "Header");
  EXPECT_EQ(cut.length, 4);

  // Longer than defined: the rest is shown, not judged (the length varies).
  const auto extra = decode({0x07, 0x24, 0x00, 0x20, 0x01, 0xAA, 0xBB});
  EXPECT_TRUE(extra.issues.empty()) << ::testing::PrintToString(issueMessages(extra));
  EXPECT_EQ(extra.summary, "Header · CDC 1.20");
  const auto& more = fieldNamed(extra, "Extra Bytes");
  EXPECT_EQ(more.offset, 5);
  EXPECT_EQ(more.size, 2);
  EXPECT_EQ(more.rawValue, std::nullopt);
  EXPECT_FALSE(more.isMissing());
  EXPECT_EQ(more.dataType, "bytes");
  EXPECT_EQ(more.display, "AA BB");
  EXPECT_EQ(more.meaning, "Beyond the 5 bytes CDC 1.2 defines. Not decoded.");
}

TEST(CDCFunctionalTest, OrdinaryACMFunctionDecodesCleanly) {
  // Header 1.10, Call Management (no capabilities, data interface 1), ACM
  // with line coding requests, Union of interfaces 0 and 1: the functional
  // descriptors of an ordinary USB serial adapter, back to back.
  const Bytes set{0x05, 0x24, 0x00, 0x10, 0x01,  //
                  0x05, 0x24, 0x01, 0x00, 0x01,  //
                  0x04, 0x24, 0x02, 0x02,        //
                  0x05, 0x24, 0x06, 0x00, 0x01};
  struct Expected {
    std::int64_t offset;
    std::int64_t length;
    const char* name;
    const char* summary;
  };
  const Expected expected[] = {
      {0, 5, "CDC Header Functional Descriptor", "Header · CDC 1.10"},
      {5, 5, "CDC Call Management Functional Descriptor", "Call Management · data interface 1"},
      {10, 4, "CDC Abstract Control Management Functional Descriptor", "Abstract Control Management · 0x02"},
      {14, 5, "CDC Union Functional Descriptor", "Union · control 0, subordinate 1"},
  };
  for (const auto& e : expected) {
    const auto d = decode(set, e.offset, e.length);
    EXPECT_EQ(d.name, e.name);
    EXPECT_EQ(d.summary, e.summary);
    EXPECT_TRUE(d.issues.empty()) << e.name << ": " << ::testing::PrintToString(issueMessages(d));
    for (const auto& f : d.fields) {
      EXPECT_FALSE(f.isMissing()) << e.name << " " << f.name;
      EXPECT_GE(f.offset, e.offset);
      EXPECT_LE(f.offset + f.size, e.offset + e.length) << e.name << " " << f.name;
    }
  }
  const auto acm = decode(set, 10, 4);
  EXPECT_EQ(fieldNamed(acm, "bmCapabilities").meaning,
            "Supports Set/Get_Line_Coding, Set_Control_Line_State, Serial_State.");
  const auto callManagement = decode(set, 5, 5);
  EXPECT_EQ(fieldNamed(callManagement, "bDataInterface").display, "1");
  EXPECT_EQ(fieldNamed(callManagement, "bDataInterface").meaning,
            "Interface 1 is the optional Data Class interface for call management.");
  EXPECT_EQ(fieldNamed(callManagement, "bmCapabilities").bits[0].meaning,
            "Device doesn't handle call management itself.");
}

TEST(CDCFunctionalTest, CallManagementBitsAndReservedBits) {
  const auto d = decode({0x05, 0x24, 0x01, 0x03, 0x01});
  EXPECT_TRUE(d.issues.empty());
  EXPECT_EQ(d.summary, "Call Management · data interface 1");
  const auto& caps = fieldNamed(d, "bmCapabilities");
  EXPECT_EQ(caps.display, "0x03");
  EXPECT_EQ(caps.meaning, "Call management capabilities (PSTN 1.2 Table 3).");
  ASSERT_EQ(caps.bits.size(), 3u);
  EXPECT_EQ(caps.bits[0].name, "D0 Call management");
  EXPECT_EQ(caps.bits[0].value, 1u);
  EXPECT_EQ(caps.bits[0].meaning, "Device handles call management itself.");
  EXPECT_EQ(caps.bits[1].name, "D1 Over Data Class");
  EXPECT_EQ(caps.bits[1].meaning, "Call management commands may go over a Data Class interface.");
  EXPECT_EQ(caps.bits[2].name, "D7..2");
  EXPECT_EQ(caps.bits[2].lowBit, 2);
  EXPECT_EQ(caps.bits[2].width, 6);
  EXPECT_TRUE(caps.bits[2].isReserved);
  EXPECT_EQ(caps.bits[2].meaning, "Reserved.");
  EXPECT_EQ(caps.bits[2].violation, std::nullopt);

  struct Case {
    std::uint8_t caps;
    const char* message;
  };
  const Case cases[] = {
      {0x07, "bmCapabilities bits 7…2: reserved, must be 0 but is 1"},
      {0xFC, "bmCapabilities bits 7…2: reserved, must be 0 but is 111111"},
      {0x80, "bmCapabilities bits 7…2: reserved, must be 0 but is 100000"},
  };
  for (const auto& c : cases) {
    const auto bad = decode({0xEE, 0x05, 0x24, 0x01, c.caps, 0x01}, 1);
    ASSERT_EQ(bad.issues.size(), 1u) << int(c.caps);
    EXPECT_EQ(bad.issues[0].severity, IssueSeverity::warning);
    EXPECT_EQ(bad.issues[0].message, c.message);
    EXPECT_EQ(bad.issues[0].offset, 4);
    EXPECT_EQ(bad.issues[0].length, 1);
    EXPECT_EQ(bad.issues[0].reference, "CDC 1.2 §5.2.3");
  }

  // Bytes after bDataInterface are neither decoded nor judged.
  const auto longer = decode({0x07, 0x24, 0x01, 0x00, 0x02, 0xAA, 0xBB});
  EXPECT_TRUE(longer.issues.empty());
  EXPECT_EQ(fieldNames(longer), (Names{"bLength", "bDescriptorType", "bDescriptorSubtype", "bmCapabilities",
                                       "bDataInterface"}));

  const auto shortOne = decode({0x04, 0x24, 0x01, 0x01});
  EXPECT_EQ(issueMessages(shortOne), (Names{"The Call Management Functional Descriptor is 5 bytes; bLength is 4."}));
  EXPECT_EQ(shortOne.issues[0].reference, "PSTN 1.2 §5.3.1");
  EXPECT_TRUE(fieldNamed(shortOne, "bDataInterface").isMissing());
  EXPECT_EQ(shortOne.summary, "Call Management");
}

TEST(CDCFunctionalTest, AbstractControlManagementCapabilities) {
  struct Case {
    std::uint8_t caps;
    const char* meaning;
    const char* summary;
    std::vector<std::string> issues;
  };
  const Case cases[] = {
      {0x06, "Supports Set/Get_Line_Coding, Set_Control_Line_State, Serial_State; Send_Break.",
       "Abstract Control Management · 0x06", {}},
      {0x00, "No optional requests supported.", "Abstract Control Management · 0x00", {}},
      {0x0F,
       "Supports Set/Clear/Get_Comm_Feature; Set/Get_Line_Coding, Set_Control_Line_State, Serial_State; "
       "Send_Break; Network_Connection.",
       "Abstract Control Management · 0x0F", {}},
      {0xF2, "Supports Set/Get_Line_Coding, Set_Control_Line_State, Serial_State.",
       "Abstract Control Management · 0xF2", {"bmCapabilities bits 7…4: reserved, must be 0 but is 1111"}},
  };
  for (const auto& c : cases) {
    const auto d = decode({0x04, 0x24, 0x02, c.caps});
    EXPECT_EQ(fieldNamed(d, "bmCapabilities").meaning, c.meaning);
    EXPECT_EQ(d.summary, c.summary);
    EXPECT_EQ(issueMessages(d), c.issues);
  }
  const auto d = decode({0x04, 0x24, 0x02, 0x06});
  const auto& bits = fieldNamed(d, "bmCapabilities").bits;
  ASSERT_EQ(bits.size(), 5u);
  EXPECT_EQ(bits[0].meaning, "Not supported.");
  EXPECT_EQ(bits[1].name, "D1 Line Coding");
  EXPECT_EQ(bits[1].meaning,
            "Set_Line_Coding, Set_Control_Line_State, Get_Line_Coding and Serial_State supported.");
  EXPECT_EQ(bits[2].meaning, "Send_Break supported.");
  EXPECT_EQ(bits[3].name, "D3 Network_Connection");
  EXPECT_EQ(bits[4].name, "D7..4");
  EXPECT_EQ(bits[4].bitsLabel(), "7…4");

  const auto shortOne = decode({0x03, 0x24, 0x02});
  EXPECT_EQ(issueMessages(shortOne),
            (Names{"The Abstract Control Management Functional Descriptor is 4 bytes; bLength is 3."}));
  EXPECT_EQ(shortOne.issues[0].reference, "PSTN 1.2 §5.3.2");
  EXPECT_TRUE(fieldNamed(shortOne, "bmCapabilities").isMissing());
  EXPECT_TRUE(fieldNamed(shortOne, "bmCapabilities").bits.empty());
  EXPECT_EQ(shortOne.summary, "Abstract Control Management");
}

TEST(CDCFunctionalTest, UnionListsEverySubordinateInterface) {
  const auto one = decode({0x05, 0x24, 0x06, 0x00, 0x01});
  EXPECT_TRUE(one.issues.empty());
  EXPECT_EQ(one.summary, "Union · control 0, subordinate 1");
  EXPECT_EQ(fieldNamed(one, "bControlInterface").meaning, "Interface 0 is the controlling interface of the union.");
  EXPECT_EQ(fieldNamed(one, "bSubordinateInterface0").display, "1");
  EXPECT_EQ(fieldNamed(one, "bSubordinateInterface0").meaning, "Interface 1 belongs to the union.");

  const auto two = decode({0x06, 0x24, 0x06, 0x02, 0x03, 0x04});
  EXPECT_EQ(fieldNames(two), (Names{"bLength", "bDescriptorType", "bDescriptorSubtype", "bControlInterface",
                                    "bSubordinateInterface0", "bSubordinateInterface1"}));
  EXPECT_EQ(two.summary, "Union · control 2, subordinate 3, 4");

  const auto none = decode({0x04, 0x24, 0x06, 0x00});
  EXPECT_EQ(issueMessages(none),
            (Names{"The Union Functional Descriptor needs at least 5 bytes (one subordinate interface); "
                   "bLength is 4."}));
  EXPECT_EQ(none.issues[0].reference, "CDC 1.2 §5.2.3.2");
  EXPECT_EQ(none.field("bSubordinateInterface0"), nullptr);
  EXPECT_EQ(none.summary, "Union · control 0");

  // bLength 16 with only 6 bytes left: the walker hands over 6 available bytes.
  const auto truncated = decode({0x10, 0x24, 0x06, 0x01, 0x02, 0x03});
  EXPECT_TRUE(truncated.issues.empty());
  EXPECT_EQ(truncated.summary, "Union · control 1, subordinate 2, 3");
  EXPECT_EQ(truncated.field("bSubordinateInterface2"), nullptr);

  const auto noControl = decode({0x05, 0x24, 0x06}, 0, 3);
  EXPECT_EQ(noControl.summary, "Union · control ?");
}

TEST(CDCFunctionalTest, OtherSubtypesAreShownRaw) {
  const auto country = decode({0x05, 0x24, 0x07, 0x01, 0x02});
  EXPECT_EQ(country.name, "CDC Country Selection Functional Descriptor");
  EXPECT_EQ(country.summary, "Country Selection");
  EXPECT_TRUE(country.issues.empty());
  const auto& data = fieldNamed(country, "Function-Specific Data");
  EXPECT_EQ(data.offset, 3);
  EXPECT_EQ(data.size, 2);
  EXPECT_EQ(data.rawValue, std::nullopt);
  EXPECT_EQ(data.dataType, "bytes");
  EXPECT_EQ(data.display, "01 02");
  EXPECT_EQ(data.meaning, "This subtype isn't decoded by Pollwick. Shown as raw bytes.");

  const auto unknown = decode({0x04, 0x24, 0x1D, 0x00});
  EXPECT_EQ(unknown.name, "CDC Functional Descriptor");
  EXPECT_EQ(unknown.summary, "Unknown subtype 0x1D");
  EXPECT_EQ(fieldNamed(unknown, "bDescriptorSubtype").meaning, "Unknown subtype; not in CDC 1.2 Table 13.");
  EXPECT_EQ(fieldNamed(unknown, "Function-Specific Data").display, "00");

  const auto bare = decode({0x03, 0x24, 0x07});
  EXPECT_EQ(bare.field("Function-Specific Data"), nullptr);
  EXPECT_TRUE(bare.issues.empty());
  EXPECT_EQ(bare.summary, "Country Selection");

  const auto ncm = decode({0x06, 0x24, 0x1A, 0x00, 0x01, 0x00});
  EXPECT_EQ(ncm.name, "CDC NCM Functional Descriptor");
  EXPECT_EQ(fieldNamed(ncm, "Function-Specific Data").display, "00 01 00");
}

TEST(CDCFunctionalTest, TooFewBytesForTheSubtype) {
  const auto two = decode({0x05, 0x24, 0x00, 0x10, 0x01}, 0, 2);
  EXPECT_EQ(two.name, "CDC Functional Descriptor");
  EXPECT_EQ(two.summary, "CDC");
  EXPECT_EQ(fieldNames(two), (Names{"bLength", "bDescriptorType", "bDescriptorSubtype"}));
  EXPECT_TRUE(fieldNamed(two, "bDescriptorSubtype").isMissing());
  EXPECT_TRUE(two.issues.empty()) << ::testing::PrintToString(issueMessages(two));

  // bLength itself below the minimum of 3.
  const auto tiny = decode({0x02, 0x24});
  EXPECT_EQ(issueMessages(tiny), (Names{"bLength is 2; at least 3 bytes are required."}));
  EXPECT_EQ(tiny.summary, "CDC");

  const auto nothing = decode({}, 0, 0);
  EXPECT_EQ(nothing.summary, "CDC");
  EXPECT_TRUE(nothing.issues.empty());
  for (const auto& f : nothing.fields) EXPECT_TRUE(f.isMissing()) << f.name;
}

TEST(CDCFunctionalTest, AnyOffsetAndLengthStayInsideTheBuffer) {
  // Every subtype with every short length, plus offsets and lengths no walker
  // would pass: nothing may be read from outside the buffer.
  Bytes bytes{0x09, 0x24, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int subtype = 0; subtype <= 0x20; ++subtype) {
    bytes[2] = static_cast<std::uint8_t>(subtype);
    for (std::int64_t length = 0; length <= 12; ++length) {
      const auto d = decode(bytes, 0, length);
      for (const auto& f : d.fields) {
        if (f.rawValue) {
          EXPECT_LE(f.offset + f.size, static_cast<std::int64_t>(bytes.size())) << f.name;
        }
      }
    }
  }
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::int64_t small = std::numeric_limits<std::int64_t>::min();
  const std::pair<std::int64_t, std::int64_t> odd[] = {
      {0, big}, {big, big}, {big - 2, 5}, {-1, 5}, {small, big}, {3, -7}, {8, 300}, {9, 5},
  };
  for (int subtype : {0x00, 0x01, 0x02, 0x06, 0x07}) {
    bytes[2] = static_cast<std::uint8_t>(subtype);
    for (const auto& [offset, length] : odd) {
      const auto d = decodeCDCFunctional(ByteReader(bytes), offset, length);
      EXPECT_EQ(d.offset, offset);
      EXPECT_EQ(d.length, length);
      EXPECT_LE(d.fields.size(), 260u);
    }
  }
}

TEST(CDCInterfaceTest, InterfaceCodesComeFromADecodedInterface) {
  ParsedDescriptor interface;
  interface.kind = DescriptorKind::interface;
  auto add = [&](const char* name, std::optional<std::uint64_t> value) {
    DescriptorField f;
    f.name = name;
    f.rawValue = value;
    f.dataType = "UInt8";
    interface.fields.push_back(f);
  };
  add("bInterfaceClass", 0x02);
  add("bInterfaceSubClass", 0x02);
  add("bInterfaceProtocol", 0x01);
  using DescriptorParser::InterfaceCodes;
  EXPECT_EQ(DescriptorParser::interfaceCodes(interface), (InterfaceCodes{0x02, 0x02, 0x01}));

  ParsedDescriptor endpoint = interface;
  endpoint.kind = DescriptorKind::endpoint;
  EXPECT_EQ(DescriptorParser::interfaceCodes(endpoint), std::nullopt);

  ParsedDescriptor missing = interface;
  missing.fields[2].rawValue.reset();
  EXPECT_EQ(DescriptorParser::interfaceCodes(missing), std::nullopt);

  ParsedDescriptor noProtocol = interface;
  noProtocol.fields.pop_back();
  EXPECT_EQ(DescriptorParser::interfaceCodes(noProtocol), std::nullopt);
}

TEST(CDCInterfaceTest, InterfaceLabels) {
  using DescriptorParser::InterfaceCodes;
  struct Case {
    InterfaceCodes codes;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {{0x02, 0x02, 0x01}, "CDC Abstract Control Model"},
      {{0x02, 0x0D, 0x00}, "CDC Network Control Model"},
      {{0x02, 0x20, 0x00}, std::nullopt},
      {{0x02, 0x00, 0x00}, std::nullopt},
      {{0xFE, 0x01, 0x01}, "DFU runtime"},
      {{0xFE, 0x01, 0x02}, "DFU dfu mode"},
      {{0xFE, 0x01, 0x05}, "DFU protocol 5"},
      {{0xFE, 0x01, 0x00}, "DFU protocol 0"},
      {{0xFE, 0x02, 0x01}, std::nullopt},
      {{0x0A, 0x00, 0x00}, std::nullopt},
      {{0x03, 0x01, 0x01}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DescriptorParser::interfaceLabel(c.codes), c.label)
        << int(c.codes.interfaceClass) << "/" << int(c.codes.interfaceSubClass) << "/"
        << int(c.codes.interfaceProtocol);
  }
}

}  // namespace functional

}  // namespace
}  // namespace pollwick
