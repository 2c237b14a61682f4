// The server with its session engine on a serial queue, the real TCP
// listener on 127.0.0.1 and real TLS: the openssl command's s_client against
// the pairing key, wrong codes and bare TCP connections, frame limits before
// and after authentication, the session limit with clients connected one by
// one, the budget of connections still in TLS from 127.0.0.2 to 127.0.0.6,
// and the handshake deadline. Every wait is bounded.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../loopback_lab.hpp"
#include "external_tools.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/remote_server/session_engine.hpp"

namespace pollwick::session_loopback_test {

using namespace std::chrono_literals;
namespace hc = HandshakeCrypto;

SecretBytes scalar(std::uint8_t low, std::uint8_t high = 0) {
  Bytes bytes(32, 0);
  bytes[30] = high;
  bytes[31] = low;
  return SecretBytes(bytes);
}

class CountingHandler final : public SessionRequestHandler {
 public:
  void dispatch(ServerSession&, ClientMessage) override {
    ++dispatched;
  }
  void pumpBatches(ServerSession&) override {}
  std::atomic<int> dispatched{0};
};

// A running server on 127.0.0.1.
struct Lab {
  std::shared_ptr<SerialExecutor> queue = SerialExecutor::create();
  std::shared_ptr<SocketLoop> loop = std::make_shared<SocketLoop>();
  std::shared_ptr<InMemoryIdentityStore> store = std::make_shared<InMemoryIdentityStore>(scalar(77));
  std::shared_ptr<CountingHandler> handler = std::make_shared<CountingHandler>();
  std::shared_ptr<SessionEngine> engine = std::make_shared<SessionEngine>(loop, handler);
  std::shared_ptr<RemoteLabServer> server;
  std::uint16_t port = 0;

