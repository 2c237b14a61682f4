#include "pollwick/remote_server/request_dispatch.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "dispatch_world.hpp"
#include "pollwick/remote_server/request_descriptions.hpp"

namespace pollwick::request_dispatch_test {

using dispatch_world::connectedDevice;
using dispatch_world::World;

const UUID someID = *UUID::parse("6F1C2A90-1111-4222-8333-444455556666");

TransferManifest manifestOf(RemoteFileKind kind) {
  TransferManifest m;
  m.transferID = someID;
  m.kind = kind;
  m.name = "Lamp";
  m.files = {{"a.json", 10, std::string(64, 'a')}};
  return m;
}

// A message, the level it needs, and what reaches the host (or the file
// exchange) once it is allowed.
struct PermissionCase {
  ClientMessage message;
  PermissionLevel required;
  std::string reaches;
};

std::vector<PermissionCase> permissionCases() {
  ProfileMessage upload{1, ProfileMessage::Action::upload, std::nullopt, std::vector<DeviceProfile>(2), ""};
  return {
      {DescriptorsRequest{1, connectedDevice, false}, PermissionLevel::viewOnly, "descriptors 7 cached"},
      {DescriptorsRequest{1, connectedDevice, true}, PermissionLevel::deviceDiagnostics, "descriptors 7 read"},
      {CommandRequest{2, connectedDevice, someID, someID}, PermissionLevel::verifiedCommandExecution,
       "command 7 " + someID.text()},
      {CaptureControlRequest{3, CaptureControlAction::status(connectedDevice)}, PermissionLevel::viewOnly,
       "captureControl Capture status of device 7"},
      {CaptureControlRequest{3, CaptureControlAction::addMarker("m")}, PermissionLevel::captureControl,
       "captureControl Add marker \"m\""},
      {ProfileMessage{4, ProfileMessage::Action::list, std::nullopt, {}, ""}, PermissionLevel::viewOnly,
       "profiles all"},
      {upload, PermissionLevel::testAutomation, "uploadProfiles 2"},
      {DirectAnalysisRequest{5, DirectAnalysisAction::status(connectedDevice)}, PermissionLevel::viewOnly,
       "directAnalysis Direct Analysis status of device 7"},
      {DirectAnalysisRequest{5, DirectAnalysisAction::start(connectedDevice)}, PermissionLevel::deviceDiagnostics,
       "directAnalysis Start Direct Analysis on device 7"},
      {DirectAnalysisRequest{5, DirectAnalysisAction::sendToDiscovery(connectedDevice)},
       PermissionLevel::captureControl, "directAnalysis Send Direct Analysis of device 7 to Command Discovery"},
      {FileListRequest{6, {}}, PermissionLevel::viewOnly,
       "remoteFiles capture profile discoverySession directSession project captureStatus testResult"},
      {TestRunRequest{7, TestRunAction::list(connectedDevice)}, PermissionLevel::viewOnly, "sequences 7"},
      {TestRunRequest{7, TestRunAction::start(someID, connectedDevice)}, PermissionLevel::testAutomation,
       "runTest " + someID.text() + " 7"},
      {TestRunRequest{7, TestRunAction::stop("user")}, PermissionLevel::viewOnly, "stopTest user"},
      {TransferRequest{8, {TransferAction::Upload{manifestOf(RemoteFileKind::profile)}}},
       PermissionLevel::testAutomation, "transfer upload"},
      {TransferRequest{8, {TransferAction::Upload{manifestOf(RemoteFileKind::researchNote)}}},
       PermissionLevel::captureControl, "transfer upload"},
      {TransferRequest{8, {TransferAction::ResumeUpload{someID}}}, PermissionLevel::captureControl,
       "transfer resumeUpload"},
      {TransferRequest{8, {TransferAction::Download{someID, "f"}}}, PermissionLevel::viewOnly, "transfer download"},
  };
}

TEST(RequestDispatch, EachMessageIsRefusedBelowItsLevelAndServedAtOrAboveIt) {
  for (const auto& c : permissionCases()) {
    for (PermissionLevel level : allPermissionLevels()) {
      World world;
      // Minor 0: a capture status asks nothing more of the host.
      auto client = world.connect(level, 0);
      world.send(client, c.message);
      world.settle();
      const std::string context = std::string(c.reaches) + " at " + std::string(title(level));
      const auto refusals = client.transport->of<Refusal>();
      const auto audit = world.audit();
      std::vector<std::string> reached = world.source->calls();
      for (const auto& t : world.transfers->transfers) {
        reached.push_back("transfer " + std::string(t.action.caseName()));
      }
      if (level < c.required) {
        ASSERT_EQ(refusals.size(), 1u) << context;
        EXPECT_EQ(refusals[0], Refusal::permission(c.message.requestID(), c.message.frameType(), c.required, level));
        EXPECT_EQ(refusals[0].reason, "This needs " + std::string(title(c.required)) + ". The computer granted " +
                                          std::string(title(level)) + ".");
        ASSERT_EQ(audit.size(), 1u) << context;
        EXPECT_EQ(audit[0].request, describeRequest(c.message));
        EXPECT_EQ(audit[0].required, c.required);
        EXPECT_EQ(audit[0].granted, level);
        EXPECT_EQ(audit[0].result, AuditResult::refused);
        EXPECT_EQ(audit[0].detail, "Permission " + std::string(title(level)) + " is below " +
                                       std::string(title(c.required)) + ".");
        EXPECT_TRUE(reached.empty()) << context;
        EXPECT_EQ(client.session->inFlight, 0);
      } else {
        EXPECT_TRUE(refusals.empty()) << context;
        EXPECT_EQ(reached, std::vector<std::string>{c.reaches}) << context;
      }
    }
  }
}

TEST(RequestDispatch, RequestsForDevicesNotListedAreRefusedWhereTheDeviceIsChecked) {
  World world;
  auto client = world.connect(PermissionLevel::testAutomation);
  const std::vector<ClientMessage> refused = {
      DescriptorsRequest{1, 99, false},
      CommandRequest{2, 99, someID, someID},
      CaptureControlRequest{3, CaptureControlAction::status(99)},
      CaptureControlRequest{3, CaptureControlAction::startInterfaceReader(99)},
      CaptureControlRequest{3, CaptureControlAction::stopInterfaceReader(99, 1)},
      DirectAnalysisRequest{4, DirectAnalysisAction::start(99)},
      TestRunRequest{5, TestRunAction::start(someID, 99)},
  };
  for (const auto& m : refused) world.send(client, m);
  // The marker names no device; the HID listener's device is the host's to judge.
  world.send(client, CaptureControlRequest{6, CaptureControlAction::startHIDListener(99)});
  world.send(client, CaptureControlRequest{7, CaptureControlAction::stopHIDListener(99)});
  world.settle();

  const auto refusals = client.transport->of<Refusal>();
  ASSERT_EQ(refusals.size(), refused.size());
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(refusals[i], Refusal::because(refused[i].requestID(), refused[i].frameType(),
                                            PermissionLevel::testAutomation, "No connected device has that ID."));
    EXPECT_EQ(world.audit()[i].request, describeRequest(refused[i]));
    EXPECT_EQ(world.audit()[i].required, refused[i].requiredPermission());
    EXPECT_EQ(world.audit()[i].detail, "No connected device has that ID.");
  }
  EXPECT_EQ(world.source->calls(),
            (std::vector<std::string>{"captureControl Start HID listener on device 99", "captureState 99",
                                      "captureControl Stop HID listener on device 99", "captureState 99"}));
}

