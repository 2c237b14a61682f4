#include "pollwick/remote_server/remote_lab_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "identity_store_support.hpp"
#include "server_fakes.hpp"
#include "transfer_builders.hpp"

namespace pollwick::remote_lab_server_test {

using namespace std::chrono_literals;
using server_fakes::FakeFeeds;
using server_fakes::FakeListenerFactory;
using server_fakes::FakeListenerWorld;
using server_fakes::FakeSession;
using server_fakes::RecordingEngine;

struct World {
  std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>();
  FakeListenerWorld listeners;
  std::shared_ptr<FakeFeeds> feeds = std::make_shared<FakeFeeds>();
  std::vector<std::string> log;
  std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>(log);
  FakeServiceAdvertiser* advertiser = nullptr;
  std::shared_ptr<RemoteLabServer> server;

  explicit World(RemoteLabServerConfiguration config = {}) {
    config.name = "Lab Mac";
    RemoteLabServer::Parts parts;
    parts.queue = queue;
    parts.store = std::make_shared<InMemoryIdentityStore>(identity_store_support::scalarOf(7));
    parts.feeds = feeds;
    parts.engine = engine;
    parts.listeners = std::make_shared<FakeListenerFactory>(listeners);
    auto fake = std::make_unique<FakeServiceAdvertiser>();
    advertiser = fake.get();
    parts.advertiser = std::move(fake);
    const auto clock = queue->settableClock();
    parts.now = [clock] { return Date{double(clock->now().count()) / 1e9}; };
    server = RemoteLabServer::create(std::move(config), std::move(parts));
  }
  ~World() {
    server.reset();
    queue->stop();
  }
  std::vector<RemoteLabServerEvent> events() { return server->events()->takeAll(); }
  void ready() {
    listeners.made.back()->onReport(ListenerReport::ready());
  }
  std::shared_ptr<FakeSession> session(std::string name, SessionPhase phase, double connectedAt) {
    ConnectedClient client;
    client.id = UUID::random();
    client.name = std::move(name);
    client.address = "10.0.0.2";
    client.permission = PermissionLevel::captureControl;
    client.connectedAt = Date{connectedAt};
    auto session = std::make_shared<FakeSession>(log, client, phase);
    server->addSession(session);
    return session;
  }
};

std::string describe(const RemoteLabServerEvent& event) {
  struct Visitor {
    std::string operator()(const RemoteLabServerState& s) const { return "state " + s.description(); }
    std::string operator()(const ClientsChanged& c) const { return "clients " + std::to_string(c.clients.size()); }
    std::string operator()(const AuditEntry& e) const { return "audit " + e.request + ": " + e.client + ": " + e.detail; }
    std::string operator()(const PairingChanged& p) const { return p.offer ? "pairing offer" : "pairing nil"; }
    std::string operator()(const PeerPaired&) const { return "paired"; }
  };
  return std::visit(Visitor{}, event);
}

std::vector<std::string> describeAll(const std::vector<RemoteLabServerEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(describe(event));
  return out;
}

TEST(RemoteLabServer, StartAndStopInOrder) {
  World w;
  w.server->startNow();
  w.ready();
  EXPECT_EQ(describeAll(w.events()),
            (std::vector<std::string>{"state starting",
                                      "audit Start Remote Lab: \u2014: Advertised on the local network (mDNS).",
                                      "state running(port: 40000)"}));
  ASSERT_TRUE(w.advertiser->current);
  EXPECT_EQ(w.advertiser->current->txt,
            (std::vector<std::pair<std::string, std::string>>{{"v", "1"}, {"m", "1"}, {"fp", w.server->fingerprint()}}));
  EXPECT_EQ(w.advertiser->current->type, "_pollwick-lab._tcp");
  EXPECT_EQ(w.advertiser->current->domain, "local.");
  EXPECT_EQ(w.advertiser->current->name, "Lab Mac");

  // Starting a running server changes nothing.
  w.server->startNow();
  EXPECT_TRUE(w.events().empty());
  EXPECT_EQ(w.feeds->watches, 2);

  auto later = w.session("later", SessionPhase::active, 20);
  auto handshaking = w.session("handshaking", SessionPhase::hello, 5);
  auto earlier = w.session("earlier", SessionPhase::active, 10);
  const auto clients = w.server->connectedClients();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].name, "earlier");
  EXPECT_EQ(clients[1].name, "later");

  w.server->stopNow(std::string(RemoteLabServer::stopReason));
  const std::vector<std::string> events = describeAll(w.events());
  const std::string reason(RemoteLabServer::stopReason);
  ASSERT_EQ(events.size(), 6u);
  // Sessions are kept by id, so the two active ones may come in either order.
  EXPECT_EQ(events[0].rfind("audit Disconnect: ", 0), 0u);
  EXPECT_EQ(events[1].rfind("audit Disconnect: ", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(events.begin() + 2, events.end()),
            (std::vector<std::string>{"pairing nil", "state stopped", "audit Stop Remote Lab: \u2014: " + reason,
                                      "clients 0"}));
  EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "bye handshaking " + reason + " reconnect"), 1);
  EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "bye earlier " + reason + " reconnect"), 1);
  EXPECT_EQ(w.log.back(), "discard");
  EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "park handshaking"), 0);
  EXPECT_EQ(later->phase(), SessionPhase::closed);
  EXPECT_EQ(handshaking->phase(), SessionPhase::hello);
  EXPECT_EQ(w.feeds->cancels, 2);
  EXPECT_EQ(w.server->timerCount(), 0u);
  EXPECT_EQ(w.advertiser->withdrawals, 1);
  const AuditEntry& disconnect = w.server->auditLog()[1];
  EXPECT_EQ(disconnect.granted, PermissionLevel::captureControl);
  EXPECT_EQ(disconnect.address, "10.0.0.2");
  EXPECT_FALSE(disconnect.fingerprint);

  // Stopping again records nothing; the periodic work no longer runs.
  w.server->stopNow("again");
  EXPECT_TRUE(w.events().empty());
  const int pumps = w.engine->pumps;
  w.queue->advance(2s);
  EXPECT_EQ(w.engine->pumps, pumps);
}

