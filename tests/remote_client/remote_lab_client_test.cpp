// The client on fake connections in virtual time: pairing and its refusals,
// every way the handshake ends early with its reason and its effect on
// reconnecting, back-off, closing, the server's Bye, and the active phase
// (credit, the credit guard, gaps and resyncs, resuming after a reconnect).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "client_world.hpp"

namespace pollwick::client_world {

using Status = RemoteLabClient::Status;
using Kind = RemoteLabClient::Status::Kind;

std::optional<RemoteLabClientError> errorOf(const std::optional<ClientOutcome<PinnedPeer>>& outcome) {
  if (!outcome || !std::holds_alternative<RemoteLabClientError>(*outcome)) return std::nullopt;
  return std::get<RemoteLabClientError>(*outcome);
}

TEST(RemoteLabClientPairing, PairingPinsTheServerAndItsAddressAndAimsReconnectsThere) {
  World w;
  w.startPairing(w.server.fingerprint());
  EXPECT_EQ(w.connection().pskIdentity, HandshakeCrypto::pairingPSKIdentity);
  EXPECT_EQ(w.connection().maxPayload, RemoteLabClient::handshakeMaxPayload);
  w.connection().becomeReady();
  const Hello client = w.helloSent();
  EXPECT_EQ(client.mode, HelloMode::pair);
  EXPECT_EQ(client.capabilities, RemoteLab::capabilities());
  EXPECT_EQ(client.nonce.size(), 32U);
  EXPECT_EQ(client.name, "Bench tablet");
  const Hello server = w.server.hello();
  w.connection().deliver(server);
  w.connection().deliver(w.server.proof(client, server, w.code, *w.connection().binding));
  const auto proofs = w.connection().sentOf<AuthProof>();
  ASSERT_EQ(proofs.size(), 1U);
  EXPECT_TRUE(w.server.checks(proofs[0], client, server, w.code, *w.connection().binding));
  EXPECT_FALSE(w.paired);
  w.connection().deliver(sessionOf(w.server, w.epoch));
  w.run();

  ASSERT_TRUE(w.paired && std::holds_alternative<PinnedPeer>(*w.paired));
  const PinnedPeer peer = std::get<PinnedPeer>(*w.paired);
  EXPECT_EQ(peer.fingerprint, w.server.fingerprint());
  EXPECT_EQ(peer.role, PinnedPeer::Role::server);
  EXPECT_EQ(peer.lastHost, "192.168.1.20");
  EXPECT_EQ(peer.lastPort, 7215);
  EXPECT_EQ(w.store->pinnedPeers(), std::vector<PinnedPeer>{peer});
  EXPECT_EQ(w.connection().maxPayload, RemoteLabClient::activeMaxPayload);
  ASSERT_TRUE(w.client->target());
  EXPECT_EQ(w.client->target()->second, peer);
  const auto statuses = w.statuses();
  ASSERT_EQ(statuses.size(), 2U);
  EXPECT_EQ(statuses[0], Status::connecting(1));
  EXPECT_EQ(statuses[1].kind, Kind::connected);
}

TEST(RemoteLabClientPairing, RefusedBeforeAnyConnection) {
  World w;
  std::vector<RemoteLabClientError> errors;
  const auto record = [&](ClientOutcome<PinnedPeer> o) { errors.push_back(std::get<RemoteLabClientError>(o)); };
  w.client->pair(w.address, "12345", std::nullopt, record);
  w.client->pair(w.address, "12a456", std::nullopt, record);
  w.client->pair(PairingInvitation{"192.168.1.20", 7215, w.server.fingerprint(), "12345"}, record);
  w.client->pair(PairingInvitation{"192.168.1.20", 0, w.server.fingerprint(), "123456"}, record);
  w.run();
  ASSERT_EQ(errors.size(), 4U);
  EXPECT_EQ(errors[0], RemoteLabClientError::invalidCode());
  EXPECT_EQ(errors[1], RemoteLabClientError::invalidCode());
  EXPECT_EQ(errors[2], RemoteLabClientError::invalidCode());
  EXPECT_EQ(errors[3], RemoteLabClientError::protocolError("port"));
  EXPECT_EQ(errors[3].message(), "Protocol error: port");
  EXPECT_TRUE(w.connector->opened.empty());
}

TEST(RemoteLabClientPairing, ASecondPairWhileOneRunsIsBusyAndLeavesTheFirstAlone) {
  World w;
  w.startPairing();
  std::optional<RemoteLabClientError> second;
  w.client->pair(w.address, "654321", std::nullopt,
                 [&](ClientOutcome<PinnedPeer> o) { second = std::get<RemoteLabClientError>(o); });
  w.run();
  EXPECT_EQ(second, RemoteLabClientError::busy());
  EXPECT_EQ(w.connector->opened.size(), 1U);
  EXPECT_FALSE(w.connection().isClosed());
  w.handshake(w.code);
  EXPECT_TRUE(w.paired && std::holds_alternative<PinnedPeer>(*w.paired));
}

TEST(RemoteLabClientPairing, AnInvitationsFingerprintInUpperCaseStillMatches) {
  World w;
  std::string upper = w.server.fingerprint();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  w.client->pair(PairingInvitation{"10.0.0.2", 7215, upper, w.code},
                 [&](ClientOutcome<PinnedPeer> o) { w.paired = std::move(o); });
  w.run();
  EXPECT_EQ(w.connection().endpoint, RemoteEndpoint(HostAndPort{"10.0.0.2", 7215}));
  w.handshake(w.code);
  EXPECT_TRUE(w.paired && std::holds_alternative<PinnedPeer>(*w.paired));
}

TEST(RemoteLabClientPairing, ClosingDuringPairingEndsItWithClosedAndSaysGoodbye) {
  World w;
  w.startPairing();
  w.connection().becomeReady();
  w.client->close();
  w.run();
  EXPECT_EQ(errorOf(w.paired), RemoteLabClientError::disconnected("Closed."));
  EXPECT_EQ(w.connection().sentOf<Bye>(), (std::vector<Bye>{Bye{"Closed on the iPad.", std::nullopt}}));
  const auto statuses = w.statuses();
  EXPECT_EQ(statuses.back(), Status::disconnected(std::nullopt));
}

// One way the handshake ends early.
struct EarlyEnd {
  std::string name;
  HelloMode mode;
  // Plays the server after the client's Hello; gives the expected reason.
  std::function<std::string(World&, const Hello& client)> script;
  std::optional<RemoteLabClientError> pairError;  // pair mode: what the pair call gets
  bool targetKept;                                // session mode: reconnects
};

std::vector<EarlyEnd> earlyEnds() {
  Hello v2;
  std::vector<EarlyEnd> cases;
  const auto helloWith = [](std::function<void(Hello&)> change) {
    return [change](World& w, const Hello&) {
      Hello h = w.server.hello();
      change(h);
      w.connection().deliver(h);
      return std::string();
    };
  };
  for (HelloMode mode : {HelloMode::pair, HelloMode::session}) {
    cases.push_back({"proof before hello", mode,
                     [](World& w, const Hello&) {
                       w.connection().deliver(AuthProof{Bytes(32, 1)});
                       return std::string("Expected hello.");
                     },
                     std::nullopt, true});
    cases.push_back({"version 2", mode,
                     [helloWith](World& w, const Hello& c) {
                       helloWith([](Hello& h) { h.protocolVersion = 2; })(w, c);
                       return std::string(
                           "Protocol error: Remote Lab protocol 2 isn't supported here (this side speaks 1). Update "
                           "Pollwick on the iPad.");
                     },
                     RemoteLabClientError::protocolError(
                         "Remote Lab protocol 2 isn't supported here (this side speaks 1). Update Pollwick on the "
                         "iPad."),
                     false});
    cases.push_back({"short nonce", mode,
                     [helloWith](World& w, const Hello& c) {
                       Hello h = w.server.hello();
                       h.nonce = Bytes(16, 7);
                       const auto problem = HandshakeCrypto::validate(h);
                       helloWith([](Hello& x) { x.nonce = Bytes(16, 7); })(w, c);
                       return "Hello rejected: " + problem.value_or("?") + ".";
                     },
                     std::nullopt, true});
    cases.push_back({"session right after hello", mode,
                     [](World& w, const Hello&) {
                       w.connection().deliver(w.server.hello());
                       w.connection().deliver(sessionOf(w.server, w.epoch));
                       return std::string("Expected auth.");
                     },
                     std::nullopt, true});
    cases.push_back({"wrong proof", mode,
                     [](World& w, const Hello&) {
                       w.connection().deliver(w.server.hello());
                       w.connection().deliver(AuthProof{Bytes(32, 9)});
                       return std::string("The computer failed key confirmation.");
                     },
                     std::nullopt, true});
    cases.push_back({"no channel binding", mode,
                     [](World& w, const Hello&) {
                       w.connection().binding.reset();
                       w.connection().deliver(w.server.hello());
                       w.connection().deliver(AuthProof{Bytes(32, 9)});
                       return std::string("No TLS channel binding.");
                     },
                     std::nullopt, true});
    cases.push_back({"devices instead of session", mode,
                     [](World& w, const Hello& c) {
                       const Hello h = w.server.hello();
                       w.connection().deliver(h);
                       const std::optional<std::string> code =
                           c.mode == HelloMode::pair ? std::optional<std::string>(w.code) : std::nullopt;
                       w.connection().deliver(w.server.proof(c, h, code, *w.connection().binding));
                       w.connection().deliver(DeviceList{});
                       return std::string("Expected session.");
                     },
                     std::nullopt, true});
    cases.push_back({"bye that forbids reconnecting", mode,
                     [](World& w, const Hello&) {
                       w.connection().deliver(Bye{"Pairing was removed on the Mac.", false});
                       return std::string("Pairing was removed on the Mac.");
                     },
                     std::nullopt, false});
    cases.push_back({"undecodable frame", mode,
                     [](World& w, const Hello&) {
                       w.connection().deliverFrame(Frame(200, FrameFlags(), Bytes{}));
                       return std::string("Protocol error: ");
                     },
                     std::nullopt, true});
  }
  return cases;
}

TEST(RemoteLabClientHandshake, EachEarlyEndHasItsReasonAndItsEffectOnReconnecting) {
  for (const EarlyEnd& c : earlyEnds()) {
    SCOPED_TRACE(c.name + (c.mode == HelloMode::pair ? " (pair)" : " (session)"));
    World w;
    if (c.mode == HelloMode::pair) {
      w.startPairing();
    } else {
      w.client->connect(w.address, PinnedPeer::make(w.server.identity.publicKeyData(), "Lab Mac",
                                                    PinnedPeer::Role::server, PermissionLevel::viewOnly, Date{}));
      w.run();
      EXPECT_EQ(w.connection().pskIdentity,
                HandshakeCrypto::sessionPSKIdentity(w.store->identity().publicKeyData(),
                                                    w.server.identity.publicKeyData()));
    }
    w.connection().becomeReady();
    const std::string reason = c.script(w, w.helloSent());
    w.run();
    ASSERT_TRUE(w.connection().closedWith.has_value());
    const std::string got = w.connection().closedWith->value_or("");
    if (reason == "Protocol error: ") {
      EXPECT_TRUE(got.starts_with(reason)) << got;
    } else {
      EXPECT_EQ(got, reason);
    }
    const auto statuses = w.statuses();
    ASSERT_FALSE(statuses.empty());
    if (c.mode == HelloMode::pair) {
      EXPECT_EQ(errorOf(w.paired), c.pairError.value_or(RemoteLabClientError::disconnected(got)));
      EXPECT_EQ(statuses.back(), Status::disconnected(got));
    } else if (c.targetKept) {
      EXPECT_EQ(statuses.back(), Status::waitingToReconnect(1.0, got));
      w.advance(1.0);
      EXPECT_EQ(w.connector->opened.size(), 2U);
    } else {
      EXPECT_EQ(statuses.back(), Status::disconnected(got));
      w.advance(100);
      EXPECT_EQ(w.connector->opened.size(), 1U);
    }
  }
}

TEST(RemoteLabClientHandshake, KeysThatDoNotMatchEndPairingOrTheReconnecting) {
  World w;
  FakeServer other;
  w.startPairing(other.fingerprint());
  w.connection().becomeReady();
  w.connection().deliver(w.server.hello());
  w.run();
  EXPECT_EQ(errorOf(w.paired), RemoteLabClientError::fingerprintMismatch(other.fingerprint(), w.server.fingerprint()));

  World s;
  s.client->connect(s.address, PinnedPeer::make(other.identity.publicKeyData(), "Old Mac", PinnedPeer::Role::server,
                                                PermissionLevel::viewOnly, Date{}));
  s.run();
  s.connection().becomeReady();
  s.connection().deliver(s.server.hello());
  s.run();
  EXPECT_EQ(s.statuses().back(), Status::disconnected("The computer's key changed since pairing. Pair again."));
  EXPECT_FALSE(s.client->target());
  s.advance(100);
  EXPECT_EQ(s.connector->opened.size(), 1U);
}

TEST(RemoteLabClientHandshake, WithoutAnExpectedFingerprintAnyKeyIsPinned) {
  World w;
  const PinnedPeer peer = w.pairFully();
  EXPECT_EQ(peer.publicKey, w.server.identity.publicKeyData());
}

TEST(RemoteLabClientHandshake, FramesBeforeTLSIsUpAreIgnoredAndTheTimerEndsAStuckHandshake) {
  World w;
  w.startPairing();
  w.connection().deliver(w.server.hello());
  w.run();
  EXPECT_FALSE(w.connection().isClosed());
  EXPECT_EQ(w.client->phase(), RemoteLabClient::Phase::tls);
  w.advance(9.9);
  EXPECT_FALSE(w.connection().isClosed());
  w.advance(0.1);
  EXPECT_EQ(w.connection().closedWith, std::optional<std::string>("The computer didn't complete the handshake."));
  EXPECT_EQ(errorOf(w.paired), RemoteLabClientError::disconnected("The computer didn't complete the handshake."));
}

TEST(RemoteLabClientHandshake, TheTimerOfAnActiveSessionDoesNothing) {
  World w;
  w.pairFully();
  w.advance(20);
  EXPECT_FALSE(w.connection().isClosed());
}

TEST(RemoteLabClientReconnection, AnUnreachableMacIsRetriedWithDoublingDelaysUpToTheMost) {
  World w;
  const PinnedPeer peer = PinnedPeer::make(w.server.identity.publicKeyData(), "Lab Mac", PinnedPeer::Role::server,
                                           PermissionLevel::viewOnly, Date{});
  w.client->connect(w.address, peer);
  w.run();
  std::vector<double> delays;
  std::vector<int> attempts;
  for (int i = 0; i < 8; ++i) {
    w.connection().drop("Network error: Connection refused");
    for (const Status& s : w.statuses()) {
      if (s.kind == Kind::connecting) attempts.push_back(s.attempt);
      if (s.kind == Kind::waitingToReconnect) delays.push_back(s.after);
    }
    w.advance(delays.back());
  }
  EXPECT_EQ(delays, (std::vector<double>{1, 2, 4, 8, 16, 30, 30, 30}));
  EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(RemoteLabClientReconnection, ALostSessionRetriesAfterTheInitialDelayThenDoubles) {
  World w;
  w.pairFully();
  w.statuses();
  w.connection().drop("Network error: Connection reset by peer");
  EXPECT_EQ(w.statuses(), (std::vector<Status>{Status::waitingToReconnect(1, "Network error: Connection reset by peer")}));
  w.advance(1);
  EXPECT_EQ(w.connection().pskIdentity, HandshakeCrypto::sessionPSKIdentity(w.store->identity().publicKeyData(),
                                                                            w.server.identity.publicKeyData()));
  w.connection().drop("Network error: Connection refused");
  EXPECT_EQ(w.statuses().back(), Status::waitingToReconnect(1, "Network error: Connection refused"));
  w.advance(1);
  w.connection().drop("Network error: Connection refused");
  EXPECT_EQ(w.statuses().back(), Status::waitingToReconnect(2, "Network error: Connection refused"));
}

TEST(RemoteLabClientReconnection, CloseWhileWaitingCancelsTheReconnectSilently) {
  World w;
  w.pairFully();
  w.connection().drop("gone");
  w.statuses();
  w.client->close();
  w.run();
  w.advance(60);
  EXPECT_EQ(w.connector->opened.size(), 1U);
  EXPECT_TRUE(w.statuses().empty());
}

TEST(RemoteLabClientReconnection, TheServersByeDecidesWhetherToComeBack) {
  for (const bool reconnect : {true, false}) {
    World w;
    w.pairFully();
    w.statuses();
    w.connection().deliver(Bye{"The Mac is shutting down.", reconnect});
    w.run();
    const Status expected = reconnect ? Status::waitingToReconnect(1, "The Mac is shutting down.")
                                      : Status::disconnected("The Mac is shutting down.");
    EXPECT_EQ(w.statuses(), std::vector<Status>{expected});
  }
}

TEST(RemoteLabClientReconnection, ADamagedStoredPairingOpensNoConnection) {
  World w;
  PinnedPeer peer = PinnedPeer::make(Bytes(65, 0x04), "Lab Mac", PinnedPeer::Role::server, PermissionLevel::viewOnly,
                                     Date{});
  w.client->connect(w.address, peer);
  w.run();
  EXPECT_TRUE(w.connector->opened.empty());
  EXPECT_EQ(w.statuses(), std::vector<Status>{Status::disconnected("The stored pairing is damaged. Pair again.")});
  w.advance(100);
  EXPECT_TRUE(w.connector->opened.empty());
}

// --- The active phase ---

struct Streaming : World {
  explicit Streaming(std::uint32_t window = 4) : World(configuration(window)) {
    pairFully();
    client->subscribe({}, false);
    run();
  }
  void events(const EventBatch& batch) {
    connection().deliver(batch);
    run();
  }
};

TEST(RemoteLabClientStream, SubscribingOpensTheStreamWithTheWindowAndEachTakenBatchGivesOneMore) {
  Streaming w(4);
  EXPECT_EQ(w.connection().sentOf<Credit>(), std::vector<Credit>{Credit{4}});
  const auto subscribes = w.connection().sentOf<Subscribe>();
  ASSERT_EQ(subscribes.size(), 1U);
  EXPECT_EQ(subscribes[0].resumeFromEventID, std::nullopt);
  w.events(liveBatch(0, 1, 10));
  const auto taken = w.client->batches()->take();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->newlyMissing.empty());
  w.run();
  EXPECT_EQ(w.connection().sentOf<Credit>(), (std::vector<Credit>{Credit{4}, Credit{1}}));
  EXPECT_EQ(w.client->tracker().coveredThrough(), 10U);
}

TEST(RemoteLabClientStream, AGapIsAskedForAgainAndARescyncOrANoticeSettlesIt) {
  Streaming w;
  w.events(liveBatch(0, 1, 10));
  w.events(liveBatch(1, 21, 30));
  EXPECT_EQ(w.connection().sentOf<ResyncRequest>().size(), 1U);
  EXPECT_EQ(w.connection().sentOf<ResyncRequest>()[0].fromEventID, 11U);
  EXPECT_EQ(w.connection().sentOf<ResyncRequest>()[0].throughEventID, 20U);
  (void)w.client->batches()->take();
  const auto second = w.client->batches()->take();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->newlyMissing, (std::vector<EventIDRange>{{11, 20}}));
  EXPECT_EQ(second->missing, (std::vector<EventIDRange>{{11, 20}}));

