#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "broken_documents.hpp"
#include "pollwick/profiles/response_decoder.hpp"

namespace pollwick {
namespace {

using Field = ResponseDecoder::Field;
using Encoding = Field::Encoding;
using Decoded = ResponseDecoder::Decoded;

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

TransferEvent inEvent(Bytes bytes) {
  TransferEvent e;
  e.direction = TransferDirection::deviceToHost;
  e.endpointAddress = std::uint8_t{0x81};
  const auto count = static_cast<std::int64_t>(bytes.size());
  e.payload = PayloadState::captured(std::move(bytes), count);
  return e;
}

TEST(ResponseDecoderTest, MatchesDirectionCapturedPayloadEndpointReportLengthAndPrefix) {
  ResponseDecoder any;
  any.direction = TransferDirection::deviceToHost;

  TransferEvent withheld = inEvent({1, 2});
  withheld.payload = PayloadState::withheld("payload capture is off");
  TransferEvent unavailable = inEvent({});
  unavailable.payload = PayloadState::unavailable();
  TransferEvent out = inEvent({1});
  out.direction = TransferDirection::hostToDevice;
  TransferEvent endpointUnseen = inEvent({1});
  endpointUnseen.endpointAddress = Observed<std::uint8_t>::unavailable();
  TransferEvent endpointNotSupported = inEvent({1});
  endpointNotSupported.endpointAddress = Observed<std::uint8_t>::notSupported();
  TransferEvent report5 = inEvent({5, 1});
  report5.reportID = 5;
  TransferEvent truncated = inEvent({0, 1, 2, 3, 4, 5, 6, 7});
  truncated.payload = PayloadState::captured({0, 1, 2, 3, 4, 5, 6, 7}, 64);

  ResponseDecoder onEndpoint = any;
  onEndpoint.endpointAddress = 0x81;
  ResponseDecoder onReport = any;
  onReport.reportID = 5;
  ResponseDecoder eightBytes = any;
  eightBytes.length = 8;
  ResponseDecoder prefixed = any;
  prefixed.prefix = {0x05, 0x01};

  struct Case {
    const char* name;
    const ResponseDecoder& decoder;
    const TransferEvent& event;
    bool matches;
  };
  const TransferEvent empty = inEvent({});
  const TransferEvent one = inEvent({1});
  const TransferEvent five = inEvent({5});
  const Case cases[] = {
      {"any IN payload", any, one, true},
      {"an empty IN payload", any, empty, true},
      {"a withheld payload", any, withheld, false},
      {"an unavailable payload", any, unavailable, false},
      {"another direction", any, out, false},
      {"the endpoint asked for", onEndpoint, one, true},
      {"an unseen endpoint", onEndpoint, endpointUnseen, false},
      {"an endpoint the source cannot see", onEndpoint, endpointNotSupported, false},
      {"no endpoint asked for, endpoint unseen", any, endpointUnseen, true},
      {"the report asked for", onReport, report5, true},
      {"no report ID on the event", onReport, one, false},
      {"no report ID asked for, event with one", any, report5, true},
      {"length counts captured bytes, not the original length", eightBytes, truncated, true},
      {"other length", eightBytes, one, false},
      {"the prefix", prefixed, report5, true},
      {"payload shorter than the prefix", prefixed, five, false},
      {"prefix differs", prefixed, one, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.decoder.matches(c.event), c.matches);
  }
}

Field field(Encoding encoding, std::int64_t offset, std::int64_t size) {
  Field f;
  f.name = "value";
  f.encoding = encoding;
  f.offset = offset;
  f.size = size;
  return f;
}

TEST(ResponseDecoderTest, FieldsDecodeByEncodingAndStayInsideThePayload) {
  const auto bits = [](std::int64_t bit, std::int64_t width) {
    Field f = field(Encoding::bits, 0, 1);
    f.bit = bit;
    f.bitWidth = width;
    return f;
  };
  const auto named = [](Field f, std::map<std::string, std::string> values, std::string unit) {
    f.values = std::move(values);
    f.unit = std::move(unit);
    return f;
  };
  const Bytes nine{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  struct Case {
    const char* name;
    Field field;
    Bytes payload;
    const char* raw;
    const char* display;
  };
  const Case cases[] = {
      {"uintLE", field(Encoding::uintLE, 0, 2), {0x34, 0x12}, "34 12", "4660"},
      {"uintBE", field(Encoding::uintBE, 0, 2), {0x34, 0x12}, "34 12", "13330"},
      {"hex", field(Encoding::hex, 0, 2), {0x34, 0x12}, "34 12", "34 12"},
      {"uintLE keeps the first eight bytes", field(Encoding::uintLE, 0, 9), nine, "01 02 03 04 05 06 07 08 09",
       "578437695752307201"},
      {"uintBE keeps the last eight bytes", field(Encoding::uintBE, 0, 9), nine, "01 02 03 04 05 06 07 08 09",
       "144964032628459529"},
      {"uintLE of all ones", field(Encoding::uintLE, 0, 8), Bytes(8, 0xFF), "FF FF FF FF FF FF FF FF",
       "18446744073709551615"},
      {"int8", field(Encoding::int8, 0, 1), {0xFF}, "FF", "-1"},
      {"int8 reads only the first byte", field(Encoding::int8, 1, 2), {0x00, 0x80, 0x7F}, "80 7F", "-128"},
      {"int8 with a value name", named(field(Encoding::int8, 0, 1), {{"-1", "Error"}}, "V"), {0xFF}, "FF",
       "Error (-1)"},
      {"bits 5, width 3", bits(5, 3), {0xA5}, "A5", "5"},
      {"bit 8 gives 0", bits(8, 3), {0xA5}, "A5", "0"},
      {"bit 64 gives 0", bits(64, 8), {0xFF}, "FF", "0"},
      {"largest bit gives 0", bits(int64Max, 8), {0xFF}, "FF", "0"},
      {"width 0 takes one bit", bits(0, 0), {0xA5}, "A5", "1"},
      {"negative width takes one bit", bits(1, -7), {0xA5}, "A5", "0"},
      {"width 12 takes eight bits", bits(0, 12), {0xA5}, "A5", "165"},
      {"bit 7 of the first byte only", bits(7, 8), {0x80, 0xFF}, "80", "1"},
      {"ascii", field(Encoding::ascii, 0, 4), {0x48, 0x69, 0x00, 0xFF}, "48 69 00 FF", "Hi.."},
      {"ascii ignores names and unit", named(field(Encoding::ascii, 0, 1), {{"72", "H"}}, "mV"), {0x48}, "48", "H"},
      {"size 0 counts as one byte", field(Encoding::uintLE, 1, 0), {0x00, 0x07}, "07", "7"},
      {"value name by exact text only", named(field(Encoding::uintLE, 0, 1), {{"01", "One"}}, ""), {0x01}, "01", "1"},
      {"value name", named(field(Encoding::uintLE, 0, 1), {{"0", "Released"}, {"1", "Pressed"}}, "mV"), {0x01},
       "01", "Pressed (1)"},
      {"unit", named(field(Encoding::uintLE, 0, 2), {{"7", "Seven"}}, "mV"), {0xB0, 0x04}, "B0 04", "1200 mV"},
      {"empty unit adds nothing", named(field(Encoding::uintLE, 0, 1), {}, ""), {0x05}, "05", "5"},
      // Outside the payload: the missing value.
      {"size 0 at the end", field(Encoding::uintLE, 3, 0), {1, 2, 3}, "", "Missing"},
      {"negative offset", field(Encoding::uintLE, -1, 1), {1, 2, 3}, "", "Missing"},
      {"past the end", field(Encoding::hex, 2, 2), {1, 2, 3}, "", "Missing"},
      {"empty payload", field(Encoding::ascii, 0, 1), {}, "", "Missing"},
      {"largest offset", field(Encoding::uintLE, int64Max, 2), {1, 2, 3}, "", "Missing"},
      {"largest size", field(Encoding::uintLE, 1, int64Max), {1, 2, 3}, "", "Missing"},
      {"smallest offset", field(Encoding::uintLE, std::numeric_limits<std::int64_t>::min(), 1), {1}, "", "Missing"},
      {"negative bit", bits(-1, 1), {0xFF}, "", "Missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.field.decode(c.payload), (Decoded{"value", c.raw, c.display}));
  }
}

TEST(ResponseDecoderTest, DecodesEveryFieldInOrderAndGoesOnAfterAMissingOne) {
  ResponseDecoder decoder;
  Field status = field(Encoding::uintLE, 0, 1);
  status.name = "Status";
  Field missing = field(Encoding::uintBE, 4, 2);
  missing.name = "Counter";
  Field text = field(Encoding::ascii, 1, 2);
  text.name = "Tag";
  decoder.fields = {status, missing, text};
  EXPECT_EQ(decoder.decode(Bytes{0x02, 0x4F, 0x4B}),
            (std::vector<Decoded>{{"Status", "02", "2"}, {"Counter", "", "Missing"}, {"Tag", "4F 4B", "OK"}}));
  EXPECT_TRUE(ResponseDecoder{}.decode(Bytes{1}).empty());
}

ResponseDecoder buttonDecoder() {
  ResponseDecoder d;
  d.id = *UUID::parse("6d1b5e0a-04a4-005b-9c3e-0f1a2b3c4d5e");
  d.name = "Buttons";
  d.endpointAddress = 0x81;
  d.reportID = 1;
  d.length = 8;
  d.prefix = {0x01};
  Field pressed = field(Encoding::bits, 1, 1);
  pressed.name = "Pressed";
  pressed.values = {{"0", "Released"}, {"1", "Pressed"}};
  Field voltage = field(Encoding::uintLE, 2, 2);
  voltage.name = "Voltage";
  voltage.unit = "mV";
  d.fields = {pressed, voltage};
  d.verification = VerificationStatus::documented;
  d.sourceReference = "HID report map, page 3";
  return d;
}

TEST(ResponseDecoderTest, JSONRoundTripsWithOptionalMembersLeftOut) {
  const ResponseDecoder full = buttonDecoder();
  const json::Value written = json::parse(json::write(full.toJSON()));
  EXPECT_EQ(ResponseDecoder::fromJSON(json::In(written)), full);
  EXPECT_EQ(written["id"], "6D1B5E0A-04A4-005B-9C3E-0F1A2B3C4D5E");
  EXPECT_EQ(written["direction"], "in");
  EXPECT_EQ(written["fields"][0]["encoding"], "bits");
  EXPECT_EQ(written["fields"][0]["values"]["1"], "Pressed");

  ResponseDecoder bare = full;
  bare.endpointAddress.reset();
  bare.reportID.reset();
  bare.length.reset();
  const json::Value bareJSON = bare.toJSON();
  EXPECT_EQ(bareJSON.size(), 7u);
  EXPECT_EQ(ResponseDecoder::fromJSON(json::In(bareJSON)), bare);
}

TEST(ResponseDecoderTest, ReadingRefusesMissingOrUnknownValues) {
  const json::Value good = buttonDecoder().toJSON();
  const ::pollwick::testing::DocumentChange cases[] = {
      {"direction as a case name", "/direction", "deviceToHost", false},
      {"direction in upper case", "/direction", "IN", false},
      {"encoding unknown", "/fields/0/encoding", "uint16", false},
      {"field without unit", "/fields/0/unit", nullptr, true},
      {"field without bit", "/fields/1/bit", nullptr, true},
      {"field values null", "/fields/0/values", nullptr, false},
      {"value name not a text", "/fields/0/values/1", 1, false},
      {"prefix byte too large", "/prefix/0", 256, false},
      {"reportID too large", "/reportID", 256, false},
      {"verification unknown", "/verification", "confirmed", false},
      {"no sourceReference", "/sourceReference", nullptr, true},
      {"offset with a fraction", "/fields/1/offset", 0.5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value broken = ::pollwick::testing::changed(good, c);
    EXPECT_THROW(ResponseDecoder::fromJSON(json::In(broken)), json::JSONFailure);
  }
}

TEST(ResponseDecoderTest, EncodingRawValuesInOrder) {
  const char* raws[] = {"uintLE", "uintBE", "int8", "bits", "ascii", "hex"};
  ASSERT_EQ(allFieldEncodings().size(), std::size(raws));
  for (std::size_t i = 0; i < std::size(raws); ++i) {
    EXPECT_EQ(rawValue(allFieldEncodings()[i]), raws[i]);
    EXPECT_EQ(fieldEncodingFromRaw(raws[i]), allFieldEncodings()[i]);
  }
}

}  // namespace
}  // namespace pollwick
