#include "pollwick/remote_client/client_requests.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_client_link.hpp"

namespace pollwick::client_requests_test {

using client_testing::FakeClientLink;
using client_testing::Recorded;
using client_testing::serverHelloOf;
using namespace std::chrono_literals;

class ClientRequestsTest : public ::testing::Test {
 protected:
  // The ID of the last message sent.
  std::uint32_t lastSentID() const {
    EXPECT_FALSE(link.sent.empty());
    return link.sent.empty() ? 0 : link.sent.back().requestID();
  }

  FakeClientLink link;
  ClientRequests requests{link, 30s};
};

DirectAnalysisReply analysisReply(std::uint32_t id, bool final, std::string message) {
  DirectAnalysisReply reply;
  reply.requestID = id;
  reply.final = final;
  reply.succeeded = true;
  reply.message = std::move(message);
  return reply;
}

TEST_F(ClientRequestsTest, RequestIDsStartAtOneAndWrapPastTheLargestToOne) {
  EXPECT_EQ(requests.takeRequestID(), 1u);
  EXPECT_EQ(requests.takeRequestID(), 2u);
  requests.setNextRequestID(4'294'967'295u);
  EXPECT_EQ(requests.takeRequestID(), 4'294'967'295u);
  EXPECT_EQ(requests.takeRequestID(), 1u);
  requests.setNextRequestID(0);
  EXPECT_EQ(requests.nextRequestID(), 1u);
}

TEST_F(ClientRequestsTest, WithoutASessionARequestFailsAtOnceAndTakesNoID) {
  link.active = false;
  Recorded<CommandReply> command;
  requests.runCommand(7, UUID::random(), UUID::random(), command.completion());
  EXPECT_FALSE(command.finished());  // nothing happens before the client's executor runs
  link.manual.runReady();
  EXPECT_EQ(command.error(), RemoteLabClientError::disconnected("Not connected."));
  EXPECT_EQ(command.error().message(), "Disconnected: Not connected.");
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(requests.nextRequestID(), 1u);
}

// The four features stand or fall together with the server's Hello.
TEST_F(ClientRequestsTest, FeaturesNeedProtocolOnePointOneOrLater) {
  struct Case {
    std::optional<Hello> hello;
    bool supported;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {serverHelloOf(1, std::nullopt), false},
      {serverHelloOf(1, 0), false},
      {serverHelloOf(1, 1), true},
      {serverHelloOf(1, 4), true},
      {serverHelloOf(2, 5), false},
  };
  for (const Case& c : cases) {
    link.hello = c.hello;
    for (RemoteFeature feature : allRemoteFeatures()) {
      std::optional<bool> answer;
      requests.serverSupports(feature, [&answer](bool supported) { answer = supported; });
      link.manual.runReady();
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(*answer, c.supported) << rawValue(feature) << " minor " << (c.hello ? c.hello->minor() : -1);
    }
  }
}

TEST_F(ClientRequestsTest, AMissingFeatureFailsLocallyUsingAnIDAndSendingNothing) {
  link.hello = serverHelloOf(1, 0);
  Recorded<CaptureControlReply> status;
  Recorded<FileListReply> files;
  Recorded<CaptureControlReply> marker;
  requests.captureControl(CaptureControlAction::status(3), status.completion());
  requests.files({}, files.completion());
  requests.captureControl(CaptureControlAction::addMarker("LED on"), marker.completion());
  link.manual.runReady();
  EXPECT_EQ(status.error(), RemoteLabClientError::featureUnavailable(RemoteFeature::interfaceReader));
  EXPECT_EQ(files.error(), RemoteLabClientError::featureUnavailable(RemoteFeature::fileExchange));
  EXPECT_EQ(files.error().message(),
            "File exchange needs a newer Pollwick on the computer (Remote Lab 1.1). Update Pollwick on the computer.");
  // The marker needs no feature: it goes out with the third ID.
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0], ClientMessage(CaptureControlRequest{3, CaptureControlAction::addMarker("LED on")}));
  EXPECT_FALSE(marker.finished());
  requests.handleReply(ServerMessage(CaptureControlReply{3, true, "Marker added.", std::nullopt}));
  EXPECT_EQ(marker.value().message, "Marker added.");
}

// Each typed operation waits its own time: just before it the request still
// waits, at it the request fails with `timeout`.
TEST_F(ClientRequestsTest, TypedOperationsWaitTheirOwnTimes) {
  struct Case {
    std::string name;
    std::function<void(ClientRequests&, Recorded<DirectAnalysisReply>&, Recorded<TestRunUpdate>&)> start;
    std::chrono::nanoseconds timeout;
  };
  const std::vector<Case> cases = {
      {"analysis start",
       [](ClientRequests& r, Recorded<DirectAnalysisReply>& a, Recorded<TestRunUpdate>&) {
         r.directAnalysis(DirectAnalysisAction::start(1), {}, a.completion());
       },
       900s},
      {"analysis status",
       [](ClientRequests& r, Recorded<DirectAnalysisReply>& a, Recorded<TestRunUpdate>&) {
         r.directAnalysis(DirectAnalysisAction::status(1), {}, a.completion());
       },
       30s},
      {"analysis cancel",
       [](ClientRequests& r, Recorded<DirectAnalysisReply>& a, Recorded<TestRunUpdate>&) {
         r.directAnalysis(DirectAnalysisAction::cancel(1), {}, a.completion());
       },
       30s},
      {"test start",
       [](ClientRequests& r, Recorded<DirectAnalysisReply>&, Recorded<TestRunUpdate>& t) {
         r.testRun(TestRunAction::start(UUID::random(), 1), {}, t.completion());
       },
       21'600s},
      {"test list",
       [](ClientRequests& r, Recorded<DirectAnalysisReply>&, Recorded<TestRunUpdate>& t) {
         r.testRun(TestRunAction::list(), {}, t.completion());
       },
       30s},
      {"test stop",
       [](ClientRequests& r, Recorded<DirectAnalysisReply>&, Recorded<TestRunUpdate>& t) {
         r.testRun(TestRunAction::stop("enough"), {}, t.completion());
       },
       30s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded<DirectAnalysisReply> analysis;
    Recorded<TestRunUpdate> test;
    c.start(requests, analysis, test);
    link.manual.runReady();
    link.manual.advance(c.timeout - 1ms);
    EXPECT_EQ(requests.pendingCount(), 1u);
    link.manual.advance(1ms);
    EXPECT_EQ(requests.pendingCount(), 0u);
    const RemoteLabClientError error = analysis.finished() ? analysis.error() : test.error();
    EXPECT_EQ(error, RemoteLabClientError::timeout());
    EXPECT_EQ(error.message(), "The computer didn't answer in time.");
    EXPECT_EQ(analysis.calls() + test.calls(), 1);
  }
}

TEST_F(ClientRequestsTest, InterimRepliesReachTheHandlerInOrderAndTheFinalOneEndsTheCall) {
  std::vector<std::string> seen;
  Recorded<DirectAnalysisReply> analysis;
  requests.directAnalysis(
      DirectAnalysisAction::start(9), [&seen](const DirectAnalysisReply& reply) { seen.push_back(reply.message); },
      analysis.completion());
  link.manual.runReady();
  const std::uint32_t id = lastSentID();
  EXPECT_EQ(link.sent.back(), ClientMessage(DirectAnalysisRequest{id, DirectAnalysisAction::start(9)}));
  EXPECT_TRUE(requests.handleReply(ServerMessage(analysisReply(id, false, "one"))));
  EXPECT_TRUE(requests.handleReply(ServerMessage(analysisReply(id, false, "two"))));
  // A test-run update under this ID is an interim reply of another kind: not passed on.
  EXPECT_TRUE(requests.handleReply(ServerMessage(TestRunUpdate{id, false, {}})));
  EXPECT_FALSE(analysis.finished());
  EXPECT_TRUE(requests.handleReply(ServerMessage(analysisReply(id, true, "done"))));
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(analysis.value().message, "done");
  // A reply after the end is dropped; the time-out later finds nothing.
  EXPECT_TRUE(requests.handleReply(ServerMessage(analysisReply(id, true, "again"))));
  link.manual.advance(901s);
  EXPECT_EQ(analysis.calls(), 1);
  EXPECT_FALSE(requests.handleReply(ServerMessage(GapNotice{})));
}

TEST_F(ClientRequestsTest, ProgressDoesNotExtendTheTimeOut) {
  std::vector<std::string> seen;
  Recorded<TestRunUpdate> test;
  requests.testRun(
      TestRunAction::list(), [&seen](const TestRunUpdate&) { seen.push_back("update"); }, test.completion());
  link.manual.runReady();
  const std::uint32_t id = lastSentID();
  link.manual.advance(29s);
  requests.handleReply(ServerMessage(TestRunUpdate{id, false, {}}));
  link.manual.advance(1s);
  EXPECT_EQ(test.error(), RemoteLabClientError::timeout());
  requests.handleReply(ServerMessage(TestRunUpdate{id, false, {}}));
  requests.handleReply(ServerMessage(TestRunUpdate{id, true, {}}));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(test.calls(), 1);
}

TEST_F(ClientRequestsTest, AFinalReplyOfAnotherCaseIsAnUnexpectedReply) {
  Recorded<DirectAnalysisReply> analysis;
  Recorded<std::vector<DeviceProfile>> profiles;
  requests.directAnalysis(DirectAnalysisAction::status(1), {}, analysis.completion());
  requests.profiles(std::nullopt, profiles.completion());
  link.manual.runReady();
  ASSERT_EQ(link.sent.size(), 2u);
  requests.handleReply(ServerMessage(FileListReply{link.sent[0].requestID(), {}, false}));
  requests.handleReply(ServerMessage(CommandReply{link.sent[1].requestID(), CommandReply::Outcome::sent, {}, {}}));
  EXPECT_EQ(analysis.error(), RemoteLabClientError::protocolError("unexpected reply"));
  EXPECT_EQ(profiles.error().message(), "Protocol error: unexpected reply");
}

TEST_F(ClientRequestsTest, ProfileOperationsSendTheirMessagesAndTakeTheReplyWhateverItsAction) {
  Recorded<std::vector<DeviceProfile>> listed;
  Recorded<std::string> uploaded;
  requests.profiles(std::nullopt, listed.completion());
  requests.uploadProfiles({}, uploaded.completion());
  link.manual.runReady();
  ASSERT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(link.sent[0], ClientMessage(ProfileMessage{1, ProfileMessage::Action::list, std::nullopt, {}, ""}));
  EXPECT_EQ(link.sent[1], ClientMessage(ProfileMessage{2, ProfileMessage::Action::upload, std::nullopt, {}, ""}));
  DeviceProfile profile;
  profile.name = "Keyboard";
  requests.handleReply(ServerMessage(ProfileMessage{1, ProfileMessage::Action::uploadResult, 4, {profile}, ""}));
  requests.handleReply(ServerMessage(ProfileMessage{2, ProfileMessage::Action::listResult, {}, {}, "Imported 0."}));
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_EQ(listed.value()[0].name, "Keyboard");
  EXPECT_EQ(uploaded.value(), "Imported 0.");
}

TEST_F(ClientRequestsTest, OtherTypedOperationsSendTheirRecordsAndReturnTheirReplies) {
  Recorded<DescriptorsReply> descriptors;
  Recorded<CommandReply> command;
  Recorded<FileListReply> files;
  const UUID profileID = UUID::random();
  const UUID commandID = UUID::random();
  requests.descriptors(5, true, descriptors.completion());
  requests.runCommand(6, profileID, commandID, command.completion());
  requests.files({RemoteFileKind::capture}, files.completion());
  link.manual.runReady();
  ASSERT_EQ(link.sent.size(), 3u);
  EXPECT_EQ(link.sent[0], ClientMessage(DescriptorsRequest{1, 5, true}));
  EXPECT_EQ(link.sent[1], ClientMessage(CommandRequest{2, 6, profileID, commandID}));
  EXPECT_EQ(link.sent[2], ClientMessage(FileListRequest{3, {RemoteFileKind::capture}}));
  requests.handleReply(ServerMessage(FileListReply{3, {}, true}));
  requests.handleReply(ServerMessage(DescriptorsReply{1, 5, {}, {"stall"}}));
  requests.handleReply(ServerMessage(CommandReply{2, CommandReply::Outcome::refused, {}, {"gate"}}));
  EXPECT_TRUE(files.value().truncated);
  EXPECT_EQ(descriptors.value().errors, std::vector<std::string>{"stall"});
  EXPECT_EQ(command.value().reasons, std::vector<std::string>{"gate"});
}

TEST_F(ClientRequestsTest, ARefusalFailsItsRequestAfterTellingTheObserver) {
  std::vector<std::uint32_t> observed;
  requests.setRefusalObserver([&observed, this](const Refusal& refusal) {
    observed.push_back(refusal.requestID);
    EXPECT_EQ(requests.pendingCount(), 1u);  // told before the request ends
  });
  Recorded<CommandReply> command;
  requests.runCommand(1, UUID::random(), UUID::random(), command.completion());
  link.manual.runReady();
  const Refusal refusal = Refusal::permission(lastSentID(), FrameType::command,
                                              PermissionLevel::verifiedCommandExecution, PermissionLevel::viewOnly);
  requests.handleRefusal(refusal);
  EXPECT_EQ(observed, std::vector<std::uint32_t>{1});
  EXPECT_EQ(command.error(), RemoteLabClientError::refused(refusal));
  EXPECT_EQ(command.error().message(), "This needs Verified Command Execution. The computer granted View Only.");
  link.manual.advance(31s);
  EXPECT_EQ(command.calls(), 1);
}

TEST_F(ClientRequestsTest, TheEndOfTheConnectionFailsEveryWaitingRequestOnce) {
  Recorded<CommandReply> first;
  Recorded<FileListReply> second;
  requests.runCommand(1, UUID::random(), UUID::random(), first.completion());
  requests.files({}, second.completion());
  link.manual.runReady();
  requests.connectionLost("");
  EXPECT_EQ(first.error(), RemoteLabClientError::disconnected("Closed."));
  EXPECT_EQ(second.error().message(), "Disconnected: Closed.");
  Recorded<CommandReply> third;
  requests.runCommand(1, UUID::random(), UUID::random(), third.completion());
  link.manual.runReady();
  requests.connectionLost("Network error: reset");
  EXPECT_EQ(third.error(), RemoteLabClientError::disconnected("Network error: reset"));
  link.manual.advance(60s);
  EXPECT_EQ(first.calls() + second.calls() + third.calls(), 3);
}

TEST_F(ClientRequestsTest, ARequestWhoseTableIsGoneOrWhoseExecutorStoppedStillEnds) {
  Recorded<CommandReply> waiting;
  Recorded<CommandReply> queued;
  Recorded<CommandReply> refused;
  {
    ClientRequests shortLived(link, 30s);
    shortLived.runCommand(1, UUID::random(), UUID::random(), waiting.completion());
    link.manual.runReady();
    shortLived.runCommand(1, UUID::random(), UUID::random(), queued.completion());
  }
  EXPECT_EQ(waiting.error(), RemoteLabClientError::disconnected("Closed."));
  link.manual.runReady();
  EXPECT_EQ(queued.error(), RemoteLabClientError::disconnected("Closed."));
  link.manual.stop();
  requests.runCommand(1, UUID::random(), UUID::random(), refused.completion());
  EXPECT_EQ(refused.error(), RemoteLabClientError::disconnected("Closed."));
  EXPECT_EQ(waiting.calls() + queued.calls() + refused.calls(), 3);
}

TEST(RemoteLabClientErrorTest, EachCaseHasItsText) {
  const std::vector<std::pair<RemoteLabClientError, std::string>> cases = {
      {RemoteLabClientError::fingerprintMismatch("abcdef0123456789", "0123456789abcdef"),
       "The computer's key doesn't match the QR code (expected ABCD EF01 2345 6789, got 0123 4567 89AB CDEF)."},
      {RemoteLabClientError::refused(Refusal::because(4, FrameType::files, PermissionLevel::viewOnly, "No.")), "No."},
      {RemoteLabClientError::disconnected("Closed."), "Disconnected: Closed."},
      {RemoteLabClientError::protocolError("port"), "Protocol error: port"},
      {RemoteLabClientError::featureUnavailable(RemoteFeature::remoteTests),
       "Remote test runs needs a newer Pollwick on the computer (Remote Lab 1.1). Update Pollwick on the computer."},
      {RemoteLabClientError::transferFailed("Gone."), "Gone."},
      {RemoteLabClientError::invalidCode(), "A pairing code is 6 digits."},
      {RemoteLabClientError::serverKeyChanged(), "The computer's key changed since pairing. Pair again."},
      {RemoteLabClientError::timeout(), "The computer didn't answer in time."},
      {RemoteLabClientError::busy(), "Another connection is in progress."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

}  // namespace pollwick::client_requests_test