  Lab() {
    RemoteLabServerConfiguration config;
    loopback_lab::setUpLabServer(config);
    RemoteLabServer::Parts parts;
    parts.queue = queue;
    parts.store = store;
    parts.engine = engine;
    parts.listeners = std::make_shared<TCPListenerFactory>(queue, loop);
    server = RemoteLabServer::create(config, std::move(parts));
    server->start();
    port = loopback_lab::runningPort(*server);
  }
  ~Lab() {
    server->stop();
    (void)read<bool>([](RemoteLabServer&) { return true; });
    queue->stop();
    server.reset();
    engine.reset();
    loop->stop();
  }
  template <class T>
  T read(std::function<T(RemoteLabServer&)> f) {
    auto answer = loopback_lab::answerWithin<T>(*server, std::move(f), 10s);
    if (!answer) {
      ADD_FAILURE() << "the server's queue did not answer";
      return T{};
    }
    return std::move(*answer);
  }
  std::vector<std::string> audits(const std::string& request) {
    return read<std::vector<std::string>>([request](RemoteLabServer& s) {
      std::vector<std::string> out;
      for (const auto& e : s.auditLog()) {
        if (e.request == request) out.push_back(e.detail);
      }
      return out;
    });
  }
  std::size_t sessionCount() {
    return read<std::size_t>([](RemoteLabServer& s) { return s.sessions().size(); });
  }
  // Waits until `done` holds on the queue.
  bool waitFor(const std::function<bool(RemoteLabServer&)>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (read<bool>(done)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  PairingOffer issue() { return read<PairingOffer>([](RemoteLabServer& s) { return s.issuePairingCode(); }); }
};

// A TCP connection to the lab from `source` (127.0.0.x), non-blocking.
int connectFrom(std::uint16_t port, const std::string& source = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in address = loopback_lab::loopbackAddress(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Whether the server closed a bare connection within the time.
bool closedByPeer(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

// A Remote Lab client over a framed TLS connection on its own queue.
class TestClient {
 public:
  TestClient(Lab& lab, LocalIdentity identity, std::optional<std::string> code, const std::string& source = "127.0.0.1")
      : identity_(std::move(identity)), code_(std::move(code)), serverKey_(lab.server->publicKeyData()) {
    std::vector<PSKEntry> keys;
    if (code_) {
      keys.push_back({hc::pairingPSK(*code_), std::string(hc::pairingPSKIdentity)});
    } else {
      keys.push_back({hc::sessionPSK(identity_, serverKey_, true),
                      hc::sessionPSKIdentity(identity_.publicKeyData(), serverKey_)});
    }
    const int fd = connectFrom(lab.port, source);
    EXPECT_GE(fd, 0);
    connection_ = FramedConnection::create(queue_, lab.loop, fd, makeTLSOptions(TLSSide::client, std::move(keys)));
    hello_.protocolMinor = 1;
    hello_.name = "Pad";
    hello_.platform = "iPadOS";
    hello_.capabilities = RemoteLab::capabilities();
    hello_.mode = code_ ? HelloMode::pair : HelloMode::session;
    hello_.nonce = hc::newNonce();
    hello_.publicKey = identity_.publicKeyData();
    post([this] {
      connection_->onReady = [this] { note([this] { ready_ = true; }); };
      connection_->onFrame = [this](Frame frame) { received(std::move(frame)); };
      connection_->onClose = [this](std::optional<std::string> reason) {
        note([this, reason] {
          closed_ = true;
          closeReason_ = reason;
        });
      };
      connection_->start();
    });
  }
  ~TestClient() {
    auto closed = std::make_shared<std::promise<void>>();
    post([this, closed] {
      connection_->close(std::string("done"));
      closed->set_value();
    });
    (void)closed->get_future().wait_for(10s);
    queue_->stop();
  }
  void post(std::function<void()> work) { (void)queue_->post(std::move(work)); }
  // Sends the Hello, answers the server's proof, waits for the session.
  bool handshake(std::chrono::milliseconds limit = 10s) {
    if (!waitUntil([this] { return ready_ || closed_; }, limit) || !ready_) return false;
    sendHello();
    return waitUntil([this] { return active_ || closed_; }, limit) && active_;
  }
  void sendHello() {
    post([this] { connection_->send(ClientMessage(hello_).frame()); });
  }
  void send(Frame frame) {
    post([this, frame = std::move(frame)] { connection_->send(frame); });
  }
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, done);
  }
  Hello& hello() { return hello_; }
  std::vector<ServerMessage> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  bool ready() {
    std::lock_guard lock(mutex_);
    return ready_;
  }
  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::optional<Bye> bye() {
    std::lock_guard lock(mutex_);
    for (const auto& m : messages_) {
      if (m.get<Bye>()) return *m.get<Bye>();
    }
    return std::nullopt;
  }
  bool ready_ = false;
  bool closed_ = false;
  bool active_ = false;
  std::size_t received_ = 0;  // these four under the lock (waitUntil's predicates read them)

 private:
  void note(const std::function<void()>& change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }
  void received(Frame frame) {
    ServerMessage message = ServerMessage::decode(frame);
    if (const Hello* server = message.get<Hello>()) serverHello_ = *server;
    if (message.get<AuthProof>() && serverHello_) {
      const HelloMode mode = *hello_.mode;
      const Bytes transcript = hc::transcript(mode, hello_, *serverHello_, *connection_->channelBinding());
      const SecretBytes key = hc::confirmationKey(mode, code_, identity_, serverKey_, transcript);
      connection_->send(ClientMessage(AuthProof{hc::mac(hc::Role::client, key, transcript)}).frame());
    }
    note([&] {
      if (message.get<SessionInfo>()) active_ = true;
      messages_.push_back(std::move(message));
      ++received_;
    });
  }

  std::shared_ptr<SerialExecutor> queue_ = SerialExecutor::create();
  LocalIdentity identity_;
  std::optional<std::string> code_;
  Bytes serverKey_;
  std::shared_ptr<FramedConnection> connection_;
  Hello hello_;
  std::optional<Hello> serverHello_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ServerMessage> messages_;
  std::optional<std::string> closeReason_;
};

bool haveOpenSSL() { return testing::findProgram("openssl").has_value(); }

// s_client's line naming the negotiated cipher after one handshake attempt.
bool sClientConnects(std::uint16_t port, const std::string& cipher, const SecretBytes& key,
                     std::string_view identity) {
  const auto [out, status] = testing::runCommand(fmt::format(
      "timeout 15 openssl s_client -connect 127.0.0.1:{} -tls1_2 -cipher {} -psk {} -psk_identity {} "
      "</dev/null 2>&1",
      port, cipher, Hex::string(key.reveal(), ""), identity));
  (void)status;
  if (std::getenv("SHOW_SCLIENT")) std::cerr << out << "\n----\n";
  // s_client names the offered suite even when the handshake fails; a
  // failure also prints the error and the alert.
  return out.find("Cipher is " + cipher) != std::string::npos && out.find(":error:") == std::string::npos;
}

TEST(SessionLoopback, OpenSSLClientPairsOnlyWhileACodeIsActive) {
  if (!haveOpenSSL()) {
    if (std::getenv("CI") != nullptr) FAIL() << "the openssl command is missing";
    GTEST_SKIP() << "no openssl command";
  }
  Lab lab;
  ASSERT_NE(lab.port, 0);
  const std::string suite = "ECDHE-PSK-CHACHA20-POLY1305";
  const SecretBytes guess = hc::pairingPSK("123456");
  EXPECT_FALSE(sClientConnects(lab.port, suite, guess, hc::pairingPSKIdentity));
  EXPECT_TRUE(lab.audits("Pair").empty());  // no code: not an attempt

  const PairingOffer offer = lab.issue();
  const SecretBytes right = hc::pairingPSK(offer.code);
  EXPECT_TRUE(sClientConnects(lab.port, suite, right, hc::pairingPSKIdentity));
  EXPECT_FALSE(sClientConnects(lab.port, "PSK-AES128-CBC-SHA256", right, hc::pairingPSKIdentity));
  EXPECT_FALSE(sClientConnects(lab.port, "PSK-CHACHA20-POLY1305", right, hc::pairingPSKIdentity));
  ASSERT_TRUE(lab.waitFor([](RemoteLabServer& s) { return s.sessions().empty(); }));
  // A refused suite fails before the key exchange: no identity, no attempt.
  EXPECT_TRUE(lab.audits("Pair").empty());

  // Five wrong codes: five "Pair", the code gone, one "Pairing code", same port.
  const std::string wrong = offer.code == "000000" ? "000001" : "000000";
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(sClientConnects(lab.port, suite, hc::pairingPSK(wrong), hc::pairingPSKIdentity));
    ASSERT_TRUE(lab.waitFor([](RemoteLabServer& s) { return s.sessions().empty(); }));
  }
  const auto pairs = lab.audits("Pair");
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0].rfind("TLS handshake failed: TLS error ", 0), 0u) << pairs[0];
  EXPECT_EQ(lab.audits("Pairing code"),
            std::vector<std::string>{"Too many failed attempts. Show a new code on the Mac."});
  EXPECT_FALSE(lab.read<bool>([](RemoteLabServer& s) { return s.activePairingCode().has_value(); }));
  EXPECT_EQ(lab.read<RemoteLabServerState>([](RemoteLabServer& s) { return s.state(); }),
            RemoteLabServerState::running(lab.port));
  // The right code no longer connects.
  EXPECT_FALSE(sClientConnects(lab.port, suite, right, hc::pairingPSKIdentity));
}

TEST(SessionLoopback, BareConnectionsBurnNothing) {
  Lab lab;
  ASSERT_NE(lab.port, 0);
  (void)lab.issue();
  for (int i = 0; i < 6; ++i) {
    const int fd = connectFrom(lab.port);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  ASSERT_TRUE(lab.waitFor([](RemoteLabServer& s) { return s.sessions().empty(); }));
  EXPECT_TRUE(lab.audits("Pair").empty());
  EXPECT_TRUE(lab.read<bool>([](RemoteLabServer& s) { return s.activePairingCode().has_value(); }));
}

TEST(SessionLoopback, FrameLimitsBeforeAndAfterAuthentication) {
  Lab lab;
  ASSERT_NE(lab.port, 0);
  const PairingOffer offer = lab.issue();
  // A Hello whose payload is `size` bytes, padded with a capability token
  // nobody knows (ignored, and of no limited length).
  const auto helloOfSize = [](Hello hello, std::size_t size) {
    hello.capabilities.emplace_back();
    const std::size_t base = ClientMessage(hello).frame().payload.size();
    hello.capabilities.back().assign(size - base, 'x');
    Frame frame = ClientMessage(hello).frame();
    EXPECT_EQ(frame.payload.size(), size);
    return frame;
  };
  {
    TestClient client(lab, LocalIdentity::software(scalar(6)), offer.code);
    ASSERT_TRUE(client.waitUntil([&] { return client.ready_ || client.closed_; }));
    ASSERT_TRUE(client.ready());
    client.send(helloOfSize(client.hello(), 65'537));
    // The frame's header alone ends the connection: no answer, no Bye.
    ASSERT_TRUE(client.waitUntil([&] { return client.closed_; }));
    EXPECT_TRUE(client.messages().empty());
  }
  {
    TestClient client(lab, LocalIdentity::software(scalar(5)), offer.code);
    ASSERT_TRUE(client.waitUntil([&] { return client.ready_ || client.closed_; }));
    ASSERT_TRUE(client.ready());
    client.send(helloOfSize(client.hello(), 65'536));
    // Read, answered, and the pairing completed by the client's proof.
    ASSERT_TRUE(client.waitUntil([&] { return client.active_ || client.closed_; }));
    EXPECT_TRUE(client.messages().at(0).get<Hello>());
    EXPECT_TRUE(client.active_);
  }
  // After authentication the limit is 4 MiB (the paired client comes back
  // with its session key).
  TestClient client(lab, LocalIdentity::software(scalar(5)), std::nullopt);
  ASSERT_TRUE(client.handshake());
  client.send(helloOfSize(client.hello(), 4'194'304));
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (lab.handler->dispatched == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(lab.handler->dispatched, 1);
  EXPECT_FALSE(client.closed());
}

TEST(SessionLoopback, NinthSessionIsRefused) {
  Lab lab;
  ASSERT_NE(lab.port, 0);
  std::vector<LocalIdentity> identities;
  for (std::uint8_t i = 0; i < 9; ++i) {
    identities.push_back(LocalIdentity::software(scalar(static_cast<std::uint8_t>(20 + i))));
    lab.read<bool>([&](RemoteLabServer& s) {
      s.store().pin(PinnedPeer::make(identities.back().publicKeyData(), "Pad " + std::to_string(i),
                                     PinnedPeer::Role::client, PermissionLevel::viewOnly, Date{double(i)}));
      s.rebuildListener();
      return true;
    });
  }
  std::vector<std::unique_ptr<TestClient>> clients;
  for (std::size_t i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<TestClient>(lab, identities[i], std::nullopt));
    ASSERT_TRUE(clients.back()->handshake()) << i;
  }
  EXPECT_EQ(lab.read<std::size_t>([](RemoteLabServer& s) { return s.connectedClients().size(); }), 8u);
  {
    TestClient ninth(lab, identities[8], std::nullopt);
    EXPECT_TRUE(ninth.waitUntil([&] { return ninth.closed_; }));
    EXPECT_FALSE(ninth.ready());
  }
  EXPECT_EQ(lab.audits("Connect").back(), "Too many connections.");
  clients.pop_back();
  ASSERT_TRUE(lab.waitFor([](RemoteLabServer& s) { return s.sessions().size() == 7; }));
  TestClient again(lab, identities[8], std::nullopt);
  EXPECT_TRUE(again.handshake());
}

TEST(SessionLoopback, BudgetOfConnectionsInTLS) {
  Lab lab;
  ASSERT_NE(lab.port, 0);
  const LocalIdentity pad = LocalIdentity::software(scalar(9));
  lab.read<bool>([&](RemoteLabServer& s) {
    s.store().pin(PinnedPeer::make(pad.publicKeyData(), "Pad", PinnedPeer::Role::client, PermissionLevel::viewOnly,
                                   Date{1}));
    s.rebuildListener();
    return true;
  });
  TestClient active(lab, pad, std::nullopt);
  ASSERT_TRUE(active.handshake());

  // Two idle connections from each of 127.0.0.2 to .5: eight in TLS.
  std::vector<int> idle;
  for (int host = 2; host <= 5; ++host) {
    for (int i = 0; i < 2; ++i) {
      const int fd = connectFrom(lab.port, fmt::format("127.0.0.{}", host));
      ASSERT_GE(fd, 0);
      idle.push_back(fd);
      // One at a time, so the count seen at each acceptance is known.
      ASSERT_TRUE(lab.waitFor([n = idle.size() + 1](RemoteLabServer& s) { return s.sessions().size() == n; }));
    }
  }
  // A third from one address, and a first from a sixth: both refused.
  const int third = connectFrom(lab.port, "127.0.0.2");
  const int sixth = connectFrom(lab.port, "127.0.0.6");
  EXPECT_TRUE(closedByPeer(third, 10s));
  EXPECT_TRUE(closedByPeer(sixth, 10s));
  ::close(third);
  ::close(sixth);
  EXPECT_EQ(lab.audits("Connect"), (std::vector<std::string>{"Session started with View Only.",
                                                             "Too many connections.", "Too many connections."}));
  // The active session is unaffected.
  EXPECT_FALSE(active.closed());
  EXPECT_EQ(lab.read<std::size_t>([](RemoteLabServer& s) { return s.connectedClients().size(); }), 1u);
  // One idle connection leaves: its address may connect again.
  ::close(idle[0]);
  idle.erase(idle.begin());
  ASSERT_TRUE(lab.waitFor([](RemoteLabServer& s) { return s.sessions().size() == 8; }));
  const int again = connectFrom(lab.port, "127.0.0.2");
  EXPECT_FALSE(closedByPeer(again, 300ms));
  ::close(again);
  for (int fd : idle) ::close(fd);
}

TEST(SessionLoopback, ByeAtTheHandshakeDeadline) {
  Lab lab;
  ASSERT_NE(lab.port, 0);
  const PairingOffer offer = lab.issue();
  const auto start = std::chrono::steady_clock::now();
  TestClient silent(lab, LocalIdentity::software(scalar(11)), offer.code);
  ASSERT_TRUE(silent.waitUntil([&] { return silent.closed_; }, 15s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
  ASSERT_TRUE(silent.bye());
  EXPECT_EQ(silent.bye()->reason, "Handshake took too long.");
}

}  // namespace pollwick::session_loopback_test
