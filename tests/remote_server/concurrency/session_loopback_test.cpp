// The server with its session engine on a serial queue, the real TCP
// listener on 127.0.0.1 and real TLS: the openssl command's s_client against
// the pairing key, wrong codes and bare TCP connections, frame limits before
// and after authentication, the session limit with clients connected one by
// one, the places of connections still in TLS from 127.0.0.2 to 127.0.0.33,
// and the handshake deadline. Every wait is bounded.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../identity_store_support.hpp"
#include "../loopback_lab.hpp"
#include "external_tools.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/remote_server/key_files.hpp"
#include "pollwick/remote_server/keychain_identity_store.hpp"
#include "pollwick/remote_server/session_engine.hpp"
#include "pollwick/remote_wire/peer_text.hpp"
#include "scoped_environment.hpp"
#include "test_paths.hpp"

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
  std::shared_ptr<CountingHandler> handler = std::make_shared<CountingHandler>();
  std::shared_ptr<SessionEngine> engine = std::make_shared<SessionEngine>(loop, handler);
  std::shared_ptr<RemoteLabServer> server;
  std::uint16_t port = 0;

  explicit Lab(RemoteLabServerConfiguration config = {},
               std::shared_ptr<IdentityStore> store = std::make_shared<InMemoryIdentityStore>(scalar(77))) {
    loopback_lab::setUpLabServer(config);
    RemoteLabServer::Parts parts;
    parts.queue = queue;
    parts.store = std::move(store);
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
  // Pins a client key and rebuilds the listener so that it offers its key.
  void pin(const LocalIdentity& key, PermissionLevel level = PermissionLevel::viewOnly) {
    read<bool>([&](RemoteLabServer& s) {
      s.store().pin(PinnedPeer::make(key.publicKeyData(), "Pad", PinnedPeer::Role::client, level, Date{1}));
      s.rebuildListener();
      return true;
    });
  }
  std::vector<AuditEntry> auditLog() {
    return read<std::vector<AuditEntry>>(
        [](RemoteLabServer& s) { return std::vector<AuditEntry>(s.auditLog().begin(), s.auditLog().end()); });
  }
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

// A TCP connection from `source` on which a TLS handshake with the pairing
// key of a code is made when asked; blocking, every wait bounded.
class PairingAttempt {
 public:
  PairingAttempt(std::uint16_t port, const std::string& source) : fd_(connectFrom(port, source)) {
    if (fd_ < 0) return;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  }
  ~PairingAttempt() {
    SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  PairingAttempt(const PairingAttempt&) = delete;
  PairingAttempt& operator=(const PairingAttempt&) = delete;
  // Whether TLS with the key of `code` completed.
  bool handshake(const std::string& code) {
    std::vector<PSKEntry> keys;
    keys.push_back({hc::pairingPSK(code), std::string(hc::pairingPSKIdentity)});
    options_ = makeTLSOptions(TLSSide::client, std::move(keys));
    ssl_ = SSL_new(options_->native());
    SSL_set_fd(ssl_, fd_);
    return fd_ >= 0 && SSL_connect(ssl_) == 1;
  }

 private:
  int fd_;
  std::shared_ptr<const TLSOptions> options_;
  SSL* ssl_ = nullptr;
};

// Five wrong codes on TLS connections from 127.0.0.2 to .6.
void failFivePairings(const PairingOffer& offer, std::uint16_t port) {
  const std::string wrong = offer.code == "000000" ? "000001" : "000000";
  for (int i = 0; i < 5; ++i) {
    PairingAttempt attempt(port, fmt::format("127.0.0.{}", 2 + i));
    EXPECT_FALSE(attempt.handshake(wrong));
  }
}

std::size_t countOf(const std::vector<AuditEntry>& log, std::string_view request, AuditResult result) {
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const AuditEntry& e) {
    return e.request == request && e.result == result;
  }));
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
    // A client without the code cannot answer a pairing proof.
    if (message.get<AuthProof>() && serverHello_ && (hello_.mode == HelloMode::session || code_)) {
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
    POLLWICK_SKIP_FOR_WANT("no openssl command");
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
            std::vector<std::string>{"Too many failed attempts. Show a new code on the computer."});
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

