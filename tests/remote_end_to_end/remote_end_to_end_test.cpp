// The Remote Lab's real server and client on 127.0.0.1: pairing by code and
// by invitation, wrong codes until the code burns, a server with another
// key, streaming with gaps and a slow consumer, and reconnecting after the
// socket is cut or the server stops.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "end_to_end_lab.hpp"

namespace pollwick::remote_end_to_end_test {

using namespace std::chrono_literals;
using end_to_end_lab::Client;
using end_to_end_lab::Kind;
using end_to_end_lab::Server;

std::shared_ptr<InMemoryIdentityStore> serverStore(std::uint8_t seed = 9) {
  return std::make_shared<InMemoryIdentityStore>(end_to_end_lab::scalarOf(seed));
}

std::string errorText(const ClientOutcome<PinnedPeer>& outcome) {
  const auto* error = std::get_if<RemoteLabClientError>(&outcome);
  return error ? error->message() : std::string("paired");
}

// Pairs `client` by code and waits for its session.
void pairAndConnect(Server& server, Client& client) {
  const auto outcome = client.pair(server.port, server.issueCode());
  ASSERT_TRUE(std::holds_alternative<PinnedPeer>(outcome)) << errorText(outcome);
  ASSERT_TRUE(client.waitForKind(Kind::connected));
}

// Waits until the server holds a stream cursor for every active session.
bool serverStreams(Server& server) {
  return end_to_end_lab::eventually([&] {
    return server.read<bool>([](RemoteLabServer& s) {
      bool any = false;
      for (const auto& [id, session] : s.sessions()) {
        if (session->phase() != SessionPhase::active) continue;
        if (session->cursor() == nullptr) return false;
        any = true;
      }
      return any;
    });
  });
}

// Takes batches until the tracker covers `through` with nothing missing;
// every ID taken is added to `ids` (a repeat counted in `repeats`).
bool drainThrough(Client& client, std::uint64_t through, std::set<std::uint64_t>& ids, std::uint64_t& repeats,
                  std::chrono::seconds timeout = 30s) {
  const auto takeAll = [&] {
    while (auto batch = client.take(20ms)) {
      for (const TransferEvent& e : batch->batch.events) repeats += !ids.insert(e.id).second;
    }
  };
  const bool covered = end_to_end_lab::eventually(
      [&] {
        takeAll();
        const GapTracker tracker = client.client->trackerSnapshot();
        return tracker.coveredThrough() == through && tracker.missing().empty();
      },
      timeout);
  // The batches the tracker took before the snapshot are in the stream.
  takeAll();
  return covered;
}

TEST(RemoteEndToEnd, PairingByCodeAndByInvitationWithTheServersEventsInOrder) {
  Server server(serverStore());
  (void)server.events();
  Client byCode(21);
  const auto peer = byCode.pair(server.port, server.issueCode(), server.server->fingerprint());
  ASSERT_TRUE(std::holds_alternative<PinnedPeer>(peer)) << errorText(peer);
  EXPECT_EQ(std::get<PinnedPeer>(peer).fingerprint, server.server->fingerprint());
  ASSERT_TRUE(byCode.waitForKind(Kind::connected));
  ASSERT_TRUE(end_to_end_lab::eventually([&] { return byCode.client->deviceLists()->pop().has_value(); }));

  // The code shown, then withdrawn once used, the new peer, then the client.
  std::vector<std::string> order;
  for (const auto& event : server.events()) {
    if (const auto* pairing = std::get_if<PairingChanged>(&event)) {
      order.push_back(pairing->offer ? "code" : "no code");
    } else if (const auto* paired = std::get_if<PeerPaired>(&event)) {
      EXPECT_EQ(paired->peer.fingerprint, byCode.client->fingerprint());
      order.push_back("paired");
    } else if (const auto* clients = std::get_if<ClientsChanged>(&event)) {
      order.push_back("clients " + std::to_string(clients->clients.size()));
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"code", "no code", "paired", "clients 1"}));

  Client byInvitation(22);
  const auto invited = byInvitation.pair(
      PairingInvitation{"127.0.0.1", server.port, server.server->fingerprint(), server.issueCode()});
  ASSERT_TRUE(std::holds_alternative<PinnedPeer>(invited)) << errorText(invited);
  ASSERT_TRUE(byInvitation.waitForKind(Kind::connected));
  EXPECT_TRUE(end_to_end_lab::eventually([&] { return server.activeSessions() == 2; }));
  const auto pinned = server.read<std::size_t>([](RemoteLabServer& s) { return s.pairedClients().size(); });
  EXPECT_EQ(pinned, 2u);
}

