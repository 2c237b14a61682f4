// Sessions of a server fed operation sequences through fake transports on a
// ManualExecutor: connections from local and outside addresses, TLS that
// completes or fails (with or without the pairing identity, whose key
// exchange the server may refuse), random frames
// in every phase, well-formed and wrong Hellos and proofs, the handshake
// deadline, and the host's pairing and peer operations. After every step no
// closed transport is still in `sessions`, nothing is sent after a close,
// and a session's frame limit matches its phase, and no more pairing
// attempts run than a code allows; at the end a stop empties `sessions`,
// leaves every transport closed and no attempt running.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "pollwick/remote_server/session_engine.hpp"

namespace {

using namespace pollwick;
using namespace std::chrono_literals;

using fuzzing::Input;

class Transport final : public SessionTransport {
 public:
  void start(SessionTransportHandlers h) override { handlers = std::move(h); }
  void send(const ServerMessage& message) override {
    if (closed) std::abort();  // the session sent after its close
    // Encoding is part of what a real transport does.
    (void)message.frame(true);
    last = message;
  }
  void close(const std::string&, std::optional<Bye> bye) override {
    if (closed) return;
    if (bye) last = ServerMessage(*bye);
    closed = true;
    auto onClose = std::move(handlers.closed);
    handlers = {};
    if (onClose) onClose("closed");
  }
  bool isClosed() const override { return closed; }
  std::int64_t outstandingBytes() const override { return 0; }
  std::optional<Bytes> channelBinding() const override { return binding; }
  std::optional<std::string> offeredIdentity() const override { return identity; }
  void setMaxPayload(std::int64_t limit) override { maxPayload = limit; }

  void end() {
    closed = true;
    auto onClose = std::move(handlers.closed);
    handlers = {};
    if (onClose) onClose(std::nullopt);
  }