TEST(RequestDispatch, TheNinthRunningRequestIsRefusedAndTheRequesterIsASnapshot) {
  World world;
  world.source->setHolding(true);
  auto client = world.connect(PermissionLevel::deviceDiagnostics);
  auto other = world.connect(PermissionLevel::viewOnly, 1, "Other");
  for (std::uint32_t i = 1; i <= 8; ++i) world.send(client, DescriptorsRequest{i, connectedDevice, false});
  world.settle();
  EXPECT_EQ(client.session->inFlight, 8);
  world.send(client, FileListRequest{9, {RemoteFileKind::capture}});
  world.send(other, FileListRequest{10, {}});
  world.settle();
  ASSERT_EQ(client.transport->of<Refusal>(),
            std::vector<Refusal>{Refusal::because(9, FrameType::files, PermissionLevel::deviceDiagnostics,
                                                  "Too many requests in progress.")});
  EXPECT_EQ(world.audit().back().request, "List files (capture)");
  EXPECT_EQ(world.audit().back().result, AuditResult::refused);
  EXPECT_EQ(other.session->inFlight, 1);

  // Later changes do not reach requests already running.
  client.session->permission = PermissionLevel::testAutomation;
  EXPECT_TRUE(world.source->releaseOne());
  world.settle();
  EXPECT_EQ(client.session->inFlight, 7);
  world.send(client, DescriptorsRequest{11, connectedDevice, true});
  world.settle();
  EXPECT_EQ(client.session->inFlight, 8);
  const auto who = world.source->requesters();
  ASSERT_EQ(who.size(), 10u);
  EXPECT_EQ(who[0], (RemoteRequester{"iPad", "", PermissionLevel::deviceDiagnostics, false}));
  EXPECT_EQ(who[9], (RemoteRequester{"iPad", "", PermissionLevel::testAutomation, false}));
  // The audit entry of a completion states the level at completion.
  const auto finished = world.audit().back();
  EXPECT_EQ(finished.request, "Cached descriptors of device 7");
  EXPECT_EQ(finished.granted, PermissionLevel::testAutomation);
  EXPECT_EQ(finished.required, PermissionLevel::viewOnly);
}

