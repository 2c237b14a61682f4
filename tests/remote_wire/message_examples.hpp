#pragma once

// One message of every case of each side, with nothing a round trip could
// change (texts within the event codec's limits, dates with fractions of a
// second, optional fields both set and left out across the set). The message
// tests round-trip them and the fuzz seeds of the message decoders are their
// frames.

#include <string>
#include <utility>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/remote_wire/messages.hpp"

namespace pollwick::remote_wire_testing {

inline UUID exampleID(std::uint8_t last) {
  UUID u;
  u.bytes[0] = 0xE6;
  u.bytes[15] = last;
  return u;
}

// A profile whose every date has a fraction of a second: its change log, its
// update time, a command's last verification and its record.
inline DeviceProfile datedProfile(std::uint8_t id = 1) {
  CommandDefinition on{.id = exampleID(100),
                       .name = "LED on",
                       .vendorID = 0x04A4,
                       .productID = 0x005B,
                       .transport = CommandTransport::control({0x40, 0x01, 0x0001, 0, 0}),
                       .payload = {0x01, 0xFF},
                       .timeoutMs = 1000};
  on.lastVerified = Date{800'000'100.25};
  VerificationRecord record;
  record.id = exampleID(101);
  record.date = Date{800'000'100.25};
  record.outcome = VerificationRecord::Outcome::confirmed;
  record.observedEffect = "LED lit";
  on.records = {record};
  DeviceProfile p = DeviceProfile::make(exampleID(id), "Blinker", "Lab", 0x04A4, 0x005B, {}, {}, "", {}, {on}, {},
                                        SafetyPolicy{}, {}, SDKResearch{}, "Lab", Date{800'000'000.5});
  p.recordChange("Added LED on", Date{800'000'060.75});
  return p;
}

inline Hello exampleHello(std::string name, std::string platform, std::uint8_t nonce) {
  Hello hello;
  hello.protocolMinor = 1;
  hello.appVersion = "1.2";
  hello.name = std::move(name);
  hello.platform = std::move(platform);
  hello.capabilities = RemoteLab::capabilities();
  hello.nonce = Bytes(32, nonce);
  hello.publicKey = Bytes(65, 0x04);
  return hello;
}

inline std::vector<std::pair<std::string, ClientMessage>> clientExamples() {
  Hello hello = exampleHello("iPad", "iPadOS", 0x11);
  hello.mode = HelloMode::pair;

  TransferManifest manifest;
  manifest.transferID = exampleID(7);
  manifest.kind = RemoteFileKind::profile;
  manifest.name = "Pad";
  manifest.files = {TransferFile{"pad.json", 12, std::string(64, 'a')}};

  return {
      {"hello", hello},
      {"auth", AuthProof{Bytes(32, 0x22)}},
      {"descriptors", DescriptorsRequest{4, 42, true}},
      {"subscribe", Subscribe{5, {"@14200000", "@14300000"}, true, 17, exampleID(2)}},
      {"unsubscribe", Unsubscribe{6}},
      {"credit", Credit{64}},
      {"resync", ResyncRequest{7, 10, 20}},
      {"command", CommandRequest{8, 42, exampleID(1), exampleID(100)}},
      {"captureControl", CaptureControlRequest{9, CaptureControlAction::startInterfaceReader(42, 2)}},
      {"profile", ProfileMessage{10, ProfileMessage::Action::upload, std::nullopt, {datedProfile()}, ""}},
      {"bye", Bye{"Closed on the iPad.", std::nullopt}},
      {"directAnalysis", DirectAnalysisRequest{11, DirectAnalysisAction::start(42)}},
      {"files", FileListRequest{12, {RemoteFileKind::capture}}},
      {"transfer", TransferRequest{13, TransferAction{TransferAction::Upload{manifest}}}},
      {"chunk", TransferChunk{exampleID(7), 1, 4096, {1, 2, 3}}},
      {"testRun", TestRunRequest{14, TestRunAction::start(exampleID(3), 42)}},
  };
}

inline std::vector<std::pair<std::string, ServerMessage>> serverExamples() {
  const Hello hello = exampleHello("Lab Mac", "macOS", 0x33);

  SessionInfo session;
  session.sessionID = exampleID(4);
  session.permission = PermissionLevel::captureControl;
  session.serverName = "Lab Mac";
  session.serverFingerprint = std::string(32, 'f');
  session.streamEpoch = exampleID(2);
  session.payloadsShared = true;

  TransferEvent event;
  event.id = 12;
  event.timestamp = 1.5;
  event.deviceKey = "@14200000";
  event.deviceLabel = "Blinker";
  event.payload = PayloadState::captured({0xAA, 0xBB}, 2);
  EventBatch batch;
  batch.seq = 3;
  batch.coverage = {10, 12};
  batch.events = {event};

  CommandResult result;
  result.id = exampleID(50);
  result.commandID = exampleID(100);
  result.commandName = "LED on";
  result.date = Date{800'000'200.125};
  result.message = "Sent.";
  result.sentBytes = {0x01, 0xFF};
  result.duration = 0.004;

  RemoteCaptureState state;
  state.deviceID = 42;
  state.interfaces = {{2, true, 5, 1, std::nullopt}};

  return {
      {"hello", hello},
      {"auth", AuthProof{Bytes(32, 0x44)}},
      {"session", session},
      {"devices", DeviceList{3, {}}},
      {"devicesDelta", DeviceDelta{4, 3, {}, {}, {5}}},
      {"descriptors", DescriptorsReply{4, 42, {}, {"The device did not answer."}}},
      {"events", batch},
      {"stats", StatsSample{Date{800'000'000.5}, 1.0, 100, 200, 3, 1, 0, 0, 5, 64, 12}},
      {"commandResult", CommandReply{8, CommandReply::Outcome::sent, result, {}}},
      {"captureControlResult", CaptureControlReply{9, true, "Reading interface 2.", state}},
      {"profile", ProfileMessage{10, ProfileMessage::Action::listResult, 42, {datedProfile()}, ""}},
      {"refusal", Refusal::permission(10, FrameType::profile, PermissionLevel::testAutomation,
                                      PermissionLevel::viewOnly)},
      {"gap", GapNotice{7, 10, 14, std::string(GapNotice::historyLimitReason)}},
      {"bye", Bye{"Disconnected by the Mac user.", false}},
      {"directAnalysisResult", DirectAnalysisReply{11, true, true, "Started.", std::nullopt}},
      {"files", FileListReply{12, {}, false}},
      {"transferStatus", TransferStatus{13, exampleID(7), TransferPhase{TransferPhase::Received{}}}},
      {"chunk", TransferChunk{exampleID(7), 0, 0, {}}},
      {"testRunResult", TestRunUpdate{14, true, TestRunPhase{TestRunPhase::Refused{"No such sequence."}}}},
  };
}

}  // namespace pollwick::remote_wire_testing