  SessionTransportHandlers handlers;
  bool closed = false;
  std::optional<ServerMessage> last;
  std::optional<Bytes> binding = Bytes(32, 0x33);
  std::optional<std::string> identity;
  std::int64_t maxPayload = handshakeMaxPayload;
};

class Handler final : public SessionRequestHandler {
 public:
  void dispatch(ServerSession& session, ClientMessage message) override {
    if (message.get<Bye>()) session.close("Client said bye", std::nullopt);
  }
  void pumpBatches(ServerSession&) override {}
};

class NoListener final : public ServerListener {
 public:
  std::optional<std::uint16_t> port() const override { return 1; }
  void start(std::function<void(ListenerReport)>, ConnectionHandler) override {}
  void cancel() override {}
};

class NoListeners final : public ListenerFactory {
 public:
  std::unique_ptr<ServerListener> make(const ListenerParameters&) override { return std::make_unique<NoListener>(); }
};

SecretBytes scalar(std::uint8_t low) {
  Bytes bytes(32, 0);
  bytes[31] = low;
  return SecretBytes(bytes);
}

struct Peer {
  LocalIdentity identity;
  Hello hello;
};

struct Connection {
  std::shared_ptr<Transport> transport;
  std::shared_ptr<ServerSession> session;
  std::optional<Peer> peer;
};

void check(RemoteLabServer& server, const std::vector<Connection>& connections) {
  for (const auto& c : connections) {
    if (!c.session) continue;
    const bool held = server.session(c.session->id()) != nullptr;
    if (c.transport->closed && held) std::abort();
    if (held && c.session->phase() == SessionPhase::active) {
      if (c.transport->maxPayload != SessionTransport::sessionMaxPayload) std::abort();
    } else if (held && c.transport->maxPayload != SessionTransport::handshakeMaxPayload) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  auto queue = std::make_shared<ManualExecutor>();
  auto store = std::make_shared<InMemoryIdentityStore>(scalar(7));
  const LocalIdentity pinned = LocalIdentity::software(scalar(9));
  store->pin(PinnedPeer::make(pinned.publicKeyData(), "Pad", PinnedPeer::Role::client,
                              PermissionLevel::captureControl, Date{1}));
  auto engine = std::make_shared<SessionEngine>(nullptr, std::make_shared<Handler>());
  RemoteLabServerConfiguration config;
  config.name = "Lab";
  config.advertise = false;
  config.maxSessions = 3;
  config.historyCapacity = 16;  // no room for events is needed here
  RemoteLabServer::Parts parts;
  parts.queue = queue;
  parts.store = store;
  parts.engine = engine;
  parts.listeners = std::make_shared<NoListeners>();
  const auto clock = queue->settableClock();
  parts.now = [clock] { return Date{double(clock->now().count()) / 1e9}; };
  auto server = RemoteLabServer::create(config, std::move(parts));
  server->startNow();

  std::vector<Connection> connections;
  const auto pick = [&]() -> Connection* {
    if (connections.empty()) return nullptr;
    return &connections[in.byte() % connections.size()];
  };
  for (int steps = 0; steps < 200 && !in.empty(); ++steps) {
    const std::uint8_t op = in.byte() % 13;
    Connection* c = op == 0 ? nullptr : pick();
    switch (op) {
      case 0: {
        const std::uint8_t how = in.byte();
        Connection fresh;
        fresh.transport = std::make_shared<Transport>();
        if (how & 1) fresh.transport->binding.reset();
        if (how & 2) fresh.transport->identity = std::string(HandshakeCrypto::pairingPSKIdentity);
        fresh.session = engine->admit(fresh.transport, "10.0.0." + std::to_string(how >> 5), (how & 4) == 0);
        if (connections.size() < 16) connections.push_back(std::move(fresh));
        break;
      }
      case 1:
        if (c && !c->transport->closed && c->transport->handlers.ready) c->transport->handlers.ready();
        break;
      case 2: {  // a random frame
        Frame frame;
        frame.rawType = in.byte() % 30;
        frame.flags = FrameFlags{static_cast<std::uint8_t>(in.byte() & 1)};
        frame.payload = in.bytes(in.byte());
        if (c && c->transport->handlers.frame) c->transport->handlers.frame(frame);
        break;
      }
      case 3: {  // a well-formed Hello: the pinned key or a new one
        if (!c || !c->transport->handlers.frame) break;
        const std::uint8_t how = in.byte();
        Peer peer{(how & 1) ? pinned : LocalIdentity::software(scalar(static_cast<std::uint8_t>(20 + (how >> 4)))), {}};
        peer.hello.protocolMinor = (how & 2) ? std::optional<std::int64_t>(1) : std::nullopt;
        peer.hello.name = (how & 4) ? "Pad" : "";
        if (how & 8) peer.hello.mode = HelloMode::pair;
        peer.hello.nonce = Bytes(32, how);
        peer.hello.publicKey = peer.identity.publicKeyData();
        c->peer = peer;
        c->transport->handlers.frame(ClientMessage(peer.hello).frame());
        break;
      }
      case 4: {  // the proof for the server's Hello (without the code: wrong in pair mode)
        if (!c || !c->peer || !c->transport->handlers.frame || !c->session || !c->session->pending) break;
        const PendingHandshake& pending = *c->session->pending;
        const Bytes transcript = HandshakeCrypto::transcript(pending.mode, c->peer->hello, pending.server,
                                                             *c->transport->binding);
        try {
          const SecretBytes key = HandshakeCrypto::confirmationKey(pending.mode, std::nullopt, c->peer->identity,
                                                                   server->publicKeyData(), transcript);
          c->transport->handlers.frame(
              ClientMessage(AuthProof{HandshakeCrypto::mac(HandshakeCrypto::Role::client, key, transcript)}).frame());
        } catch (const std::exception&) {
        }
        break;
      }
      case 5:
        if (c && !c->transport->closed) c->transport->end();
        break;
      case 6:
        queue->advance(std::chrono::seconds(in.byte() % 16));
        break;
      case 7:
        (void)server->issuePairingCode();
        break;
      case 8:
        server->cancelPairingCode();
        break;
      case 9:
        server->setPermission(static_cast<PermissionLevel>(in.byte() % 5), KeyFingerprint::of(pinned.publicKeyData()));
        break;
      case 10:
        if (c && c->session) server->disconnect(c->session->id());
        break;
      case 11:
        if (in.byte() & 1) {
          server->removePairing(KeyFingerprint::of(pinned.publicKeyData()));
        } else {
          server->setSharePayloads(in.byte() & 1);
        }
        break;
      case 12:  // the TLS key exchange names the connection's identity
        if (c && !c->transport->closed && c->transport->identity && c->transport->handlers.identity &&
            !c->transport->handlers.identity(*c->transport->identity)) {
          c->transport->end();  // refused: the handshake fails
        }
        break;
      default:
        break;
    }
    if (server->pairing().attemptsRunning() < 0 ||
        server->pairing().attemptsRunning() > PairingAuthority::maxFailedAttempts) {
      std::abort();
    }
    check(*server, connections);
  }
  server->stopNow("Stopped.");
  if (!server->sessions().empty() || server->pairing().attemptsRunning() != 0) std::abort();
  for (const auto& c : connections) {
    if (c.session && !c.transport->closed) std::abort();
  }
  server.reset();
  queue->stop();
  return 0;
}
