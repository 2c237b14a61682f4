// The feature payloads in JSON: golden texts both ways (the value writes the
// text, the text reads as the value), the table of payloads that must not
// read (always "Malformed message: JSONError"), and the table of odd
// payloads that read, with what they write back.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../automation/automation_fixtures.hpp"
#include "payload_tables.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/remote_wire/capture_state.hpp"
#include "pollwick/remote_wire/direct_analysis.hpp"
#include "pollwick/remote_wire/file_lists.hpp"
#include "pollwick/remote_wire/json_payload.hpp"
#include "pollwick/remote_wire/test_runs.hpp"

namespace pollwick::remote_wire_payloads_json_test {

using automation_testing::fixedUUID;

using remote_wire_testing::bytesOf;
using remote_wire_testing::expectGolden;
using remote_wire_testing::reader;
using remote_wire_testing::textOf;

const std::string seqID = "00000000-0000-0000-0000-000000000032";
const std::string profID = "00000000-0000-0000-0000-000000000064";

TEST(PayloadGoldenTest, CaptureState) {
  RemoteCaptureState bare;
  bare.deviceID = 42;
  // A device without interfaces, errors or reasons: seven members.
  expectGolden(bare,
               R"({"claimNeedsMacConfirmation":false,"deviceID":42,"hasHIDInterfaces":false,"hidReports":0,)"
               R"("hidRunning":false,"interfaces":[],"markers":0})");

  RemoteCaptureState full;
  full.deviceID = 18446744073709551615u;
  full.hasHIDInterfaces = true;
  full.hidRunning = true;
  full.hidReports = 12;
  full.hidError = "gone";
  full.interfaces = {{2, true, 5, 1, "busy"}, {2, false, 0, 0, std::nullopt}};
  full.claimingForbiddenReason = "keyboard";
  full.payloadWithheldReason = "biometric device";
  full.claimNeedsMacConfirmation = true;
  full.markers = 3;
  expectGolden(full,
               R"({"claimNeedsMacConfirmation":true,"claimingForbiddenReason":"keyboard",)"
               R"("deviceID":18446744073709551615,"hasHIDInterfaces":true,"hidError":"gone","hidReports":12,)"
               R"("hidRunning":true,"interfaces":[{"claimed":true,"error":"busy","inPipes":1,"number":2,"reads":5},)"
               R"({"claimed":false,"inPipes":0,"number":2,"reads":0}],"markers":3,)"
               R"("payloadWithheldReason":"biometric device"})");
  // Two entries with one number are equal only when every field is.
  EXPECT_NE(full.interfaces[0], full.interfaces[1]);
  EXPECT_EQ(full.interfaces[0].id(), full.interfaces[1].id());
}

TEST(PayloadGoldenTest, DirectAnalysisRequestsAndReplies) {
  expectGolden(DirectAnalysisRequest{7, DirectAnalysisAction::status(42)},
               R"({"action":{"status":{"deviceID":42}},"requestID":7})");
  expectGolden(DirectAnalysisRequest{0, DirectAnalysisAction::start(9007199254740993u)},
               R"({"action":{"start":{"deviceID":9007199254740993}},"requestID":0})");
  expectGolden(DirectAnalysisRequest{1, DirectAnalysisAction::cancel(1)},
               R"({"action":{"cancel":{"deviceID":1}},"requestID":1})");
  expectGolden(DirectAnalysisRequest{4294967295u, DirectAnalysisAction::sendToDiscovery(3)},
               R"({"action":{"sendToDiscovery":{"deviceID":3}},"requestID":4294967295})");
  expectGolden(DirectAnalysisRequest{3, DirectAnalysisAction::addObservation(4097, LEDState::noChange,
                                                                              ObservationCause::afterHostCommand,
                                                                              "after / cmd")},
               R"({"action":{"addObservation":{"cause":"afterHostCommand","deviceID":4097,"note":"after / cmd",)"
               R"("state":"noChange"}},"requestID":3})");
  // Without a snapshot there is no member "snapshot".
  expectGolden(DirectAnalysisReply{7, false, true, "Running on the Mac.", std::nullopt},
               R"({"final":false,"message":"Running on the Mac.","requestID":7,"succeeded":true})");
}

TEST(PayloadGoldenTest, FileLists) {
  using K = RemoteFileKind;
  expectGolden(FileListRequest{9, {K::capture, K::annotations}}, R"({"kinds":["capture","annotations"],"requestID":9})");
  expectGolden(FileListRequest{0, {}}, R"({"kinds":[],"requestID":0})");

  // Without size, date, count or reason: exactly four keys.
  const RemoteFileEntry bare{"p-1", K::profile, "Blinker", "12 commands", {}, {}, {}, {}};
  expectGolden(bare, R"({"detail":"12 commands","id":"p-1","kind":"profile","name":"Blinker"})");
  const RemoteFileEntry full{"c/1", K::capture, "Run", "", 9007199254740993, Date{800000000.5}, 0, "In use."};
  const std::string fullText = R"({"byteCount":9007199254740993,"detail":"","id":"c/1","itemCount":0,"kind":"capture",)"
                               R"("modifiedAt":800000000.5,"name":"Run","unavailableReason":"In use."})";
  expectGolden(full, fullText);
  expectGolden(FileListReply{9, {bare, full}, true},
               R"({"entries":[{"detail":"12 commands","id":"p-1","kind":"profile","name":"Blinker"},)" + fullText +
                   R"(],"requestID":9,"truncated":true})");
  expectGolden(FileListReply{4, {}, false}, R"({"entries":[],"requestID":4,"truncated":false})");
}

TEST(PayloadGoldenTest, TestRunRequests) {
  expectGolden(TestRunRequest{1, TestRunAction::list()}, R"({"action":{"list":{}},"requestID":1})");
  expectGolden(TestRunRequest{2, TestRunAction::list(9007199254740993u)},
               R"({"action":{"list":{"deviceID":9007199254740993}},"requestID":2})");
  expectGolden(TestRunRequest{3, TestRunAction::start(fixedUUID(0x32), 42)},
               R"({"action":{"start":{"deviceID":42,"sequenceID":")" + seqID + R"("}},"requestID":3})");
  expectGolden(TestRunRequest{4294967295u, TestRunAction::stop("User stopped.")},
               R"({"action":{"stop":{"reason":"User stopped."}},"requestID":4294967295})");
}

TEST(PayloadGoldenTest, TestRunUpdates) {
  using P = TestRunPhase;
  const RemoteSequenceSummary bare{fixedUUID(0x32), "Blink", fixedUUID(0x64), {}, 8, {}, {}, {}};
  const RemoteSequenceSummary full{fixedUUID(0x32), "Blink", fixedUUID(0x64), "Blinker", 8, 0, 91, "No device."};
  // Only the four required keys, and a vendor ID of 0 kept.
  const std::string bareText =
      R"({"id":")" + seqID + R"(","name":"Blink","profileID":")" + profID + R"(","stepCount":8})";
  const std::string fullText = R"({"id":")" + seqID + R"(","name":"Blink","notRunnableReason":"No device.",)"
                               R"("productID":91,"profileID":")" +
                               profID + R"(","profileName":"Blinker","stepCount":8,"vendorID":0})";
  expectGolden(bare, bareText);
  expectGolden(full, fullText);
  expectGolden(TestRunUpdate{1, true, P{P::Sequences{{bare, full}}}},
               R"({"final":true,"phase":{"sequences":{"_0":[)" + bareText + "," + fullText + R"(]}},"requestID":1})");
  expectGolden(TestRunUpdate{5, false, P{P::AwaitingMacConfirmation{"Waiting for the Mac."}}},
               R"({"final":false,"phase":{"awaitingMacConfirmation":{"_0":"Waiting for the Mac."}},"requestID":5})");
  expectGolden(TestRunUpdate{5, false, P{P::Started{"Blink", "Blinker (04A4:005B)"}}},
               R"x({"final":false,"phase":{"started":{"device":"Blinker (04A4:005B)","sequence":"Blink"}},)x"
               R"("requestID":5})");
  expectGolden(TestRunUpdate{5, false, P{P::Log{TestLogEntry{fixedUUID(0x32), 1.25, 2, TestLogEntry::Level::pass,
                                                              "Sent LED on."}}}},
               R"({"final":false,"phase":{"log":{"_0":{"id":")" + seqID +
                   R"(","level":"pass","message":"Sent LED on.","stepIndex":2,"time":1.25}}},"requestID":5})");
  expectGolden(TestRunUpdate{6, true, P{P::Refused{"Not allowed."}}},
               R"({"final":true,"phase":{"refused":{"_0":"Not allowed."}},"requestID":6})");
  expectGolden(TestRunUpdate{6, true, P{P::Failed{""}}}, R"({"final":true,"phase":{"failed":{"_0":""}},"requestID":6})");
  expectGolden(TestRunUpdate{6, true, P{P::Stopped{"No run to stop."}}},
               R"({"final":true,"phase":{"stopped":{"_0":"No run to stop."}},"requestID":6})");
}