TEST(RequestDispatch, ARequestWhoseSessionClosedSendsAndRecordsNothing) {
  World world;
  world.source->setHolding(true);
  auto client = world.connect(PermissionLevel::viewOnly);
  world.send(client, DescriptorsRequest{1, connectedDevice, false});
  world.settle();
  const std::size_t audited = world.audit().size();
  world.server->removeSession(client.session->id());
  world.source->releaseAll();
  world.settle();
  EXPECT_TRUE(client.transport->sent.empty());
  EXPECT_EQ(world.audit().size(), audited);

  // The same request from a session still there is answered and audited.
  auto next = world.connect(PermissionLevel::viewOnly);
  EXPECT_EQ(next.session->inFlight, 0);
  world.send(next, DescriptorsRequest{2, connectedDevice, false});
  world.settle();
  world.source->releaseAll();
  world.settle();
  EXPECT_EQ(next.transport->of<DescriptorsReply>().size(), 1u);
  EXPECT_EQ(world.audit().size(), audited + 1);
}

TEST(RequestDispatch, RepliesAndAuditOfTheOperations) {
  World world;
  auto client = world.connect(PermissionLevel::testAutomation);
  auto& source = *world.source;

  source.descriptorsAnswer = {true, std::vector<DescriptorBlob>(3), {"short read"}};
  world.send(client, DescriptorsRequest{1, connectedDevice, true});
  world.settle();
  EXPECT_EQ(client.transport->of<DescriptorsReply>().back(),
            (DescriptorsReply{1, connectedDevice, std::vector<DescriptorBlob>(3), {"short read"}}));
  EXPECT_EQ(world.audit().back().result, AuditResult::failed);
  EXPECT_EQ(world.audit().back().detail, "3 descriptor buffers, 1 error");
  source.descriptorsAnswer = {false, {}, {}};
  world.send(client, DescriptorsRequest{2, connectedDevice, false});
  world.settle();
  EXPECT_EQ(client.transport->of<DescriptorsReply>().size(), 2u);
  EXPECT_EQ(world.audit().back().detail, "Device not found.");

  source.commandAnswer = CommandReply{0, CommandReply::Outcome::refused, std::nullopt, {"Gate", "closed."}};
  world.send(client, CommandRequest{3, connectedDevice, someID, someID});
  world.settle();
  EXPECT_EQ(client.transport->of<CommandReply>().back().requestID, 3u);
  EXPECT_EQ(world.audit().back().result, AuditResult::refused);
  EXPECT_EQ(world.audit().back().detail, "6F1C2A90-1111-4222-8333-444455556666: Gate closed.");
  CommandResult sent;
  sent.commandName = "Lamp on";
  sent.status = CompletionStatus::timeout;
  sent.message = "No answer.";
  source.commandAnswer = CommandReply{0, CommandReply::Outcome::sent, sent, {}};
  world.send(client, CommandRequest{4, connectedDevice, someID, someID});
  world.settle();
  EXPECT_EQ(world.audit().back().result, AuditResult::allowed);
  EXPECT_EQ(world.audit().back().detail, "Lamp on: Timeout. No answer.");

  source.uploadAnswer = {false, "Not imported."};
  const std::vector<DeviceProfile> thirtyTwo(32);
  world.send(client, ProfileMessage{5, ProfileMessage::Action::upload, std::nullopt, thirtyTwo, ""});
  world.settle();
  EXPECT_EQ(client.transport->of<ProfileMessage>().back(),
            (ProfileMessage{5, ProfileMessage::Action::uploadResult, std::nullopt, {}, "Not imported."}));
  EXPECT_EQ(world.audit().back().request, "Upload 32 profiles");
  EXPECT_EQ(world.audit().back().result, AuditResult::failed);
  source.profilesAnswer = std::vector<DeviceProfile>(2);
  world.send(client, ProfileMessage{6, ProfileMessage::Action::list, connectedDevice, {}, ""});
  world.settle();
  EXPECT_EQ(client.transport->of<ProfileMessage>().back(),
            (ProfileMessage{6, ProfileMessage::Action::listResult, connectedDevice, source.profilesAnswer, ""}));
  EXPECT_EQ(world.audit().back().detail, "2 profiles");

  // 2500 offered entries of wanted kinds and one of a kind not asked for.
  source.filesAnswer.assign(2500, RemoteFileEntry{"id", RemoteFileKind::capture, "c", "", {}, {}, {}, {}});
  source.filesAnswer.insert(source.filesAnswer.begin(),
                            RemoteFileEntry{"p", RemoteFileKind::project, "p", "", {}, {}, {}, {}});
  world.send(client, FileListRequest{7, {RemoteFileKind::capture, RemoteFileKind::annotations}});
  world.settle();
  const FileListReply list = client.transport->of<FileListReply>().back();
  EXPECT_EQ(list.entries.size(), 2000u);
  EXPECT_TRUE(list.truncated);
  EXPECT_EQ(list.entries.front().kind, RemoteFileKind::capture);
  EXPECT_EQ(world.audit().back().detail, "2000 files");
  world.send(client, FileListRequest{8, {RemoteFileKind::researchNote, RemoteFileKind::annotations}});
  world.settle();
  EXPECT_EQ(source.calls().back(), "remoteFiles");
  EXPECT_TRUE(client.transport->of<FileListReply>().back().entries.empty());

  source.sequencesAnswer = std::vector<RemoteSequenceSummary>(3);
  world.send(client, TestRunRequest{9, TestRunAction::list()});
  world.settle();
  EXPECT_EQ(client.transport->of<TestRunUpdate>().back(),
            (TestRunUpdate{9, true, TestRunPhase{TestRunPhase::Sequences{std::vector<RemoteSequenceSummary>(3)}}}));
  EXPECT_EQ(world.audit().back().detail, "3 sequences");
  source.stopAnswer = TestRunPhase{TestRunPhase::Failed{"x"}};
  world.send(client, TestRunRequest{10, TestRunAction::stop("user")});
  world.settle();
  EXPECT_EQ(world.audit().back().result, AuditResult::info);
  EXPECT_EQ(world.audit().back().detail, "Stop: no effect.");
}

