#pragma once

// A RemoteLabClient on a manual executor whose connections are fakes the
// test drives, and the server's half of the handshake (its Hello, its proof
// over the transcript with a fixed channel binding), so every step runs in
// virtual time.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/core/executor.hpp"
#include "pollwick/remote_client/remote_lab_client.hpp"
#include "pollwick/remote_wire/handshake_crypto.hpp"

namespace pollwick::client_world {

namespace hc = HandshakeCrypto;

class FakeConnection final : public ClientConnection {
 public:
  RemoteEndpoint endpoint;
  std::string pskIdentity;
  bool started = false;
  bool ready = false;
  std::optional<std::int64_t> maxPayload;
  std::vector<ClientMessage> sent;
  std::optional<std::optional<std::string>> closedWith;
  bool closedAfterSend = false;
  std::optional<Bytes> binding = Bytes(32, 0x5a);

  void start() override { started = true; }
  void send(const Frame& frame) override {
    if (!closedWith) sent.push_back(ClientMessage::decode(frame));
  }
  void sendThenClose(const Frame& frame) override {
    send(frame);
    closedAfterSend = true;
    close(std::nullopt);
  }
  void close(std::optional<std::string> reason) override {
    if (closedWith) return;
    closedWith = reason;
    auto handler = std::move(onClose);
    onClose = nullptr;
    onFrame = nullptr;
    onReady = nullptr;
    if (handler) handler(std::move(reason));
  }
  bool isClosed() const override { return closedWith.has_value(); }
  std::optional<Bytes> channelBinding() const override { return ready ? binding : std::nullopt; }
  void setMaxPayload(std::int64_t limit) override { maxPayload = limit; }
  std::size_t outstandingBytes() const override { return 0; }

  // As the network would report.
  void becomeReady() {
    ready = true;
    if (onReady) onReady();
  }
  void deliver(const ServerMessage& message) {
    if (onFrame) onFrame(message.frame());
  }
  void deliverFrame(const Frame& frame) {
    if (onFrame) onFrame(frame);
  }
  void drop(std::optional<std::string> reason) { close(std::move(reason)); }

  template <class R>
  std::vector<R> sentOf() const {
    std::vector<R> out;
    for (const ClientMessage& m : sent) {
      if (const R* r = m.get<R>()) out.push_back(*r);
    }
    return out;
  }
};

class FakeConnector final : public ClientConnector {
 public:
  std::vector<std::shared_ptr<FakeConnection>> opened;

  std::shared_ptr<ClientConnection> open(const RemoteEndpoint& endpoint,
                                         std::shared_ptr<const TLSOptions> options) override {
    auto connection = std::make_shared<FakeConnection>();
    connection->endpoint = endpoint;
    if (options && options->offered()) connection->pskIdentity = options->offered()->identity;
    opened.push_back(connection);
    return connection;
  }
  FakeConnection& last() { return *opened.back(); }
};

// The server of the handshake.
struct FakeServer {
  LocalIdentity identity = LocalIdentity::generate();
  std::string name = "Lab Mac";

  Hello hello() const {
    Hello h;
    h.protocolVersion = 1;
    h.protocolMinor = 1;
    h.appVersion = "3.1";
    h.name = name;
    h.platform = "macOS";
    h.capabilities = RemoteLab::capabilities();
    h.nonce = hc::newNonce();
    h.publicKey = identity.publicKeyData();
    return h;
  }
  std::string fingerprint() const { return identity.fingerprint(); }

  // The server's proof for `client`'s Hello answered by `server`.
  AuthProof proof(const Hello& client, const Hello& server, const std::optional<std::string>& code,
                  const Bytes& binding) const {
    const HelloMode mode = client.mode.value_or(HelloMode::pair);
    const Bytes transcript = hc::transcript(mode, client, server, binding);
    const SecretBytes key = hc::confirmationKey(mode, code, identity, client.publicKey, transcript);
    return AuthProof{hc::mac(hc::Role::server, key, transcript)};
  }
  // Whether the client's proof is right.
  bool checks(const AuthProof& proof, const Hello& client, const Hello& server, const std::optional<std::string>& code,
              const Bytes& binding) const {
    const HelloMode mode = client.mode.value_or(HelloMode::pair);
    const Bytes transcript = hc::transcript(mode, client, server, binding);
    const SecretBytes key = hc::confirmationKey(mode, code, identity, client.publicKey, transcript);
    return hc::verify(proof.mac, hc::Role::client, key, transcript);
  }
};

inline SessionInfo sessionOf(const FakeServer& server, UUID epoch) {
  SessionInfo info;
  info.sessionID = UUID::random();
  info.serverName = server.name;
  info.serverFingerprint = server.fingerprint();
  info.streamEpoch = epoch;
  return info;
}

inline RemoteLabClient::Configuration configuration(std::uint32_t creditWindow = 4) {
  return RemoteLabClient::Configuration("Bench tablet", "3.1", "Linux", creditWindow, 1.0, 30.0, 15.0);
}

struct World {
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  std::shared_ptr<FakeConnector> connector = std::make_shared<FakeConnector>();
  std::shared_ptr<InMemoryIdentityStore> store;
  std::shared_ptr<RemoteLabClient> client;
  FakeServer server;
  UUID epoch = UUID::random();
  const std::string code = "123456";
  const HostAndPort address{"192.168.1.20", 7215};
  std::optional<ClientOutcome<PinnedPeer>> paired;

  explicit World(RemoteLabClient::Configuration config = configuration()) {
    store = std::make_shared<InMemoryIdentityStore>(SecretBytes(Bytes(32, 0x11)));
    client = RemoteLabClient::create(std::move(config), store, executor, connector);
  }
  ~World() {
    client.reset();
    executor->stop();
  }

  void run() { executor->runReady(); }
  void advance(double seconds) {
    executor->advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
  }
  FakeConnection& connection() { return connector->last(); }
  const Hello& helloSent() {
    hellos = connection().sentOf<Hello>();
    return hellos.front();
  }

  // Starts pairing; the attempt's connection is the last one opened.
  void startPairing(std::optional<std::string> expected = std::nullopt, std::string withCode = "123456") {
    paired.reset();
    client->pair(address, std::move(withCode), std::move(expected),
                 [this](ClientOutcome<PinnedPeer> outcome) { paired = std::move(outcome); });
    run();
  }
  // Runs the whole handshake on the current connection; the session is
  // active afterwards.
  Hello handshake(std::optional<std::string> withCode) {
    connection().becomeReady();
    const Hello client = helloSent();
    const Hello hello = server.hello();
    connection().deliver(hello);
    connection().deliver(server.proof(client, hello, withCode, *connection().binding));
    connection().deliver(sessionOf(server, epoch));
    run();
    return hello;
  }
  PinnedPeer pairFully() {
    startPairing();
    handshake(code);
    EXPECT_TRUE(paired && std::holds_alternative<PinnedPeer>(*paired));
    return std::get<PinnedPeer>(*paired);
  }

  std::vector<RemoteLabClient::Status> statuses() {
    std::vector<RemoteLabClient::Status> out;
    while (auto s = client->status()->pop()) out.push_back(*s);
    return out;
  }

  std::vector<Hello> hellos;
};

inline EventBatch liveBatch(std::uint64_t seq, std::uint64_t from, std::uint64_t through) {
  EventBatch b;
  b.kind = EventBatch::Kind::live;
  b.seq = seq;
  b.coverage = {from, through};
  return b;
}

}  // namespace pollwick::client_world
