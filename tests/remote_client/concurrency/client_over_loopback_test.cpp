// The client against a scripted raw server on 127.0.0.1: pairing and its
// failure at TLS, streaming with a gap that is asked for again, corrupted
// frames ending the connection with a protocol error and a reconnect in
// session mode, and a server that ignores credit closed by the guard.

#include <gtest/gtest.h>

#include <thread>

#include "scripted_server.hpp"

namespace pollwick::scripted_server {

using Kind = RemoteLabClient::Status::Kind;

TEST(RemoteLabClientOverLoopback, PairsStreamsAndAsksForAGapAgain) {
  auto loop = std::make_shared<SocketLoop>();
  ScriptedServer server(loop, "424242");
  server.script = [](ScriptedServer& s, ScriptedServer::Peer& peer, const ClientMessage& message) {
    if (message.get<Credit>() != nullptr && message.get<Credit>()->batches > 1) {
      EventBatch first;
      first.seq = 0;
      first.coverage = {1, 10};
      EventBatch second;
      second.seq = 1;
      second.coverage = {21, 30};
      s.send(peer, first);
      s.send(peer, second);
    }
    if (const ResyncRequest* r = message.get<ResyncRequest>()) {
      EventBatch again;
      again.kind = EventBatch::Kind::resync;
      again.seq = 2;
      again.requestID = r->requestID;
      again.coverage = {r->fromEventID, r->throughEventID};
      s.send(peer, again);
    }
  };
  server.start();
  NetworkClient c(loop, 4);
  const auto outcome = c.pair(server.port, "424242");
  ASSERT_TRUE(std::holds_alternative<PinnedPeer>(outcome)) << std::get<RemoteLabClientError>(outcome).message();
  EXPECT_EQ(std::get<PinnedPeer>(outcome).fingerprint, server.identity.fingerprint());
  EXPECT_EQ(std::get<PinnedPeer>(outcome).lastPort, server.port);
  ASSERT_TRUE(c.waitForStatus([](const auto& s) { return s.kind == Kind::connected; }));

  c.client->subscribe({}, false);
  std::vector<ReceivedBatch> got;
  for (int i = 0; i < 3; ++i) {
    std::stop_source stop;
    std::jthread timer([&stop](std::stop_token own) {
      for (int t = 0; t < 1000 && !own.stop_requested(); ++t) std::this_thread::sleep_for(10ms);
      stop.request_stop();
    });
    auto batch = c.client->batches()->take(stop.get_token());
    timer.request_stop();
    ASSERT_TRUE(batch) << "batch " << i << " never came";
    got.push_back(*batch);
  }
  EXPECT_EQ(got[1].newlyMissing, (std::vector<EventIDRange>{{11, 20}}));
  EXPECT_EQ(got[2].batch.kind, EventBatch::Kind::resync);
  EXPECT_TRUE(got[2].missing.empty());
  // The window, then one batch of credit for each batch taken.
  EXPECT_TRUE(server.waitForReceived([](const std::vector<ClientMessage>& received) {
    int ones = 0;
    for (const ClientMessage& m : received) ones += m.get<Credit>() && m.get<Credit>()->batches == 1;
    return ones == 3;
  }));
}

TEST(RemoteLabClientOverLoopback, AServiceIsResolvedWhenTheAttemptStarts) {
  auto loop = std::make_shared<SocketLoop>();
  ScriptedServer server(loop, "424242");
  server.start();
  auto resolver = std::make_shared<FakeServiceBrowsing>();
  const ServiceEndpoint lab{"Scripted Mac", remoteLabServiceType, localDomain, 1};
  resolver->addresses.push_back({lab, HostAndPort{"127.0.0.1", server.port}});
  NetworkClient c(loop, 4, 0.05, resolver);
  const auto outcome = c.pair(lab, "424242");
  ASSERT_TRUE(std::holds_alternative<PinnedPeer>(outcome)) << std::get<RemoteLabClientError>(outcome).message();
  EXPECT_EQ(std::get<PinnedPeer>(outcome).lastPort, std::nullopt);  // a service has no fixed address

  NetworkClient lost(loop, 4, 0.05, resolver);
  const auto missing = lost.pair(ServiceEndpoint{"Gone Mac", remoteLabServiceType, localDomain, 1}, "424242");
  ASSERT_TRUE(std::holds_alternative<RemoteLabClientError>(missing));
  EXPECT_EQ(std::get<RemoteLabClientError>(missing),
            RemoteLabClientError::disconnected(std::string(NetworkConnector::notFoundText)));
}

TEST(RemoteLabClientOverLoopback, AWrongCodeFailsAtTLS) {
  auto loop = std::make_shared<SocketLoop>();
  ScriptedServer server(loop, "424242");
  server.start();
  NetworkClient c(loop, 4);
  const auto outcome = c.pair(server.port, "111111");
  ASSERT_TRUE(std::holds_alternative<RemoteLabClientError>(outcome));
  const RemoteLabClientError error = std::get<RemoteLabClientError>(outcome);
  EXPECT_EQ(error.kind, RemoteLabClientError::Kind::disconnected);
  EXPECT_TRUE(error.text.starts_with("TLS error ")) << error.text;
  EXPECT_TRUE(server.receivedOf<Hello>().empty());
}

TEST(RemoteLabClientOverLoopback, CorruptedFramesEndTheSessionAndTheClientComesBackInSessionMode) {
  auto loop = std::make_shared<SocketLoop>();
  ScriptedServer server(loop, "424242");
  server.start();
  NetworkClient c(loop, 4);
  ASSERT_TRUE(std::holds_alternative<PinnedPeer>(c.pair(server.port, "424242")));
  ASSERT_TRUE(c.waitForStatus([](const auto& s) { return s.kind == Kind::connected; }));
  server.clientKey = c.store->identity().publicKeyData();
  server.run([&] {
    // A devices frame whose JSON does not read.
    server.current()->connection->send(Frame(static_cast<std::uint8_t>(frameType(ServerMessage::Kind::devices)),
                                             FrameFlags(), Bytes{'{', 'x'}));
  });
  ASSERT_TRUE(c.waitForStatus([](const auto& s) { return s.kind == Kind::waitingToReconnect; }));
  EXPECT_TRUE(c.seen.back().reason.value_or("").starts_with("Protocol error: ")) << c.seen.back().reason.value_or("");
  ASSERT_TRUE(c.waitForStatus([](const auto& s) { return s.kind == Kind::connected; }));
  ASSERT_EQ(server.receivedOf<Hello>().size(), 2U);
  EXPECT_EQ(server.receivedOf<Hello>()[1].mode, HelloMode::session);
}

TEST(RemoteLabClientOverLoopback, AServerThatIgnoresCreditIsClosedByTheGuard) {
  auto loop = std::make_shared<SocketLoop>();
  ScriptedServer server(loop, "424242");
  server.script = [](ScriptedServer& s, ScriptedServer::Peer& peer, const ClientMessage& message) {
    if (message.get<Credit>() == nullptr) return;
    for (std::uint64_t i = 0; i < 200; ++i) {
      EventBatch b;
      b.seq = i;
      b.coverage = {i + 1, i + 1};
      s.send(peer, b);
    }
  };
  server.start();
  NetworkClient c(loop, 4, 30.0);  // no reconnect within the test
  ASSERT_TRUE(std::holds_alternative<PinnedPeer>(c.pair(server.port, "424242")));
  c.client->subscribe({}, false);
  ASSERT_TRUE(c.waitForStatus([](const auto& s) { return s.kind == Kind::waitingToReconnect; }));
  EXPECT_EQ(c.seen.back().reason, std::string(RemoteLabClient::noCreditText));
  EXPECT_EQ(c.client->batches()->bufferedCount(), 128U);
}

}  // namespace pollwick::scripted_server