// The result document travels in its own form with every date as seconds
// since 2001, not as the file's ISO-8601 text.
TEST(PayloadGoldenTest, FinishedCarriesTheResultFileWithDatesAsSeconds) {
  const TestResultFile file =
      TestResultFile::make("Pollwick 1.0", automation_testing::sequence(), automation_testing::runResult());
  const TestRunUpdate update{8, true, TestRunPhase{TestRunPhase::Finished{file}}};
  const std::string text = textOf(jsonPayload(update));
  EXPECT_EQ(text.rfind(R"({"final":true,"phase":{"finished":{"_0":{"format":"pollwick.testresult","formatVersion":1,)",
                       0),
            0u)
      << text;
  const std::string started = fmt::format(R"("startedAt":{})", json::numberText(file.result.startedAt.sinceReferenceDate));
  EXPECT_NE(text.find(started), std::string::npos) << text;
  EXPECT_EQ(text.find("2026-12-01T10:00:00Z"), std::string::npos);
  EXPECT_EQ(fromJSONPayload<TestRunUpdate>(bytesOf(text)), update);

  // The same record as the file writes it (ISO-8601 dates) does not read.
  const std::string fileText = textOf(file.encoded());
  EXPECT_THROW(fromJSONPayload<TestRunUpdate>(
                   bytesOf(R"({"final":true,"phase":{"finished":{"_0":)" + fileText + R"(}},"requestID":8})")),
               MessageFailure);
}

