// JSON payloads under the one set of rules: compact text, dates as seconds
// since 2001, Base64 bytes, UUIDs, the 4 MiB cap, and the two tables of
// what fails to read (always "Malformed message: JSONError", never a key or
// a byte of the payload) and what reads though odd.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../usb_devices/usb_device_builders.hpp"
#include "payload_tables.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/remote_wire/device_messages.hpp"
#include "pollwick/remote_wire/handshake.hpp"
#include "pollwick/remote_wire/json_payload.hpp"

namespace pollwick::remote_wire_json_test {

using remote_wire_testing::bytesOf;
using remote_wire_testing::reader;
using remote_wire_testing::textOf;

const std::string nonce = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // bytes 0 to 31
const std::string helloText = R"({"appVersion":"1.0","capabilities":["events-v1"],"name":"Lab","nonce":")" + nonce +
                              R"(","platform":"macOS","protocolVersion":1,"publicKey":"BA=="})";
const std::string sessionText =
    R"({"payloadsShared":true,"permission":2,"serverFingerprint":"00ff","serverName":"Mac",)"
    R"("sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","streamEpoch":"00000000-0000-4000-8000-000000000001"})";

TEST(MessageErrorTest, Texts) {
  EXPECT_EQ(MessageError::unknownType(0x1D).message(), "Unknown message type 0x1D.");
  EXPECT_EQ(MessageError::unknownType(0).message(), "Unknown message type 0x00.");
  EXPECT_EQ(MessageError::unexpected(FrameType::captureControlResult).message(),
            "Message captureControlResult isn't allowed in this direction.");
  EXPECT_EQ(MessageError::malformed("chunk header").message(), "Malformed message: chunk header");
  EXPECT_NE(MessageError::unknownType(1), MessageError::unknownType(2));
  EXPECT_NE(MessageError::malformed("a"), MessageError::malformed("b"));
  EXPECT_EQ(hashValue(MessageError::unexpected(FrameType::bye)), hashValue(MessageError::unexpected(FrameType::bye)));
}

// One table of payloads that must not read. Each gives the same error, and
// its text names nothing of the payload.
TEST(JSONPayloadTest, MalformedPayloads) {
  remote_wire_testing::expectMalformed({
      {"empty payload", reader<AuthProof>(), ""},
      {"not JSON", reader<AuthProof>(), "{mac:"},
      {"trailing bytes", reader<AuthProof>(), R"({"mac":""} x)"},
      {"an array, not an object", reader<AuthProof>(), R"([{"mac":""}])"},
      {"ill-formed UTF-8", reader<Hello>(), "{\"appVersion\":\"\xC3\x28\"}"},
      {"Hello without nonce", reader<Hello>(),
       R"({"appVersion":"1","capabilities":[],"name":"n","platform":"p","protocolVersion":1,"publicKey":""})"},
      {"Hello nonce null", reader<Hello>(),
       R"({"appVersion":"1","capabilities":[],"name":"n","nonce":null,"platform":"p","protocolVersion":1,"publicKey":""})"},
      {"Hello mode in another case", reader<Hello>(), helloText.substr(0, helloText.size() - 1) + R"(,"mode":"Pair"})"},
      {"Hello mode a number", reader<Hello>(), helloText.substr(0, helloText.size() - 1) + R"(,"mode":1})"},
      {"Hello protocolVersion 1.5", reader<Hello>(),
       R"({"appVersion":"1","capabilities":[],"name":"n","nonce":"","platform":"p","protocolVersion":1.5,"publicKey":""})"},
      {"Hello capabilities not texts", reader<Hello>(),
       R"({"appVersion":"1","capabilities":[1],"name":"n","nonce":"","platform":"p","protocolVersion":1,"publicKey":""})"},
      {"Base64 without padding", reader<AuthProof>(), R"({"mac":"QQ"})"},
      {"Base64 with stray bits", reader<AuthProof>(), R"({"mac":"QR=="})"},
      {"Base64 with a line break", reader<AuthProof>(), R"({"mac":"QUFB\nQUFB"})"},
      {"Base64 in the URL alphabet", reader<AuthProof>(), R"({"mac":"-_8="})"},
      {"bytes as an array", reader<AuthProof>(), R"({"mac":[1,2]})"},
      {"permission 5", reader<SessionInfo>(), std::string(sessionText).replace(sessionText.find(":2,"), 3, ":5,")},
      {"permission -1", reader<SessionInfo>(), std::string(sessionText).replace(sessionText.find(":2,"), 3, ":-1,")},
      {"permission as text", reader<SessionInfo>(), std::string(sessionText).replace(sessionText.find(":2,"), 3, R"(:"2",)")},
      {"sessionID not a UUID", reader<SessionInfo>(), std::string(sessionText).replace(sessionText.find("E621"), 4, "X621")},
      {"payloadsShared as 1", reader<SessionInfo>(), std::string(sessionText).replace(sessionText.find("true"), 4, "1")},
      {"requestID -1", reader<DescriptorsRequest>(), R"({"deviceID":1,"readFromDevice":false,"requestID":-1})"},
      {"requestID 2^32", reader<DescriptorsRequest>(), R"({"deviceID":1,"readFromDevice":false,"requestID":4294967296})"},
      {"requestID 1.5", reader<DescriptorsRequest>(), R"({"deviceID":1,"readFromDevice":false,"requestID":1.5})"},
      {"requestID 1.0", reader<DescriptorsRequest>(), R"({"deviceID":1,"readFromDevice":false,"requestID":1.0})"},
      {"deviceID 2^64", reader<DescriptorsRequest>(), R"({"deviceID":18446744073709551616,"readFromDevice":false,"requestID":1})"},
      {"deviceID as text", reader<DescriptorsRequest>(), R"({"deviceID":"1","readFromDevice":false,"requestID":1})"},
      {"empty object for a required key", reader<DescriptorsRequest>(), "{}"},
      {"DeviceDelta without disconnected", reader<DeviceDelta>(),
       R"({"baseRevision":1,"connected":[],"revision":2,"updated":[]})"},
      {"DeviceDelta disconnected -1", reader<DeviceDelta>(),
       R"({"baseRevision":1,"connected":[],"disconnected":[-1],"revision":2,"updated":[]})"},
      {"DeviceList device without firstSeen", reader<DeviceList>(), R"({"devices":[{"id":1}],"revision":0})"},
      {"DeviceList revision negative", reader<DeviceList>(), R"({"devices":[],"revision":-3})"},
      {"DescriptorsReply errors null", reader<DescriptorsReply>(),
       R"({"blobs":[],"deviceID":1,"errors":null,"requestID":1})"},
      {"nested too deeply", reader<AuthProof>(), std::string(600, '[') + std::string(600, ']')},
  });
}