  EventBatch resync = liveBatch(2, 11, 15);
  resync.kind = EventBatch::Kind::resync;
  w.events(resync);
  EXPECT_EQ(w.client->batches()->take()->missing, (std::vector<EventIDRange>{{16, 20}}));
  w.connection().deliver(GapNotice{5, 16, 20, "The computer no longer holds these events (history limit)."});
  w.connection().deliver(GapNotice{6, 40, 30, "reversed"});
  w.run();
  const GapTracker tracker = w.client->tracker();
  EXPECT_TRUE(tracker.missing().empty());
  EXPECT_EQ(tracker.lost(), (std::vector<EventIDRange>{{16, 20}}));
  EXPECT_EQ(w.client->gaps()->pop()->requestID, 5U);
  EXPECT_EQ(w.client->gaps()->pop()->requestID, 6U);
}

// A server that reports endless scattered losses, or leaves a hole before
// every batch, cannot grow the client's bookkeeping (nor the copy of it each
// batch carries): the lost ranges stay at most 1024 and still cover every ID
// that was reported lost or fell out of the missing ranges.
TEST(RemoteLabClientStream, EndlessScatteredLossesKeepTheLostListBounded) {
  Streaming w;
  constexpr std::uint64_t notices = 3000;
  constexpr std::uint64_t holes = 1500;
  constexpr std::uint64_t firstLive = 1'000'000;
  for (std::uint64_t i = notices; i > 0; --i) {
    w.connection().deliver(GapNotice{static_cast<std::uint32_t>(i), 10 * i, 10 * i, "gone"});
  }
  std::optional<ReceivedBatch> last;
  for (std::uint64_t i = 0; i < holes; ++i) {
    w.events(liveBatch(i, firstLive + 2 * i, firstLive + 2 * i));
    last = w.client->batches()->take();
    ASSERT_TRUE(last);
  }
  const GapTracker tracker = w.client->tracker();
  EXPECT_EQ(tracker.missing().size(), GapTracker::maxMissingRanges);
  EXPECT_LE(tracker.lost().size(), GapTracker::maxLostRanges);
  EXPECT_LE(last->lost.size(), GapTracker::maxLostRanges);
  EXPECT_EQ(last->lost, tracker.lost());
  const auto isLost = [&](std::uint64_t id) {
    return std::any_of(tracker.lost().begin(), tracker.lost().end(),
                       [id](const EventIDRange& r) { return r.lower <= id && id <= r.upper; });
  };
  for (std::uint64_t i = 1; i <= notices; ++i) ASSERT_TRUE(isLost(10 * i)) << 10 * i;
  // The holes that fell out of the missing ranges are lost; received IDs
  // above the oldest kept ranges are not.
  const std::uint64_t fellOut = holes - 1 - GapTracker::maxMissingRanges;
  for (std::uint64_t i = 1; i <= fellOut; ++i) ASSERT_TRUE(isLost(firstLive + 2 * i - 1)) << i;
  EXPECT_FALSE(isLost(firstLive + 2 * (holes - 1)));
  EXPECT_TRUE(std::is_sorted(tracker.lost().begin(), tracker.lost().end(),
                             [](const EventIDRange& a, const EventIDRange& b) { return a.upper < b.lower; }));
}