TEST(RemoteEndToEnd, FiveWrongCodesEachDisconnectAndBurnTheCodeSoTheRightOneFailsAtTLS) {
  Server server(serverStore());
  const std::string code = server.issueCode();
  const std::string wrong = code == "000000" ? "111111" : "000000";
  for (int i = 0; i < 5; ++i) {
    Client client(static_cast<std::uint8_t>(30 + i));
    const auto outcome = client.pair(server.port, wrong);
    ASSERT_TRUE(std::holds_alternative<RemoteLabClientError>(outcome)) << "attempt " << i;
    EXPECT_EQ(std::get<RemoteLabClientError>(outcome).kind, RemoteLabClientError::Kind::disconnected) << i;
  }
  EXPECT_FALSE(server.read<bool>([](RemoteLabServer& s) { return s.activePairingCode().has_value(); }));
  Client client(40);
  const auto outcome = client.pair(server.port, code);
  ASSERT_TRUE(std::holds_alternative<RemoteLabClientError>(outcome));
  EXPECT_TRUE(std::get<RemoteLabClientError>(outcome).message().find("TLS") != std::string::npos)
      << errorText(outcome);
  EXPECT_TRUE(server.read<bool>([](RemoteLabServer& s) { return s.pairedClients().empty(); }));
}

TEST(RemoteEndToEnd, AServerWithAnotherKeyOnTheSameAddressNeverGetsASession) {
  Client client(21);
  std::uint16_t port = 0;
  PinnedPeer pinned;
  {
    Server first(serverStore(9));
    port = first.port;
    const auto outcome = client.pair(port, first.issueCode());
    ASSERT_TRUE(std::holds_alternative<PinnedPeer>(outcome)) << errorText(outcome);
    pinned = std::get<PinnedPeer>(outcome);
    ASSERT_TRUE(client.waitForKind(Kind::connected));
  }
  ASSERT_TRUE(client.waitForKind(Kind::waitingToReconnect));
  // The session key binds both keys: another server's TLS refuses it.
  Server other(serverStore(10), {}, port);
  ASSERT_EQ(other.port, port);
  client.seen.clear();
  EXPECT_FALSE(client.waitForKind(Kind::connected, 2s));
  EXPECT_EQ(other.activeSessions(), 0u);
  EXPECT_TRUE(other.read<bool>([](RemoteLabServer& s) { return s.pairedClients().empty(); }));
}

TEST(RemoteEndToEnd, StreamingInBurstsToASlowConsumerAccountsForEveryIDOnce) {
  RemoteLabServerConfiguration config;
  config.historyCapacity = 5'000;
  config.maxBacklog = 1'000;
  Server server(serverStore(), config);
  constexpr std::uint32_t window = 4;
  Client client(21, window);
  pairAndConnect(server, client);
  client.client->subscribe({}, false);
  ASSERT_TRUE(serverStreams(server));
  // A first burst within the backlog starts the client's coverage at 1, so
  // that every ID from there on must be accounted for.
  constexpr std::uint64_t first = 500;
  server.capture(first);
  std::map<std::uint64_t, int> seenIn;  // ID → times delivered
  {
    std::set<std::uint64_t> ids;
    std::uint64_t repeats = 0;
    ASSERT_TRUE(drainThrough(client, first, ids, repeats));
    for (const std::uint64_t id : ids) seenIn[id] = 1;
    ASSERT_EQ(repeats, 0u);
  }

  // Sanitizer builds feed a fifth of the events.
  const std::uint64_t total = end_to_end_lab::underSanitizer ? 20'000 : 100'000;
  constexpr std::uint64_t burst = 2'500;
  std::jthread feeder([&] {
    for (std::uint64_t sent = first; sent < total; sent += burst) {
      server.capture(std::min(burst, total - sent));
      std::this_thread::sleep_for(5ms);
    }
  });

  std::size_t maxBuffered = 0;
  std::uint64_t taken = 0;
  bool complete = false;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!complete && std::chrono::steady_clock::now() < deadline) {
    maxBuffered = std::max(maxBuffered, client.client->batches()->bufferedCount());
    auto batch = client.take(50ms);
    if (batch) {
      for (const TransferEvent& e : batch->batch.events) ++seenIn[e.id];
      if (++taken % 3 == 0) std::this_thread::sleep_for(1ms);  // the consumer falls behind
      continue;
    }
    const GapTracker tracker = client.client->trackerSnapshot();
    complete = tracker.coveredThrough() == total && tracker.missing().empty();
  }
  feeder.join();
  ASSERT_TRUE(complete) << "the stream never covered every ID";
  // The batches the tracker took before the snapshot are in the stream.
  while (auto batch = client.take(20ms)) {
    for (const TransferEvent& e : batch->batch.events) ++seenIn[e.id];
  }
  const GapTracker tracker = client.client->trackerSnapshot();
  std::uint64_t repeats = 0;
  for (const auto& [id, times] : seenIn) repeats += times > 1;
  EXPECT_EQ(repeats, 0u);
  std::uint64_t lostAndSeen = 0;
  for (const EventIDRange& range : tracker.lost()) {
    for (std::uint64_t id = range.lower; id <= range.upper; ++id) lostAndSeen += seenIn.contains(id);
  }
  EXPECT_EQ(lostAndSeen, 0u) << "an ID both delivered and lost";
  EXPECT_EQ(seenIn.size() + tracker.lostCount(), total);
  EXPECT_GE(seenIn.begin()->first, 1u);
  EXPECT_LE(seenIn.rbegin()->first, total);
  EXPECT_TRUE(tracker.missing().empty());
  EXPECT_EQ(tracker.sequenceBreaks(), 0);
  EXPECT_GT(tracker.lostCount(), 0u) << "a backlog of 1,000 behind bursts of 2,500 loses some";
  EXPECT_LE(maxBuffered, window);
  for (const auto& status : client.seen) EXPECT_NE(status.kind, Kind::waitingToReconnect) << *status.reason;
  while (auto status = client.client->status()->pop()) {
    EXPECT_EQ(status->kind, Kind::connected) << status->reason.value_or("");
  }
}

