// The session engine on a ManualExecutor over fake transports: the key list,
// acceptance and its limits, routing by phase, the handshake and its
// rejections in order, pairing and its failures, the handshake deadline,
// and the server's pairing and peer management.

#include "pollwick/remote_server/session_engine.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "identity_store_support.hpp"
#include "server_fakes.hpp"

namespace pollwick::session_engine_test {

using namespace std::chrono_literals;
using identity_store_support::clientPeer;
using identity_store_support::scalarOf;
using server_fakes::FakeListenerFactory;
using server_fakes::FakeListenerWorld;

// Records what the session is sent; closes at once (a Bye is kept as sent).
class FakeTransport final : public SessionTransport {
 public:
  void start(SessionTransportHandlers h) override {
    handlers = std::move(h);
    started = true;
  }
  void send(const ServerMessage& message) override {
    if (!closed) sent.push_back(message);
  }
  void close(const std::string& reason, std::optional<Bye> bye) override {
    if (closed) return;
    if (bye) sent.emplace_back(*bye);
    ++closes;
    closeReason = reason;
    if (lingers) return;  // a Bye that waits for a peer that does not read
    closed = true;
    auto onClose = std::move(handlers.closed);
    handlers = {};
    if (onClose) onClose(reason);
  }
  bool isClosed() const override { return closed; }
  std::int64_t outstandingBytes() const override { return 0; }
  std::optional<Bytes> channelBinding() const override { return binding; }
  std::optional<std::string> offeredIdentity() const override { return identity; }
  void setMaxPayload(std::int64_t limit) override { maxPayload = limit; }
  // What the peer sent that the server has not taken in yet.
  void takeWaiting() override {
    if (auto sent = std::exchange(waiting, nullptr)) sent();
  }

  // The peer's side. The key exchange names `offered`: whether the server
  // took it.
  bool keyExchange(std::string_view offered) {
    identity = std::string(offered);
    return !handlers.identity || handlers.identity(offered);
  }
  void ready() { handlers.ready(); }
  // The server queued its answer to the client's ClientHello.
  void serverFlight() {
    if (handlers.flight) handlers.flight();
  }
  void receive(const ClientMessage& message) { handlers.frame(message.frame()); }
  void fail(std::string reason) {  // the connection ends by itself
    closed = true;
    auto onClose = std::move(handlers.closed);
    handlers = {};
    if (onClose) onClose(std::move(reason));
  }
  std::optional<Bye> lastBye() const {
    if (sent.empty() || !sent.back().get<Bye>()) return std::nullopt;
    return *sent.back().get<Bye>();
  }

  SessionTransportHandlers handlers;
  std::vector<ServerMessage> sent;
  bool started = false;
  bool closed = false;
  bool lingers = false;
  int closes = 0;
  std::optional<std::string> closeReason;
  std::optional<Bytes> binding = Bytes(32, 0x5a);
  std::optional<std::string> identity;
  std::int64_t maxPayload = handshakeMaxPayload;
  std::function<void()> waiting;
};

// Collects the active phase's messages.
class RecordingHandler final : public SessionRequestHandler {
 public:
  void dispatch(ServerSession&, ClientMessage message) override { messages.push_back(std::move(message)); }
  void pumpBatches(ServerSession&) override { ++pumps; }
  void sessionEnded(ServerSession&) override { ++ended; }
  std::vector<ClientMessage> messages;
  int pumps = 0;
  int ended = 0;
};

struct World {
  std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>();
  FakeListenerWorld listeners;
  std::shared_ptr<InMemoryIdentityStore> store = std::make_shared<InMemoryIdentityStore>(scalarOf(7));
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::shared_ptr<SessionEngine> engine = std::make_shared<SessionEngine>(nullptr, handler);
  std::shared_ptr<RemoteLabServer> server;

  // Over `backing` instead of `store` when given.
  explicit World(RemoteLabServerConfiguration config = {}, std::shared_ptr<IdentityStore> backing = nullptr) {
    config.name = "Lab";
    config.appVersion = "3.1";
    config.advertise = false;
    RemoteLabServer::Parts parts;
    parts.queue = queue;
    parts.store = backing ? std::move(backing) : store;
    parts.engine = engine;
    parts.listeners = std::make_shared<FakeListenerFactory>(listeners);
    const auto clock = queue->settableClock();
    parts.now = [clock] { return Date{1000 + double(clock->now().count()) / 1e9}; };
    server = RemoteLabServer::create(std::move(config), std::move(parts));
    server->startNow();
    listeners.made.back()->onReport(ListenerReport::ready());
    (void)server->events()->takeAll();
  }
  ~World() {
    server.reset();
    queue->stop();
  }

  struct Connection {
    std::shared_ptr<FakeTransport> transport;
    std::shared_ptr<ServerSession> session;
  };
  Connection connect(const std::string& address = "192.168.1.20", bool local = true) {
    auto transport = std::make_shared<FakeTransport>();
    auto session = engine->admit(transport, address, local);
    return {transport, session};
  }
  std::vector<AuditEntry> audits() {
    std::vector<AuditEntry> out;
    for (auto& event : server->events()->takeAll()) {
      if (auto* entry = std::get_if<AuditEntry>(&event)) out.push_back(*entry);
    }
    return out;
  }
  std::vector<std::string> auditTexts() {
    std::vector<std::string> out;
    for (const auto& entry : audits()) out.push_back(entry.request + ": " + entry.detail);
    return out;
  }
};

// The client's side of the handshake.
struct Client {
  LocalIdentity identity = LocalIdentity::software(scalarOf(40));
  Hello hello;
  std::optional<std::string> code;