// Batches that go back, repeat, or reach the ends of the ID space, and
// notices and replies nobody asked for: the coverage never moves back, no
// range is asked for twice, nothing overflows, and the session stays.
TEST(RemoteLabClientStream, HostileOrderingsNeitherMoveTheCoverageBackNorOverflow) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  Streaming w;
  std::optional<CaptureControlReply> reply;
  w.client->requests().captureControl(CaptureControlAction::addMarker("LED on"),
                                      [&reply](ClientOutcome<CaptureControlReply> outcome) {
                                        if (auto* r = std::get_if<CaptureControlReply>(&outcome)) reply = *r;
                                      });
  w.run();
  const std::uint32_t asked = w.connection().sentOf<CaptureControlRequest>().at(0).requestID;

  w.events(liveBatch(0, 1, 10));
  w.events(liveBatch(1, 5, 8));   // back
  w.events(liveBatch(1, 1, 10));  // again, with a repeated sequence number
  EXPECT_EQ(w.client->tracker().coveredThrough(), 10U);
  EXPECT_TRUE(w.client->tracker().missing().empty());
  EXPECT_TRUE(w.connection().sentOf<ResyncRequest>().empty());
  EXPECT_EQ(w.client->tracker().sequenceBreaks(), 1);

  w.events(liveBatch(2, largest - 1, largest));  // a jump to the top of the ID space
  ASSERT_EQ(w.connection().sentOf<ResyncRequest>().size(), 1U);
  EXPECT_EQ(w.connection().sentOf<ResyncRequest>()[0].fromEventID, 11U);
  EXPECT_EQ(w.connection().sentOf<ResyncRequest>()[0].throughEventID, largest - 2);
  w.events(liveBatch(3, largest, largest));
  w.events(liveBatch(4, 3, 3));
  EXPECT_EQ(w.client->tracker().coveredThrough(), largest);
  EXPECT_EQ(w.client->tracker().resumePoint(), largest);
  EXPECT_EQ(w.connection().sentOf<ResyncRequest>().size(), 1U);

  // Notices: reversed, the whole ID space, and repeated.
  w.connection().deliver(GapNotice{0, largest, 0, "reversed"});
  w.connection().deliver(GapNotice{0, 0, largest, "everything"});
  w.connection().deliver(GapNotice{0, 0, largest, "everything"});
  // Replies, refusals and statuses of requests and transfers never made.
  w.connection().deliver(CaptureControlReply{asked + 1000, true, "Not yours.", std::nullopt});
  w.connection().deliver(
      Refusal::because(asked + 1001, FrameType::captureControl, PermissionLevel::viewOnly, "No."));
  for (int i = 0; i < 100; ++i) {
    w.connection().deliver(TransferStatus{0, UUID::random(), TransferPhase{TransferPhase::Failed{"stray"}}});
  }
  w.connection().deliver(TransferChunk{UUID::random(), 0, 0, Bytes{1, 2, 3}});
  w.run();
  EXPECT_TRUE(w.client->tracker().missing().empty());
  EXPECT_EQ(w.client->tracker().lost(), (std::vector<EventIDRange>{{0, largest}}));
  EXPECT_EQ(w.client->tracker().lostCount(), largest);
  EXPECT_FALSE(reply);
  EXPECT_EQ(w.client->transferUpdates()->size(), 64U);
  EXPECT_FALSE(w.connection().closedWith);
  EXPECT_TRUE(w.connection().sentOf<TransferRequest>().empty());

  w.connection().deliver(CaptureControlReply{asked, true, "Marker added.", std::nullopt});
  w.run();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message, "Marker added.");
}

