// The request dispatch of a whole server on 127.0.0.1, driven by a raw
// client over TLS after a real session handshake: permissions below, at and
// above a request's level (refusals, audit entries, the host's calls),
// device refusals, resuming a stream, credit 0 then 1, the ninth slow
// request, a request whose session closed, a Bye, and a client that stops
// reading.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../loopback_lab.hpp"
#include "pollwick/remote_server/request_descriptions.hpp"

namespace pollwick::request_dispatch_loopback_test {

using namespace std::chrono_literals;
using loopback_lab::Lab;
using loopback_lab::RawClient;

const UUID someID = *UUID::parse("6F1C2A90-1111-4222-8333-444455556666");

std::vector<TransferEvent> eventsOf(std::size_t count, std::size_t payload = 64) {
  std::vector<TransferEvent> events(count);
  for (auto& e : events) {
    e.deviceKey = "0001:0002";
    e.payload = PayloadState::captured(Bytes(payload, 0x5A), static_cast<std::int64_t>(payload));
  }
  return events;
}

// The next message that is not a statistics sample; nothing after 20
// seconds (the samples come every second, so each read alone never times
// out).
std::optional<ServerMessage> nextReply(RawClient& client) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto message = client.next();
    if (!message || !message->get<StatsSample>()) return message;
  }
  return std::nullopt;
}

TEST(RequestDispatchLoopback, PermissionsDevicesAndByeOverTheWire) {
  Lab lab({{40, PermissionLevel::captureControl}});
  ASSERT_NE(lab.port, 0);
  RawClient client(lab, 40);
  ASSERT_TRUE(client.handshake());

  // Above the session's level, at it, below it, and for a device not listed.
  ASSERT_TRUE(client.send(CommandRequest{1, 7, someID, someID}));
  auto reply = nextReply(client);
  ASSERT_TRUE(reply && reply->get<Refusal>());
  EXPECT_EQ(*reply->get<Refusal>(), Refusal::permission(1, FrameType::command,
                                                        PermissionLevel::verifiedCommandExecution,
                                                        PermissionLevel::captureControl));
  ASSERT_TRUE(client.send(CaptureControlRequest{2, CaptureControlAction::addMarker("LED on")}));
  reply = nextReply(client);
  ASSERT_TRUE(reply && reply->get<CaptureControlReply>());
  EXPECT_EQ(*reply->get<CaptureControlReply>(), (CaptureControlReply{2, true, "Done.", std::nullopt}));
  ASSERT_TRUE(client.send(DescriptorsRequest{3, 7, false}));
  reply = nextReply(client);
  ASSERT_TRUE(reply && reply->get<DescriptorsReply>());
  ASSERT_TRUE(client.send(CaptureControlRequest{4, CaptureControlAction::status(99)}));
  reply = nextReply(client);
  ASSERT_TRUE(reply && reply->get<Refusal>());
  EXPECT_EQ(reply->get<Refusal>()->reason, "No connected device has that ID.");
  EXPECT_EQ(reply->get<Refusal>()->required, std::nullopt);

  ASSERT_TRUE(client.send(Bye{"Closed on the iPad.", std::nullopt}));
  // The server closes without a Bye of its own.
  std::optional<ServerMessage> last;
  while (auto more = client.next()) last = more;
  EXPECT_FALSE(last && last->get<Bye>());
  for (int i = 0; i < 500 && lab.sessionCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(lab.sessionCount(), 0u);

  std::vector<std::string> lines;
  for (const auto& e : lab.audit()) {
    if (e.request == "Connect" || e.request == "Handshake" || e.request == "Disconnect") continue;
    lines.push_back(e.request + " | " + std::string(rawValue(e.result)) + " | " + e.detail);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Command 6F1C2A90 to device 7 | refused | Permission Capture Control is below Verified "
                       "Command Execution.",
                       "Add marker \"LED on\" | allowed | Done.",
                       "Cached descriptors of device 7 | allowed | 0 descriptor buffers",
                       "Capture status of device 99 | refused | No connected device has that ID.",
                       "Bye | info | Closed on the iPad.",
                   }));
  EXPECT_EQ(lab.source->calls(),
            (std::vector<std::string>{"captureControl Add marker \"LED on\"", "descriptors 7 cached"}));
  EXPECT_EQ(lab.source->requesters().front().fingerprint,
            PinnedPeer::make(LocalIdentity::software(loopback_lab::scalarOf(40)).publicKeyData(), "Pad",
                             PinnedPeer::Role::client, PermissionLevel::viewOnly, Date{5})
                .fingerprint);
}