  explicit Client(std::optional<HelloMode> mode = HelloMode::session, std::uint8_t seed = 40) {
    identity = LocalIdentity::software(scalarOf(seed));
    hello.protocolMinor = 1;
    hello.appVersion = "2.0";
    hello.name = "Pad";
    hello.platform = "iPadOS";
    hello.capabilities = RemoteLab::capabilities();
    hello.mode = mode;
    hello.nonce = HandshakeCrypto::newNonce();
    hello.publicKey = identity.publicKeyData();
  }
  // The proof for the server's Hello, as a client that knows `code` makes it.
  AuthProof proof(const Hello& server, const Bytes& binding) const {
    const HelloMode mode = hello.mode.value_or(HelloMode::session);
    const Bytes transcript = HandshakeCrypto::transcript(mode, hello, server, binding);
    const SecretBytes key = HandshakeCrypto::confirmationKey(mode, code, identity, server.publicKey, transcript);
    return AuthProof{HandshakeCrypto::mac(HandshakeCrypto::Role::client, key, transcript)};
  }
  PinnedPeer pinned(PermissionLevel level = PermissionLevel::captureControl) const {
    return PinnedPeer::make(identity.publicKeyData(), "Pad pinned", PinnedPeer::Role::client, level, Date{5});
  }
};

// Runs the whole handshake; gives the transport's messages.
void handshake(World::Connection& c, Client& client) {
  if (client.hello.mode == HelloMode::pair) {
    ASSERT_TRUE(c.transport->keyExchange(HandshakeCrypto::pairingPSKIdentity));
  }
  c.transport->ready();
  c.transport->receive(client.hello);
  ASSERT_GE(c.transport->sent.size(), 2u);
  const Hello* server = c.transport->sent[0].get<Hello>();
  ASSERT_NE(server, nullptr);
  c.transport->receive(client.proof(*server, *c.transport->binding));
}

std::vector<ServerMessage::Kind> kinds(const std::vector<ServerMessage>& messages) {
  std::vector<ServerMessage::Kind> out;
  for (const auto& m : messages) out.push_back(m.kind());
  return out;
}

TEST(SessionEngine, KeyListPlaceholderThenCodeThenPinnedClients) {
  World w;
  auto keys = w.engine->preSharedKeys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].identity, HandshakeCrypto::placeholderPSKIdentity);
  EXPECT_EQ(keys[0].key.size(), 32u);
  EXPECT_FALSE(keys[0].key == w.engine->preSharedKeys()[0].key);  // fresh each time

  w.store->pin(clientPeer(3, 10));
  w.store->pin(PinnedPeer::make(identity_store_support::publicKeyOf(4), "Mac", PinnedPeer::Role::server,
                                PermissionLevel::viewOnly, Date{11}));
  w.store->pin(clientPeer(5, 12));
  const PairingOffer offer = w.server->issuePairingCode();
  keys = w.engine->preSharedKeys();
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[1].identity, HandshakeCrypto::pairingPSKIdentity);
  EXPECT_TRUE(keys[1].key == HandshakeCrypto::pairingPSK(offer.code));
  const LocalIdentity mine = LocalIdentity::software(scalarOf(7));
  const Bytes peer3 = identity_store_support::publicKeyOf(3);
  EXPECT_EQ(keys[2].identity, HandshakeCrypto::sessionPSKIdentity(peer3, mine.publicKeyData()));
  // Both sides derive the same session key.
  EXPECT_TRUE(keys[2].key == HandshakeCrypto::sessionPSK(LocalIdentity::software(scalarOf(3)),
                                                         mine.publicKeyData(), true));
  EXPECT_EQ(keys[3].identity,
            HandshakeCrypto::sessionPSKIdentity(identity_store_support::publicKeyOf(5), mine.publicKeyData()));

  // A code that expired adds no key, and the listener was rebuilt when it
  // was shown: the new listener's parameters carry the pairing identity.
  const auto& shown = w.listeners.made.back()->parameters.tls;
  ASSERT_NE(shown, nullptr);
  EXPECT_NE(shown->keyFor(HandshakeCrypto::pairingPSKIdentity), nullptr);
  w.queue->advance(121s);
  EXPECT_EQ(w.engine->preSharedKeys().size(), 3u);
  EXPECT_EQ(w.listeners.made.back()->parameters.tls->keyFor(HandshakeCrypto::pairingPSKIdentity), nullptr);
}

// The key exchange goes on for an identity of the newest key list only: a
// pinned client's, until its pairing is removed (a listener made before
// still lists its key), never an identity not listed. (The placeholder
// never comes this far: the TLS options refuse it before they ask, as the
// wire's tests show.)
TEST(SessionEngine, OnlyIdentitiesOfTheNewestKeyListGoOnToTheKeyExchange) {
  World w;
  const PinnedPeer pinned = clientPeer(3, 10);
  w.store->pin(pinned);
  w.server->rebuildListener();
  const Bytes mine = LocalIdentity::software(scalarOf(7)).publicKeyData();
  const std::string session = HandshakeCrypto::sessionPSKIdentity(identity_store_support::publicKeyOf(3), mine);
  const std::string other = HandshakeCrypto::sessionPSKIdentity(identity_store_support::publicKeyOf(4), mine);
  const auto offered = [&](std::string_view identity) {
    return w.connect("10.0.0.9").transport->keyExchange(identity);
  };
  EXPECT_TRUE(offered(session));
  EXPECT_FALSE(offered(other));
  w.server->removePairing(pinned.fingerprint);
  EXPECT_FALSE(offered(session));
}

TEST(SessionEngine, AcceptanceRefusesNonLocalAndOverTheLimits) {
  RemoteLabServerConfiguration config;
  config.maxSessions = 2;
  World w(config);
  auto outside = w.connect("8.8.8.8", false);
  EXPECT_EQ(outside.session, nullptr);
  EXPECT_TRUE(outside.transport->closed);
  EXPECT_FALSE(outside.transport->started);
  auto refused = w.audits();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].request, "Connect");
  EXPECT_EQ(refused[0].client, "Unknown");
  EXPECT_EQ(refused[0].address, "8.8.8.8");
  EXPECT_EQ(refused[0].result, AuditResult::refused);
  EXPECT_EQ(refused[0].detail, "Not a local-network address.");

  // Two in TLS from one address: a third from it takes the place of the one
  // accepted first (a1, whose ClientHello came late: the server's flight
  // that answered it renews nothing), however far its handshake went;
  // another address adds one and closes nothing.
  auto a1 = w.connect("10.0.0.2");
  w.queue->advance(1ms);
  auto a2 = w.connect("10.0.0.2");
  w.queue->advance(100ms);
  a1.transport->serverFlight();
  w.queue->advance(1ms);
  auto a3 = w.connect("10.0.0.2");
  EXPECT_TRUE(a1.transport->closed);
  EXPECT_FALSE(a2.transport->closed);
  ASSERT_NE(a3.session, nullptr);
  w.queue->advance(200ms);
  a3.transport->serverFlight();
  auto a4 = w.connect("10.0.0.2");  // a2 accepted at 1 ms, a3 at 102 ms
  EXPECT_TRUE(a2.transport->closed);
  EXPECT_FALSE(a3.transport->closed);
  auto b1 = w.connect("10.0.0.3");
  EXPECT_NE(a4.session, nullptr);
  EXPECT_NE(b1.session, nullptr);
  const auto& log = w.server->auditLog();
  ASSERT_EQ(log.size(), 3u);  // start, outside address, the closes at 10.0.0.2 folded
  EXPECT_EQ(log.back().address, "10.0.0.2");
  EXPECT_EQ(log.back().detail, "Too many connections. Refused 2 times within a minute.");
  EXPECT_EQ(w.server->sessions().size(), 3u);
  (void)w.server->events()->takeAll();

  // TLS completes for two (the session limit); the third is refused then,
  // with a Bye.
  a3.transport->ready();
  a4.transport->ready();
  b1.transport->ready();
  EXPECT_FALSE(a3.transport->closed);
  EXPECT_FALSE(a4.transport->closed);
  EXPECT_TRUE(b1.transport->closed);
  EXPECT_EQ(b1.transport->lastBye()->reason, "Too many connections.");
  EXPECT_EQ(w.auditTexts(), std::vector<std::string>{"Connect: Too many connections."});
  // With two past TLS, a new connection is refused at once.
  EXPECT_EQ(w.connect("10.0.0.4").session, nullptr);
  a3.transport->fail("gone");
  EXPECT_NE(w.connect("10.0.0.4").session, nullptr);

}

