#include <cstdint>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick {
namespace {

const Bytes getDeviceDescriptor{0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};

TEST(SetupPacketTest, ReadsTheFirstEightBytesAndNeedsAllOfThem) {
  EXPECT_FALSE(SetupPacket::fromBytes(ByteSpan(getDeviceDescriptor).first(7)));
  EXPECT_FALSE(SetupPacket::fromBytes(ByteSpan{}));

  const auto packet = SetupPacket::fromBytes(getDeviceDescriptor);
  ASSERT_TRUE(packet);
  EXPECT_EQ(*packet, (SetupPacket{0x80, 6, 0x0100, 0x0000, 18}));

  Bytes longer = getDeviceDescriptor;
  longer.insert(longer.end(), {0xAA, 0xBB, 0xCC});
  EXPECT_EQ(SetupPacket::fromBytes(longer), packet);
}

TEST(SetupPacketTest, WireFormIsLittleEndianAndRoundTrips) {
  const SetupPacket packet{0xC1, 0x7F, 0xA1B2, 0xC3D4, 0xE5F6};
  const auto bytes = packet.bytes();
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), (Bytes{0xC1, 0x7F, 0xB2, 0xA1, 0xD4, 0xC3, 0xF6, 0xE5}));
  EXPECT_EQ(SetupPacket::fromBytes(bytes), packet);
}

TEST(SetupPacketTest, SplitsRequestTypeIntoDirectionTypeAndRecipient) {
  struct Case {
    std::uint8_t bmRequestType;
    TransferDirection direction;
    int requestType;
    const char* requestTypeName;
    int recipient;
    const char* recipientName;
  };
  const Case cases[] = {
      {0x80, TransferDirection::deviceToHost, 0, "Standard", 0, "Device"},
      {0x21, TransferDirection::hostToDevice, 1, "Class", 1, "Interface"},
      {0x02, TransferDirection::hostToDevice, 0, "Standard", 2, "Endpoint"},
      {0x03, TransferDirection::hostToDevice, 0, "Standard", 3, "Other"},
      {0x1F, TransferDirection::hostToDevice, 0, "Standard", 31, "Other"},
      {0xC0, TransferDirection::deviceToHost, 2, "Vendor", 0, "Device"},
      {0xE1, TransferDirection::deviceToHost, 3, "Reserved", 1, "Interface"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bmRequestType);
    const SetupPacket packet{c.bmRequestType, 0, 0, 0, 0};
    EXPECT_EQ(packet.direction(), c.direction);
    EXPECT_EQ(packet.requestType(), c.requestType);
    EXPECT_EQ(packet.requestTypeName(), c.requestTypeName);
    EXPECT_EQ(packet.recipient(), c.recipient);
    EXPECT_EQ(packet.recipientName(), c.recipientName);
  }
}

TEST(SetupPacketTest, NamesOnlyStandardRequestsTheStandardDefines) {
  struct Case {
    std::uint8_t bmRequestType;
    std::uint8_t bRequest;
    const char* name;
  };
  const Case cases[] = {
      {0x80, 0, "GET_STATUS"},        {0x00, 1, "CLEAR_FEATURE"},      {0x00, 2, "0x02"},
      {0x00, 3, "SET_FEATURE"},       {0x00, 4, "0x04"},               {0x00, 5, "SET_ADDRESS"},
      {0x80, 6, "GET_DESCRIPTOR"},    {0x00, 7, "SET_DESCRIPTOR"},     {0x80, 8, "GET_CONFIGURATION"},
      {0x00, 9, "SET_CONFIGURATION"}, {0x81, 10, "GET_INTERFACE"},     {0x01, 11, "SET_INTERFACE"},
      {0x82, 12, "SYNCH_FRAME"},      {0x80, 13, "0x0D"},              {0x80, 0xFF, "0xFF"},
      {0xC0, 6, "0x06"},              {0x21, 0x20, "0x20"},            {0xE0, 0, "0x00"},
      {0x9F, 6, "GET_DESCRIPTOR"},  // the recipient plays no part
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.bmRequestType) << " " << int(c.bRequest));
    EXPECT_EQ((SetupPacket{c.bmRequestType, c.bRequest, 0, 0, 0}.requestName()), c.name);
  }
}

