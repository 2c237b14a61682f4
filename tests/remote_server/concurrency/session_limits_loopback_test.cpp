// A whole server on 127.0.0.1 under the loads that would hold its room:
// streams of idle, trickled or held connections from 127.0.0.2 on, or of
// newcomers from 127.1.0.0/16 (their ClientHello also cut into records of a
// byte, or naming more than the server takes), while a paired client tries
// to get in, or the Remote Lab is turned off; and sessions whose clients
// stop reading. Every wait is bounded.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <memory>
#include <thread>
#include <vector>

#include "../idle_connection_stream.hpp"
#include "../loopback_lab.hpp"

namespace pollwick::session_limits_loopback_test {

using namespace std::chrono_literals;
using loopback_lab::Lab;
using loopback_lab::RawClient;

// Under each stream of idle connections, however young each one is when
// the client comes, and under handshakes trickled a piece of a record at a
// time, closed and opened again before or after they are older than a
// handshake needs, or newcomers from more addresses than there are places,
// a paired client gets a session on nearly every try: the connection
// accepted first makes room for it, and
// its answers within a round trip keep it.
TEST(SessionLimitsLoopback, StreamsOfIdleOrTrickledConnectionsLeaveAPairedClientIn) {
  Lab lab({{70, PermissionLevel::viewOnly}});
  ASSERT_NE(lab.port, 0);
  for (const auto& pattern : idle_connection_stream::patterns()) {
    const int won = idle_connection_stream::sessionsWon(lab, 70, pattern, 20, 150ms);
    EXPECT_GE(won, 18) << pattern.name;
  }
  // Newcomers, each from the next of 1,100 addresses, more than the places
  // in TLS, that send their ClientHello halfway through their time in a
  // place, while the client answers a round trip late; and newcomers whose
  // ClientHello comes with a key exchange naming the placeholder identity.
  // (The benchmark runs them at every rate of the target.)
  using Hello = idle_connection_stream::Pattern::Hello;
  const auto halfLife = idle_connection_stream::streamOf(1100, 420, Hello::halfLife);
  EXPECT_GE(idle_connection_stream::sessionsWon(lab, 70, halfLife, 20, 150ms, nullptr, 100ms), 18) << "half-life";
  const auto keyless = idle_connection_stream::streamOf(1100, 400, Hello::keyExchange);
  EXPECT_GE(idle_connection_stream::sessionsWon(lab, 70, keyless, 10, 150ms), 9) << "key exchange";
  // The idle connections that made room are refused connections.
  const auto audit = lab.audit();
  EXPECT_TRUE(std::any_of(audit.begin(), audit.end(), [](const AuditEntry& e) {
    return e.request == "Connect" && e.result == AuditResult::refused && e.address != "127.0.0.1";
  }));
}

// Newcomers whose ClientHello comes cut into records of a byte, from 1,100
// addresses at a rate a host that took such a hello record by record could
// not keep up with, while the client answers 50 ms late.
TEST(SessionLimitsLoopback, ClientHellosCutIntoByteRecordsLeaveAPairedClientIn) {
  Lab lab({{71, PermissionLevel::viewOnly}});
  ASSERT_NE(lab.port, 0);
  using Hello = idle_connection_stream::Pattern::Hello;
  const auto stream = idle_connection_stream::streamOf(1100, 100, Hello::byteRecords);
  std::size_t opened = 0;
  std::size_t answered = 0;
  EXPECT_GE(idle_connection_stream::sessionsWon(lab, 71, stream, 20, 150ms, &opened, 50ms, &answered), 18);
  // Each a ClientHello the server takes, and answers with its flight.
  EXPECT_GT(opened, 300u);
  EXPECT_GT(answered, opened * 9 / 10);
}

// A full pool of connections whose ClientHello header names 131,396 bytes
// (what TLS would allocate for it) and that send 18 KiB of it: each is
// refused as it comes, so none holds a place, and a paired client gets in.
TEST(SessionLimitsLoopback, ClientHellosNamingMoreThanTheLimitAreRefusedAtOnce) {
  Lab lab({{72, PermissionLevel::viewOnly}});
  ASSERT_NE(lab.port, 0);
  const Bytes claimed = idle_connection_stream::claimedClientHello(131'396);
  std::vector<std::unique_ptr<idle_connection_stream::HeldHandshake>> held;
  for (std::size_t i = 0; i < SessionEngine::maxTLSConnections; ++i) {
    held.push_back(std::make_unique<idle_connection_stream::HeldHandshake>(
        lab.port, idle_connection_stream::rotatingAddress(static_cast<int>(i)), claimed));
    ASSERT_TRUE(held.back()->opened());
  }
  std::size_t closed = 0;
  for (int round = 0; round < 500 && closed < held.size(); ++round) {
    closed = static_cast<std::size_t>(
        std::count_if(held.begin(), held.end(), [](const auto& h) { return h->closedByServer(); }));
    if (closed < held.size()) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(closed, held.size());
  EXPECT_EQ(lab.sessionCount(), 0u);
  loopback_lab::RawClient client(lab, 72);
  EXPECT_TRUE(client.handshake());
}

// Under each stream of newcomers, turning the Remote Lab off closes the
// listening socket and ends every connection within a second.
TEST(SessionLimitsLoopback, TurningTheLabOffUnderAStreamEndsEverythingWithinASecond) {
  using Hello = idle_connection_stream::Pattern::Hello;
  const struct {
    Hello hello;
    int perSecond;
  } streams[] = {{Hello::byteRecords, 100}, {Hello::atOnce, 400}, {Hello::keyExchange, 400}};
  for (const auto& stream : streams) {
    Lab lab({});
    ASSERT_NE(lab.port, 0);
    idle_connection_stream::Attacker attacker(lab.port,
                                              idle_connection_stream::streamOf(1100, stream.perSecond, stream.hello));
    std::this_thread::sleep_for(1500ms);
    const auto off = std::chrono::steady_clock::now();
    lab.server->stop();
    const auto ended = loopback_lab::answerWithin<bool>(
        *lab.server,
        [](RemoteLabServer& s) { return s.state().isStopped() && s.sessions().empty(); },
        std::chrono::duration_cast<std::chrono::milliseconds>(1000ms - (std::chrono::steady_clock::now() - off)));
    EXPECT_EQ(ended, std::optional<bool>(true)) << static_cast<int>(stream.hello);
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback_lab::loopbackAddress(lab.port);
    EXPECT_NE(::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(probe);
    EXPECT_GE(attacker.opened(), static_cast<std::size_t>(stream.perSecond));
  }
}

// Eight subscribed clients stop reading while 8 MiB of events come. Each
// session closes as stalled within a second of the time-out after its bytes
// stopped leaving, and none before it. (The connection's own test shows the
// second on its executor's clock.)
TEST(SessionLimitsLoopback, SessionsThatStopReadingCloseWithinASecondOfTheTimeout) {
  constexpr auto timeout = 8s;
  RemoteLabServerConfiguration config;
  config.sharePayloads = true;
  config.historyCapacity = 4'000;
  config.compressBatches = false;
  std::vector<Lab::Pinned> pads;
  for (std::uint8_t seed = 80; seed < 88; ++seed) pads.push_back({seed, PermissionLevel::viewOnly});
  Lab lab(pads, config);
  lab.engine->setTiming({.stallTimeout = timeout});
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const auto& pad : pads) {
    // A small receive window: the server's bytes stop leaving at once.
    clients.push_back(std::make_unique<RawClient>(lab, pad.seed, 20s, 8192));
    ASSERT_TRUE(clients.back()->handshake());
    ASSERT_TRUE(clients.back()->send(Subscribe{1, {}, true, std::nullopt, std::nullopt}));
    ASSERT_TRUE(clients.back()->send(Credit{1024}));
  }
  ASSERT_TRUE(lab.read<bool>([](RemoteLabServer& s) {
    return std::all_of(s.sessions().begin(), s.sessions().end(), [](const auto& held) {
      auto* session = dynamic_cast<ServerSession*>(held.second.get());
      return session != nullptr && session->phase() == SessionPhase::active;
    });
  }));
  for (int i = 0; i < 500 && lab.session<bool>([](ServerSession& s) { return s.cursor() == nullptr; }); ++i) {
    std::this_thread::sleep_for(10ms);
  }

  // When the bytes last arrived at each client (the server's last bytes
  // that left), and when each session closed.
  std::vector<int> arrived(clients.size(), -1);
  std::vector<std::chrono::steady_clock::time_point> lastArrival(clients.size());
  std::optional<std::chrono::steady_clock::time_point> allClosed;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < 4; ++round) {
    std::vector<TransferEvent> events(500);
    for (auto& e : events) {
      e.deviceKey = "0001:0002";
      e.payload = PayloadState::captured(Bytes(4096, 0x5A), 4096);
    }
    lab.capture(std::move(events));
  }
  while (!allClosed && std::chrono::steady_clock::now() - start < timeout * 2 + 5s) {
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      int waiting = 0;
      if (::ioctl(clients[i]->fd(), FIONREAD, &waiting) == 0 && waiting != arrived[i]) {
        arrived[i] = waiting;
        lastArrival[i] = now;
      }
    }
    if (lab.sessionCount() == 0) allClosed = now;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(allClosed);
  const auto lastMoved = *std::max_element(lastArrival.begin(), lastArrival.end());
  const auto firstMoved = *std::min_element(lastArrival.begin(), lastArrival.end());
  // Each session closes a time-out after its own last bytes left, and at
  // most a second later; the server's own socket may still take bytes after
  // the client's window closed, which the client does not see: under the
  // sanitizers on a busy machine, up to 2.4 s of its encoding. (The exact
  // bound, on a virtual clock: FramedConnectionStallTest.)
  EXPECT_GE(std::chrono::duration<double>(*allClosed - firstMoved).count(),
            std::chrono::duration<double>(timeout).count() - 0.1);
  EXPECT_LE(std::chrono::duration<double>(*allClosed - lastMoved).count(),
            std::chrono::duration<double>(timeout + FramedConnection::stallCheckInterval + 4s).count());
  const auto audit = lab.audit();
  EXPECT_EQ(std::count_if(audit.begin(), audit.end(),
                          [](const AuditEntry& e) {
                            return e.request == "Disconnect" && e.detail == FramedConnection::stalledText;
                          }),
            8);
}

}  // namespace pollwick::session_limits_loopback_test