// The places for connections in TLS, apart from the sessions past it: a
// newcomer takes the place of the connection accepted first, whatever
// flights the server has queued for it since (a ClientHello sent late
// renews nothing); among those accepted at the same moment one leaves.
TEST(SessionEngine, ANewcomerTakesThePlaceOfTheOldestInTLS) {
  constexpr int places = static_cast<int>(SessionEngine::maxTLSConnections);
  constexpr int half = places / 2;
  RemoteLabServerConfiguration config;
  config.maxSessions = 2;
  World w(config);
  auto past = w.connect("10.0.0.1");
  past.transport->ready();  // the one session past TLS holds no place in TLS
  std::vector<World::Connection> held;
  const auto open = [&](int i) {
    held.push_back(w.connect("10.0." + std::to_string(1 + i / 200) + "." + std::to_string(i % 200)));
    EXPECT_NE(held.back().session, nullptr) << i;
  };
  for (int i = 0; i < half; ++i) open(i);  // accepted at 0 ms
  w.queue->advance(10ms);
  for (int i = half; i < places; ++i) open(i);  // accepted at 10 ms, their flights at once
  for (int i = half; i < places; ++i) held[static_cast<std::size_t>(i)].transport->serverFlight();
  // The older half sends its ClientHello at half-life: the server's flights
  // come after every flight of the younger half.
  w.queue->advance(500ms);
  for (int i = 0; i < half; ++i) held[static_cast<std::size_t>(i)].transport->serverFlight();
  EXPECT_EQ(w.server->sessions().size(), SessionEngine::maxTLSConnections + 1);
  EXPECT_FALSE(past.transport->closed);
  const auto closedAmong = [&](int from, int to) {
    return std::count_if(held.begin() + from, held.begin() + to,
                         [](const World::Connection& c) { return c.transport->closed; });
  };
  // The older half leaves first, one of the ties each time.
  for (int n = 1; n <= half; ++n) {
    ASSERT_NE(w.connect("10.1." + std::to_string(n / 200) + "." + std::to_string(n % 200)).session, nullptr);
    ASSERT_EQ(closedAmong(0, half), n);
    ASSERT_EQ(closedAmong(half, places), 0);
  }
  // Then the younger half, not the newcomers.
  ASSERT_NE(w.connect("10.2.0.1").session, nullptr);
  EXPECT_EQ(closedAmong(half, places), 1);
  EXPECT_EQ(w.server->sessions().size(), SessionEngine::maxTLSConnections + 1);
}

// A paired client answers within its round trip; one newcomer fewer than
// the places within it leaves it its place, and its handshake completes.
// What no rule can stop: a stream filling every place within the round
// trip takes it.
TEST(SessionEngine, APlaceIsTakenOnlyByFillingEveryPlaceWithinTheRoundTrip) {
  constexpr int places = static_cast<int>(SessionEngine::maxTLSConnections);
  const auto address = [](int block, int i) {
    return "10." + std::to_string(block) + "." + std::to_string(i / 200) + "." + std::to_string(i % 200);
  };
  for (const bool fillsAll : {false, true}) {
    World w;
    std::vector<World::Connection> attacker;
    for (int i = 0; i < places; ++i) {
      attacker.push_back(w.connect(address(4, i)));
      attacker.back().transport->serverFlight();
    }
    w.queue->advance(1ms);
    auto pad = w.connect("10.5.0.1");
    ASSERT_NE(pad.session, nullptr);
    pad.transport->serverFlight();
    const int newcomers = fillsAll ? places : places - 1;
    for (int i = 0; i < newcomers; ++i) {
      w.queue->advance(std::chrono::nanoseconds(50ms) / newcomers);
      auto c = w.connect(address(6, i));
      ASSERT_NE(c.session, nullptr);
      c.transport->serverFlight();
    }
    EXPECT_EQ(pad.transport->closed, fillsAll);
    if (fillsAll) continue;
    pad.transport->ready();
    EXPECT_EQ(pad.session->phase(), SessionPhase::hello);
  }

  // An answer that came but waits behind the server's other work is taken
  // in before the pick: a client that answered stays (its handshake done,
  // or the server's next flight queued: then it is spared for this
  // newcomer), and a part of a message (nothing changes) does not save one.
  for (const bool completes : {true, false}) {
    World w;
    std::vector<World::Connection> held;
    auto pad = w.connect("10.7.0.1");
    pad.transport->serverFlight();
    w.queue->advance(1ms);
    auto trickled = w.connect("10.7.0.2");
    trickled.transport->serverFlight();
    for (int i = 0; i < places - 2; ++i) {
      w.queue->advance(1ms);
      held.push_back(w.connect(address(8, i)));
      held.back().transport->serverFlight();
    }
    if (completes) {
      pad.transport->waiting = [&] { pad.transport->ready(); };
    } else {
      pad.transport->waiting = [&] { pad.transport->serverFlight(); };
    }
    trickled.transport->waiting = [] {};
    ASSERT_NE(w.connect("10.9.0.1").session, nullptr);
    if (completes) {
      ASSERT_NE(w.connect("10.9.0.2").session, nullptr);
    }
    EXPECT_FALSE(pad.transport->closed) << completes;
    EXPECT_EQ(pad.session->phase(), completes ? SessionPhase::hello : SessionPhase::tls);
    EXPECT_TRUE(trickled.transport->closed) << completes;
    EXPECT_EQ(std::count_if(held.begin(), held.end(), [](const World::Connection& c) { return c.transport->closed; }),
              0)
        << completes;
  }
}

