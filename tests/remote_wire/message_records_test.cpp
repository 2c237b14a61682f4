// The stream-control, command, capture-control, profile, refusal and bye
// records in JSON: golden texts both ways, the table of payloads that must
// not read, the table of odd payloads that read, the capture-control
// summaries and the permission refusal's sentence.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "message_examples.hpp"
#include "payload_tables.hpp"
#include "pollwick/remote_wire/command_messages.hpp"
#include "pollwick/remote_wire/profile_messages.hpp"
#include "pollwick/remote_wire/stream_messages.hpp"

namespace pollwick::remote_wire_message_records_test {

using remote_wire_testing::bytesOf;
using remote_wire_testing::datedProfile;
using remote_wire_testing::exampleID;
using remote_wire_testing::expectGolden;
using remote_wire_testing::reader;
using remote_wire_testing::textOf;

const std::string epochText = "E6000000-0000-0000-0000-000000000002";
const std::string profileText = "E6000000-0000-0000-0000-000000000001";
const std::string commandText = "E6000000-0000-0000-0000-000000000064";

TEST(StreamMessagesTest, GoldenTexts) {
  expectGolden(Subscribe{1, {}, false, std::nullopt, std::nullopt},
               R"({"deviceKeys":[],"includePayloads":false,"requestID":1})");
  expectGolden(Subscribe{4294967295u, {"@14200000", "Ä/b"}, true, 18446744073709551615u, exampleID(2)},
               R"({"deviceKeys":["@14200000","Ä/b"],"includePayloads":true,"requestID":4294967295,)"
               R"("resumeEpoch":")" + epochText + R"(","resumeFromEventID":18446744073709551615})");
  expectGolden(Unsubscribe{2}, R"({"requestID":2})");
  expectGolden(Credit{4294967295u}, R"({"batches":4294967295})");
  expectGolden(ResyncRequest{3, 1, 1'000'000}, R"({"fromEventID":1,"requestID":3,"throughEventID":1000000})");
  expectGolden(GapNotice{3, 5, 9, std::string(GapNotice::beyondNewestReason)},
               R"({"fromEventID":5,"reason":"The range is beyond the newest event.","requestID":3,"throughEventID":9})");
  EXPECT_EQ(GapNotice::historyLimitReason, "The computer no longer holds these events (history limit).");
  expectGolden(StatsSample{Date{800000000.5}, 1.0, 100, 200, 3, 1, 2, 4, 5, 1024, 12},
               R"({"backlogEvents":5,"captureDrops":2,"credit":1024,"date":800000000.5,"errors":1,"interval":1.0,)"
               R"("newestEventID":12,"rxBytes":200,"sessionDroppedEvents":4,"transfers":3,"txBytes":100})");
  expectGolden(StatsSample{Date{-1.25}, 0.998, 0, 0, 0, 0, 0, 0, 0, 0, 0},
               R"({"backlogEvents":0,"captureDrops":0,"credit":0,"date":-1.25,"errors":0,"interval":0.998,)"
               R"("newestEventID":0,"rxBytes":0,"sessionDroppedEvents":0,"transfers":0,"txBytes":0})");
}

TEST(CommandMessagesTest, GoldenTexts) {
  expectGolden(CommandRequest{8, 42, exampleID(1), exampleID(100)},
               R"({"commandID":")" + commandText + R"(","deviceID":42,"profileID":")" + profileText +
                   R"(","requestID":8})");

  CommandResult result;
  result.id = exampleID(50);
  result.commandID = exampleID(100);
  result.commandName = "LED on";
  result.date = Date{800000200.125};
  result.status = CompletionStatus::stall;
  result.message = "Stalled.";
  result.sentBytes = {0x01, 0xFF};
  result.response = Bytes{};
  result.duration = 0.004;
  // The result keeps its own JSON (bytes as numbers), with its date in
  // seconds.
  expectGolden(CommandReply{8, CommandReply::Outcome::sent, result, {}},
               R"({"outcome":"sent","reasons":[],"requestID":8,"result":{"commandID":")" + commandText +
                   R"(","commandName":"LED on","date":800000200.125,"duration":0.004,)"
                   R"("id":"E6000000-0000-0000-0000-000000000032","message":"Stalled.","response":[],)"
                   R"("sentBytes":[1,255],"status":"stall"}})");
  expectGolden(CommandReply{9, CommandReply::Outcome::refused, std::nullopt, {"Commands are off.", "Too fast."}},
               R"({"outcome":"refused","reasons":["Commands are off.","Too fast."],"requestID":9})");
  expectGolden(CommandReply{10, CommandReply::Outcome::failed, std::nullopt, {"Pipe error."}},
               R"({"outcome":"failed","reasons":["Pipe error."],"requestID":10})");
  for (const auto outcome : {CommandReply::Outcome::sent, CommandReply::Outcome::refused,
                             CommandReply::Outcome::failed}) {
    EXPECT_EQ(commandOutcomeFromRaw(rawValue(outcome)), outcome);
  }
  EXPECT_EQ(commandOutcomeFromRaw("Sent"), std::nullopt);
}