TEST(RequestDispatchLoopback, ResumedStreamAndCreditZeroThenOne) {
  Lab lab({{41, PermissionLevel::viewOnly}});
  RawClient client(lab, 41);
  const auto info = client.handshake();
  ASSERT_TRUE(info);
  lab.capture(eventsOf(10));

  ASSERT_TRUE(client.send(Subscribe{1, {}, true, 4, info->streamEpoch}));
  ASSERT_TRUE(client.send(Credit{0}));
  // A reply marks where the server is: no batch came before it.
  ASSERT_TRUE(client.send(DescriptorsRequest{2, 7, false}));
  auto reply = nextReply(client);
  ASSERT_TRUE(reply && reply->get<DescriptorsReply>()) << (reply ? int(reply->kind()) : -1);

  ASSERT_TRUE(client.send(Credit{1}));
  ASSERT_TRUE(client.send(DescriptorsRequest{3, 7, false}));
  reply = nextReply(client);
  ASSERT_TRUE(reply && reply->get<EventBatch>());
  const EventBatch batch = *reply->get<EventBatch>();
  EXPECT_EQ(batch.coverage, (EventIDRange{4, 10}));
  EXPECT_EQ(batch.events.size(), 7u);
  EXPECT_EQ(batch.events.front().payload, PayloadState::withheld("not shared over Remote Lab"));
  lab.capture(eventsOf(5));
  reply = nextReply(client);
  ASSERT_TRUE(reply && reply->get<DescriptorsReply>());
  EXPECT_EQ(reply->get<DescriptorsReply>()->requestID, 3u);

  // The five new events wait for credit.
  ASSERT_TRUE(client.send(Credit{1}));
  reply = nextReply(client);
  ASSERT_TRUE(reply && reply->get<EventBatch>());
  EXPECT_EQ(reply->get<EventBatch>()->coverage, (EventIDRange{11, 15}));

  const auto audit = lab.audit();
  const auto subscribed = std::find_if(audit.begin(), audit.end(),
                                       [](const AuditEntry& e) { return e.request == "Subscribe (all devices)"; });
  ASSERT_NE(subscribed, audit.end());
  EXPECT_EQ(subscribed->detail, "Resuming at event 4.");
}