TEST(RequestDispatch, TestRunsAndDirectAnalysisSendInterimUpdatesThenOneFinalAudited) {
  struct Ending {
    TestRunPhase phase;
    AuditResult result;
    std::string detail;
  };
  TestResultFile finished;
  finished.result.outcome = TestRunResult::Outcome::emergencyStopped;
  finished.result.commandsSent = 3;
  const std::vector<Ending> endings = {
      {{TestRunPhase::Finished{finished}}, AuditResult::allowed, "Finished: Emergency Stop, 3 commands sent."},
      {{TestRunPhase::Refused{"No."}}, AuditResult::refused, "No."},
      {{TestRunPhase::Failed{"Broke."}}, AuditResult::failed, "Broke."},
      {{TestRunPhase::Stopped{"Stopped by the Mac."}}, AuditResult::info, "Stopped by the Mac."},
      {{TestRunPhase::Started{"s", "d"}}, AuditResult::info, "Ended."},
  };
  for (const auto& ending : endings) {
    World world;
    auto client = world.connect(PermissionLevel::testAutomation);
    world.source->runProgress = {TestRunPhase{TestRunPhase::Started{"Seq", "Pad"}}};
    world.source->runAnswer = ending.phase;
    world.send(client, TestRunRequest{4, TestRunAction::start(someID, connectedDevice)});
    world.settle();
    EXPECT_EQ(client.transport->of<TestRunUpdate>(),
              (std::vector<TestRunUpdate>{{4, false, TestRunPhase{TestRunPhase::Started{"Seq", "Pad"}}},
                                          {4, true, ending.phase}}));
    ASSERT_EQ(world.audit().size(), 1u);
    EXPECT_EQ(world.audit()[0].result, ending.result);
    EXPECT_EQ(world.audit()[0].detail, ending.detail);
    EXPECT_EQ(world.audit()[0].request, "Run test sequence 6F1C2A90 on device 7");
  }

  // Interim replies reach clients of minor 1 or later only; the final one
  // reaches every client.
  for (std::int64_t minor : {0, 1}) {
    World world;
    auto client = world.connect(PermissionLevel::deviceDiagnostics, minor);
    DirectAnalysisReply interim{0, false, true, "Running", std::nullopt};
    world.source->analysisProgress = {interim};
    world.source->analysisAnswer = DirectAnalysisReply{0, false, false, "Cancelled.", std::nullopt};
    world.send(client, DirectAnalysisRequest{6, DirectAnalysisAction::start(connectedDevice)});
    world.settle();
    std::vector<DirectAnalysisReply> expected;
    if (minor >= 1) expected.push_back({6, false, true, "Running", std::nullopt});
    expected.push_back({6, true, false, "Cancelled.", std::nullopt});
    EXPECT_EQ(client.transport->of<DirectAnalysisReply>(), expected);
    EXPECT_EQ(world.audit().back().result, AuditResult::failed);
    EXPECT_EQ(world.audit().back().detail, "Cancelled.");
  }
}