// Newcomers from many addresses, each sending its ClientHello at once and
// holding until its place is taken (then waiting 750 ms) or for 700 ms, as
// fast as the server accepts them: a paired client whose answer takes a
// Wi-Fi round trip gets its session on each of 20 tries.
TEST(SessionEngine, NewcomersFromManyAddressesLeaveAPairedClientIn) {
  for (const int addresses : {39, 249}) {
    for (const auto roundTrip : {0ms, 25ms, 50ms}) {
      World w;
      const auto clock = w.queue->settableClock();
      struct Host {
        std::string address;
        World::Connection c;
        std::chrono::nanoseconds opened{};
        std::chrono::nanoseconds due{};
        bool pausing = false;
      };
      std::vector<Host> hosts;
      // Each host starts on its own, so their connections do not come in
      // waves.
      for (int i = 0; i < addresses; ++i) {
        hosts.push_back({"10.1." + std::to_string(i / 250) + "." + std::to_string(2 + i % 250), {}, {},
                         std::chrono::nanoseconds(700ms) * i / addresses});
      }
      const auto tick = [&] {
        w.queue->advance(1ms);
        const auto now = clock->now();
        for (auto& h : hosts) {
          if (h.c.transport && !h.c.transport->closed) {
            if (now - h.opened < 700ms) continue;
            h.c.transport->fail("closed by its client");  // and opened again at once
          } else if (h.c.transport && !h.pausing) {
            h.pausing = true;  // its place was taken, or it was refused
            h.due = now + 750ms;
          }
          if (now < h.due) continue;
          h.pausing = false;
          h.c = w.connect(h.address);
          h.opened = now;
          if (h.c.session) h.c.transport->serverFlight();
        }
      };
      for (int i = 0; i < 1500; ++i) tick();
      int won = 0;
      for (int attempt = 0; attempt < 20; ++attempt) {
        auto pad = w.connect("10.2.0.1");
        if (pad.session) {
          pad.transport->serverFlight();
          for (auto t = 0ms; t < roundTrip; t += 1ms) tick();
          if (!pad.transport->closed) {
            pad.transport->ready();
            won += pad.session->phase() == SessionPhase::hello ? 1 : 0;
          }
          pad.transport->fail("done");
        }
        for (int i = 0; i < 100; ++i) tick();
      }
      EXPECT_EQ(won, 20) << addresses << " addresses, " << roundTrip.count() << " ms";
    }
  }
}

TEST(SessionEngine, AddressGroups) {
  const struct {
    const char* address;
    const char* group;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20"},
      {"::ffff:192.168.1.20", "192.168.1.20"},
      {"fd00:1:2:3:4:5:6:7", "fd00:1:2:3:4:5:6:7"},
      {"fd00:1:2:3:0:0:0:1", "fd00:1:2:3::1"},
      {"FE80::1C2B:3AFF:FE4D:5E6F", "fe80::1c2b:3aff:fe4d:5e6f"},
      {"::ffff:10.0.0.1", "10.0.0.1"},
      {"unknown", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(SessionEngine::addressGroup(c.address), c.group) << c.address;

  // An address with its mapped form counts as one: the third from either
  // takes the place of one of its own two. Two hosts of one IPv6 network
  // (link-local or unique-local) are two groups: neither closes the other's.
  for (const auto& [first, second, third, closes] :
       {std::tuple{"192.168.1.20", "::ffff:192.168.1.20", "192.168.1.20", true},
        std::tuple{"fd00:1:2:3::1", "fd00:1:2:3::1", "fd00:1:2:3::2", false},
        std::tuple{"fe80::1", "fe80::1", "fe80::2", false}}) {
    World w;
    auto other = w.connect("192.168.9.9");
    auto c1 = w.connect(first);
    auto c2 = w.connect(second);
    EXPECT_NE(w.connect(third).session, nullptr);
    EXPECT_FALSE(other.transport->closed) << third;
    EXPECT_EQ(c1.transport->closed || c2.transport->closed, closes) << third;
  }
}

TEST(SessionEngine, FramesRoutedByPhase) {
  World w;
  auto c = w.connect();
  // In TLS a frame is ignored.
  c.transport->receive(Credit{4});
  EXPECT_TRUE(c.transport->sent.empty());
  c.transport->ready();
  EXPECT_EQ(c.session->phase(), SessionPhase::hello);

  // An undecodable frame: Bye with the error, "Message" entry, closed.
  Frame garbage;
  garbage.rawType = static_cast<std::uint8_t>(FrameType::hello);
  garbage.payload = {'{', 'x'};
  c.transport->handlers.frame(garbage);
  ASSERT_TRUE(c.transport->lastBye());
  EXPECT_EQ(c.transport->lastBye()->reason.rfind("Protocol error: ", 0), 0u);
  EXPECT_EQ(c.transport->closeReason, "Protocol error");
  auto entries = w.audits();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].request, "Message");
  EXPECT_EQ(entries[0].result, AuditResult::failed);
  EXPECT_EQ(entries[0].detail, c.transport->lastBye()->reason);
  EXPECT_TRUE(w.server->sessions().empty());
  EXPECT_EQ(w.handler->ended, 1);

  struct Case {
    SessionPhase at;
    ClientMessage message;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {SessionPhase::hello, ClientMessage(Credit{1}), "Expected hello."},
      {SessionPhase::hello, ClientMessage(AuthProof{Bytes(32, 1)}), "Expected hello."},
      {SessionPhase::authentication, ClientMessage(Client().hello), "Expected auth."},
  };
  for (const auto& k : cases) {
    auto d = w.connect();
    d.transport->ready();
    if (k.at == SessionPhase::authentication) {
      w.store->pin(Client().pinned());
      d.transport->receive(Client().hello);
      ASSERT_EQ(d.session->phase(), SessionPhase::authentication);
    }
    d.transport->receive(k.message);
    ASSERT_TRUE(d.transport->lastBye());
    EXPECT_EQ(d.transport->lastBye()->reason, k.reason);
    EXPECT_FALSE(d.transport->lastBye()->reconnect.has_value());
    const auto log = w.audits();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().request, "Handshake");
    EXPECT_EQ(log.back().detail, k.reason);
  }
}

