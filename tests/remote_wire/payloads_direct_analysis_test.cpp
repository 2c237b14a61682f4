// Direct Analysis from a client: what each action needs and how the audit
// log names it, the snapshot cut to bounded size, and the snapshot in JSON
// with the records it carries.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/json_impl.hpp"
#include "pollwick/remote_wire/direct_analysis.hpp"
#include "pollwick/remote_wire/json_payload.hpp"
#include "pollwick/remote_wire/test_runs.hpp"

namespace pollwick::remote_wire_direct_analysis_test {

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

UUID uuid(std::uint32_t n) {
  UUID u;
  for (int i = 0; i < 4; ++i) u.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return u;
}

ActivityEntry activity(std::uint32_t n) {
  ActivityEntry e;
  e.id = uuid(n);
  e.date = Date{800000000.0 + n};
  e.timestamp = n * 0.5;
  e.kind = ActivityKind::responseReceived;
  e.title = "Response " + std::to_string(n);
  e.detail = "8 bytes";
  e.transferID = 9007199254740993u;
  return e;
}

ProbeStep step(std::uint32_t n, std::optional<std::size_t> byteCount,
               std::optional<std::string> withheld = std::nullopt) {
  ProbeStep s;
  s.id = uuid(100000 + n);
  s.name = "Read " + std::to_string(n);
  s.kind = ProbeStepKind::interruptIn;
  s.endpoint = 0x81;
  s.outcome = ProbeStepOutcome::data;
  s.requested = 64;
  if (byteCount) {
    s.bytes = Bytes(*byteCount);
    for (std::size_t i = 0; i < *byteCount; ++i) (*s.bytes)[i] = static_cast<std::uint8_t>(i);
    s.received = static_cast<std::int64_t>(*byteCount);
  }
  s.withheldReason = std::move(withheld);
  s.timestamp = n;
  return s;
}

DirectAnalysisSnapshot snapshot() {
  DirectAnalysisSnapshot s;
  s.sessionID = uuid(1);
  s.sessionName = "Blinker";
  s.deviceID = 4097;
  s.deviceName = "Blinker";
  s.vidPid = "04A4:005B";
  s.stages = {StageResult{DirectStage::deviceDetected, StageState::yes, "Seen."}};
  s.activity = {activity(1), activity(2)};
  s.steps = {step(1, 8), step(2, std::nullopt)};
  InterfaceAccess i;
  i.number = 0;
  i.interfaceClass = 3;
  i.opened = true;
  i.pipes = {ProbePipe{0x81, TransferType::interrupt, 8, 10}};
  s.interfaces = {i};
  s.observations = {LEDObservation{uuid(7), Date{800000100.25}, LEDState::blinking, ObservationCause::afterHostCommand,
                                   "after LED on"}};
  s.runCount = 2;
  s.lastRunStartedAt = Date{800000050.5};
  s.lastRunCancelled = true;
  s.transfersByPollwick = 14;
  s.readTimeouts = 3;
  s.discoverySessionID = uuid(9);
  s.payloadsIncluded = true;
  s.limitations = {"a", "b", "c"};
  return s;
}

TEST(DirectAnalysisActionTest, PermissionsAndSummaries) {
  using A = DirectAnalysisAction;
  using P = PermissionLevel;
  struct Row {
    A action;
    A::Kind kind;
    P permission;
    const char* summary;
  };
  const Row rows[] = {
      {A::status(42), A::Kind::status, P::viewOnly, "Direct Analysis status of device 42"},
      {A::start(42), A::Kind::start, P::deviceDiagnostics, "Start Direct Analysis on device 42"},
      {A::cancel(18446744073709551615u), A::Kind::cancel, P::deviceDiagnostics,
       "Stop Direct Analysis on device 18446744073709551615"},
      {A::addObservation(4097, LEDState::blinking, ObservationCause::deviceAutomatic, "note \"x\""),
       A::Kind::addObservation, P::captureControl, "Add LED observation \"LED Blinking Confirmed\" for device 4097"},
      {A::addObservation(4097, LEDState::blinking, ObservationCause::unknown, ""), A::Kind::addObservation,
       P::captureControl, "Add LED observation \"LED Blinking Confirmed\" for device 4097"},
      {A::addObservation(1, LEDState::undetermined, ObservationCause::unknown, ""), A::Kind::addObservation,
       P::captureControl, "Add LED observation \"Can't Tell\" for device 1"},
      {A::sendToDiscovery(0), A::Kind::sendToDiscovery, P::captureControl,
       "Send Direct Analysis of device 0 to Command Discovery"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.summary);
    EXPECT_EQ(r.action.kind(), r.kind);
    EXPECT_EQ(r.action.requiredPermission(), r.permission);
    EXPECT_EQ(r.action.summary(), r.summary);
  }
  EXPECT_EQ(rows[2].action.deviceID(), 18446744073709551615u);
  EXPECT_EQ(rows[3].action.deviceID(), 4097u);
  // The same device in two cases is two actions.
  EXPECT_NE(A::start(1), A::cancel(1));
  EXPECT_NE(hashValue(A::start(1)), hashValue(A::cancel(1)));
}

TEST(TestRunActionTest, OnlyStartNeedsTestAutomation) {
  EXPECT_EQ(TestRunAction::list().requiredPermission(), PermissionLevel::viewOnly);
  EXPECT_EQ(TestRunAction::list(4).requiredPermission(), PermissionLevel::viewOnly);
  EXPECT_EQ(TestRunAction::stop("x").requiredPermission(), PermissionLevel::viewOnly);
  EXPECT_EQ(TestRunAction::start(uuid(1), 4).requiredPermission(), PermissionLevel::testAutomation);
}

TEST(DirectAnalysisSnapshotTest, BoundedKeepsTheNewest500) {
  DirectAnalysisSnapshot s = snapshot();
  s.activity.clear();
  s.steps.clear();
  for (std::uint32_t n = 1; n <= 500; ++n) {
    s.activity.push_back(activity(n));
    s.steps.push_back(step(n, std::nullopt));
  }
  EXPECT_EQ(s.bounded(true, "unused"), s);

  s.activity.push_back(activity(501));
  s.steps.push_back(step(501, std::nullopt));
  // Lists that are never cut, over 500 long.
  s.observations.assign(600, s.observations.front());
  s.interfaces.assign(600, s.interfaces.front());
  s.stages.assign(600, s.stages.front());
  const DirectAnalysisSnapshot before = s;
  const DirectAnalysisSnapshot b = s.bounded(true, "unused");
  EXPECT_EQ(s, before);  // the receiver is left alone
  ASSERT_EQ(b.activity.size(), 500u);
  ASSERT_EQ(b.steps.size(), 500u);
  EXPECT_EQ(b.activity.front(), activity(2));
  EXPECT_EQ(b.activity.back(), activity(501));
  EXPECT_EQ(b.steps.front(), step(2, std::nullopt));
  EXPECT_EQ(b.steps.back(), step(501, std::nullopt));
  DirectAnalysisSnapshot rest = b;
  rest.activity = s.activity;
  rest.steps = s.steps;
  EXPECT_EQ(rest, s);  // nothing else changed
}

TEST(DirectAnalysisSnapshotTest, BoundedKeepsAtMost512BytesPerStep) {
  DirectAnalysisSnapshot s = snapshot();
  s.steps = {step(1, 513), step(2, 512), step(3, std::nullopt, "own reason"), step(4, 0)};
  s.payloadsIncluded = true;
  s.payloadNote = "";
  const DirectAnalysisSnapshot b = s.bounded(true, "unused");
  EXPECT_EQ(*b.steps[0].bytes, Bytes(s.steps[0].bytes->begin(), s.steps[0].bytes->begin() + 512));
  EXPECT_EQ(b.steps[0].received, 513);  // what the device sent stays told
  EXPECT_EQ(b.steps[1], s.steps[1]);
  EXPECT_EQ(b.steps[2], s.steps[2]);
  EXPECT_EQ(b.steps[3], s.steps[3]);
  EXPECT_TRUE(b.payloadsIncluded);
  EXPECT_EQ(b.payloadNote, "");
}

TEST(DirectAnalysisSnapshotTest, BoundedWithholdsPayloads) {
  DirectAnalysisSnapshot s = snapshot();
  s.steps = {step(1, 513), step(2, 0), step(3, std::nullopt, "own reason"), step(4, std::nullopt)};
  s.payloadsIncluded = true;
  const DirectAnalysisSnapshot b = s.bounded(false, "biometric device");
  EXPECT_EQ(b.steps[0].bytes, std::nullopt);
  EXPECT_EQ(b.steps[0].withheldReason, "biometric device");
  EXPECT_EQ(b.steps[1].bytes, std::nullopt);  // an empty payload is a payload
  EXPECT_EQ(b.steps[1].withheldReason, "biometric device");
  EXPECT_EQ(b.steps[2], s.steps[2]);
  EXPECT_EQ(b.steps[3], s.steps[3]);
  EXPECT_FALSE(b.payloadsIncluded);
  EXPECT_EQ(b.payloadNote, "biometric device");

  // Also when no step had bytes.
  s.steps = {step(3, std::nullopt, "own reason")};
  const DirectAnalysisSnapshot none = s.bounded(false, "not shared over Remote Lab");
  EXPECT_EQ(none.steps, s.steps);
  EXPECT_FALSE(none.payloadsIncluded);
  EXPECT_EQ(none.payloadNote, "not shared over Remote Lab");
}

TEST(DirectAnalysisSnapshotTest, JSON) {
  const DirectAnalysisReply reply{7, true, true, "Done.", snapshot()};
  const Bytes payload = jsonPayload(reply);
  EXPECT_EQ(fromJSONPayload<DirectAnalysisReply>(payload), reply);
  EXPECT_EQ(hashValue(fromJSONPayload<DirectAnalysisReply>(payload)), hashValue(reply));

  const json::Value v = json::parse(textOf(payload));
  const json::Value& snap = v["snapshot"];
  std::vector<std::string> keys;
  for (auto it = snap.begin(); it != snap.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"activity", "deviceID", "deviceName", "discoverySessionID", "interfaces",
                                            "isBiometricDevice", "lastRunCancelled", "lastRunStartedAt",
                                            "limitations", "observations", "payloadNote", "payloadsIncluded",
                                            "readTimeouts", "runCount", "running", "sessionID", "sessionName",
                                            "stages", "steps", "transfersByPollwick", "vidPid"}));
  // Carried records in their own forms, every date as seconds since 2001.
  EXPECT_EQ(snap["lastRunStartedAt"], 800000050.5);
  EXPECT_EQ(snap["activity"][0], snapshot().activity[0].toJSON(DateForm::secondsSinceReferenceDate));
  EXPECT_EQ(snap["activity"][0]["date"], 800000001.0);
  EXPECT_EQ(snap["observations"][0]["date"], 800000100.25);
  EXPECT_EQ(snap["observations"][0]["state"], "blinking");
  EXPECT_EQ(snap["steps"][0], snapshot().steps[0].toJSON());
  EXPECT_EQ(snap["steps"][0]["bytes"], json::Value::array({0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(snap["interfaces"][0], snapshot().interfaces[0].toJSON());
  EXPECT_EQ(snap["stages"][0], snapshot().stages[0].toJSON());

  // A device without a session: no sessionID, lastRunStartedAt or
  // discoverySessionID.
  DirectAnalysisSnapshot bare = snapshot();
  bare.sessionID.reset();
  bare.lastRunStartedAt.reset();
  bare.discoverySessionID.reset();
  const std::string text = textOf(jsonPayload(bare));
  for (const char* key : {"\"sessionID\"", "\"lastRunStartedAt\"", "\"discoverySessionID\""}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(fromJSONPayload<DirectAnalysisSnapshot>(jsonPayload(bare)), bare);
}

// A snapshot over its bounds is neither written nor read.
TEST(DirectAnalysisSnapshotTest, OverTheBoundsRefusedBothWays) {
  const auto refused = [](const DirectAnalysisSnapshot& s) {
    EXPECT_THROW(jsonPayload(s), json::JSONFailure);
    // The same text with the writer's limits lifted: written by hand.
    json::Value v = json::parse(textOf(jsonPayload(s.bounded(true, ""))));
    v["activity"] = json::Value::array();
    for (const auto& e : s.activity) v["activity"].push_back(e.toJSON(DateForm::secondsSinceReferenceDate));
    v["steps"] = json::Value::array();
    for (const auto& st : s.steps) v["steps"].push_back(st.toJSON());
    const std::string text = json::write(v, {.pretty = false});
    EXPECT_THROW(fromJSONPayload<DirectAnalysisSnapshot>(Bytes(text.begin(), text.end())), MessageFailure);
  };
  DirectAnalysisSnapshot s = snapshot();
  s.steps = {step(1, 513)};
  refused(s);
  s.steps = {step(1, 512)};
  EXPECT_EQ(fromJSONPayload<DirectAnalysisSnapshot>(jsonPayload(s)), s);

  s.activity.clear();
  for (std::uint32_t n = 0; n < 501; ++n) s.activity.push_back(activity(n));
  refused(s);
  s.activity.pop_back();
  EXPECT_EQ(fromJSONPayload<DirectAnalysisSnapshot>(jsonPayload(s)), s);

  s.steps.clear();
  for (std::uint32_t n = 0; n < 501; ++n) s.steps.push_back(step(n, 1));
  refused(s);
}

}  // namespace pollwick::remote_wire_direct_analysis_test