// A run stays stoppable whatever the client does with its request ID: a
// request reusing it that finishes first does not hide the run.
TEST(RequestDispatch, ARunIsStoppedAtALowerLevelEvenWhenItsRequestIDWasReused) {
  World world;
  auto client = world.connect(PermissionLevel::testAutomation);
  world.source->setHolding(true);
  world.send(client, TestRunRequest{4, TestRunAction::start(someID, connectedDevice)});
  world.settle();
  world.source->setHolding(false);
  world.send(client, TestRunRequest{4, TestRunAction::list()});
  world.settle();
  ASSERT_EQ(client.transport->of<TestRunUpdate>().size(), 1u);  // the list's answer

  client.session->permission = PermissionLevel::captureControl;
  world.dispatcher->permissionChanged(*client.session, PermissionLevel::testAutomation);
  world.settle();
  EXPECT_EQ(world.source->calls().back(), "stopTest Stopped: this iPad's permission on the computer changed.");
  EXPECT_EQ(world.source->requesters().back().permission, PermissionLevel::captureControl);
  // Once stopped, a later change stops it no more; the run's own answer
  // still ends the request.
  world.dispatcher->permissionChanged(*client.session, PermissionLevel::captureControl);
  world.settle();
  EXPECT_EQ(world.source->calls().size(), 3u);
  EXPECT_EQ(world.source->releaseAll(), 1u);
  world.settle();
  EXPECT_EQ(client.transport->of<TestRunUpdate>().size(), 2u);
  EXPECT_TRUE(client.session->running.empty());
}

TEST(RequestDispatch, CaptureControlCarriesTheStateForNewerClientsOnly) {
  for (std::int64_t minor : {0, 1}) {
    World world;
    RemoteCaptureState state;
    world.source->captureStateAnswer = state;
    world.source->captureAnswer = {false, "Busy."};
    auto client = world.connect(PermissionLevel::captureControl, minor);
    world.send(client, CaptureControlRequest{1, CaptureControlAction::addMarker("x")});
    world.send(client, CaptureControlRequest{2, CaptureControlAction::status(connectedDevice)});
    world.settle();
    const auto replies = client.transport->of<CaptureControlReply>();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], (CaptureControlReply{1, false, "Busy.", std::nullopt}));
    EXPECT_EQ(replies[1], (CaptureControlReply{2, false, "Busy.",
                                               minor >= 1 ? std::optional(state) : std::nullopt}));
    EXPECT_EQ(world.audit().back().result, AuditResult::failed);
    EXPECT_EQ(world.audit().back().detail, "Busy.");
  }
}