TEST(CaptureControlActionTest, EveryCaseWithItsSummaryPermissionAndFeature) {
  using A = CaptureControlAction;
  using P = PermissionLevel;
  const std::optional<RemoteFeature> reader = RemoteFeature::interfaceReader;
  struct Case {
    A action;
    std::string json;
    std::string summary;
    P permission;
    std::optional<RemoteFeature> feature;
    std::optional<std::uint64_t> device;
  };
  const std::vector<Case> cases = {
      {A::addMarker("LED on"), R"({"addMarker":{"label":"LED on"}})", R"(Add marker "LED on")", P::captureControl,
       std::nullopt, std::nullopt},
      {A::startHIDListener(7), R"({"startHIDListener":{"deviceID":7}})", "Start HID listener on device 7",
       P::captureControl, std::nullopt, 7},
      {A::stopHIDListener(18446744073709551615u), R"({"stopHIDListener":{"deviceID":18446744073709551615}})",
       "Stop HID listener on device 18446744073709551615", P::captureControl, std::nullopt, 18446744073709551615u},
      {A::startInterfaceReader(42), R"({"startInterfaceReader":{"deviceID":42}})",
       "Start interface reader on device 42, all interfaces with IN endpoints", P::captureControl, reader, 42},
      {A::startInterfaceReader(42, 0), R"({"startInterfaceReader":{"deviceID":42,"interface":0}})",
       "Start interface reader on device 42, interface 0", P::captureControl, reader, 42},
      {A::stopInterfaceReader(7, 2), R"({"stopInterfaceReader":{"deviceID":7,"interface":2}})",
       "Stop interface reader on device 7, interface 2", P::captureControl, reader, 7},
      {A::stopInterfaceReader(7), R"({"stopInterfaceReader":{"deviceID":7}})", "Stop interface reader on device 7",
       P::captureControl, reader, 7},
      {A::status(1), R"({"status":{"deviceID":1}})", "Capture status of device 1", P::viewOnly, reader, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    expectGolden(CaptureControlRequest{3, c.action}, R"({"action":)" + c.json + R"(,"requestID":3})");
    EXPECT_EQ(c.action.summary(), c.summary);
    EXPECT_EQ(c.action.requiredPermission(), c.permission);
    EXPECT_EQ(c.action.feature(), c.feature);
    EXPECT_EQ(c.action.deviceID(), c.device);
    EXPECT_EQ(c.json.substr(2, c.action.caseName().size()), c.action.caseName());
  }
  EXPECT_NE(A::startInterfaceReader(42), A::startInterfaceReader(42, 0));
  EXPECT_NE(hashValue(A::startInterfaceReader(42)), hashValue(A::startInterfaceReader(42, 0)));
  EXPECT_NE(A::startHIDListener(7), A::stopHIDListener(7));
}

TEST(CaptureControlReplyTest, GoldenTextsWithAndWithoutState) {
  expectGolden(CaptureControlReply{9, false, "No such device.", std::nullopt},
               R"({"message":"No such device.","requestID":9,"succeeded":false})");
  RemoteCaptureState state;
  state.deviceID = 42;
  expectGolden(CaptureControlReply{9, true, "Listening.", state},
               R"({"message":"Listening.","requestID":9,"state":{"claimNeedsMacConfirmation":false,"deviceID":42,)"
               R"("hasHIDInterfaces":false,"hidReports":0,"hidRunning":false,"interfaces":[],"markers":0},)"
               R"("succeeded":true})");
}

TEST(ProfileMessageTest, GoldenTextsAndPermissions) {
  using Action = ProfileMessage::Action;
  expectGolden(ProfileMessage{3, Action::list, std::nullopt, {}, ""},
               R"({"action":"list","message":"","profiles":[],"requestID":3})");
  expectGolden(ProfileMessage{3, Action::list, 42, {}, ""},
               R"({"action":"list","deviceID":42,"message":"","profiles":[],"requestID":3})");
  expectGolden(ProfileMessage{4, Action::uploadResult, std::nullopt, {}, "Imported 2 profiles."},
               R"({"action":"uploadResult","message":"Imported 2 profiles.","profiles":[],"requestID":4})");
  EXPECT_EQ(rawValue(Action::listResult), "listResult");
  EXPECT_EQ(profileActionFromRaw("uploadResult"), Action::uploadResult);
  EXPECT_EQ(profileActionFromRaw("Upload"), std::nullopt);

  EXPECT_EQ((ProfileMessage{1, Action::upload, {}, {}, ""}).requiredPermission(), PermissionLevel::testAutomation);
  for (const Action a : {Action::list, Action::listResult, Action::uploadResult}) {
    EXPECT_EQ((ProfileMessage{1, a, {}, {}, ""}).requiredPermission(), PermissionLevel::viewOnly);
  }
}

TEST(ProfileMessageTest, ProfilesTravelWithDatesInSeconds) {
  const ProfileMessage upload{10, ProfileMessage::Action::upload, std::nullopt, {datedProfile(1), datedProfile(2)},
                              ""};
  const std::string text = textOf(jsonPayload(upload));
  // Every date of the profile, its command and the command's record is a
  // number of seconds with its fraction; no ISO text appears.
  EXPECT_NE(text.find(R"("updatedAt":800000060.75)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("date":800000000.5,"note":"Created")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("lastVerified":800000100.25)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("date":800000100.25,"evidence")"), std::string::npos) << text;
  EXPECT_EQ(text.find("2026-"), std::string::npos);
  EXPECT_EQ(text.find("\"20"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Read back, nothing is lost: not even the fractions a profile file drops.
  const auto read = fromJSONPayload<ProfileMessage>(bytesOf(text));
  EXPECT_EQ(read, upload);
  EXPECT_EQ(hashValue(read), hashValue(upload));

  // The file form of a profile inside a message does not read.
  const std::string fileForm = R"({"action":"upload","message":"","profiles":[)" +
                               textOf(datedProfile().encoded()) + R"(],"requestID":10})";
  EXPECT_THROW(fromJSONPayload<ProfileMessage>(bytesOf(fileForm)), MessageFailure);
}

TEST(ProfileMessageTest, MoreProfilesThanAnUploadMayCarryStillRead) {
  // The server refuses an upload of 33 with its own sentence, so the reader
  // must not refuse it first.
  ProfileMessage upload{1, ProfileMessage::Action::upload, std::nullopt, {}, ""};
  for (int i = 0; i < 33; ++i) upload.profiles.push_back(datedProfile(static_cast<std::uint8_t>(i)));
  EXPECT_EQ(fromJSONPayload<ProfileMessage>(jsonPayload(upload)).profiles.size(), 33u);
}

TEST(RefusalTest, PermissionAndOtherRefusals) {
  const Refusal permission =
      Refusal::permission(3, FrameType::profile, PermissionLevel::testAutomation, PermissionLevel::viewOnly);
  expectGolden(permission, R"({"granted":0,"reason":"This needs Test Automation. The computer granted View Only.",)"
                           R"("request":"profile","requestID":3,"required":4})");
  EXPECT_EQ(Refusal::permissionReason(PermissionLevel::verifiedCommandExecution, PermissionLevel::captureControl),
            "This needs Verified Command Execution. The computer granted Capture Control.");
  EXPECT_EQ(Refusal::permissionReason(PermissionLevel::deviceDiagnostics, PermissionLevel::viewOnly),
            "This needs Device Diagnostics. The computer granted View Only.");

  const Refusal notARequest = Refusal::because(3, FrameType::profile, PermissionLevel::testAutomation, "Not a request.");
  expectGolden(notARequest, R"({"granted":4,"reason":"Not a request.","request":"profile","requestID":3})");
  expectGolden(Refusal::because(0, FrameType::captureControl, PermissionLevel::captureControl,
                                "Too many requests in progress."),
               R"({"granted":1,"reason":"Too many requests in progress.","request":"captureControl","requestID":0})");
}

TEST(ByeTest, GoldenTexts) {
  expectGolden(Bye{"Closed on the iPad.", std::nullopt}, R"({"reason":"Closed on the iPad."})");
  expectGolden(Bye{"The Mac removed this pairing.", false}, R"({"reason":"The Mac removed this pairing.","reconnect":false})");
  expectGolden(Bye{"Remote Lab was turned off on the Mac.", true},
               R"({"reason":"Remote Lab was turned off on the Mac.","reconnect":true})");
  EXPECT_NE(Bye{"x"}, (Bye{"x", true}));
  EXPECT_NE(hashValue(Bye{"x", false}), hashValue(Bye{"x", true}));
}

TEST(MessageRecordsJSONTest, RefusedWithTheOneMalformedError) {
  const auto subscribe = reader<Subscribe>();
  const auto credit = reader<Credit>();
  const auto resync = reader<ResyncRequest>();
  const auto gap = reader<GapNotice>();
  const auto stats = reader<StatsSample>();
  const auto command = reader<CommandRequest>();
  const auto reply = reader<CommandReply>();
  const auto control = reader<CaptureControlRequest>();
  const auto controlReply = reader<CaptureControlReply>();
  const auto profile = reader<ProfileMessage>();
  const auto refusal = reader<Refusal>();
  const auto bye = reader<Bye>();
  const std::string statsKeys = R"("backlogEvents":0,"captureDrops":0,"credit":0,"errors":0,"interval":1,)"
                                R"("newestEventID":0,"rxBytes":0,"sessionDroppedEvents":0,"transfers":0,"txBytes":0)";
  const std::string result = R"({"commandID":")" + commandText + R"(","commandName":"x","date":1,"id":")" +
                             commandText + R"(","message":"","sentBytes":[],"status":"success"})";
  remote_wire_testing::expectMalformed({
      {"subscribe without deviceKeys", subscribe, R"({"includePayloads":false,"requestID":1})"},
      {"subscribe without includePayloads", subscribe, R"({"deviceKeys":[],"requestID":1})"},
      {"subscribe with a key that is not text", subscribe, R"({"deviceKeys":[1],"includePayloads":false,"requestID":1})"},
      {"subscribe with a negative resume point", subscribe,
       R"({"deviceKeys":[],"includePayloads":false,"requestID":1,"resumeFromEventID":-1})"},
      {"subscribe with an epoch that is no UUID", subscribe,
       R"({"deviceKeys":[],"includePayloads":false,"requestID":1,"resumeEpoch":"epoch"})"},
      {"subscribe with a request ID over 32 bits", subscribe,
       R"({"deviceKeys":[],"includePayloads":false,"requestID":4294967296})"},
      {"subscribe as an array", subscribe, R"([])"},
      {"credit empty", credit, R"({})"},
      {"credit as a fraction", credit, R"({"batches":1.5})"},
      {"credit as text", credit, R"({"batches":"1"})"},
      {"credit null", credit, R"({"batches":null})"},
      {"resync without its end", resync, R"({"fromEventID":1,"requestID":1})"},
      {"resync from null", resync, R"({"fromEventID":null,"requestID":1,"throughEventID":2})"},
      {"gap without reason", gap, R"({"fromEventID":1,"requestID":1,"throughEventID":2})"},
      {"gap reason a number", gap, R"({"fromEventID":1,"reason":5,"requestID":1,"throughEventID":2})"},
      {"stats without date", stats, "{" + statsKeys + "}"},
      {"stats with an ISO date", stats, R"({"date":"2026-11-27T09:30:00Z",)" + statsKeys + "}"},
      {"stats interval text", stats, R"({"date":1,)" + statsKeys.substr(0, statsKeys.find("\"interval\"")) +
                                         R"("interval":"1")" +
                                         statsKeys.substr(statsKeys.find(",\"newestEventID\""))},
      {"command with a bad profile ID", command,
       R"({"commandID":")" + commandText + R"(","deviceID":42,"profileID":"x","requestID":8})"},
      {"command for a negative device", command,
       R"({"commandID":")" + commandText + R"(","deviceID":-1,"profileID":")" + profileText + R"(","requestID":8})"},
      {"reply with an unknown outcome", reply, R"({"outcome":"ok","reasons":[],"requestID":1})"},
      {"reply with a capitalised outcome", reply, R"({"outcome":"Sent","reasons":[],"requestID":1})"},
      {"reply without reasons", reply, R"({"outcome":"refused","requestID":1})"},
      {"reply with a result that is no object", reply, R"({"outcome":"sent","reasons":[],"requestID":1,"result":1})"},
      {"reply with a result in ISO dates", reply,
       R"({"outcome":"sent","reasons":[],"requestID":1,"result":)" +
           std::string(result).replace(result.find("\"date\":1"), 8, R"("date":"2026-11-27T09:30:00Z")") + "}"},
      {"action empty", control, R"({"action":{},"requestID":1})"},
      {"action with two cases", control, R"({"action":{"status":{"deviceID":1},"addMarker":{"label":"x"}},"requestID":1})"},
      {"action naming no case", control, R"({"action":{"note":{}},"requestID":1})"},
      {"status without a device", control, R"({"action":{"status":{}},"requestID":1})"},
      {"status whose values are no object", control, R"({"action":{"status":1},"requestID":1})"},
      {"marker with a null label", control, R"({"action":{"addMarker":{"label":null}},"requestID":1})"},
      {"interface as text", control,
       R"({"action":{"startInterfaceReader":{"deviceID":1,"interface":"2"}},"requestID":1})"},
      {"request without an action", control, R"({"requestID":1})"},
      {"control reply without succeeded", controlReply, R"({"message":"","requestID":1})"},
      {"control reply with a broken state", controlReply,
       R"({"message":"","requestID":1,"state":{"deviceID":1},"succeeded":true})"},
      {"profile request without profiles", profile, R"({"requestID":3,"action":"list","message":""})"},
      {"profile request without message", profile, R"({"requestID":3,"action":"list","profiles":[]})"},
      {"profile action unknown", profile, R"({"requestID":3,"action":"delete","profiles":[],"message":""})"},
      {"profile that is empty", profile, R"({"requestID":3,"action":"upload","profiles":[{}],"message":""})"},
      {"profile device negative", profile, R"({"requestID":3,"action":"list","deviceID":-1,"profiles":[],"message":""})"},
      {"refusal granting level 5", refusal, R"({"granted":5,"reason":"","request":"x","requestID":0})"},
      {"refusal requiring level -1", refusal,
       R"({"granted":0,"reason":"","request":"x","requestID":0,"required":-1})"},
      {"refusal without granted", refusal, R"({"reason":"","request":"x","requestID":0})"},
      {"refusal without request", refusal, R"({"granted":0,"reason":"","requestID":0})"},
      {"bye empty", bye, R"({})"},
      {"bye reason null", bye, R"({"reason":null})"},
      {"bye reconnect as text", bye, R"({"reason":"x","reconnect":"no"})"},
  });
}