// Idle TCP connections held open by an attacker, two from each of 128
// addresses and reopened as soon as one is closed, fill the places of
// connections in TLS; a paired client still gets in (at once, or at its
// second try on a loaded machine): its connection takes the place of an idle
// one, accepted before it, and the reopened
// ones take the places of the other, older, idle ones first.
TEST(SessionLoopback, IdleConnectionsNeverKeepAPairedClientOut) {
  Lab lab;
  ASSERT_NE(lab.port, 0);
  const LocalIdentity pad = LocalIdentity::software(scalar(9));
  lab.pin(pad);

  std::atomic<bool> attacking{true};
  std::thread attacker([&] {
    std::vector<std::pair<std::string, int>> idle;
    for (int host = 2; host < 2 + static_cast<int>(SessionEngine::maxTLSConnections / 2); ++host) {
      for (int i = 0; i < 2; ++i) {
        const std::string source = fmt::format("127.0.0.{}", host);
        idle.emplace_back(source, connectFrom(lab.port, source));
      }
    }
    while (attacking) {
      for (auto& [source, fd] : idle) {
        if (fd >= 0 && !closedByPeer(fd, 1ms)) continue;
        if (fd >= 0) ::close(fd);
        fd = connectFrom(lab.port, source);
      }
    }
    for (auto& [source, fd] : idle) ::close(fd);
  });
  ASSERT_TRUE(lab.waitFor(
      [](RemoteLabServer& s) { return s.sessions().size() == SessionEngine::maxTLSConnections; }));
  std::this_thread::sleep_for(400ms);  // held idle a while

  int attempts = 0;
  bool in = false;
  while (!in && attempts < 5) {
    ++attempts;
    TestClient client(lab, pad, std::nullopt);
    in = client.handshake(5s);
  }
  attacking = false;
  attacker.join();
  EXPECT_TRUE(in);
  // Mostly at once; on a loaded machine the client's ClientHello can come
  // late enough for its young connection to be the one a reopened idle one
  // evicts, once.
  EXPECT_LE(attempts, 2);
  // The idle connections closed to make room are refused connections.
  const auto refused = lab.audits("Connect");
  EXPECT_NE(std::find_if(refused.begin(), refused.end(),
                         [](const std::string& d) { return d.starts_with("Too many connections."); }),
            refused.end());
}

// A client paired at View Only connects on its own key and asks to pair
// while the Mac shows a code for another device: refused before the server
// proves anything keyed by the code (a proof the client could test codes
// against offline), audited, and nothing counted against the code. A real
// pairing on the code's connection leaves the entry naming the new key.
TEST(SessionLoopback, PairModeNeedsTheConnectionThatProvedTheCode) {
  Lab lab;
  ASSERT_NE(lab.port, 0);
  const LocalIdentity paired = LocalIdentity::software(scalar(30));
  lab.pin(paired);
  const PairingOffer offer = lab.issue();

  {
    TestClient sneaky(lab, paired, std::nullopt);
    sneaky.hello().mode = HelloMode::pair;
    EXPECT_FALSE(sneaky.handshake());
    ASSERT_TRUE(sneaky.waitUntil([&] { return sneaky.closed_; }));
    ASSERT_TRUE(sneaky.bye());
    EXPECT_EQ(sneaky.bye()->reason, SessionEngine::notPairingConnection);
    for (const auto& message : sneaky.messages()) {
      EXPECT_FALSE(message.get<Hello>() || message.get<AuthProof>()) << "the server answered the pair-mode Hello";
    }
  }
  EXPECT_EQ(lab.audits("Handshake"), std::vector<std::string>{std::string(SessionEngine::notPairingConnection)});
  EXPECT_TRUE(lab.audits("Pair").empty());
  EXPECT_TRUE(lab.read<bool>([](RemoteLabServer& s) { return s.activePairingCode().has_value(); }));

  const LocalIdentity newcomer = LocalIdentity::software(scalar(31));
  TestClient pairing(lab, newcomer, offer.code);
  ASSERT_TRUE(pairing.handshake());
  const std::string fingerprint = KeyFingerprint::of(newcomer.publicKeyData());
  const auto log = lab.auditLog();
  const auto pair = std::find_if(log.begin(), log.end(), [](const AuditEntry& e) { return e.request == "Pair"; });
  ASSERT_NE(pair, log.end());
  EXPECT_EQ(pair->result, AuditResult::allowed);
  EXPECT_EQ(pair->fingerprint, fingerprint);
  EXPECT_EQ(pair->detail, "Paired. Key " + KeyFingerprint::display(fingerprint) + " pinned; permission View Only.");
}