TEST(RemoteLabClientStream, TheCreditGuardClosesAtItsLimitAndNotBefore) {
  for (const std::uint32_t window : {0U, 7U, 8U, 100U}) {
    SCOPED_TRACE(window);
    Streaming w(window);
    const std::uint64_t limit = RemoteLabClient::creditGuardLimit(window);
    EXPECT_EQ(limit, window <= 8 ? 128U : 1600U);
    for (std::uint64_t i = 0; i < limit; ++i) w.connection().deliver(liveBatch(i, i + 1, i + 1));
    w.run();
    EXPECT_FALSE(w.connection().isClosed());
    w.connection().deliver(liveBatch(limit, limit + 1, limit + 1));
    w.run();
    EXPECT_EQ(w.connection().closedWith,
              std::optional<std::string>("Protocol error: the computer sent event batches without credit."));
    EXPECT_EQ(w.client->batches()->bufferedCount(), limit);
    EXPECT_EQ(w.client->tracker().coveredThrough(), limit);
  }
}

TEST(RemoteLabClientStream, AReconnectInTheSameEpochResumesAfterTheCoverage) {
  Streaming w;
  w.events(liveBatch(0, 1, 500));
  w.connection().drop("gone");
  w.advance(1);
  w.handshake(std::nullopt);
  const auto subscribes = w.connection().sentOf<Subscribe>();
  ASSERT_EQ(subscribes.size(), 1U);
  EXPECT_EQ(subscribes[0].resumeFromEventID, 501U);
  EXPECT_EQ(subscribes[0].resumeEpoch, w.epoch);
  EXPECT_EQ(w.connection().sentOf<Credit>(), std::vector<Credit>{Credit{4}});

  // A server whose event IDs started anew.
  w.connection().drop("gone");
  w.epoch = UUID::random();
  w.advance(1);
  w.handshake(std::nullopt);
  const auto fresh = w.connection().sentOf<Subscribe>();
  ASSERT_EQ(fresh.size(), 1U);
  EXPECT_EQ(fresh[0].resumeFromEventID, std::nullopt);
  EXPECT_EQ(fresh[0].resumeEpoch, w.epoch);
}