TEST(MessageRecordsJSONTest, OddButReadable) {
  remote_wire_testing::expectAccepted({
      {"subscribe with null resume keys", reader<Subscribe>(),
       R"({"deviceKeys":[],"includePayloads":false,"requestID":1,"resumeFromEventID":null,"resumeEpoch":null})",
       R"({"deviceKeys":[],"includePayloads":false,"requestID":1})"},
      {"subscribe with a lower-case epoch and an unknown key", reader<Subscribe>(),
       R"({"deviceKeys":[],"includePayloads":true,"requestID":1,"resumeEpoch":"e6000000-0000-0000-0000-000000000002","x":[]})",
       R"({"deviceKeys":[],"includePayloads":true,"requestID":1,"resumeEpoch":")" + epochText + R"("})"},
      {"credit of 0", reader<Credit>(), R"({"batches":0})", R"({"batches":0})"},
      {"a backwards resync (the server refuses it)", reader<ResyncRequest>(),
       R"({"fromEventID":5,"requestID":1,"throughEventID":4})", R"({"fromEventID":5,"requestID":1,"throughEventID":4})"},
      {"a gap with another reason", reader<GapNotice>(), R"({"fromEventID":1,"reason":"x","requestID":1,"throughEventID":1})",
       R"({"fromEventID":1,"reason":"x","requestID":1,"throughEventID":1})"},
      {"status beside a key naming no case", reader<CaptureControlRequest>(),
       R"({"action":{"status":{"deviceID":1},"note":1},"requestID":1})",
       R"({"action":{"status":{"deviceID":1}},"requestID":1})"},
      {"interface null", reader<CaptureControlRequest>(),
       R"({"action":{"stopInterfaceReader":{"deviceID":7,"interface":null}},"requestID":1})",
       R"({"action":{"stopInterfaceReader":{"deviceID":7}},"requestID":1})"},
      {"sent without a result", reader<CommandReply>(), R"({"outcome":"sent","reasons":[],"requestID":1})",
       R"({"outcome":"sent","reasons":[],"requestID":1})"},
      {"refused with a result", reader<CommandReply>(),
       R"({"outcome":"refused","reasons":["x"],"requestID":1,"result":null})",
       R"({"outcome":"refused","reasons":["x"],"requestID":1})"},
      {"state null", reader<CaptureControlReply>(), R"({"message":"","requestID":1,"state":null,"succeeded":true})",
       R"({"message":"","requestID":1,"succeeded":true})"},
      {"a reply action from a client (the server refuses it)", reader<ProfileMessage>(),
       R"({"requestID":3,"action":"listResult","profiles":[],"message":""})",
       R"({"action":"listResult","message":"","profiles":[],"requestID":3})"},
      {"refusal of a request the server does not name", reader<Refusal>(),
       R"({"granted":2,"reason":"r","request":"anything","requestID":0,"required":null})",
       R"({"granted":2,"reason":"r","request":"anything","requestID":0})"},
      {"bye reconnect null", reader<Bye>(), R"({"reason":"x","reconnect":null})", R"({"reason":"x"})"},
  });
}

}  // namespace pollwick::remote_wire_message_records_test