TEST(SessionEngine, PairingCompletesPinsAndStartsTheSession) {
  World w;
  const PairingOffer offer = w.server->issuePairingCode();
  (void)w.server->events()->takeAll();
  Client client(HelloMode::pair);
  client.code = offer.code;
  client.hello.protocolMinor.reset();  // an older client: minor 0
  auto c = w.connect();
  ASSERT_NO_FATAL_FAILURE(handshake(c, client));

  // hello, auth, then session information before the device list.
  EXPECT_EQ(kinds(c.transport->sent),
            (std::vector<ServerMessage::Kind>{ServerMessage::Kind::hello, ServerMessage::Kind::auth,
                                              ServerMessage::Kind::session, ServerMessage::Kind::devices}));
  const Hello& server = *c.transport->sent[0].get<Hello>();
  EXPECT_EQ(server.protocolVersion, 1);
  EXPECT_EQ(server.protocolMinor, 1);
  EXPECT_EQ(server.appVersion, "3.1");
  EXPECT_EQ(server.name, "Lab");
  EXPECT_EQ(server.platform, "Linux");
  EXPECT_EQ(server.capabilities,
            (std::vector<std::string>{"events-v1", "lzfse", "directAnalysis-v1", "interfaceReader-v1",
                                      "fileExchange-v1", "remoteTests-v1"}));
  EXPECT_FALSE(server.mode.has_value());
  EXPECT_EQ(server.nonce.size(), 32u);
  EXPECT_EQ(server.publicKey, w.server->publicKeyData());
  const SessionInfo& info = *c.transport->sent[2].get<SessionInfo>();
  EXPECT_EQ(info.sessionID, c.session->id());
  EXPECT_EQ(info.permission, PermissionLevel::viewOnly);
  EXPECT_EQ(info.serverName, "Lab");
  EXPECT_EQ(info.serverFingerprint, w.server->fingerprint());
  EXPECT_EQ(info.streamEpoch, w.server->epoch());
  EXPECT_EQ(c.session->phase(), SessionPhase::active);
  EXPECT_EQ(c.transport->maxPayload, 4'194'304);

  const auto peers = w.store->pinnedPeers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].name, "Pad");
  EXPECT_EQ(peers[0].permission, PermissionLevel::viewOnly);
  EXPECT_EQ(peers[0].fingerprint, KeyFingerprint::of(client.identity.publicKeyData()));

  std::vector<std::string> seen;
  for (const auto& event : w.server->events()->takeAll()) {
    if (const auto* e = std::get_if<AuditEntry>(&event)) seen.push_back(e->request + ": " + e->detail);
    if (const auto* p = std::get_if<PairingChanged>(&event)) seen.push_back(p->offer ? "pairing" : "pairing nil");
    if (std::holds_alternative<PeerPaired>(event)) seen.push_back("paired");
    if (const auto* l = std::get_if<ClientsChanged>(&event)) seen.push_back("clients " + std::to_string(l->clients.size()));
  }
  const std::string grouped = KeyFingerprint::display(peers[0].fingerprint);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "pairing nil", "paired", "Pair: Paired. Key " + grouped + " pinned; permission View Only.",
                      "Connect: Session started with View Only.",
                      "Version: The iPad runs Remote Lab 1.0. Direct Analysis, interface reader control, file "
                      "exchange and remote tests need a newer Pollwick on the iPad.",
                      "clients 1"}));
  // The code is used: its key left the rebuilt listener, its timer is gone.
  EXPECT_EQ(w.listeners.made.back()->parameters.tls->keyFor(HandshakeCrypto::pairingPSKIdentity), nullptr);
  w.queue->advance(200s);
  EXPECT_TRUE(w.auditTexts().empty());

  // Active messages go to the request handler.
  c.transport->receive(Credit{3});
  ASSERT_EQ(w.handler->messages.size(), 1u);

  // Pairing again keeps the permission the Mac user gave; the new session
  // states it and (minor 1) writes no "Version" entry.
  w.server->setPermission(PermissionLevel::deviceDiagnostics, peers[0].fingerprint);
  const PairingOffer second = w.server->issuePairingCode();
  (void)w.server->events()->takeAll();
  Client again(HelloMode::pair);
  again.code = second.code;
  auto d = w.connect();
  ASSERT_NO_FATAL_FAILURE(handshake(d, again));
  EXPECT_EQ(d.session->permission, PermissionLevel::deviceDiagnostics);
  const auto texts = w.auditTexts();
  EXPECT_EQ(texts.back(), "Connect: Session started with Device Diagnostics.");
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("Version", 0) == 0; }),
            0);
}

TEST(SessionEngine, RejectionsInTheirOrder) {
  struct Case {
    std::string name;
    std::function<void(World&, Client&, FakeTransport&)> arrange;
    std::string reason;
  };
  const std::string unpaired =
      "This device isn't paired with the computer (" +
      KeyFingerprint::display(KeyFingerprint::of(Client().identity.publicKeyData())) + ").";
  const std::vector<Case> cases = {
      {"newer version", [](World&, Client& c, FakeTransport&) { c.hello.protocolVersion = 2; },
       "Remote Lab protocol 2 isn't supported here (this side speaks 1). Update Pollwick on the computer."},
      {"older version, also malformed", [](World&, Client& c, FakeTransport&) {
         c.hello.protocolVersion = 0;
         c.hello.nonce = Bytes(3, 1);
       },
       "Remote Lab protocol 0 isn't supported here (this side speaks 1). Update Pollwick on the iPad."},
      {"bad nonce", [](World&, Client& c, FakeTransport&) { c.hello.nonce = Bytes(3, 1); },
       "Hello rejected: bad nonce."},
      {"pair without a code", [](World&, Client& c, FakeTransport& t) {
         c.hello.mode = HelloMode::pair;
         t.identity = std::string(HandshakeCrypto::pairingPSKIdentity);
       },
       "No pairing code is active on the computer."},
      {"pair on a session key", [](World& w, Client& c, FakeTransport& t) {
         (void)w.server->issuePairingCode();
         (void)w.server->events()->takeAll();
         c.hello.mode = HelloMode::pair;
         t.identity = HandshakeCrypto::sessionPSKIdentity(c.identity.publicKeyData(), w.server->publicKeyData());
       },
       std::string(SessionEngine::notPairingConnection)},
      {"not pinned", [](World&, Client&, FakeTransport&) {}, unpaired},
      {"pinned as a server only", [](World& w, Client& c, FakeTransport&) {
         PinnedPeer peer = c.pinned();
         peer.role = PinnedPeer::Role::server;
         w.store->pin(peer);
       },
       unpaired},
      {"no mode counts as session", [](World&, Client& c, FakeTransport&) { c.hello.mode.reset(); }, unpaired},
      {"no channel binding", [](World& w, Client& c, FakeTransport& t) {
         w.store->pin(c.pinned());
         t.binding.reset();
       },
       "No TLS channel binding."},
      {"wrong proof", [](World& w, Client& c, FakeTransport& t) {
         w.store->pin(c.pinned());
         t.identity = "wrong";  // marker read below
       },
       "Key confirmation failed."},
      {"unpinned between hello and proof", [](World& w, Client& c, FakeTransport& t) {
         w.store->pin(c.pinned());
         t.identity = "unpin";  // marker read below
       },
       unpaired},
  };
  for (const auto& k : cases) {
    World w;
    Client client;
    auto c = w.connect();
    k.arrange(w, client, *c.transport);
    const bool unpin = c.transport->identity == "unpin";
    const bool wrong = c.transport->identity == "wrong";
    c.transport->ready();
    c.transport->receive(client.hello);
    if (c.session->phase() == SessionPhase::authentication) {
      const Hello server = *c.transport->sent[0].get<Hello>();
      if (unpin) w.store->remove(PinnedPeer::Role::client, KeyFingerprint::of(client.identity.publicKeyData()));
      c.transport->receive(wrong ? AuthProof{Bytes(32, 0)} : client.proof(server, *c.transport->binding));
    }
    ASSERT_TRUE(c.transport->lastBye()) << k.name;
    EXPECT_EQ(c.transport->lastBye()->reason, k.reason) << k.name;
    EXPECT_EQ(c.transport->closeReason, k.reason) << k.name;
    const auto log = w.audits();
    ASSERT_EQ(log.size(), 1u) << k.name;
    EXPECT_EQ(log[0].request, "Handshake");
    EXPECT_EQ(log[0].result, AuditResult::failed);
    EXPECT_EQ(log[0].granted, PermissionLevel::viewOnly);
    EXPECT_EQ(log[0].address, "192.168.1.20");
    EXPECT_TRUE(w.server->sessions().empty()) << k.name;
  }
}