// One key opens connection after connection: it never holds more than two
// sessions (each new one closes its oldest), and another paired client
// still gets in.
TEST(SessionLoopback, OneKeyHoldsAtMostTwoSessions) {
  Lab lab;
  ASSERT_NE(lab.port, 0);
  const LocalIdentity greedy = LocalIdentity::software(scalar(50));
  const LocalIdentity other = LocalIdentity::software(scalar(51));
  lab.pin(greedy);
  lab.pin(other);
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<TestClient>(lab, greedy, std::nullopt));
    ASSERT_TRUE(clients.back()->handshake()) << i;
    EXPECT_TRUE(lab.waitFor([](RemoteLabServer& s) { return s.sessions().size() <= 2; })) << i;
  }
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(clients[i]->waitUntil([&] { return clients[i]->closed_; })) << i;
    ASSERT_TRUE(clients[i]->bye()) << i;
    EXPECT_EQ(clients[i]->bye()->reason, SessionEngine::replacedReason);
    EXPECT_EQ(clients[i]->bye()->reconnect, false);
  }
  EXPECT_FALSE(clients[6]->closed());
  EXPECT_FALSE(clients[7]->closed());
  TestClient another(lab, other, std::nullopt);
  EXPECT_TRUE(another.handshake());
  EXPECT_EQ(lab.read<std::size_t>([](RemoteLabServer& s) { return s.connectedClients().size(); }), 3u);
}