TEST(RemoteLabClientStream, UnsubscribingWhileDisconnectedMeansNoSubscriptionNextTime) {
  Streaming w;
  w.connection().drop("gone");
  w.client->unsubscribe();
  w.advance(1);
  w.handshake(std::nullopt);
  EXPECT_TRUE(w.connection().sentOf<Subscribe>().empty());
  EXPECT_TRUE(w.connection().sentOf<Credit>().empty());
}

TEST(RemoteLabClientStream, DevicesSessionsAndHandshakeMessagesWhileActive) {
  Streaming w;
  USBDevice a;
  a.id = 1;
  USBDevice b;
  b.id = 2;
  w.connection().deliver(DeviceList{3, {a}});
  DeviceDelta delta;
  delta.revision = 4;
  delta.baseRevision = 99;
  delta.updated = {b};
  delta.disconnected = {7};
  w.connection().deliver(delta);
  w.run();
  auto list = w.client->deviceLists()->pop();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2U);
  w.statuses();
  SessionInfo again = sessionOf(w.server, w.epoch);
  again.permission = PermissionLevel::captureControl;
  w.connection().deliver(again);
  w.run();
  EXPECT_EQ(w.statuses(), std::vector<Status>{Status::connected(again)});
  w.connection().deliver(w.server.hello());
  w.run();
  EXPECT_EQ(w.connection().closedWith, std::optional<std::string>("Unexpected handshake message."));
}