TEST(SessionEngine, WrongProofsInPairModeBurnTheCode) {
  World w;
  const PairingOffer offer = w.server->issuePairingCode();
  (void)w.server->events()->takeAll();
  for (int i = 0; i < 5; ++i) {
    Client client(HelloMode::pair);
    client.code = "000000" == offer.code ? "111111" : "000000";
    auto c = w.connect();
    ASSERT_NO_FATAL_FAILURE(handshake(c, client));
    EXPECT_EQ(c.transport->lastBye()->reason, "Key confirmation failed.");
  }
  EXPECT_FALSE(w.server->activePairingCode());
  const auto texts = w.auditTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Handshake: Key confirmation failed."), 5);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Pairing code: Too many failed attempts. Show a new code on the computer."),
            1);
  // A key exchange with the burned code's key (a listener not yet rebuilt)
  // is refused before the code is tried.
  auto c = w.connect();
  EXPECT_FALSE(c.transport->keyExchange(HandshakeCrypto::pairingPSKIdentity));
  EXPECT_EQ(w.auditTexts(), std::vector<std::string>{"Pair: No pairing code is active on the computer."});
}

TEST(SessionEngine, FailedTLSCountsOnlyForThePairingIdentity) {
  World w;
  // Accepted before the code was shown: not an attempt.
  auto before = w.connect();
  before.transport->identity = std::string(HandshakeCrypto::pairingPSKIdentity);
  const PairingOffer offer = w.server->issuePairingCode();
  (void)w.server->events()->takeAll();
  before.transport->fail("TLS error 20");
  // A bare TCP connection or another identity: not an attempt.
  auto bare = w.connect();
  bare.transport->fail("Network error: the connection ended during the TLS handshake");
  auto other = w.connect();
  other.transport->identity = std::string(HandshakeCrypto::placeholderPSKIdentity);
  other.transport->fail("TLS error 20");
  EXPECT_TRUE(w.auditTexts().empty());
  const std::size_t listenersBefore = w.listeners.made.size();

  std::vector<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    auto c = w.connect("10.0.0." + std::to_string(i));
    ASSERT_TRUE(c.transport->keyExchange(HandshakeCrypto::pairingPSKIdentity));
    c.transport->fail("TLS error 20");
    for (const auto& event : w.server->events()->takeAll()) {
      if (const auto* e = std::get_if<AuditEntry>(&event)) seen.push_back(e->request + ": " + e->client + ": " + e->detail);
      if (std::holds_alternative<PairingChanged>(event)) seen.push_back("pairing nil");
    }
  }
  const std::string pair = "Pair: Unknown: TLS handshake failed: TLS error 20. A wrong pairing code fails here.";
  EXPECT_EQ(seen, (std::vector<std::string>{pair, pair, pair, pair, pair, "pairing nil",
                                            "Pairing code: \u2014: Too many failed attempts. Show a new code on the computer."}));
  EXPECT_EQ(w.listeners.made.size(), listenersBefore + 1);  // rebuilt once, on the same port
  EXPECT_EQ(w.listeners.made.back()->port, w.listeners.made.front()->port);
  // The burned code expires later: cleared, announced once more.
  w.queue->advance(std::chrono::seconds(static_cast<int>(offer.remaining(Date{1000}))) + 1s);
  EXPECT_EQ(w.auditTexts(), std::vector<std::string>{"Pairing code: Expired unused."});
}

// Attempts held open at their key exchange: one per address at a
// time, the code's allowance at most in all, each refusal saying why; the
// server closing them to make room fails them as wrong codes, so the fifth
// burns the code instead of the attempts being renewed for free.
TEST(SessionEngine, StalledPairingAttemptsCountWhenClosedToMakeRoom) {
  World w;
  w.server->issuePairingCode();
  (void)w.server->events()->takeAll();
  const auto attempt = [&](const std::string& address) {
    auto c = w.connect(address);
    c.transport->serverFlight();
    const bool taken = c.transport->keyExchange(HandshakeCrypto::pairingPSKIdentity);
    return std::pair{c, taken};
  };
  std::vector<World::Connection> stalled;
  for (const char* address : {"10.0.5.1", "10.0.5.2", "10.0.5.3", "fd00:5::1", "10.0.5.5"}) {
    auto [c, taken] = attempt(address);
    EXPECT_TRUE(taken) << address;
    stalled.push_back(c);
  }
  const std::string running = "Pair: Another pairing attempt is in progress. Try again in a moment.";
  for (const char* address : {"10.0.5.1", "fd00:5::2", "10.0.6.1"}) {  // its address's one; then the allowance
    auto [c, taken] = attempt(address);
    EXPECT_FALSE(taken) << address;
    c.transport->fail("TLS error 40");
    EXPECT_EQ(w.auditTexts(), std::vector<std::string>{running}) << address;
  }
  EXPECT_EQ(w.server->pairing().attemptsRunning(), 5);

  // With the places filled by connections that answered later, each new
  // connection takes the place of one stalled attempt, which fails.
  w.queue->advance(100ms);
  std::vector<World::Connection> young;
  for (std::size_t i = 0; i < SessionEngine::maxTLSConnections; ++i) {
    young.push_back(w.connect("10.0." + std::to_string(7 + i / 200) + "." + std::to_string(i % 200)));
    young.back().transport->serverFlight();
    ASSERT_NE(young.back().session, nullptr) << i;
  }
  for (const auto& c : stalled) EXPECT_TRUE(c.transport->closed);
  std::vector<std::string> texts;
  for (const auto& text : w.auditTexts()) {
    if (!text.starts_with("Connect: ")) texts.push_back(text);
  }
  const std::string failed = "Pair: TLS handshake failed: Too many connections. A wrong pairing code fails here.";
  EXPECT_EQ(texts, (std::vector<std::string>{failed, failed, failed, failed, failed,
                                             "Pairing code: Too many failed attempts. Show a new code on the computer."}));
  EXPECT_FALSE(w.server->activePairingCode());
}