TEST(RequestDispatchLoopback, TheNinthSlowRequestIsRefusedAndAClosedSessionsRequestLeavesNoTrace) {
  Lab lab({{42, PermissionLevel::viewOnly}});
  lab.source->setHolding(true);
  {
    RawClient client(lab, 42);
    ASSERT_TRUE(client.handshake());
    for (std::uint32_t i = 1; i <= 9; ++i) ASSERT_TRUE(client.send(DescriptorsRequest{i, 7, false}));
    auto reply = nextReply(client);
    ASSERT_TRUE(reply && reply->get<Refusal>());
    EXPECT_EQ(*reply->get<Refusal>(),
              Refusal::because(9, FrameType::descriptors, PermissionLevel::viewOnly, "Too many requests in progress."));
    EXPECT_EQ(lab.session<std::int64_t>([](ServerSession& s) { return s.inFlight; }), 8);
    // The eight requests reach the host from the task executor, not
    // necessarily before the refusal: release the first once all are held.
    for (int i = 0; i < 1000 && lab.source->heldCount() < 8; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(lab.source->heldCount(), 8u);
    ASSERT_TRUE(lab.source->releaseOne());
    for (int i = 0; i < 2; ++i) {
      reply = nextReply(client);
      ASSERT_TRUE(reply);
      if (reply->get<DescriptorsReply>()) break;
    }
    ASSERT_TRUE(reply && reply->get<DescriptorsReply>());
    EXPECT_EQ(reply->get<DescriptorsReply>()->requestID, 1u);
  }
  // The client has gone with seven requests running.
  for (int i = 0; i < 500 && lab.sessionCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(lab.sessionCount(), 0u);
  const std::size_t before = lab.audit().size();
  EXPECT_EQ(lab.source->releaseAll(), 7u);
  lab.run([](RemoteLabServer&) {});
  std::this_thread::sleep_for(50ms);
  lab.run([](RemoteLabServer&) {});
  EXPECT_EQ(lab.audit().size(), before);
}

TEST(RequestDispatchLoopback, AClientThatStopsReadingIsFedNoMoreThanThirtyTwoMebibytes) {
  RemoteLabServerConfiguration config;
  config.sharePayloads = true;
  config.historyCapacity = 40'000;
  config.maxBacklog = 1'000'000;
  Lab lab({{43, PermissionLevel::viewOnly}}, config);
  RawClient client(lab, 43, std::chrono::seconds(20));
  ASSERT_TRUE(client.handshake());
  ASSERT_TRUE(client.send(Subscribe{1, {}, true, std::nullopt, std::nullopt}));
  ASSERT_TRUE(client.send(Credit{1024}));
  // Wait until the subscription exists, then capture 8000 events of 8 KiB:
  // about 64 MiB, far more than the pump may hand over.
  for (int i = 0; i < 500 && !lab.session<bool>([](ServerSession& s) { return s.cursor() != nullptr; }); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  for (int i = 0; i < 8; ++i) lab.capture(eventsOf(1000, 8192));

  struct Seen {
    std::int64_t outstanding = 0;
    std::int64_t backlog = 0;
  };
  const auto look = [&] {
    return lab.session<Seen>([&](ServerSession& s) {
      return Seen{s.outstandingBytes(), s.cursor() ? s.cursor()->backlog(lab.server->history()) : -1};
    });
  };
  Seen seen;
  for (int i = 0; i < 1000; ++i) {
    seen = look();
    if (seen.outstanding > 33'554'431 - 4'194'304) break;
    std::this_thread::sleep_for(10ms);
  }
  // Several pump ticks later the connection holds no more than the limit
  // and one batch, and the rest waits in the history.
  std::this_thread::sleep_for(300ms);
  seen = look();
  EXPECT_GT(seen.outstanding, 33'554'431 - 4'194'304);
  EXPECT_LE(seen.outstanding, 33'554'431 + 4'194'304 + 64);
  EXPECT_GT(seen.backlog, 1000);

  // Reading again, the client gets every event in order.
  std::uint64_t covered = 0;
  std::size_t events = 0;
  while (covered < 8000) {
    auto message = client.next();
    ASSERT_TRUE(message) << "after event " << covered;
    if (const auto* batch = message->get<EventBatch>()) {
      EXPECT_EQ(batch->coverage.lower, covered + 1);
      covered = batch->coverage.upper;
      events += batch->events.size();
      ASSERT_TRUE(client.send(Credit{1}));
    }
  }
  EXPECT_EQ(events, 8000u);
}

// A test run and a Direct Analysis started at Test Automation go on in the
// host. When the Mac user lowers the client to View Only, the host is told
// at once to stop both, with the reason, instead of the run going on until
// its end; what View Only allows is left running. Each request still ends
// with the host's own answer.
TEST(RequestDispatchLoopback, LoweringTheLevelStopsWhatItNoLongerAllows) {
  Lab lab({{45, PermissionLevel::testAutomation}});
  lab.source->setHolding(true);
  RawClient client(lab, 45);
  ASSERT_TRUE(client.handshake());
  ASSERT_TRUE(client.send(TestRunRequest{1, TestRunAction::start(someID, 7)}));
  ASSERT_TRUE(client.send(DirectAnalysisRequest{2, DirectAnalysisAction::start(7)}));
  ASSERT_TRUE(client.send(DescriptorsRequest{3, 7, false}));
  for (int i = 0; i < 1000 && lab.source->heldCount() < 3; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(lab.source->heldCount(), 3u);

  const std::string fingerprint = KeyFingerprint::of(LocalIdentity::software(loopback_lab::scalarOf(45)).publicKeyData());
  lab.run([&](RemoteLabServer& s) { s.setPermission(PermissionLevel::viewOnly, fingerprint); });
  const std::string stopRun = "stopTest Stopped: this iPad's permission on the Mac changed.";
  const std::string stopAnalysis = "directAnalysis " + DirectAnalysisAction::cancel(7).summary();
  const auto told = [&] {
    const auto calls = lab.source->calls();
    return std::count(calls.begin(), calls.end(), stopRun) == 1 && std::count(calls.begin(), calls.end(), stopAnalysis) == 1;
  };
  for (int i = 0; i < 500 && !told(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(told());
  EXPECT_EQ(lab.source->calls().size(), 5u);
  EXPECT_EQ(lab.source->requesters().back().permission, PermissionLevel::viewOnly);

  // The host's answers end the three requests.
  lab.source->releaseAll();
  std::vector<std::uint32_t> finished;
  while (finished.size() < 3) {
    const auto reply = nextReply(client);
    ASSERT_TRUE(reply);
    if (const auto* run = reply->get<TestRunUpdate>(); run && run->final) finished.push_back(run->requestID);
    if (const auto* analysis = reply->get<DirectAnalysisReply>(); analysis && analysis->final) {
      finished.push_back(analysis->requestID);
    }
    if (const auto* descriptors = reply->get<DescriptorsReply>()) finished.push_back(descriptors->requestID);
  }
  std::sort(finished.begin(), finished.end());
  EXPECT_EQ(finished, (std::vector<std::uint32_t>{1, 2, 3}));
  std::vector<std::string> stopped;
  for (const auto& e : lab.audit()) {
    if (e.detail.ends_with("; stopped.")) stopped.push_back(e.request + " | " + e.detail);
  }
  EXPECT_EQ(stopped, (std::vector<std::string>{
                         describeRequest(ClientMessage(TestRunRequest{1, TestRunAction::start(someID, 7)})) +
                             " | Permission View Only is below Test Automation; stopped.",
                         describeRequest(ClientMessage(DirectAnalysisRequest{2, DirectAnalysisAction::start(7)})) +
                             " | Permission View Only is below Device Diagnostics; stopped.",
                     }));
}

// What a client writes into the audit log stays on its line.
TEST(RequestDispatchLoopback, ClientTextInTheAuditLogStaysOnItsLine) {
  Lab lab({{46, PermissionLevel::viewOnly}});
  RawClient client(lab, 46);
  ASSERT_TRUE(client.handshake());
  ASSERT_TRUE(client.send(Bye{std::string("done\nConnect | allowed | ") + '\0' + "\u202Eforged", std::nullopt}));
  for (int i = 0; i < 500 && lab.sessionCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  const auto audit = lab.audit();
  const auto bye = std::find_if(audit.begin(), audit.end(), [](const AuditEntry& e) { return e.request == "Bye"; });
  ASSERT_NE(bye, audit.end());
  EXPECT_EQ(bye->detail, "done\uFFFDConnect | allowed | \uFFFD\uFFFDforged");
}

// Round after round, a stream of about 1 MiB to a client with a receive
// buffer of 64 KiB (so the server's connection waits to write again and
// again) takes about as long as the others: none waits for a timer (the pump's, the
// statistics' second) to find that the connection may write or read again.
// A round counts as slow past five times the median, and never below a
// quarter of a second, which a busy machine's scheduling alone can cost.
// Under ThreadSanitizer, which runs one thread at a time and slows every
// handoff, a busy machine's rounds stretch to half a second; there the
// floor is the statistics timer's period, the longest a missed wake-up
// would wait.
#if defined(__SANITIZE_THREAD__)
constexpr double slowRoundFloor = 1.0;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr double slowRoundFloor = 1.0;
#else
constexpr double slowRoundFloor = 0.25;
#endif
#else
constexpr double slowRoundFloor = 0.25;
#endif

TEST(RequestDispatchLoopback, EveryRoundOfAStreamTakesAboutAsLongAsTheOthers) {
  RemoteLabServerConfiguration config;
  config.sharePayloads = true;
  Lab lab({{47, PermissionLevel::viewOnly}}, config);
  RawClient client(lab, 47, std::chrono::seconds(10), 65'536);
  const auto info = client.handshake();
  ASSERT_TRUE(info);
  constexpr std::uint64_t total = 1000;
  lab.capture(eventsOf(total, 1024));
  std::vector<double> rounds;
  for (int round = 0; round < 200; ++round) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.send(Subscribe{1, {}, true, 1, info->streamEpoch}));
    ASSERT_TRUE(client.send(Credit{1024}));
    std::uint64_t covered = 0;
    while (covered < total) {
      const auto frame = client.nextFrame();
      ASSERT_TRUE(frame) << "round " << round;
      if (frame->rawType != rawValue(FrameType::events)) continue;
      // The coverage's upper end, from the batch's header alone.
      covered = 0;
      for (int i = 7; i >= 0; --i) covered = covered << 8 | frame->payload[22 + static_cast<std::size_t>(i)];
    }
    rounds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::vector<double> sorted = rounds;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  const double slow = std::max(5 * median, slowRoundFloor);
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    EXPECT_LE(rounds[i], slow) << "round " << i << " of " << rounds.size() << "; the median is " << median << " s";
  }
}

}  // namespace pollwick::request_dispatch_loopback_test