// Deltas naming ever new devices cannot grow the list past what one
// `devices` message could carry: the delta that would is refused and the
// connection closed, the list kept as it was.
TEST(RemoteLabClientStream, DeltasCannotGrowTheDeviceListWithoutBound) {
  // The cap lies above what a message of the largest size can list.
  const std::size_t oneDevice = ServerMessage(DeviceList{1, {USBDevice{}}}).frame().payload.size() -
                                ServerMessage(DeviceList{1, {}}).frame().payload.size();
  EXPECT_GT(RemoteLabClient::maxDevices * oneDevice, static_cast<std::size_t>(RemoteLabClient::activeMaxPayload));

  Streaming w;
  constexpr std::size_t perDelta = 4096;
  std::uint64_t nextID = 1;
  for (std::uint64_t revision = 1; revision <= RemoteLabClient::maxDevices / perDelta + 1; ++revision) {
    DeviceDelta delta;
    delta.revision = revision;
    for (std::size_t i = 0; i < perDelta; ++i) {
      USBDevice d;
      d.id = nextID++;
      delta.connected.push_back(std::move(d));
    }
    w.connection().deliver(delta);
    w.run();
    if (w.connection().closedWith) break;
    auto list = w.client->deviceLists()->pop();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), revision * perDelta);
  }
  EXPECT_EQ(w.connection().closedWith, std::optional<std::string>(RemoteLabClient::tooManyDevicesText));
  EXPECT_EQ(nextID - 1, RemoteLabClient::maxDevices + perDelta);
}

}  // namespace pollwick::client_world

