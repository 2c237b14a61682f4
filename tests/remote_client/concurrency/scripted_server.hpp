#pragma once

// A raw Remote Lab server for the client's tests, made from the wire
// library alone: a TLS pre-shared-key acceptor on 127.0.0.1 (port 0), a
// FramedConnection per client, the server's half of the handshake through
// HandshakeCrypto, and a script the test gives for the active phase. It
// runs on its own serial executor; the test reads what it received under a
// lock, waiting with deadlines.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/executor.hpp"
#include "pollwick/remote_client/remote_lab_client.hpp"
#include "pollwick/remote_wire/framed_connection.hpp"
#include "pollwick/remote_wire/handshake_crypto.hpp"
#include "pollwick/remote_wire/messages.hpp"
#include "../status_wait.hpp"

namespace pollwick::scripted_server {

namespace hc = HandshakeCrypto;
using namespace std::chrono_literals;

class ScriptedServer {
 public:
  struct Peer {
    std::shared_ptr<FramedConnection> connection;
    std::optional<Hello> client;
    Hello server;
    bool active = false;
  };
  // Runs, on the server's executor, for each message of an active session.
  using Script = std::function<void(ScriptedServer&, Peer&, const ClientMessage&)>;

  std::shared_ptr<SerialExecutor> executor = SerialExecutor::create();
  std::shared_ptr<SocketLoop> loop;
  LocalIdentity identity = LocalIdentity::generate();
  UUID epoch = UUID::random();
  std::string code;
  std::optional<Bytes> clientKey;  // a paired client's key: its session key is offered too
  Script script;

  ScriptedServer(std::shared_ptr<SocketLoop> socketLoop, std::string pairingCode)
      : loop(std::move(socketLoop)), code(std::move(pairingCode)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    LocalNetwork::applyListenerOptions(listener_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
  }

  ~ScriptedServer() {
    run([this] {
      for (auto& peer : peers_) peer->connection->close(std::string("server gone"));
      loop->forget(listener_);
      ::close(listener_);
    });
    executor->stop();
  }

  std::uint16_t port = 0;

  void start() {
    run([this] { armAccept(); });
  }

  // Runs `task` on the server's executor and waits for it.
  template <class F>
  void run(F task) {
    std::promise<void> done;
    auto finished = done.get_future();
    if (!executor->post([&] {
          task();
          done.set_value();
        })) {
      return;
    }
    finished.wait();
  }

  void send(Peer& peer, const ServerMessage& message) { peer.connection->send(message.frame()); }

  // What the test waits on.
  template <class Pred>
  bool waitFor(Pred pred, std::chrono::nanoseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(); });
  }
  // Waits until the messages received so far satisfy `pred`.
  template <class Pred>
  bool waitForReceived(Pred pred, std::chrono::nanoseconds timeout = 10s) {
    return waitFor([&] { return pred(received_); }, timeout);
  }
  std::vector<ClientMessage> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  template <class R>
  std::vector<R> receivedOf() {
    std::lock_guard lock(mutex_);
    std::vector<R> out;
    for (const ClientMessage& m : received_) {
      if (const R* r = m.get<R>()) out.push_back(*r);
    }
    return out;
  }
  int accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  std::vector<std::optional<std::string>> closes() {
    std::lock_guard lock(mutex_);
    return closes_;
  }
  // Waits until some received message satisfies `pred`.
  template <class R>
  bool waitForMessage(std::function<bool(const R&)> pred = [](const R&) { return true; },
                      std::chrono::nanoseconds timeout = 10s) {
    return waitFor(
        [&] {
          for (const ClientMessage& m : received_) {
            if (const R* r = m.get<R>(); r != nullptr && pred(*r)) return true;
          }
          return false;
        },
        timeout);
  }
  // The peer of the newest connection; on the server's executor only.
  Peer* current() { return peers_.empty() ? nullptr : peers_.back().get(); }