TEST(RemoteLabServer, StartEntryTellsWhetherTheServiceWasAdvertised) {
  {
    World w;
    w.advertiser->refusal = "Daemon not running";
    w.server->startNow();
    EXPECT_EQ(w.server->auditLog().back().detail, "Not advertised: Daemon not running");
    EXPECT_EQ(w.server->auditLog().back().result, AuditResult::info);
  }
  {
    World w;
    w.server->startNow();
    w.advertiser->fail("The name \"Lab Mac\" is already taken on the local network.");
    EXPECT_EQ(w.server->auditLog().back().detail,
              "Not advertised: The name \"Lab Mac\" is already taken on the local network.");
  }
  {
    // A held port: no listener to advertise yet; the retry that binds it
    // publishes the service and says so.
    RemoteLabServerConfiguration config;
    config.port = 5000;
    World w(config);
    w.listeners.failCodes = {EADDRINUSE};
    w.server->startNow();
    EXPECT_EQ(w.server->auditLog().back().detail, "Not advertised: the port is in use.");
    w.queue->advance(200ms);
    ASSERT_TRUE(w.advertiser->current);
    EXPECT_EQ(w.advertiser->current->port, 5000);
    EXPECT_EQ(w.server->auditLog().back().detail, "Advertised on the local network (mDNS).");
    EXPECT_EQ(w.server->auditLog().size(), 2u);
  }
  {
    RemoteLabServerConfiguration config;
    config.advertise = false;
    World w(config);
    w.server->startNow();
    EXPECT_EQ(w.server->auditLog().back().detail, "Not advertised.");
    EXPECT_TRUE(w.advertiser->published.empty());
  }
}

TEST(RemoteLabServer, FailedStartKeepsItsEntryAndARestartReplacesThePeriodicWork) {
  RemoteLabServerConfiguration config;
  config.port = 5000;
  World w(config);
  w.listeners.failCodes.assign(11, EADDRINUSE);
  w.server->startNow();
  w.queue->advance(2200ms);
  EXPECT_EQ(w.server->state(), RemoteLabServerState::failed("Address already in use"));
  EXPECT_EQ(w.server->auditLog().size(), 1u);
  EXPECT_EQ(w.server->auditLog()[0].request, "Start Remote Lab");

  w.server->startNow();
  EXPECT_EQ(w.feeds->cancels, 2);
  EXPECT_EQ(w.feeds->watches, 4);
  EXPECT_EQ(w.server->feedCount(), 2u);
  EXPECT_EQ(w.server->timerCount(), 2u);
  w.ready();
  EXPECT_EQ(w.server->state(), RemoteLabServerState::running(5000));
  const int pumps = w.engine->pumps;
  w.session("a", SessionPhase::active, 1);
  w.queue->advance(1s);
  EXPECT_EQ(w.engine->pumps - pumps, 20);  // one pump timer, not two
}

TEST(RemoteLabServer, StopBeforeReadyIgnoresTheLateReport) {
  World w;
  w.server->startNow();
  const auto made = w.listeners.made.back();
  w.server->stopNow("off");
  made->onReport(ListenerReport::ready());
  EXPECT_TRUE(w.server->state().isStopped());
}

TEST(RemoteLabServer, PublicOperationsRunOnTheQueue) {
  World w;
  w.server->start();
  EXPECT_TRUE(w.server->state().isStopped());
  w.queue->runReady();
  EXPECT_EQ(w.server->state(), RemoteLabServerState::starting());
  w.server->stop();
  w.queue->runReady();
  EXPECT_TRUE(w.server->state().isStopped());
  EXPECT_EQ(w.server->auditLog().back().detail, RemoteLabServer::stopReason);
}