TEST(RemoteEndToEnd, ACutSocketReconnectsAndResumesOnePastTheCoverageInTheSameEpoch) {
  Server server(serverStore());
  Client client(21, 8);
  pairAndConnect(server, client);
  client.client->subscribe({}, false);
  ASSERT_TRUE(serverStreams(server));
  std::set<std::uint64_t> ids;
  std::uint64_t repeats = 0;
  server.capture(300);
  ASSERT_TRUE(drainThrough(client, 300, ids, repeats));

  server.run([](RemoteLabServer& s) {
    // A close takes the session out of the table at once.
    std::vector<std::shared_ptr<ServerSessionPort>> held;
    for (const auto& [id, session] : s.sessions()) held.push_back(session);
    for (const auto& session : held) {
      if (auto* own = dynamic_cast<ServerSession*>(session.get())) own->transport->close("cut", std::nullopt);
    }
  });
  ASSERT_TRUE(client.waitForKind(Kind::waitingToReconnect));
  server.capture(200);  // fed while the client is away
  ASSERT_TRUE(client.waitForKind(Kind::connected));
  // The new session's stream starts one past what the client covered.
  const auto resumed = client.take(10'000ms);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->batch.kind, EventBatch::Kind::live);
  EXPECT_EQ(resumed->batch.coverage.lower, 301u);
  for (const TransferEvent& e : resumed->batch.events) repeats += !ids.insert(e.id).second;
  ASSERT_TRUE(drainThrough(client, 500, ids, repeats));
  EXPECT_EQ(ids.size(), 500u);
  EXPECT_EQ(repeats, 0u);
  const GapTracker tracker = client.client->trackerSnapshot();
  EXPECT_TRUE(tracker.lost().empty());
  EXPECT_EQ(tracker.sequenceBreaks(), 0);
}

TEST(RemoteEndToEnd, AStoppedServerSaysComeBackAndANewServerResetsTheTracker) {
  const auto store = serverStore();
  Client client(21, 8);
  std::uint16_t port = 0;
  std::set<std::uint64_t> ids;
  std::uint64_t repeats = 0;
  {
    Server first(store);
    port = first.port;
    pairAndConnect(first, client);
    client.client->subscribe({}, false);
    ASSERT_TRUE(serverStreams(first));
    first.capture(400);
    ASSERT_TRUE(drainThrough(client, 400, ids, repeats));
    client.seen.clear();
    first.server->stop();
    ASSERT_TRUE(client.waitForKind(Kind::waitingToReconnect));
    EXPECT_EQ(client.seen.back().reason.value_or(""), std::string(RemoteLabServer::stopReason));
  }
  Server second(store, {}, port);
  ASSERT_EQ(second.port, port);
  ASSERT_TRUE(client.waitForKind(Kind::connected));
  ASSERT_TRUE(serverStreams(second));
  second.capture(50);
  std::set<std::uint64_t> fresh;
  ASSERT_TRUE(drainThrough(client, 50, fresh, repeats));
  EXPECT_EQ(fresh.size(), 50u);
  const GapTracker tracker = client.client->trackerSnapshot();
  EXPECT_TRUE(tracker.lost().empty()) << "nothing of the old epoch is carried over";
  EXPECT_EQ(repeats, 0u);
}

}  // namespace pollwick::remote_end_to_end_test