// A closed connection leaves nothing on the queue; each session still gets
// its own deadline, ten seconds after its acceptance.
TEST(SessionEngine, ClosedConnectionsLeaveNoDeadlineBehind) {
  World w;
  const std::size_t idle = w.queue->pendingCount();
  for (int i = 0; i < 100; ++i) w.connect("10.0.0." + std::to_string(i % 50)).transport->fail("gone");
  EXPECT_LE(w.queue->pendingCount(), idle + 1);
  auto first = w.connect();
  w.queue->advance(4s);
  auto second = w.connect();
  first.transport->fail("gone");
  w.queue->advance(6s);
  EXPECT_FALSE(second.transport->closed);
  w.queue->advance(3999ms);
  EXPECT_FALSE(second.transport->closed);
  w.queue->advance(1ms);
  EXPECT_EQ(second.transport->closeReason, "Handshake timeout");

  // One whose Bye cannot leave stays until it has: told once, and no look
  // comes back for it.
  auto stuck = w.connect();
  stuck.transport->lingers = true;
  stuck.transport->ready();
  w.queue->advance(SessionEngine::handshakeDeadline + 1s);
  EXPECT_EQ(stuck.transport->closes, 1);
  EXPECT_EQ(stuck.transport->lastBye()->reason, "Handshake took too long.");
  EXPECT_LE(w.queue->pendingCount(), idle + 1);
}

// A copy of a key used from a second address: its warnings, one a minute,
// are one entry counting them, dated at the last.
TEST(SessionEngine, KeyInUseWarningsFoldIntoOneEntry) {
  World w;
  Client client;
  w.store->pin(client.pinned());
  constexpr int minutes = 3;
  for (int minute = 0; minute < minutes; ++minute) {
    for (const char* address : {"192.168.1.20", "192.168.1.77"}) {
      auto c = w.connect(address);
      ASSERT_NO_FATAL_FAILURE(handshake(c, client));
      c.transport->fail("gone");
    }
    w.queue->advance(60s);
  }
  std::vector<AuditEntry> warnings;
  for (const AuditEntry& e : w.server->auditLog()) {
    if (e.request == SessionEngine::keyInUseRequest) warnings.push_back(e);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].detail,
            "The key of Pad pinned is in use from two addresses (192.168.1.20, 192.168.1.77). Noted 3 times.");
  EXPECT_DOUBLE_EQ(warnings[0].date.sinceReferenceDate, 1000 + (minutes - 1) * 60.0);
}

TEST(SessionEngine, HandshakeDeadline) {
  World w;
  w.store->pin(Client().pinned());
  auto silent = w.connect();
  silent.transport->ready();
  auto inTLS = w.connect();
  Client client;
  auto active = w.connect();
  ASSERT_NO_FATAL_FAILURE(handshake(active, client));
  (void)w.server->events()->takeAll();
  w.queue->advance(9999ms);
  EXPECT_FALSE(silent.transport->closed);
  w.queue->advance(1ms);
  EXPECT_EQ(silent.transport->closeReason, "Handshake timeout");
  EXPECT_EQ(silent.transport->lastBye()->reason, "Handshake took too long.");
  EXPECT_FALSE(silent.transport->lastBye()->reconnect.has_value());
  EXPECT_EQ(inTLS.transport->closeReason, "Handshake timeout");
  EXPECT_FALSE(active.transport->closed);
  // Sessions that never became active leave no entry.
  EXPECT_TRUE(w.auditTexts().empty());
  EXPECT_EQ(w.server->sessions().size(), 1u);

  // The active one's close: "Disconnect" and a client list.
  active.transport->fail("Client said bye");
  const auto log = w.audits();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].request, "Disconnect");
  EXPECT_EQ(log[0].detail, "Client said bye");
  EXPECT_EQ(log[0].client, "Pad pinned");
  EXPECT_EQ(log[0].granted, PermissionLevel::captureControl);
}

// The Mac user's changes hold when the key store refuses them. With its
// peers unreadable, a lowered level still reaches the active session and,
// the reads back but the writes refused, the next handshake; a removed
// key leaves the listener's keys and fails at its Hello.
TEST(SessionEngine, ChangesTheStoreRefusesHold) {
  auto refusing = std::make_shared<identity_store_support::RefusingStore>(7);
  World w({}, refusing);
  Client client;
  refusing->pin(client.pinned(PermissionLevel::captureControl));
  const std::string fingerprint = KeyFingerprint::of(client.identity.publicKeyData());
  auto a = w.connect();
  ASSERT_NO_FATAL_FAILURE(handshake(a, client));
  (void)w.server->events()->takeAll();

  refusing->refuseReads = true;
  refusing->refuseWrites = true;
  EXPECT_EQ(w.server->setPermission(PermissionLevel::viewOnly, fingerprint),
            "Key file error 28 (list peers). No space left on device.");
  EXPECT_EQ(a.transport->sent.back().get<SessionInfo>()->permission, PermissionLevel::viewOnly);
  EXPECT_EQ(a.session->permission, PermissionLevel::viewOnly);
  const auto log = w.audits();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].detail, "Capture Control \u2192 View Only");
  EXPECT_EQ(log[0].client, "Pad pinned");

  refusing->refuseReads = false;
  auto b = w.connect();
  ASSERT_NO_FATAL_FAILURE(handshake(b, client));
  EXPECT_EQ(b.session->permission, PermissionLevel::viewOnly);
  EXPECT_EQ(refusing->inner->pinnedPeers()[0].permission, PermissionLevel::captureControl);

  EXPECT_EQ(w.engine->preSharedKeys().size(), 2u);
  EXPECT_EQ(w.server->removePairing(fingerprint), "Key file error 28 (remove peer). No space left on device.");
  EXPECT_EQ(w.engine->preSharedKeys().size(), 1u) << "the placeholder alone";
  EXPECT_TRUE(a.transport->closed);
  EXPECT_TRUE(b.transport->closed);
  auto c = w.connect();
  c.transport->ready();
  c.transport->receive(client.hello);
  EXPECT_TRUE(c.transport->closed);
  EXPECT_EQ(refusing->inner->pinnedPeers().size(), 1u);
  EXPECT_EQ(w.server->store().held().size(), 1u);
  // Stored once the key store takes it again.
  refusing->refuseWrites = false;
  EXPECT_TRUE(w.server->store().storeHeld().empty());
  EXPECT_TRUE(refusing->inner->pinnedPeers().empty());
}