// One table of payloads that read though they look odd, with the payload
// the record writes back.
TEST(JSONPayloadTest, AcceptedOddities) {
  const std::string minimalHello = R"({"appVersion":"1","capabilities":[],"name":"n","nonce":"","platform":"p",)"
                                   R"("protocolVersion":1,"publicKey":""})";
  remote_wire_testing::expectAccepted({
      {"Hello without protocolMinor and mode", reader<Hello>(), minimalHello, minimalHello},
      {"optional keys null", reader<Hello>(),
       R"({"appVersion":"1","capabilities":[],"mode":null,"name":"n","nonce":"","platform":"p",)"
       R"("protocolMinor":null,"protocolVersion":1,"publicKey":""})",
       minimalHello},
      {"keys in any order, unknown keys skipped", reader<Hello>(),
       R"({"publicKey":"","zzz":{"a":[1]},"protocolVersion":1,"platform":"p","nonce":"","name":"n","extra":null,)"
       R"("capabilities":[],"appVersion":"1"})",
       minimalHello},
      {"blanks between tokens", reader<DescriptorsRequest>(),
       " {\n \"deviceID\" : 5 ,\t\"readFromDevice\" : true , \"requestID\" : 9 }\n",
       R"({"deviceID":5,"readFromDevice":true,"requestID":9})"},
      {"version 7, a 3-byte nonce, an unknown capability", reader<Hello>(),
       R"({"appVersion":"1","capabilities":["teleport-v9"],"name":"n","nonce":"AQID","platform":"p",)"
       R"("protocolVersion":7,"publicKey":""})",
       R"({"appVersion":"1","capabilities":["teleport-v9"],"name":"n","nonce":"AQID","platform":"p",)"
       R"("protocolVersion":7,"publicKey":""})"},
      {"lower-case UUIDs are written in upper case", reader<SessionInfo>(),
       R"({"payloadsShared":false,"permission":0,"serverFingerprint":"","serverName":"",)"
       R"("sessionID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","streamEpoch":"00000000-0000-4000-8000-00000000000a"})",
       R"({"payloadsShared":false,"permission":0,"serverFingerprint":"","serverName":"",)"
       R"("sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","streamEpoch":"00000000-0000-4000-8000-00000000000A"})"},
      {"largest request ID, 2^53 + 1 kept exactly", reader<DescriptorsRequest>(),
       R"({"deviceID":9007199254740993,"readFromDevice":false,"requestID":4294967295})",
       R"({"deviceID":9007199254740993,"readFromDevice":false,"requestID":4294967295})"},
      {"largest device ID", reader<DescriptorsRequest>(),
       R"({"deviceID":18446744073709551615,"readFromDevice":false,"requestID":0})",
       R"({"deviceID":18446744073709551615,"readFromDevice":false,"requestID":0})"},
      {"empty lists", reader<DeviceDelta>(),
       R"({"baseRevision":0,"connected":[],"disconnected":[],"revision":0,"updated":[]})",
       R"({"baseRevision":0,"connected":[],"disconnected":[],"revision":0,"updated":[]})"},
      {"escaped text", reader<DescriptorsReply>(),
       R"({"blobs":[],"deviceID":1,"errors":["caf\u00e9 \"x\" \/ \u0000"],"requestID":1})",
       "{\"blobs\":[],\"deviceID\":1,\"errors\":[\"caf\xC3\xA9 \\\"x\\\" / \\u0000\"],\"requestID\":1}"},
  });
}