namespace pollwick::client_world {

class BrokenStore final : public IdentityStore {
 public:
  LocalIdentity identity() override { throw IdentityStoreFailure(IdentityStoreError::corrupt("identity")); }
  std::vector<PinnedPeer> pinnedPeers() override { return {}; }
  void pin(const PinnedPeer&) override {}
  void remove(PinnedPeer::Role, std::string_view) override {}
};

TEST(RemoteLabClientLife, NoIdentityNoClientAndReleasingTheClientEndsEveryStream) {
  auto executor = std::make_shared<ManualExecutor>();
  EXPECT_THROW(RemoteLabClient::create(configuration(), std::make_shared<BrokenStore>(), executor,
                                       std::make_shared<FakeConnector>()),
               IdentityStoreFailure);
  World w;
  EXPECT_EQ(w.client->fingerprint(), w.store->identity().fingerprint());
  const auto status = w.client->status();
  const auto batches = w.client->batches();
  const auto gaps = w.client->gaps();
  w.client.reset();
  EXPECT_TRUE(status->finished());
  EXPECT_TRUE(gaps->finished());
  EXPECT_EQ(batches->take(), std::nullopt);
}

// The paired servers are the store's pins of role server, in its order;
// forgetting one removes that pin alone and leaves the session it serves.
TEST(RemoteLabClientLife, PairedLabsAndForgettingOne) {
  World w;
  const PinnedPeer lab = w.pairFully();
  const auto key = [](std::uint8_t low) {
    Bytes scalar(32, 0);
    scalar[31] = low;
    return LocalIdentity::software(SecretBytes(scalar)).publicKeyData();
  };
  const PinnedPeer older = PinnedPeer::make(key(3), "Older Mac", PinnedPeer::Role::server, PermissionLevel::viewOnly,
                                            Date{lab.pairedAt.sinceReferenceDate - 100});
  const PinnedPeer client = PinnedPeer::make(key(4), "A client", PinnedPeer::Role::client, PermissionLevel::viewOnly,
                                             Date{lab.pairedAt.sinceReferenceDate - 50});
  w.store->pin(older);
  w.store->pin(client);
  EXPECT_EQ(w.client->pairedLabs(), (std::vector<PinnedPeer>{older, lab}));

  // A client's pin of that fingerprint is not a paired server.
  w.client->forgetLab(client.fingerprint);
  EXPECT_EQ(w.store->pinnedPeers().size(), 3u);
  w.client->forgetLab(lab.fingerprint);
  EXPECT_EQ(w.client->pairedLabs(), std::vector<PinnedPeer>{older});
  EXPECT_EQ(w.store->pinnedPeers(), (std::vector<PinnedPeer>{older, client}));
  w.run();
  EXPECT_TRUE(w.client->sessionActive());
  ASSERT_TRUE(w.client->target());
  EXPECT_EQ(w.client->target()->second, lab);
  EXPECT_FALSE(w.connection().closedWith);

  // A store that cannot list its peers fails the call.
  struct Unreadable final : IdentityStore {
    InMemoryIdentityStore inner{SecretBytes(Bytes(32, 0x22))};
    LocalIdentity identity() override { return inner.identity(); }
    std::vector<PinnedPeer> pinnedPeers() override { throw IdentityStoreFailure(IdentityStoreError::keychain(-25300, "list peers")); }
    void pin(const PinnedPeer&) override {}
    void remove(PinnedPeer::Role, std::string_view) override { throw IdentityStoreFailure(IdentityStoreError::keychain(-25300, "remove peer")); }
  };
  const auto broken = RemoteLabClient::create(configuration(), std::make_shared<Unreadable>(), w.executor, w.connector);
  EXPECT_THROW((void)broken->pairedLabs(), IdentityStoreFailure);
  EXPECT_THROW(broken->forgetLab(lab.fingerprint), IdentityStoreFailure);
}

}  // namespace pollwick::client_world