// A copy of a paired tablet's key used from another address: once the
// copy holds two sessions the tablet's is the one replaced, the entry of its
// end names both addresses, and one entry warns that the key is in use from
// two addresses, however often the copy connects.
TEST(SessionLoopback, ACopyOfAKeyFromAnotherAddressIsNamed) {
  Lab lab;
  ASSERT_NE(lab.port, 0);
  const LocalIdentity key = LocalIdentity::software(scalar(60));
  lab.pin(key);
  TestClient tablet(lab, key, std::nullopt, "127.0.0.2");
  ASSERT_TRUE(tablet.handshake());
  std::vector<std::unique_ptr<TestClient>> copies;
  for (int i = 0; i < 3; ++i) {
    copies.push_back(std::make_unique<TestClient>(lab, key, std::nullopt, "127.0.0.3"));
    ASSERT_TRUE(copies.back()->handshake()) << i;
  }
  ASSERT_TRUE(tablet.waitUntil([&] { return tablet.closed_; }));
  ASSERT_TRUE(tablet.bye());
  EXPECT_EQ(tablet.bye()->reason, SessionEngine::replacedReason);
  ASSERT_TRUE(lab.waitFor([](RemoteLabServer& s) { return s.sessions().size() == 2; }));
  const auto log = lab.auditLog();
  std::vector<std::string> ends;
  for (const AuditEntry& e : log) {
    if (e.request == "Disconnect") ends.push_back(e.address.value_or("-") + ": " + e.detail);
  }
  EXPECT_EQ(ends, (std::vector<std::string>{
                      "127.0.0.2: Replaced by a newer connection from this iPad. 127.0.0.3 took the place of 127.0.0.2.",
                      "127.0.0.3: Replaced by a newer connection from this iPad. 127.0.0.3 took the place of 127.0.0.3.",
                  }));
  EXPECT_EQ(lab.audits(std::string(SessionEngine::keyInUseRequest)),
            std::vector<std::string>{"The key of Pad is in use from two addresses (127.0.0.2, 127.0.0.3)."});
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

// Eight TLS handshakes with the pairing key, from four addresses, all
// accepted while the code is active: only five are tried against the code;
// the others are refused at their key exchange, so the right code after
// five wrong ones no longer completes TLS.
TEST(SessionLoopback, ACodeIsTriedAtMostFiveTimesWhateverArrivesAtOnce) {
  Lab lab;
  ASSERT_NE(lab.port, 0);
  const PairingOffer offer = lab.issue();
  std::vector<std::unique_ptr<PairingAttempt>> attempts;
  for (int host = 2; host <= 5; ++host) {
    for (int i = 0; i < 2; ++i) attempts.push_back(std::make_unique<PairingAttempt>(lab.port, fmt::format("127.0.0.{}", host)));
  }
  ASSERT_TRUE(lab.waitFor([](RemoteLabServer& s) { return s.sessions().size() == 8; }));
  const std::string wrong = offer.code == "000000" ? "000001" : "000000";
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(attempts[i]->handshake(wrong)) << i;
  EXPECT_FALSE(attempts[7]->handshake(offer.code)) << "the code was tried after its five attempts";
  ASSERT_TRUE(lab.waitFor([](RemoteLabServer& s) { return s.sessions().empty(); }));
  const auto log = lab.auditLog();
  EXPECT_EQ(countOf(log, "Pair", AuditResult::failed), 5u);
  EXPECT_GE(countOf(log, "Pair", AuditResult::refused), 1u);
  EXPECT_EQ(lab.audits("Pairing code"),
            std::vector<std::string>{"Too many failed attempts. Show a new code on the computer."});
}

// Five failed pairings, then thousands of refused connections: from one
// address they fold into one entry with their count; from as many
// addresses they fill the log, and the pairing entries are still there.
TEST(SessionLoopback, RefusalsFoldAndNeverPushOutPairingEntries) {
  RemoteLabServerConfiguration config;
  config.maxSessions = 1;
  Lab lab(config);
  ASSERT_NE(lab.port, 0);
  const PairingOffer offer = lab.issue();
  failFivePairings(offer, lab.port);
  const LocalIdentity pad = LocalIdentity::software(scalar(12));
  lab.pin(pad);
  TestClient active(lab, pad, std::nullopt);
  ASSERT_TRUE(active.handshake());  // the one session: every new connection is refused

  const auto refuseFrom = [&](const std::string& source) {
    const int fd = connectFrom(lab.port, source);
    ASSERT_GE(fd, 0) << source;
    EXPECT_TRUE(closedByPeer(fd, 10s)) << source;
    ::close(fd);
  };
  for (int i = 0; i < 300; ++i) ASSERT_NO_FATAL_FAILURE(refuseFrom("127.0.0.9"));
  auto connects = lab.audits("Connect");
  EXPECT_EQ(std::count(connects.begin(), connects.end(), "Too many connections. Refused 300 times within a minute."), 1);
  EXPECT_EQ(std::count(connects.begin(), connects.end(), "Too many connections."), 0);

  // Past the addresses followed one by one, refusals fold per range: the
  // log never fills.
  for (int i = 0; i < 2100; ++i) ASSERT_NO_FATAL_FAILURE(refuseFrom(fmt::format("127.1.{}.{}", i / 250, 2 + i % 250)));
  const auto log = lab.auditLog();
  EXPECT_LE(log.size(), AuditLog::maxFolds + AuditLog::maxRangeFolds + 20);
  EXPECT_EQ(countOf(log, "Pair", AuditResult::failed), 5u);
  EXPECT_EQ(lab.audits("Pairing code"),
            std::vector<std::string>{"Too many failed attempts. Show a new code on the computer."});
  EXPECT_EQ(lab.audits("Show pairing code").size(), 1u);
  EXPECT_EQ(log.back().detail,
            "Too many connections. Refused 100 times from addresses in 127.1.8.0/24, most recently 127.1.8.101, "
            "127.1.8.100 and 127.1.8.99.");
}

// A removal and a lowered level the key store refuses hold for the run:
// the removed key's next handshake fails in TLS, as an unknown identity's
// does, and the lowered key's next session gets the lower level only.
TEST(SessionLoopback, ChangesTheKeyStoreRefusesHoldForTheRun) {
  auto store = std::make_shared<identity_store_support::RefusingStore>();
  Lab lab({}, store);
  ASSERT_NE(lab.port, 0);
  const LocalIdentity removed = LocalIdentity::software(scalar(70));
  const LocalIdentity lowered = LocalIdentity::software(scalar(71));
  lab.pin(removed, PermissionLevel::captureControl);
  lab.pin(lowered, PermissionLevel::captureControl);
  {
    TestClient before(lab, removed, std::nullopt);
    ASSERT_TRUE(before.handshake());
  }
  store->refuseWrites = true;
  const std::string removedKey = KeyFingerprint::of(removed.publicKeyData());
  const std::string loweredKey = KeyFingerprint::of(lowered.publicKeyData());
  const auto failures = lab.read<std::vector<std::string>>([&](RemoteLabServer& s) {
    return std::vector<std::string>{s.removePairing(removedKey).value_or("stored"),
                                    s.setPermission(PermissionLevel::viewOnly, loweredKey).value_or("stored")};
  });
  const std::string refused = "Key file error 28 (write). No space left on device.";
  EXPECT_EQ(failures, (std::vector<std::string>{"Key file error 28 (remove peer). No space left on device.", refused}));
  // On disk nothing changed.
  ASSERT_EQ(store->inner->pinnedPeers().size(), 2u);
  for (const PinnedPeer& peer : store->inner->pinnedPeers()) {
    EXPECT_EQ(peer.permission, PermissionLevel::captureControl);
  }

  TestClient again(lab, removed, std::nullopt);
  EXPECT_FALSE(again.handshake(5s));
  EXPECT_FALSE(again.ready()) << "refused in TLS";
  TestClient next(lab, lowered, std::nullopt);
  ASSERT_TRUE(next.handshake());
  std::optional<PermissionLevel> granted;
  for (const auto& m : next.messages()) {
    if (const auto* info = m.get<SessionInfo>()) granted = info->permission;
  }
  EXPECT_EQ(granted, PermissionLevel::viewOnly);
}

// Names and platforms from clients are stored and shown on one line, and
// at most 256 bytes long, whatever the client sent.
TEST(SessionLoopback, NamesFromClientsStayOnOneLineAndShort) {
  Lab lab;
  ASSERT_NE(lab.port, 0);
  // 128 user-perceived characters, each a letter under 250 combining marks.
  std::string heavy;
  for (int i = 0; i < 128; ++i) {
    heavy += 'a';
    for (int m = 0; m < 250; ++m) heavy += "\xCC\x81";
  }
  ASSERT_EQ(heavy.size(), 64'128u);
  const std::string forged = std::string("Pad\nVendor ID: 0x05AC") + '\0' + "\rinvoice\u202Etxt.exe";
  const struct {
    std::uint8_t seed;
    std::string name;
  } clients[] = {{60, heavy}, {61, forged}};
  for (const auto& c : clients) {
    const PairingOffer offer = lab.issue();
    TestClient client(lab, LocalIdentity::software(scalar(c.seed)), offer.code);
    client.hello().name = c.name;
    client.hello().platform = forged;
    ASSERT_TRUE(client.handshake());
  }
  const auto peers = lab.read<std::vector<PinnedPeer>>([](RemoteLabServer& s) { return s.pairedClients(); });
  ASSERT_EQ(peers.size(), 2u);
  for (const auto& peer : peers) {
    EXPECT_LE(peer.name.size(), PeerText::maxNameBytes);
    EXPECT_TRUE(isValidUTF8(peer.name));
  }
  const auto byKey = [&](std::uint8_t seed) {
    const std::string fingerprint = KeyFingerprint::of(LocalIdentity::software(scalar(seed)).publicKeyData());
    return *std::find_if(peers.begin(), peers.end(), [&](const PinnedPeer& p) { return p.fingerprint == fingerprint; });
  };
  // The first character alone is longer than a name may be: cut between
  // two of its marks.
  EXPECT_EQ(byKey(60).name, heavy.substr(0, 255));
  EXPECT_EQ(byKey(61).name, "Pad\uFFFDVendor ID: 0x05AC\uFFFD\uFFFDinvoice\uFFFDtxt.exe");
  for (const auto& entry : lab.auditLog()) {
    for (const std::string& text : {entry.client, entry.request, entry.detail}) {
      EXPECT_EQ(text, PeerText::visible(text)) << entry.request;
    }
  }
}

// Under umask 000 the folders above the key folder are made private too:
// no other user may move the keys away.
TEST(SessionLoopback, KeyFoldersArePrivateWhateverTheUmask) {
  testing::TemporaryXDGFolders xdg;
  const mode_t previous = ::umask(0);
  {
    Lab lab({}, KeychainIdentityStore::overKeyFiles());
    ASSERT_NE(lab.port, 0);
    const PairingOffer offer = lab.issue();
    TestClient client(lab, LocalIdentity::software(scalar(70)), offer.code);
    EXPECT_TRUE(client.handshake());
  }
  ::umask(previous);
  const std::filesystem::path keys = keyFilesFolder();
  for (const std::filesystem::path& folder : {keys.parent_path().parent_path(), keys.parent_path(), keys}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
}

}  // namespace pollwick::session_loopback_test