 private:
  void note(std::function<void()> change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  std::shared_ptr<const TLSOptions> options() const {
    std::vector<PSKEntry> keys;
    keys.push_back({hc::randomKey(), std::string(hc::placeholderPSKIdentity)});
    keys.push_back({hc::pairingPSK(code), std::string(hc::pairingPSKIdentity)});
    if (clientKey) {
      keys.push_back({hc::sessionPSK(identity, *clientKey, false),
                      hc::sessionPSKIdentity(*clientKey, identity.publicKeyData())});
    }
    return makeTLSOptions(TLSSide::server, std::move(keys));
  }

  void armAccept() {
    loop->arm(listener_, EPOLLIN, executor, [this] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        LocalNetwork::applyConnectionOptions(fd);
        auto peer = std::make_shared<Peer>();
        peer->connection = FramedConnection::create(executor, loop, fd, options(), 2s);
        Peer* raw = peer.get();
        peer->connection->onFrame = [this, raw](Frame frame) { handle(*raw, frame); };
        peer->connection->onClose = [this](std::optional<std::string> reason) {
          note([&] { closes_.push_back(reason); });
        };
        peers_.push_back(peer);
        note([&] { ++accepted_; });
        peer->connection->start();
      }
      armAccept();
    });
  }

  void handle(Peer& peer, const Frame& frame) {
    ClientMessage message = ClientMessage::decode(frame);
    note([&] { received_.push_back(message); });
    if (const Hello* hello = message.get<Hello>(); hello != nullptr && !peer.client) {
      peer.client = *hello;
      peer.server = serverHello();
      send(peer, peer.server);
      send(peer, AuthProof{hc::mac(hc::Role::server, key(peer), transcript(peer))});
      return;
    }
    if (const AuthProof* proof = message.get<AuthProof>(); proof != nullptr && !peer.active) {
      if (!hc::verify(proof->mac, hc::Role::client, key(peer), transcript(peer))) {
        peer.connection->close(std::string("bad client proof"));
        return;
      }
      peer.active = true;
      peer.connection->decoder().setMaxPayload(RemoteLabClient::activeMaxPayload);
      SessionInfo info;
      info.sessionID = UUID::random();
      info.serverName = "Scripted Mac";
      info.serverFingerprint = identity.fingerprint();
      info.streamEpoch = epoch;
      send(peer, info);
      send(peer, DeviceList{1, {}});
      return;
    }
    if (peer.active && script) script(*this, peer, message);
  }

  Hello serverHello() const {
    Hello h;
    h.protocolMinor = 1;
    h.appVersion = "3.1";
    h.name = "Scripted Mac";
    h.platform = "macOS";
    h.capabilities = RemoteLab::capabilities();
    h.nonce = hc::newNonce();
    h.publicKey = identity.publicKeyData();
    return h;
  }
  Bytes transcript(const Peer& peer) const {
    return hc::transcript(peer.client->mode.value_or(HelloMode::pair), *peer.client, peer.server,
                          peer.connection->channelBinding().value_or(Bytes{}));
  }
  SecretBytes key(const Peer& peer) const {
    const HelloMode mode = peer.client->mode.value_or(HelloMode::pair);
    return hc::confirmationKey(mode, mode == HelloMode::pair ? std::optional<std::string>(code) : std::nullopt,
                               identity, peer.client->publicKey, transcript(peer));
  }

  int listener_ = -1;
  std::vector<std::shared_ptr<Peer>> peers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ClientMessage> received_;
  std::vector<std::optional<std::string>> closes_;
  int accepted_ = 0;
};

// A client on its own serial executor, connecting over the network.
struct NetworkClient {
  std::shared_ptr<SerialExecutor> executor = SerialExecutor::create();
  std::shared_ptr<InMemoryIdentityStore> store = std::make_shared<InMemoryIdentityStore>(SecretBytes(Bytes(32, 0x22)));
  std::shared_ptr<RemoteLabClient> client;
  std::vector<RemoteLabClient::Status> seen;

  NetworkClient(const std::shared_ptr<SocketLoop>& loop, std::uint32_t window, double initialBackoff = 0.05,
                std::shared_ptr<ServiceResolving> resolver = nullptr) {
    client = RemoteLabClient::create(
        RemoteLabClient::Configuration("Test tablet", "3.1", "Linux", window, initialBackoff, 0.2, 5.0), store,
        executor, std::make_shared<NetworkConnector>(executor, loop, std::move(resolver)));
  }
  ~NetworkClient() {
    client->close();
    waitForStatus([](const RemoteLabClient::Status& s) { return s.kind == RemoteLabClient::Status::Kind::disconnected; },
                  500ms);
    std::promise<void> drained;
    if (executor->post([&] { drained.set_value(); })) drained.get_future().wait();
    client.reset();
    executor->stop();
  }

  // Polls the status stream until a value satisfies `pred` (kept in `seen`).
  template <class Pred>
  bool waitForStatus(Pred pred, std::chrono::nanoseconds timeout = 10s) {
    return status_wait::waitForStatus(*client, seen, pred, timeout);
  }

  ClientOutcome<PinnedPeer> pair(std::uint16_t port, const std::string& code) {
    return pair(HostAndPort{"127.0.0.1", port}, code);
  }
  ClientOutcome<PinnedPeer> pair(RemoteEndpoint endpoint, const std::string& code) {
    auto result = std::make_shared<std::promise<ClientOutcome<PinnedPeer>>>();
    auto future = result->get_future();
    client->pair(std::move(endpoint), code, std::nullopt,
                 [result](ClientOutcome<PinnedPeer> outcome) { result->set_value(std::move(outcome)); });
    if (future.wait_for(15s) != std::future_status::ready) {
      ADD_FAILURE() << "pairing never ended";
      return RemoteLabClientError::timeout();
    }
    return future.get();
  }
};

}  // namespace pollwick::scripted_server