TEST(JSONPayloadTest, CompactWithDatesAsSecondsSince2001) {
  USBDevice device = testing::vendorDevice();
  device.firstSeen = Date{800000000.25};
  const DeviceList list{3, {device}};
  const std::string text = textOf(jsonPayload(list));
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;  // no text in the device holds a blank
  EXPECT_NE(text.find(R"("firstSeen":800000000.25)"), std::string::npos) << text;
  EXPECT_EQ(text.rfind(R"({"devices":[{)", 0), 0u) << text;
  EXPECT_EQ(fromJSONPayload<DeviceList>(jsonPayload(list)), list);

  DescriptorBlob blob;
  blob.title = "Device Descriptor";
  blob.bytes = {0x12, 0x01};
  blob.capturedAt = Date{-0.5};
  const DescriptorsReply reply{7, 9, {blob}, {}};
  EXPECT_NE(textOf(jsonPayload(reply)).find(R"("capturedAt":-0.5)"), std::string::npos);
  EXPECT_EQ(fromJSONPayload<DescriptorsReply>(jsonPayload(reply)), reply);
}

TEST(JSONPayloadTest, BytesAreCanonicalBase64) {
  const AuthProof proof{Bytes{0xFB, 0xFF, 0x00, 0x10}};
  EXPECT_EQ(textOf(jsonPayload(proof)), R"({"mac":"+/8AEA=="})");
  EXPECT_EQ(fromJSONPayload<AuthProof>(bytesOf(R"({"mac":"+/8AEA=="})")), proof);
}

// The cap counts the whole text: 4,194,304 bytes are written, one more is
// refused with the text's length.
TEST(JSONPayloadTest, FourMiBCap) {
  DescriptorsReply reply{1, 2, {}, {""}};
  const std::size_t overhead = jsonPayload(reply).size();
  reply.errors[0] = std::string(4'194'304 - overhead, 'e');
  EXPECT_EQ(jsonPayload(reply).size(), 4'194'304u);
  reply.errors[0].push_back('e');
  try {
    (void)jsonPayload(reply);
    FAIL() << "a 4,194,305-byte payload was written";
  } catch (const FrameFailure& f) {
    EXPECT_EQ(f.error, FrameError::tooLarge(4'194'305));
  }
}

// A value the writer refuses fails with the writer's own error.
TEST(JSONPayloadTest, NonFiniteDateIsTheWritersError) {
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    USBDevice device = testing::vendorDevice();
    device.firstSeen = Date{bad};
    EXPECT_THROW((void)jsonPayload(DeviceList{1, {device}}), json::JSONFailure);
  }
}

// Text that is not valid UTF-8 (from a device or the registry) is repaired
// on the way out rather than failing the message.
TEST(JSONPayloadTest, IllFormedTextIsRepaired) {
  const DescriptorsReply reply{1, 2, {}, {"bad \xFF byte"}};
  EXPECT_EQ(fromJSONPayload<DescriptorsReply>(jsonPayload(reply)).errors,
            std::vector<std::string>{"bad \xEF\xBF\xBD byte"});
}

}  // namespace pollwick::remote_wire_json_test