TEST(SessionEngine, PeerManagement) {
  World w;
  Client client;
  w.store->pin(client.pinned(PermissionLevel::viewOnly));
  const std::string fingerprint = KeyFingerprint::of(client.identity.publicKeyData());
  auto a = w.connect();
  ASSERT_NO_FATAL_FAILURE(handshake(a, client));
  auto b = w.connect();
  b.transport->ready();
  b.transport->receive(client.hello);  // in authentication, peer known
  ASSERT_EQ(b.session->phase(), SessionPhase::authentication);
  (void)w.server->events()->takeAll();

  // A permission change resends the session information to active sessions.
  const std::size_t sentBefore = a.transport->sent.size();
  w.server->setPermission(PermissionLevel::testAutomation, fingerprint);
  ASSERT_EQ(a.transport->sent.size(), sentBefore + 1);
  EXPECT_EQ(a.transport->sent.back().get<SessionInfo>()->permission, PermissionLevel::testAutomation);
  EXPECT_EQ(a.session->permission, PermissionLevel::testAutomation);
  EXPECT_EQ(b.session->permission, PermissionLevel::viewOnly);
  EXPECT_EQ(w.store->pinnedPeers()[0].permission, PermissionLevel::testAutomation);
  auto log = w.audits();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].request, "Change permission");
  EXPECT_EQ(log[0].detail, "View Only \u2192 Test Automation");
  EXPECT_EQ(log[0].client, "Pad pinned");
  EXPECT_FALSE(log[0].address.has_value());
  // Unknown fingerprints change nothing.
  w.server->setPermission(PermissionLevel::viewOnly, "00");
  EXPECT_TRUE(w.audits().empty());

  // Sharing payloads: every active session hears it.
  w.server->setSharePayloads(true);
  EXPECT_TRUE(a.transport->sent.back().get<SessionInfo>()->payloadsShared);
  EXPECT_EQ(w.auditTexts(), std::vector<std::string>{"Share payload bytes: On"});

  // Removing the pairing ends its sessions in every phase.
  w.server->removePairing(fingerprint);
  for (auto* t : {a.transport.get(), b.transport.get()}) {
    ASSERT_TRUE(t->closed);
    EXPECT_EQ(t->closeReason, "Pairing removed");
    EXPECT_EQ(t->lastBye()->reason, "The computer removed this pairing.");
    EXPECT_EQ(t->lastBye()->reconnect, false);
  }
  EXPECT_TRUE(w.store->pinnedPeers().empty());
  EXPECT_TRUE(w.server->sessions().empty());
  const auto texts = w.auditTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Disconnect: Pairing removed"), texts.end());
  EXPECT_EQ(texts.back(), "Remove pairing: Pinned key deleted.");

  // Disconnect by the Mac user; an unknown session id does nothing.
  w.store->pin(client.pinned());
  auto c = w.connect();
  ASSERT_NO_FATAL_FAILURE(handshake(c, client));
  (void)w.server->events()->takeAll();
  w.server->disconnect(UUID::random());
  EXPECT_TRUE(w.audits().empty());
  w.server->disconnect(c.session->id());
  EXPECT_EQ(c.transport->lastBye()->reason, "Disconnected by the computer user.");
  EXPECT_EQ(c.transport->lastBye()->reconnect, false);
  EXPECT_EQ(w.auditTexts(), (std::vector<std::string>{"Disconnect: Disconnected on the computer",
                                                      "Disconnect: Closed by the computer user."}));
}

TEST(SessionEngine, PairingCodes) {
  World w;
  const PairingOffer first = w.server->issuePairingCode();
  auto events = w.server->events()->takeAll();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<PairingChanged>(events[0]).offer, first);
  EXPECT_EQ(std::get<AuditEntry>(events[1]).detail, "Valid for 120 s, one use.");
  w.queue->advance(60s);
  const PairingOffer second = w.server->issuePairingCode();
  (void)w.server->events()->takeAll();
  // The first code's timer does nothing; the second expires at its time.
  w.queue->advance(61s);
  EXPECT_TRUE(w.server->events()->takeAll().empty());
  EXPECT_EQ(w.server->activePairingCode(), second);
  w.queue->advance(60s);
  EXPECT_EQ(w.auditTexts(), std::vector<std::string>{"Pairing code: Expired unused."});
  EXPECT_FALSE(w.server->activePairingCode());
  // Cancelling without a code yields nothing; with one, pairing(nil).
  w.server->cancelPairingCode();
  EXPECT_TRUE(w.server->events()->takeAll().empty());
  (void)w.server->issuePairingCode();
  (void)w.server->events()->takeAll();
  w.server->cancelPairingCode();
  events = w.server->events()->takeAll();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(std::get<PairingChanged>(events[0]).offer);
  EXPECT_EQ(w.listeners.made.back()->parameters.tls->keyFor(HandshakeCrypto::pairingPSKIdentity), nullptr);
}

// What `sh -c 'ulimit -Sn'` started by this process prints: the soft
// limit of open files its child gets.
std::string childsOpenFileLimit() {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::execl("/bin/sh", "sh", "-c", "ulimit -Sn", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[64];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return text;
}

// The soft limit of open files is raised once in the process's life, and a
// program started afterwards gets the soft limit the process had. In a
// process of its own, which nothing has raised yet.
TEST(SessionEngine, RaisesTheOpenFileLimitOnceAndChildrenGetTheOneFound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max < 400) GTEST_SKIP() << "no hard limit above 400";
  EXPECT_EXIT(
      {
        rlimit set = limit;
        set.rlim_cur = 256;
        if (::setrlimit(RLIMIT_NOFILE, &set) != 0) std::_Exit(2);
        if (SessionEngine::raiseOpenFileLimit() != limit.rlim_max) std::_Exit(3);
        set.rlim_cur = 300;
        if (::setrlimit(RLIMIT_NOFILE, &set) != 0) std::_Exit(2);
        (void)SessionEngine::raiseOpenFileLimit();
        rlimit now{};
        if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur != 300) {
          std::fprintf(stderr, "raised again to %llu\n", static_cast<unsigned long long>(now.rlim_cur));
          std::_Exit(4);
        }
        const std::string child = childsOpenFileLimit();
        if (child != "256\n") {
          std::fprintf(stderr, "the child got %s\n", child.c_str());
          std::_Exit(5);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace pollwick::session_engine_test