TEST(RequestDispatch, SmallMistakesAreRefusedWithTheirReasons) {
  World world({}, false);
  auto client = world.connect(PermissionLevel::testAutomation);
  struct Case {
    ClientMessage message;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {ResyncRequest{1, 1, 5}, "Not subscribed."},
      {ProfileMessage{2, ProfileMessage::Action::upload, std::nullopt, std::vector<DeviceProfile>(33), ""},
       "At most 32 profiles per upload."},
      {ProfileMessage{3, ProfileMessage::Action::listResult, std::nullopt, {}, ""}, "Not a request."},
      {ProfileMessage{4, ProfileMessage::Action::uploadResult, std::nullopt, {}, ""}, "Not a request."},
      // Without a file exchange.
      {TransferRequest{5, {TransferAction::Download{someID, "f"}}}, "This computer doesn't offer files over Remote Lab."},
      {TransferRequest{6, {TransferAction::Upload{manifestOf(RemoteFileKind::profile)}}},
       "This computer doesn't accept files over Remote Lab."},
  };
  for (const auto& c : cases) world.send(client, c.message);
  world.send(client, TransferChunk{someID, 0, 0, Bytes(4, 1)});  // ignored
  world.settle();
  const auto refusals = client.transport->of<Refusal>();
  ASSERT_EQ(refusals.size(), cases.size());
  // Each refusal is audited with its reason; the two of one request and
  // reason fold into one entry.
  const std::vector<AuditEntry> audit = world.audit();
  ASSERT_EQ(audit.size(), cases.size() - 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(refusals[i], Refusal::because(cases[i].message.requestID(), cases[i].message.frameType(),
                                            PermissionLevel::testAutomation, cases[i].reason));
    const AuditEntry& entry = audit[i < 3 ? i : i - 1];
    EXPECT_EQ(entry.request, describeRequest(cases[i].message));
    EXPECT_EQ(AuditLog::refusalReason(entry), cases[i].reason);
    EXPECT_EQ(entry.result, AuditResult::refused);
  }
  EXPECT_EQ(audit[2].detail, "Not a request. Refused 2 times within a minute.");
  EXPECT_TRUE(world.source->calls().empty());
  EXPECT_EQ(client.transport->sent.size(), cases.size());
}

// A paired View Only session's 2,100 refused command requests in a moment,
// after the records of others (a failed pairing, another address's refused
// connection, a tablet's session): one entry counts them, and every earlier
// record stays in the server's log.
TEST(RequestDispatch, ASessionsRepeatedRefusalsFoldAndPushOutNoRecord) {
  World world;
  std::vector<UUID> records;
  const auto record = [&](std::string client, std::string address, std::string request, AuditResult result) {
    AuditEntry entry = AuditEntry::server(std::move(request), "Earlier.", world.server->now());
    entry.client = std::move(client);
    entry.address = std::move(address);
    entry.result = result;
    records.push_back(entry.id);
    world.server->recordAudit(entry);
  };
  record(std::string(AuditEntry::unknownClient), "192.168.1.40", "Pair", AuditResult::failed);
  record(std::string(AuditEntry::unknownClient), "192.168.1.50", "Connect", AuditResult::refused);
  record("Tablet", "10.0.0.3", "Connect", AuditResult::allowed);
  record("Tablet", "10.0.0.3", "Disconnect", AuditResult::info);
  auto viewer = world.connect(PermissionLevel::viewOnly, 1, "Viewer");
  for (std::uint32_t i = 1; i <= 2100; ++i) world.send(viewer, CommandRequest{i, connectedDevice, someID, someID});
  world.settle();
  EXPECT_EQ(viewer.transport->of<Refusal>().size(), 2100u);
  const auto& log = world.server->auditLog();
  for (const UUID& id : records) {
    EXPECT_NE(std::find_if(log.begin(), log.end(), [&](const AuditEntry& e) { return e.id == id; }), log.end());
  }
  std::vector<AuditEntry> viewers;
  std::copy_if(log.begin(), log.end(), std::back_inserter(viewers),
               [](const AuditEntry& e) { return e.client == "Viewer"; });
  ASSERT_EQ(viewers.size(), 1u);
  EXPECT_TRUE(viewers[0].detail.ends_with(" Refused 2100 times within a minute.")) << viewers[0].detail;
}