TEST(PayloadMalformedTest, TableOfRefusedPayloads) {
  const std::string state = R"("claimNeedsMacConfirmation":false,"deviceID":1,"hasHIDInterfaces":false,)"
                            R"("hidReports":0,"hidRunning":false,"markers":0)";
  const std::string entry = R"("detail":"","id":"a","name":"n")";
  const std::string summary = R"("id":")" + seqID + R"(","name":"s","profileID":")" + profID + R"(","stepCount":1)";
  remote_wire_testing::expectMalformed({
      // Cases of an enumeration with data.
      {"two case keys", reader<DirectAnalysisRequest>(),
       R"({"action":{"status":{"deviceID":1},"start":{"deviceID":1}},"requestID":1})"},
      {"no case key", reader<DirectAnalysisRequest>(), R"({"action":{},"requestID":1})"},
      {"only unknown case keys", reader<DirectAnalysisRequest>(), R"({"action":{"Status":{"deviceID":1}},"requestID":1})"},
      {"status without its device", reader<DirectAnalysisRequest>(), R"({"action":{"status":{}},"requestID":1})"},
      {"case value null", reader<DirectAnalysisRequest>(), R"({"action":{"status":null},"requestID":1})"},
      {"case value an array", reader<TestRunRequest>(), R"({"action":{"list":[]},"requestID":1})"},
      {"case value a text", reader<TestRunUpdate>(), R"({"final":true,"phase":{"refused":"no"},"requestID":1})"},
      {"action not an object", reader<TestRunRequest>(), R"({"action":"list","requestID":1})"},
      {"list and stop", reader<TestRunRequest>(), R"({"action":{"list":{},"stop":{"reason":""}},"requestID":1})"},
      {"phase without a case", reader<TestRunUpdate>(), R"({"final":true,"phase":{},"requestID":1})"},
      {"started without device", reader<TestRunUpdate>(),
       R"({"final":false,"phase":{"started":{"sequence":"s"}},"requestID":1})"},
      {"refused value labelled", reader<TestRunUpdate>(),
       R"({"final":true,"phase":{"refused":{"reason":"no"}},"requestID":1})"},
      {"update without final", reader<TestRunUpdate>(), R"({"phase":{"failed":{"_0":""}},"requestID":1})"},
      {"final null", reader<TestRunUpdate>(), R"({"final":null,"phase":{"failed":{"_0":""}},"requestID":1})"},
      {"sequences not an array", reader<TestRunUpdate>(), R"({"final":true,"phase":{"sequences":{"_0":{}}},"requestID":1})"},
      {"log line without id", reader<TestRunUpdate>(),
       R"({"final":false,"phase":{"log":{"_0":{"level":"info","message":"","time":0}}},"requestID":1})"},
      {"start without sequence", reader<TestRunRequest>(), R"({"action":{"start":{"deviceID":1}},"requestID":1})"},
      {"sequence ID not a UUID", reader<TestRunRequest>(),
       R"({"action":{"start":{"deviceID":1,"sequenceID":"00000000-0000-0000-0000-00000000003"}},"requestID":1})"},
      // Raw values and numbers.
      {"kind in another case", reader<FileListRequest>(), R"({"kinds":["Capture"],"requestID":1})"},
      {"kind unknown", reader<FileListRequest>(), R"({"kinds":["pictures"],"requestID":1})"},
      {"entry kind in another case", reader<RemoteFileEntry>(), "{" + entry + R"(,"kind":"Capture"})"},
      {"LED state in another case", reader<DirectAnalysisRequest>(),
       R"({"action":{"addObservation":{"cause":"unknown","deviceID":1,"note":"","state":"Blinking"}},"requestID":1})"},
      {"cause unknown text", reader<DirectAnalysisRequest>(),
       R"({"action":{"addObservation":{"cause":"later","deviceID":1,"note":"","state":"on"}},"requestID":1})"},
      {"note null", reader<DirectAnalysisRequest>(),
       R"({"action":{"addObservation":{"cause":"unknown","deviceID":1,"note":null,"state":"on"}},"requestID":1})"},
      {"device ID 2^64", reader<DirectAnalysisRequest>(),
       R"({"action":{"status":{"deviceID":18446744073709551616}},"requestID":1})"},
      {"device ID negative", reader<TestRunRequest>(), R"({"action":{"list":{"deviceID":-1}},"requestID":1})"},
      {"request ID 1.5", reader<TestRunRequest>(), R"({"action":{"list":{}},"requestID":1.5})"},
      {"request ID 2^32", reader<FileListRequest>(), R"({"kinds":[],"requestID":4294967296})"},
      {"vendor ID 65536", reader<RemoteSequenceSummary>(), "{" + summary + R"(,"vendorID":65536})"},
      {"step count as text", reader<RemoteSequenceSummary>(),
       R"({"id":")" + seqID + R"(","name":"s","profileID":")" + profID + R"(","stepCount":"1"})"},
      {"byte count as text", reader<RemoteFileEntry>(), "{" + entry + R"(,"byteCount":"5","kind":"capture"})"},
      {"modified date as ISO text", reader<RemoteFileEntry>(),
       "{" + entry + R"(,"kind":"capture","modifiedAt":"2026-12-01T10:00:00Z"})"},
      {"entry without detail", reader<RemoteFileEntry>(), R"({"id":"a","kind":"capture","name":"n"})"},
      {"truncated as 0", reader<FileListReply>(), R"({"entries":[],"requestID":1,"truncated":0})"},
      {"hidReports 1.5", reader<RemoteCaptureState>(),
       "{" + std::string(state).replace(state.find(R"("hidReports":0)"), 14, R"("hidReports":1.5)") +
           R"(,"interfaces":[]})"},
      {"interfaces null", reader<RemoteCaptureState>(), "{" + state + R"(,"interfaces":null})"},
      {"interfaces missing", reader<RemoteCaptureState>(), "{" + state + "}"},
      {"interface without inPipes", reader<RemoteCaptureState>(),
       "{" + state + R"(,"interfaces":[{"claimed":false,"number":0,"reads":0}]})"},
      {"reply without message", reader<DirectAnalysisReply>(), R"({"final":true,"requestID":1,"succeeded":true})"},
      {"a list, not an object", reader<FileListRequest>(), R"([{"kinds":[],"requestID":1}])"},
  });
}