TEST(SetupPacketTest, SummaryNamesDirectionTypeRequestAndFields) {
  EXPECT_EQ(SetupPacket::fromBytes(getDeviceDescriptor)->summary(),
            "IN Standard GET_DESCRIPTOR wValue=0x0100 wIndex=0x0000 wLength=18");
  const Bytes setLineCoding{0x21, 0x20, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00};
  EXPECT_EQ(SetupPacket::fromBytes(setLineCoding)->summary(),
            "OUT Class 0x20 wValue=0x0000 wIndex=0x0000 wLength=7");
  EXPECT_EQ((SetupPacket{0xC2, 0xAB, 0xBEEF, 0x0A0B, 65535}.summary()),
            "IN Vendor 0xAB wValue=0xBEEF wIndex=0x0A0B wLength=65535");
}

TEST(SetupPacketTest, JSONObjectRoundTripsAndIgnoresUnknownKeys) {
  const SetupPacket packet{0xA1, 0xFE, 0xFFFF, 0x0102, 4096};
  const auto written = packet.toJSON();
  EXPECT_EQ(json::write(written, {.pretty = false}),
            R"({"bRequest":254,"bmRequestType":161,"wIndex":258,"wLength":4096,"wValue":65535})");
  const auto parsed = json::parse(json::write(written, {.pretty = false}));
  EXPECT_EQ(SetupPacket::fromJSON(json::In(parsed)), packet);

  const auto extra = json::parse(R"({"bmRequestType":0,"bRequest":9,"wValue":1,"wIndex":0,"wLength":0,"note":"x"})");
  EXPECT_EQ(SetupPacket::fromJSON(json::In(extra)), (SetupPacket{0, 9, 1, 0, 0}));
}

TEST(SetupPacketTest, JSONReadFailsOnMissingOrOutOfRangeFields) {
  struct Case {
    const char* text;
    json::JSONError::Kind kind;
    const char* path;
  };
  using K = json::JSONError::Kind;
  const Case cases[] = {
      {R"({"bmRequestType":128,"bRequest":6,"wValue":256,"wIndex":0})", K::keyNotFound, ""},
      {R"({"bmRequestType":128,"bRequest":6,"wValue":65536,"wIndex":0,"wLength":18})", K::typeMismatch, "wValue"},
      {R"({"bmRequestType":128,"bRequest":-1,"wValue":256,"wIndex":0,"wLength":18})", K::typeMismatch, "bRequest"},
      {R"({"bmRequestType":256,"bRequest":6,"wValue":256,"wIndex":0,"wLength":18})", K::typeMismatch,
       "bmRequestType"},
      {R"({"bmRequestType":128,"bRequest":6,"wValue":256,"wIndex":1.5,"wLength":18})", K::typeMismatch, "wIndex"},
      {R"({"bmRequestType":128,"bRequest":6,"wValue":256,"wIndex":0,"wLength":"18"})", K::typeMismatch, "wLength"},
      {R"({"bmRequestType":128,"bRequest":6,"wValue":null,"wIndex":0,"wLength":18})", K::valueNotFound, "wValue"},
      {R"([128,6,0,1,0,0,18,0])", K::typeMismatch, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = json::parse(c.text);
    try {
      SetupPacket::fromJSON(json::In(value));
      ADD_FAILURE() << "read succeeded";
    } catch (const json::JSONFailure& f) {
      EXPECT_EQ(f.error.kind, c.kind);
      EXPECT_EQ(f.error.path, c.path);
    }
  }
}

TEST(SetupPacketTest, HashFollowsEquality) {
  const SetupPacket a{0x80, 6, 0x0100, 0, 18};
  const SetupPacket b{0x80, 6, 0x0100, 0, 18};
  EXPECT_EQ(hashValue(a), hashValue(b));
  // Swapped word fields must not collide by construction.
  const std::unordered_set<SetupPacket> set{a, b, SetupPacket{0x80, 6, 0, 0x0100, 18}, SetupPacket{0x80, 6, 18, 0, 0x0100}};
  EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace pollwick