TEST(RequestDispatch, ChunksGoToTheFileExchangeUncheckedAndByeClosesWithoutAReply) {
  World world;
  auto client = world.connect(PermissionLevel::viewOnly);
  world.send(client, TransferChunk{someID, 0, 0, Bytes(4, 1)});
  EXPECT_EQ(world.transfers->chunks.size(), 1u);
  EXPECT_TRUE(world.audit().empty());

  world.send(client, Bye{"Closed on the iPad.", std::nullopt});
  EXPECT_TRUE(client.transport->closed);
  EXPECT_EQ(client.transport->closeReason, "Client said bye");
  EXPECT_FALSE(client.transport->closingBye);
  EXPECT_TRUE(client.transport->sent.empty());
  ASSERT_EQ(world.audit().size(), 1u);
  EXPECT_EQ(world.audit()[0].request, "Bye");
  EXPECT_EQ(world.audit()[0].required, std::nullopt);
  EXPECT_EQ(world.audit()[0].granted, PermissionLevel::viewOnly);
  EXPECT_EQ(world.audit()[0].result, AuditResult::info);
  EXPECT_EQ(world.audit()[0].detail, "Closed on the iPad.");
  EXPECT_EQ(world.audit()[0].address, "10.0.0.2");
}

TEST(RequestDispatch, AHandshakeMessageOfAnActiveSessionEndsIt) {
  for (const ClientMessage& message : {ClientMessage(Hello{}), ClientMessage(AuthProof{})}) {
    World world;
    auto client = world.connect(PermissionLevel::testAutomation);
    world.send(client, message);
    EXPECT_TRUE(client.transport->closed);
    ASSERT_TRUE(client.transport->closingBye);
    EXPECT_EQ(client.transport->closingBye->reason, "Unexpected handshake message.");
    ASSERT_FALSE(world.audit().empty());
    EXPECT_EQ(world.audit().back().request, "Handshake");
    EXPECT_EQ(world.audit().back().result, AuditResult::failed);
  }
}

TEST(RequestDispatch, SubscribeStartsAtTheNextEventUnlessResumingInThisEpoch) {
  struct Case {
    std::optional<std::uint64_t> resume;
    bool sameEpoch;
    std::uint64_t start;
    std::string detail;
  };
  // Events 1 to 10 are held; the next is 11.
  const std::vector<Case> cases = {
      {std::nullopt, true, 11, "From the next event."},
      {0, true, 11, "From the next event."},
      {5, false, 11, "From the next event."},
      {5, true, 5, "Resuming at event 5."},
      {10, true, 10, "Resuming at event 10."},
      {11, true, 11, "From the next event."},
      {500, true, 11, "From the next event."},
  };
  for (const auto& c : cases) {
    World world;
    world.capture(10);
    auto client = world.connect(PermissionLevel::viewOnly);
    Subscribe request{1, {}, false, c.resume, c.sameEpoch ? world.server->epoch() : UUID::random()};
    world.send(client, request);
    ASSERT_NE(client.session->cursor(), nullptr);
    EXPECT_EQ(client.session->cursor()->coverageStart(), c.start);
    EXPECT_EQ(client.session->cursor()->credit(), 0);
    ASSERT_EQ(world.audit().size(), 1u);
    EXPECT_EQ(world.audit()[0].request, "Subscribe (all devices)");
    EXPECT_EQ(world.audit()[0].detail, c.detail);
    EXPECT_EQ(world.audit()[0].result, AuditResult::allowed);
    // A first subscription has no credit: nothing goes out.
    EXPECT_TRUE(client.transport->sent.empty());
  }
}