TEST(PayloadMalformedTest, CountsOverTheLimitsAreRefusedBothWays) {
  // 2001 file entries.
  std::string entries;
  for (int i = 0; i < 2001; ++i) entries += std::string(i ? "," : "") + R"({"detail":"","id":"a","kind":"capture","name":"n"})";
  EXPECT_THROW(fromJSONPayload<FileListReply>(bytesOf(R"({"entries":[)" + entries + R"(],"requestID":1,"truncated":true})")),
               MessageFailure);
  FileListReply reply{1, std::vector<RemoteFileEntry>(2001, RemoteFileEntry{}), true};
  EXPECT_THROW(jsonPayload(reply), json::JSONFailure);
  reply.entries.pop_back();
  EXPECT_EQ(fromJSONPayload<FileListReply>(jsonPayload(reply)), reply);
}

TEST(PayloadAcceptedTest, TableOfOddities) {
  const std::string upperID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  const std::string lowerID = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
  remote_wire_testing::expectAccepted({
      {"unknown key beside the case key", reader<DirectAnalysisRequest>(),
       R"({"action":{"status":{"deviceID":1},"unknownCase":{}},"requestID":1})",
       R"({"action":{"status":{"deviceID":1}},"requestID":1})"},
      {"unknown keys at every level", reader<TestRunRequest>(),
       R"({"zz":[1,{"a":null}],"action":{"start":{"x":1,"deviceID":2,"sequenceID":")" + seqID +
           R"("}},"requestID":1,"b":true})",
       R"({"action":{"start":{"deviceID":2,"sequenceID":")" + seqID + R"("}},"requestID":1})"},
      {"list's device null reads as none", reader<TestRunRequest>(), R"({"action":{"list":{"deviceID":null}},"requestID":1})",
       R"({"action":{"list":{}},"requestID":1})"},
      {"optional members null", reader<RemoteFileEntry>(),
       R"({"byteCount":null,"detail":"","id":"a","itemCount":null,"kind":"testResult","modifiedAt":null,"name":"n",)"
       R"("unavailableReason":null})",
       R"({"detail":"","id":"a","kind":"testResult","name":"n"})"},
      {"capture state texts null", reader<RemoteCaptureState>(),
       R"({"claimNeedsMacConfirmation":false,"claimingForbiddenReason":null,"deviceID":1,"hasHIDInterfaces":false,)"
       R"("hidError":null,"hidReports":0,"hidRunning":false,"interfaces":[{"claimed":false,"error":null,"inPipes":0,)"
       R"("number":0,"reads":0}],"markers":0,"payloadWithheldReason":null})",
       R"({"claimNeedsMacConfirmation":false,"deviceID":1,"hasHIDInterfaces":false,"hidReports":0,"hidRunning":false,)"
       R"("interfaces":[{"claimed":false,"inPipes":0,"number":0,"reads":0}],"markers":0})"},
      {"reply snapshot null", reader<DirectAnalysisReply>(),
       R"({"final":true,"message":"","requestID":1,"snapshot":null,"succeeded":false})",
       R"({"final":true,"message":"","requestID":1,"succeeded":false})"},
      {"lower-case UUIDs are written in upper case", reader<TestRunRequest>(),
       R"({"action":{"start":{"deviceID":1,"sequenceID":")" + lowerID + R"("}},"requestID":1})",
       R"({"action":{"start":{"deviceID":1,"sequenceID":")" + upperID + R"("}},"requestID":1})"},
      {"2^53 + 1 kept exactly", reader<DirectAnalysisRequest>(),
       R"({"action":{"cancel":{"deviceID":9007199254740993}},"requestID":1})",
       R"({"action":{"cancel":{"deviceID":9007199254740993}},"requestID":1})"},
      {"keys in any order, blanks, escaped solidus", reader<FileListRequest>(),
       " { \"requestID\" : 5 ,\n \"kinds\" : [ \"capture\" , \"project\" ] , \"note\" : \"a\\/b\" } ",
       R"({"kinds":["capture","project"],"requestID":5})"},
      {"kinds the Mac never lists, and repeats, are kept as sent", reader<FileListRequest>(),
       R"({"kinds":["annotations","annotations"],"requestID":5})", R"({"kinds":["annotations","annotations"],"requestID":5})"},
      {"vendor and product ID 0 kept", reader<RemoteSequenceSummary>(),
       R"({"id":")" + seqID + R"(","name":"","productID":0,"profileID":")" + profID + R"(","stepCount":-1,"vendorID":0})",
       R"({"id":")" + seqID + R"(","name":"","productID":0,"profileID":")" + profID + R"(","stepCount":-1,"vendorID":0})"},
      {"negative size and a date before 2001", reader<RemoteFileEntry>(),
       R"({"byteCount":-1,"detail":"","id":"","kind":"directSession","modifiedAt":-12.25,"name":""})",
       R"({"byteCount":-1,"detail":"","id":"","kind":"directSession","modifiedAt":-12.25,"name":""})"},
      {"a whole-number date written as a float", reader<RemoteFileEntry>(),
       R"({"detail":"","id":"","kind":"project","modifiedAt":7,"name":""})",
       R"({"detail":"","id":"","kind":"project","modifiedAt":7.0,"name":""})"},
  });
}

}  // namespace pollwick::remote_wire_payloads_json_test