TEST(RemoteLabServer, DeviceListsGoOutAsDeltas) {
  World w;
  w.server->startNow();
  auto active = w.session("a", SessionPhase::active, 1);
  auto handshaking = w.session("h", SessionPhase::authentication, 1);
  USBDevice one;
  one.id = 1;
  USBDevice two;
  two.id = 2;
  w.feeds->devices({one, two});
  w.feeds->devices({one, two});
  w.queue->runReady();
  EXPECT_EQ(w.server->deviceRevision(), 1u);
  ASSERT_EQ(active->deltas.size(), 1u);
  EXPECT_EQ(active->deltas[0].baseRevision, 0u);
  EXPECT_EQ(active->deltas[0].revision, 1u);
  EXPECT_EQ(active->deltas[0].connected.size(), 2u);
  EXPECT_TRUE(handshaking->deltas.empty());
  // A new order alone raises the revision with an empty delta.
  w.server->publishDevices({two, one});
  ASSERT_EQ(active->deltas.size(), 2u);
  EXPECT_TRUE(active->deltas[1].isEmpty());
  EXPECT_EQ(active->deltas[1].revision, 2u);
}

TEST(RemoteLabServer, IntakeAndStatisticsTick) {
  RemoteLabServerConfiguration config;
  config.historyCapacity = 0;
  World w(config);
  w.server->startNow();
  EXPECT_EQ(w.server->history().capacity(), 1u);

  // A tick with no session still starts a new period.
  w.queue->advance(1s);
  EXPECT_EQ(w.engine->sweeps, 1);
  auto active = w.session("a", SessionPhase::active, 1);
  auto handshaking = w.session("h", SessionPhase::tls, 1);
  w.queue->advance(1s);
  ASSERT_EQ(active->samples.size(), 1u);
  EXPECT_EQ(active->samples[0].newestEventID, 0u);
  EXPECT_EQ(active->samples[0].backlogEvents, 0);
  EXPECT_DOUBLE_EQ(active->samples[0].interval, 1.0);
  EXPECT_TRUE(handshaking->samples.empty());

  w.feeds->capture(CaptureFeed{{testing::transferAt(1), testing::transferAt(2)}, 3});
  w.queue->runReady();
  EXPECT_EQ(w.server->history().newestID(), 2u);
  EXPECT_EQ(w.server->history().count(), 1u);
  w.queue->advance(1s);
  ASSERT_EQ(active->samples.size(), 2u);
  EXPECT_EQ(active->samples[1].transfers, 2);
  EXPECT_EQ(active->samples[1].captureDrops, 3);
  EXPECT_EQ(active->samples[1].newestEventID, 2u);
  EXPECT_EQ(active->samples[1].credit, 0);
}

TEST(RemoteLabServer, IdentityFailureEndsConstruction) {
  struct BrokenStore final : IdentityStore {
    LocalIdentity identity() override { fail(IdentityStoreError::corrupt("identity")); }
    std::vector<PinnedPeer> pinnedPeers() override { return {}; }
    void pin(const PinnedPeer&) override {}
    void remove(PinnedPeer::Role, std::string_view) override {}
  };
  FakeListenerWorld listeners;
  RemoteLabServer::Parts parts;
  parts.queue = std::make_shared<ManualExecutor>();
  parts.store = std::make_shared<BrokenStore>();
  parts.listeners = std::make_shared<FakeListenerFactory>(listeners);
  EXPECT_THROW(RemoteLabServer::create({}, std::move(parts)), IdentityStoreFailure);
}

TEST(RemoteLabServer, EventStreamKeepsTheNewest500) {
  World w;
  for (int i = 0; i < 600; ++i) w.server->recordAudit(AuditEntry::server("r", std::to_string(i), Date{}));
  const auto events = w.events();
  ASSERT_EQ(events.size(), 500u);
  EXPECT_EQ(std::get<AuditEntry>(events.front()).detail, "100");
  EXPECT_EQ(w.server->auditLog().size(), 600u);
}

// A pump may end its session's connection (a write that fails, a message
// that does not encode), and the close takes the session out of the table
// at once: the other sessions are still pumped, each once, and a session
// taken out before its turn is not.
TEST(RemoteLabServer, APumpThatEndsItsSessionLeavesTheOthersPumped) {
  World w;
  for (int i = 0; i < 3; ++i) w.session("Pad " + std::to_string(i), SessionPhase::active, i);
  std::vector<std::string> pumped;
  w.engine->onPump = [&](ServerSessionPort& session) {
    pumped.push_back(session.client().name);
    (void)w.server->removeSession(session.id());
  };
  w.server->pumpAllSessions();
  std::sort(pumped.begin(), pumped.end());
  EXPECT_EQ(pumped, (std::vector<std::string>{"Pad 0", "Pad 1", "Pad 2"}));
  EXPECT_TRUE(w.server->sessions().empty());

  for (int i = 0; i < 2; ++i) w.session("Pad " + std::to_string(i), SessionPhase::active, i);
  pumped.clear();
  w.engine->onPump = [&](ServerSessionPort& session) {
    pumped.push_back(session.client().name);
    std::vector<UUID> others;
    for (const auto& [id, s] : w.server->sessions()) {
      if (id != session.id()) others.push_back(id);
    }
    for (const auto& id : others) (void)w.server->removeSession(id);
  };
  w.server->pumpAllSessions();
  EXPECT_EQ(pumped.size(), 1u);
}

}  // namespace pollwick::remote_lab_server_test