TEST(RequestDispatch, SubscriptionFilterCreditAndResync) {
  World world;
  auto client = world.connect(PermissionLevel::viewOnly);
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back(fmt::format("key{:03}", i));
  world.send(client, Subscribe{1, keys, true, std::nullopt, std::nullopt});
  EXPECT_EQ(client.session->cursor()->filter().deviceKeys.size(), 256u);
  EXPECT_EQ(client.session->cursor()->filter().deviceKeys.count("key255"), 1u);
  EXPECT_EQ(client.session->cursor()->filter().deviceKeys.count("key256"), 0u);
  EXPECT_EQ(world.audit().back().request, "Subscribe (300 devices)");

  // Credit 5000 gives 1024; a new subscription keeps what is left.
  world.send(client, Credit{5000});
  EXPECT_EQ(client.session->cursor()->credit(), 1024);
  world.send(client, Subscribe{2, {}, false, std::nullopt, std::nullopt});
  EXPECT_EQ(client.session->cursor()->credit(), 1024);

  world.send(client, Unsubscribe{3});
  EXPECT_EQ(client.session->cursor(), nullptr);
  EXPECT_EQ(world.audit().back().request, "Unsubscribe");
  EXPECT_EQ(world.audit().back().detail, "");
  world.send(client, Subscribe{4, {}, false, std::nullopt, std::nullopt});
  EXPECT_EQ(client.session->cursor()->credit(), 0);

  // Credit 0 then 1: exactly one batch.
  world.capture(5);
  world.send(client, Credit{0});
  EXPECT_TRUE(client.transport->sent.empty());
  world.send(client, Credit{1});
  ASSERT_EQ(client.transport->of<EventBatch>().size(), 1u);
  world.capture(5);
  world.dispatcher->pumpBatches(*client.session);
  EXPECT_EQ(client.transport->of<EventBatch>().size(), 1u);

  // Resyncs: a bad range is refused; one beyond the newest gets a gap notice
  // at once, credit or not.
  world.send(client, ResyncRequest{7, 5, 4});
  EXPECT_EQ(client.transport->of<Refusal>().back().reason, "Too many resync requests, or an invalid range.");
  EXPECT_EQ(world.audit().back().request, "Resync events 5\u20134");
  world.send(client, ResyncRequest{8, 50, 60});
  EXPECT_EQ(client.transport->of<GapNotice>(),
            (std::vector<GapNotice>{{8, 50, 60, "The range is beyond the newest event."}}));
}

TEST(RequestDispatch, ThePumpStopsAboveThirtyTwoMebibytesUnsent) {
  World world;
  auto client = world.connect(PermissionLevel::viewOnly);
  world.send(client, Subscribe{1, {}, false, std::nullopt, std::nullopt});
  world.capture(3);
  client.transport->outstanding = 33'554'432;
  world.send(client, Credit{10});
  EXPECT_TRUE(client.transport->sent.empty());
  EXPECT_EQ(world.transfers->pumps, 2);  // subscribe and credit: the downloads still get their turn
  client.transport->outstanding = 33'554'431;
  world.dispatcher->pumpBatches(*client.session);
  EXPECT_EQ(client.transport->of<EventBatch>().size(), 1u);

  // A session not yet active gets nothing, transfers neither.
  world.capture(3);
  client.session->setPhase(SessionPhase::authentication);
  world.dispatcher->pumpBatches(*client.session);
  EXPECT_EQ(client.transport->of<EventBatch>().size(), 1u);
  EXPECT_EQ(world.transfers->pumps, 3);

  // Without a subscription, credit still lets the downloads move.
  auto other = world.connect(PermissionLevel::viewOnly);
  world.send(other, Credit{3});
  EXPECT_EQ(world.transfers->pumps, 4);
  EXPECT_TRUE(other.transport->sent.empty());
}

TEST(RequestDispatch, SubscribingAndUnsubscribingPublishTheClientList) {
  World world;
  world.server->events()->takeAll();
  auto client = world.connect(PermissionLevel::viewOnly);
  world.send(client, Subscribe{1, {}, false, std::nullopt, std::nullopt});
  world.send(client, Unsubscribe{2});
  std::vector<bool> subscribed;
  for (const auto& e : world.server->events()->takeAll()) {
    if (const auto* c = std::get_if<ClientsChanged>(&e)) {
      ASSERT_EQ(c->clients.size(), 1u);
      subscribed.push_back(c->clients[0].subscribed);
    }
  }
  EXPECT_EQ(subscribed, (std::vector<bool>{true, false}));
}

}  // namespace pollwick::request_dispatch_test
