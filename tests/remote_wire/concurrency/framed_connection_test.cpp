// Two framed connections over loopback TCP, each on its own serial executor,
// sharing one socket loop: readiness, ordered frames, the exporter, the last
// frame before a close, TLS refusal, a peer that sends garbage, and a peer
// that stops reading or reads slowly.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/remote_wire/framed_connection.hpp"

namespace pollwick::remote_wire_framed_test {

namespace hc = HandshakeCrypto;
using namespace std::chrono_literals;

// What one connection reported, read from the test thread.
struct Log {
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  int flights = 0;  // handshake flights this side queued
  std::vector<Frame> frames;
  std::vector<std::optional<std::string>> closes;

  template <class Pred>
  bool waitFor(Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return pred(*this); });
  }
};

// A connected pair of non-blocking loopback sockets (client, server).
std::pair<int, int> loopbackPair() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  LocalNetwork::applyListenerOptions(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(listener, 1), 0);
  EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  sockaddr_in peer{};
  length = sizeof peer;
  const int server = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  EXPECT_TRUE(LocalNetwork::isLocal(reinterpret_cast<sockaddr*>(&peer)));
  ::close(listener);
  fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
  LocalNetwork::applyConnectionOptions(client);
  LocalNetwork::applyConnectionOptions(server);
  return {client, server};
}

struct Side {
  std::shared_ptr<SerialExecutor> executor = SerialExecutor::create();
  std::shared_ptr<FramedConnection> connection;
  Log log;

  // Runs `task` on the executor and waits for it.
  template <class F>
  auto run(F task) {
    std::packaged_task<decltype(task())()> packaged(std::move(task));
    auto result = packaged.get_future();
    EXPECT_TRUE(executor->post([&packaged] { packaged(); }));
    return result.get();
  }

  void open(const std::shared_ptr<SocketLoop>& loop, int fd, std::shared_ptr<const TLSOptions> options,
            std::chrono::nanoseconds stallTimeout = FramedConnection::defaultStallTimeout) {
    connection = FramedConnection::create(executor, loop, fd, std::move(options), stallTimeout);
    auto c = connection;
    run([this, c] {
      c->onReady = [this] { note([](Log& l) { l.ready = true; }); };
      c->onHandshakeFlight = [this] { note([](Log& l) { ++l.flights; }); };
      c->onFrame = [this](Frame f) { note([&](Log& l) { l.frames.push_back(std::move(f)); }); };
      c->onClose = [this](std::optional<std::string> r) { note([&](Log& l) { l.closes.push_back(std::move(r)); }); };
      c->start();
    });
  }
  template <class F>
  void note(F f) {
    std::lock_guard lock(log.mutex);
    f(log);
    log.changed.notify_all();
  }
  ~Side() {
    if (connection) run([c = connection] { c->close(std::string("test over")); });
    executor->stop();
  }
};

std::shared_ptr<const TLSOptions> serverOptions(const std::string& code) {
  std::vector<PSKEntry> list;
  list.push_back({hc::randomKey(), std::string(hc::placeholderPSKIdentity)});
  list.push_back({hc::pairingPSK(code), std::string(hc::pairingPSKIdentity)});
  return makeTLSOptions(TLSSide::server, std::move(list));
}

std::shared_ptr<const TLSOptions> clientOptions(const std::string& code) {
  std::vector<PSKEntry> one;
  one.push_back({hc::pairingPSK(code), std::string(hc::pairingPSKIdentity)});
  return makeTLSOptions(TLSSide::client, std::move(one));
}

Frame frameOf(std::uint8_t type, std::size_t size, std::uint8_t fill) {
  return Frame(type, FrameFlags(), Bytes(size, fill));
}

// Both ends over one loopback pair with the same code, both ready.
void openReadyPair(const std::shared_ptr<SocketLoop>& loop, Side& server, Side& client) {
  auto [clientFd, serverFd] = loopbackPair();
  server.open(loop, serverFd, serverOptions("123456"));
  client.open(loop, clientFd, clientOptions("123456"));
  ASSERT_TRUE(client.log.waitFor([](Log& l) { return l.ready; }));
  ASSERT_TRUE(server.log.waitFor([](Log& l) { return l.ready; }));
}

// The other end as plain OpenSSL over a blocking socket, reading only when
// the test says so.
struct RawPeer {
  int fd;
  std::shared_ptr<const TLSOptions> options = clientOptions("123456");
  SSL* ssl = SSL_new(options->native());
  FrameDecoder decoder{Frame::maxPayload};

  explicit RawPeer(int socket) : fd(socket) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SSL_set_fd(ssl, fd);
  }
  ~RawPeer() {
    SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
  bool connect() { return SSL_connect(ssl) == 1; }
  // Reads up to `bytes` of frame bytes, stopping early once `frames` holds
  // `enough`; false once the stream has ended or failed. The frames
  // completed go to `frames`.
  bool read(std::size_t bytes, std::vector<Frame>& frames, std::size_t enough = SIZE_MAX) {
    while (bytes > 0 && frames.size() < enough) {
      const std::span<std::uint8_t> room = decoder.prepare(FramedConnection::recordSize);
      const int n = SSL_read(ssl, room.data(), static_cast<int>(std::min(room.size(), bytes)));
      if (n <= 0) return false;
      decoder.commit(static_cast<std::size_t>(n));
      bytes -= static_cast<std::size_t>(n);
      while (auto frame = decoder.next()) frames.push_back(std::move(*frame));
    }
    return true;
  }
};

// Socket buffers of a fixed size (the system doubles them), so that a few
// MiB fill the way to a peer that does not read.
void shrinkBuffers(int clientFd, int serverFd, int sendBuffer) {
  const int receiveBuffer = 65'536;
  EXPECT_EQ(setsockopt(clientFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer), 0);
  EXPECT_EQ(setsockopt(serverFd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
}

// A server, ready, and a peer that reads only when the test says so.
struct PeerWorld {
  std::shared_ptr<SocketLoop> loop = std::make_shared<SocketLoop>();
  Side server;
  std::optional<RawPeer> peer;

  // With a send buffer, both sockets' buffers are made small.
  void open(std::chrono::nanoseconds stallTimeout = FramedConnection::defaultStallTimeout,
            std::optional<int> sendBuffer = std::nullopt) {
    auto [clientFd, serverFd] = loopbackPair();
    if (sendBuffer) shrinkBuffers(clientFd, serverFd, *sendBuffer);
    server.open(loop, serverFd, serverOptions("123456"), stallTimeout);
    peer.emplace(clientFd);
    ASSERT_TRUE(peer->connect());
    ASSERT_TRUE(server.log.waitFor([](Log& l) { return l.ready; }));
  }
  // Sends 8 MiB in frames of 1 MiB in one task; gives them.
  std::vector<Frame> sendFrames() {
    std::vector<Frame> frames;
    for (std::uint8_t i = 0; i < 8; ++i) frames.push_back(frameOf(3, 1U << 20, i));
    server.run([&, c = server.connection] {
      for (const Frame& f : frames) c->send(f);
    });
    return frames;
  }
};

TEST(FramedConnectionTest, FramesArriveInOrderAndTheLastFrameClosesOnce) {
  auto loop = std::make_shared<SocketLoop>();
  Side server, client;
  ASSERT_NO_FATAL_FAILURE(openReadyPair(loop, server, client));
  const auto a = client.run([c = client.connection] { return c->channelBinding(); });
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a, server.run([c = server.connection] { return c->channelBinding(); }));

  // Frames of many sizes, including one over the read size.
  std::vector<Frame> sent;
  for (std::size_t i = 0; i < 40; ++i) sent.push_back(frameOf(static_cast<std::uint8_t>(1 + i % 28), i * 997, static_cast<std::uint8_t>(i)));
  sent.push_back(frameOf(3, 300'000, 0xAB));
  server.run([c = server.connection] { c->decoder().setMaxPayload(Frame::maxPayload); });
  client.run([&, c = client.connection] {
    for (const Frame& f : sent) c->send(f);
  });
  ASSERT_TRUE(server.log.waitFor([&](Log& l) { return l.frames.size() == sent.size(); }));
  {
    std::lock_guard lock(server.log.mutex);
    EXPECT_EQ(server.log.frames, sent);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (client.run([c = client.connection] { return c->outstandingBytes(); }) != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(client.run([c = client.connection] { return c->outstandingBytes(); }), 0);

  // The server's last frame arrives before the client hears the end; the
  // server closes once, with its own reason, and a send after it is dropped.
  server.run([c = server.connection] {
    c->sendThenClose(frameOf(28, 10, 1), std::string("bye sent"));
    c->send(frameOf(2, 10, 2));
    c->close(std::string("second reason"));
  });
  ASSERT_TRUE(client.log.waitFor([](Log& l) { return !l.closes.empty(); }));
  ASSERT_TRUE(server.log.waitFor([](Log& l) { return !l.closes.empty(); }));
  std::lock_guard lock(client.log.mutex);
  ASSERT_EQ(client.log.frames.size(), 1u);
  EXPECT_EQ(client.log.frames[0], frameOf(28, 10, 1));
  EXPECT_EQ(client.log.closes, (std::vector<std::optional<std::string>>{std::nullopt}));
  std::lock_guard serverLock(server.log.mutex);
  EXPECT_EQ(server.log.closes, (std::vector<std::optional<std::string>>{std::string("bye sent")}));
}

TEST(FramedConnectionTest, DifferentCodesCloseWithTheTLSAlert) {
  auto loop = std::make_shared<SocketLoop>();
  auto [clientFd, serverFd] = loopbackPair();
  Side server, client;
  server.open(loop, serverFd, serverOptions("123456"));
  client.open(loop, clientFd, clientOptions("000000"));
  ASSERT_TRUE(client.log.waitFor([](Log& l) { return !l.closes.empty(); }));
  ASSERT_TRUE(server.log.waitFor([](Log& l) { return !l.closes.empty(); }));
  const auto expected = std::vector<std::optional<std::string>>{FramedConnection::tlsErrorText(20)};
  std::lock_guard lock(client.log.mutex);
  EXPECT_FALSE(client.log.ready);
  EXPECT_EQ(client.log.closes, expected);
  std::lock_guard serverLock(server.log.mutex);
  EXPECT_FALSE(server.log.ready);
  EXPECT_EQ(server.log.closes, expected);
}

// The server reports its flight when a client's whole ClientHello is in,
// in one record, split over two or cut into records of a byte (which the
// server takes as one), never for a part of one, and not again for the
// client's answer, given a byte short of whole and then whole: that
// completes the handshake.
TEST(FramedConnectionTest, TheServersFlightIsReportedOnlyForAWholeClientHello) {
  for (const std::size_t cut : {std::size_t{0}, std::size_t{20}, std::size_t{1}}) {
    auto loop = std::make_shared<SocketLoop>();
    const auto [clientSocket, serverFd] = loopbackPair();
    const int clientFd = clientSocket;
    fcntl(clientFd, F_SETFL, fcntl(clientFd, F_GETFL) & ~O_NONBLOCK);
    Side server;
    server.open(loop, serverFd, serverOptions("123456"));
    const auto options = clientOptions("123456");
    SSL* ssl = SSL_new(options->native());
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    const auto written = [&] {
      Bytes bytes(static_cast<std::size_t>(BIO_ctrl_pending(out)));
      if (!bytes.empty()) {
        EXPECT_EQ(BIO_read(out, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
      }
      return bytes;
    };
    const auto sendPart = [&](const Bytes& bytes, std::size_t from, std::size_t to) {
      EXPECT_EQ(::send(clientFd, bytes.data() + from, to - from, MSG_NOSIGNAL), static_cast<ssize_t>(to - from));
    };
    const auto flights = [&] {
      std::lock_guard lock(server.log.mutex);
      return server.log.flights;
    };
    (void)SSL_do_handshake(ssl);
    Bytes hello = written();
    ASSERT_GT(hello.size(), 40u);
    if (cut != 0) {
      // The same message in records of the header and 20 bytes, then the
      // rest; or of the header, then a byte each.
      const Bytes message(hello.begin() + 5, hello.end());
      Bytes records;
      for (std::size_t from = 0; from < message.size();) {
        const std::size_t length = std::min(from == 0 ? 4 + cut : cut == 1 ? 1 : message.size(), message.size() - from);
        records.insert(records.end(), {22, hello[1], hello[2], static_cast<std::uint8_t>(length >> 8),
                                       static_cast<std::uint8_t>(length)});
        records.insert(records.end(), message.begin() + static_cast<std::ptrdiff_t>(from),
                       message.begin() + static_cast<std::ptrdiff_t>(from + length));
        from += length;
      }
      hello = records;
    }
    sendPart(hello, 0, 9);  // the record's header and the message's, and a byte
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(flights(), 0);
    sendPart(hello, 9, hello.size());
    ASSERT_TRUE(server.log.waitFor([](Log& l) { return l.flights == 1; }));
    Bytes flight(4096);
    timeval timeout{5, 0};
    ::setsockopt(clientFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    for (;;) {
      const int r = SSL_do_handshake(ssl);
      if (BIO_ctrl_pending(out) > 0) break;  // the client's answer
      ASSERT_EQ(SSL_get_error(ssl, r), SSL_ERROR_WANT_READ);
      const ssize_t n = ::recv(clientFd, flight.data(), flight.size(), 0);
      ASSERT_GT(n, 0);
      BIO_write(in, flight.data(), static_cast<int>(n));
    }
    const Bytes answer = written();
    ASSERT_GT(answer.size(), 1u);
    sendPart(answer, 0, answer.size() - 1);
    std::this_thread::sleep_for(300ms);
    sendPart(answer, answer.size() - 1, answer.size());
    ASSERT_TRUE(server.log.waitFor([](Log& l) { return l.ready; }));
    EXPECT_EQ(flights(), 1) << cut;
    SSL_free(ssl);
    ::close(clientFd);
  }
}

TEST(FramedConnectionTest, GarbageAndOversizedFramesCloseOnce) {
  auto loop = std::make_shared<SocketLoop>();
  {
    // Not TLS at all.
    auto [rawFd, serverFd] = loopbackPair();
    Side server;
    server.open(loop, serverFd, serverOptions("123456"));
    const std::string garbage(200, 'G');
    ASSERT_EQ(::write(rawFd, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
    ASSERT_TRUE(server.log.waitFor([](Log& l) { return !l.closes.empty(); }));
    std::lock_guard lock(server.log.mutex);
    ASSERT_EQ(server.log.closes.size(), 1u);
    EXPECT_EQ(server.log.closes[0]->rfind("TLS error ", 0), 0u) << *server.log.closes[0];
    ::close(rawFd);
  }
  {
    // A ClientHello whose header names more than the server takes: refused
    // with TLS's alert for it before any TLS state is made, its flight never
    // sent.
    auto [rawFd, serverFd] = loopbackPair();
    Side server;
    server.open(loop, serverFd, serverOptions("123456"));
    const std::uint8_t header[] = {22, 3, 1, 0, 40, 1, 0x02, 0x01, 0x44, 3, 3};
    ASSERT_EQ(::write(rawFd, header, sizeof header), static_cast<ssize_t>(sizeof header));
    ASSERT_TRUE(server.log.waitFor([](Log& l) { return !l.closes.empty(); }));
    std::uint8_t alert[16] = {};
    fcntl(rawFd, F_SETFL, fcntl(rawFd, F_GETFL) & ~O_NONBLOCK);
    EXPECT_EQ(::read(rawFd, alert, sizeof alert), 7);
    EXPECT_EQ(alert[0], 21);
    EXPECT_EQ(alert[6], SSL_AD_ILLEGAL_PARAMETER);
    std::lock_guard lock(server.log.mutex);
    EXPECT_EQ(server.log.flights, 0);
    EXPECT_EQ(server.log.closes,
              (std::vector<std::optional<std::string>>{FramedConnection::tlsErrorText(SSL_AD_ILLEGAL_PARAMETER)}));
    ::close(rawFd);
  }
  {
    // Garbage inside an established TLS stream: the peer gets the alert and
    // no data after it.
    PeerWorld world;
    ASSERT_NO_FATAL_FAILURE(world.open());
    Side& server = world.server;
    RawPeer& peer = *world.peer;
    const std::string garbage(300, 'G');
    ASSERT_EQ(::write(peer.fd, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
    ASSERT_TRUE(server.log.waitFor([](Log& l) { return !l.closes.empty(); }));
    server.run([c = server.connection] { c->send(frameOf(2, 10, 2)); });
    std::vector<Frame> received;
    EXPECT_FALSE(peer.read(SIZE_MAX, received));
    EXPECT_TRUE(received.empty());
    std::lock_guard lock(server.log.mutex);
    ASSERT_EQ(server.log.closes.size(), 1u);
    EXPECT_EQ(server.log.closes[0]->rfind("TLS error ", 0), 0u) << *server.log.closes[0];
  }
  {
    // A header over the handshake limit.
    auto [clientFd, serverFd] = loopbackPair();
    Side server, client;
    server.open(loop, serverFd, serverOptions("123456"));
    client.open(loop, clientFd, clientOptions("123456"));
    ASSERT_TRUE(client.log.waitFor([](Log& l) { return l.ready; }));
    client.run([c = client.connection] {
      c->send(frameOf(1, 5, 0));
      c->send(frameOf(1, 65'537, 0));
      c->send(frameOf(1, 5, 1));
    });
    ASSERT_TRUE(server.log.waitFor([](Log& l) { return !l.closes.empty(); }));
    std::lock_guard lock(server.log.mutex);
    EXPECT_EQ(server.log.frames.size(), 1u);
    EXPECT_EQ(server.log.closes,
              (std::vector<std::optional<std::string>>{"Protocol error: " + FrameError::tooLarge(65'537).message()}));
  }
}

// Frames sent just before a close in the same task still go out with it,
// as far as the socket takes them at once.
TEST(FramedConnectionTest, FramesSentRightBeforeACloseGoOutWithIt) {
  auto loop = std::make_shared<SocketLoop>();
  Side server, client;
  ASSERT_NO_FATAL_FAILURE(openReadyPair(loop, server, client));
  client.run([c = client.connection] {
    c->send(frameOf(5, 100, 1));
    c->send(frameOf(6, 20'000, 2));
    c->close(std::string("done"));
  });
  ASSERT_TRUE(server.log.waitFor([](Log& l) { return !l.closes.empty(); }));
  std::lock_guard lock(server.log.mutex);
  EXPECT_EQ(server.log.frames, (std::vector<Frame>{frameOf(5, 100, 1), frameOf(6, 20'000, 2)}));
  EXPECT_EQ(server.log.closes, (std::vector<std::optional<std::string>>{std::nullopt}));
}

// A peer that vanishes without a close_notify, its socket reset: the read
// fails, and the close_notify written on closing meets a dead socket, which
// must be an error to ignore, not a SIGPIPE that ends this process.
TEST(FramedConnectionTest, APeerThatResetsClosesOnceWithoutEndingTheProcess) {
  PeerWorld world;
  ASSERT_NO_FATAL_FAILURE(world.open());
  Side& server = world.server;
  const linger reset{1, 0};
  EXPECT_EQ(setsockopt(world.peer->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  world.peer.reset();
  ASSERT_TRUE(server.log.waitFor([](Log& l) { return !l.closes.empty(); }));
  server.run([c = server.connection] { c->send(frameOf(2, 100, 7)); });
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(server.log.mutex);
  EXPECT_EQ(server.log.closes,
            (std::vector<std::optional<std::string>>{"Network error: " + std::string(std::strerror(ECONNRESET))}));
}

// A peer that completes the handshake and then never reads: once the socket
// is full and nothing has left for the deadline, the connection closes once
// with its reason, resets the socket, and sends nothing after it.
TEST(FramedConnectionStallTest, APeerThatStopsReadingClosesOnceAfterTheDeadline) {
  constexpr auto deadline = 300ms;
  PeerWorld world;
  ASSERT_NO_FATAL_FAILURE(world.open(deadline, 65'536));
  Side& server = world.server;
  RawPeer& peer = *world.peer;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Frame> sent = world.sendFrames();
  ASSERT_TRUE(server.log.waitFor([](Log& l) { return !l.closes.empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, deadline);
  // A frame sent after the close is dropped, and no second close comes.
  EXPECT_TRUE(server.run([c = server.connection] {
    c->send(frameOf(9, 10, 9));
    c->sendThenClose(frameOf(10, 10, 10), std::string("later"));
    return c->isClosed();
  }));
  std::this_thread::sleep_for(2 * deadline);
  {
    std::lock_guard lock(server.log.mutex);
    EXPECT_EQ(server.log.closes,
              (std::vector<std::optional<std::string>>{std::string(FramedConnection::stalledText)}));
  }
  // What the peer still finds is the start of what was sent, then the reset.
  std::vector<Frame> received;
  EXPECT_FALSE(peer.read(sent.size() << 21, received));
  ASSERT_LT(received.size(), sent.size());
  EXPECT_EQ(received, std::vector<Frame>(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(received.size())));
}

// A server connection on a manual executor, its clock standing still, with a
// raw TLS peer that has finished its handshake and reads nothing.
struct ManualSide {
  std::shared_ptr<SocketLoop> loop = std::make_shared<SocketLoop>();
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  std::shared_ptr<FramedConnection> connection;
  std::vector<std::optional<std::string>> closes;
  std::unique_ptr<RawPeer> peer;
  int fd = -1;  // the connection's socket

  void open() {
    auto [clientFd, serverFd] = loopbackPair();
    fd = serverFd;
    shrinkBuffers(clientFd, serverFd, 65'536);
    connection = FramedConnection::create(executor, loop, serverFd, serverOptions("123456"));
    connection->onClose = [this](std::optional<std::string> r) { closes.push_back(std::move(r)); };
    connection->start();
    peer = std::make_unique<RawPeer>(clientFd);
    auto handshake = std::async(std::launch::async, [this] { return peer->connect(); });
    ASSERT_TRUE(pumpUntil([&] { return connection->isReady(); }));
    ASSERT_TRUE(handshake.get());
  }
  // Runs what the socket loop posts until `done` or ten seconds.
  template <class Done>
  bool pumpUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < until) {
      if (executor->runReady() == 0) std::this_thread::sleep_for(1ms);
    }
    return done();
  }
};

// A peer that keeps the socket full does not hold the executor: a task
// posted while the connection hands over frames (a close, say) runs after
// what one read of the socket brought, before the rest of what waits; and
// the rest still arrives whole and in order.
TEST(FramedConnectionTest, ATaskPostedWhileFramesArriveRunsBeforeTheRestIsRead) {
  ManualSide side;
  ASSERT_NO_FATAL_FAILURE(side.open());
  // Room for several reads' worth of waiting bytes.
  const int receiveBuffer = 4 * static_cast<int>(FramedConnection::readSize);
  ASSERT_EQ(setsockopt(side.fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer), 0);
  std::vector<Frame> frames;
  std::optional<std::size_t> framesBeforeTask;
  side.connection->onFrame = [&](Frame f) {
    frames.push_back(std::move(f));
    if (frames.size() == 1) {
      ASSERT_TRUE(side.executor->post([&] { framesBeforeTask = frames.size(); }));
    }
  };

  // Two reads' worth and more waits in the socket before the executor runs.
  constexpr std::size_t payload = 4'096;
  constexpr std::size_t count = 200;
  std::vector<Frame> sent;
  Bytes stream;
  for (std::size_t i = 0; i < count; ++i) {
    sent.push_back(frameOf(3, payload, static_cast<std::uint8_t>(i)));
    sent.back().appendEncoded(stream);
  }
  auto writer = std::async(std::launch::async, [&] {
    return SSL_write(side.peer->ssl, stream.data(), static_cast<int>(stream.size())) == static_cast<int>(stream.size());
  });
  ASSERT_EQ(writer.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(writer.get());
  int waiting = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (ioctl(side.fd, FIONREAD, &waiting) == 0 && static_cast<std::size_t>(waiting) <= 2 * FramedConnection::readSize &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GT(static_cast<std::size_t>(waiting), 2 * FramedConnection::readSize);

  ASSERT_TRUE(side.pumpUntil([&] { return frames.size() == count; }));
  ASSERT_TRUE(framesBeforeTask);
  EXPECT_LE(*framesBeforeTask, FramedConnection::readSize / payload + 1);
  EXPECT_EQ(frames, sent);
}

// The default timeout in the executor's own time: a peer that never reads is
// kept for 30 s after the last byte left and closed within a second more.
TEST(FramedConnectionStallTest, TheDefaultTimeoutRunsOnTheExecutorsClock) {
  ManualSide side;
  ASSERT_NO_FATAL_FAILURE(side.open());
  auto& executor = side.executor;
  auto& connection = side.connection;
  auto& closes = side.closes;
  auto pumpUntil = [&](auto done) { return side.pumpUntil(done); };
  for (std::uint8_t i = 0; i < 8; ++i) connection->send(frameOf(3, 1U << 20, i));
  // The socket is full once nothing has come for 200 ms.
  auto lastRun = std::chrono::steady_clock::now();
  ASSERT_TRUE(pumpUntil([&] {
    if (executor->runReady() > 0) lastRun = std::chrono::steady_clock::now();
    return std::chrono::steady_clock::now() - lastRun > 200ms;
  }));
  EXPECT_GT(connection->outstandingBytes(), 0);
  executor->advance(FramedConnection::defaultStallTimeout - 1ns);
  EXPECT_TRUE(closes.empty());
  executor->advance(FramedConnection::stallCheckInterval + 1ns);
  EXPECT_EQ(closes, (std::vector<std::optional<std::string>>{std::string(FramedConnection::stalledText)}));
  EXPECT_EQ(FramedConnection::defaultStallTimeout, 30s);
}

// A peer that reads a little once the socket is full and then stops: the
// time-out counts from that last read, seen at the next look at most a second
// later, not at the next quarter of the time-out.
TEST(FramedConnectionStallTest, TheLastMovementIsSeenWithinASecond) {
  ManualSide side;
  ASSERT_NO_FATAL_FAILURE(side.open());
  auto& executor = side.executor;
  const auto settle = [&] {
    auto lastRun = std::chrono::steady_clock::now();
    return side.pumpUntil([&] {
      if (executor->runReady() > 0) lastRun = std::chrono::steady_clock::now();
      return std::chrono::steady_clock::now() - lastRun > 200ms;
    });
  };
  for (std::uint8_t i = 0; i < 8; ++i) side.connection->send(frameOf(3, 1U << 20, i));
  ASSERT_TRUE(settle());
  executor->advance(500ms);
  // The peer reads on a thread of its own while the executor runs, so that a
  // socket holding less than the read asks for is filled again.
  std::vector<Frame> received;
  auto reading = std::async(std::launch::async, [&] { return side.peer->read(256 * 1024, received); });
  ASSERT_TRUE(side.pumpUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }));
  ASSERT_TRUE(reading.get());
  ASSERT_TRUE(settle());  // the socket takes more
  executor->advance(FramedConnection::defaultStallTimeout - 100ms);
  EXPECT_TRUE(side.closes.empty());
  executor->advance(FramedConnection::stallCheckInterval + 100ms);
  EXPECT_EQ(side.closes, (std::vector<std::optional<std::string>>{std::string(FramedConnection::stalledText)}));
}

// A peer that has its answers queued without reading them is cut off once
// more than the limit would wait: the frame that would pass it is dropped
// and the connection closes once, as stalled.
TEST(FramedConnectionStallTest, MoreThanTheLimitWaitingClosesAtOnce) {
  ManualSide side;
  ASSERT_NO_FATAL_FAILURE(side.open());
  auto& connection = side.connection;
  auto& closes = side.closes;

  // Frames of 1 MiB, both kinds of send, with no turn of the executor
  // between them: the socket takes a little, the rest waits.
  std::int64_t mostWaiting = 0;
  int sent = 0;
  for (std::uint8_t i = 0; !connection->isClosed() && sent < 200; ++i, ++sent) {
    if (i % 2 == 0) {
      connection->send(frameOf(3, 1U << 20, i));
    } else {
      connection->send(Frame(frameOf(3, 1U << 20, i)));
    }
    mostWaiting = std::max(mostWaiting, connection->outstandingBytes());
  }
  EXPECT_TRUE(connection->isClosed());
  EXPECT_EQ(closes, (std::vector<std::optional<std::string>>{std::string(FramedConnection::stalledText)}));
  EXPECT_LE(mostWaiting, FramedConnection::maxOutstandingBytes);
  EXPECT_GE(sent, FramedConnection::maxOutstandingBytes >> 20) << "a limit this far off would cut off readers";
}

// A peer that reads slowly but steadily, far slower than the frames come, is
// kept through several deadlines and in the end receives every frame. Behind
// a large send buffer the socket takes nothing for longer than the deadline
// (it becomes writable only once a third of its queue has left); the bytes
// the peer acknowledges still count as moving.
// Moved frames, large ones handed over whole and small ones copied, mixed
// with copied frames, through small socket buffers (so writes stop inside
// handed-over buffers and inside the bytes before them), then a last frame:
// all arrive in order, every byte counted as sent, and the close follows.
TEST(FramedConnectionTest, MovedFramesArriveInOrderThroughSmallBuffers) {
  PeerWorld world;
  ASSERT_NO_FATAL_FAILURE(world.open(FramedConnection::defaultStallTimeout, 65'536));
  const std::size_t adopted = FramedConnection::adoptedPayloadBytes;
  const std::vector<std::size_t> sizes{10, adopted, 5, adopted - 1, 3 * adopted + 7, 70'001, 0, 1'000'000, adopted, 20};
  // First copied frames past what the write buffer and the socket take, so
  // the open buffer is part sent when the first frame is handed over.
  constexpr std::size_t copiedFirst = 40;
  std::vector<Frame> sent;
  for (std::size_t i = 0; i < copiedFirst; ++i) sent.push_back(frameOf(1, 60'000, static_cast<std::uint8_t>(i)));
  for (std::size_t i = 0; i < sizes.size(); ++i) sent.push_back(frameOf(static_cast<std::uint8_t>(2 + i), sizes[i], static_cast<std::uint8_t>(i)));
  const Frame last = frameOf(28, 200'000, 0xEE);
  world.server.run([sent, last, c = world.server.connection]() mutable {
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (i < copiedFirst || i % 3 == 2) {
        c->send(sent[i]);  // copied
      } else {
        c->send(std::move(sent[i]));
      }
    }
    c->sendThenClose(last, std::string("all sent"));
    c->send(frameOf(2, 100'000, 2));  // after the last frame: dropped
  });
  std::vector<Frame> expected = sent;
  expected.push_back(last);
  std::vector<Frame> received;
  ASSERT_TRUE(world.peer->read(SIZE_MAX, received, expected.size()));
  EXPECT_EQ(received, expected);
  ASSERT_TRUE(world.server.log.waitFor([](Log& l) { return !l.closes.empty(); }));
  std::lock_guard lock(world.server.log.mutex);
  EXPECT_EQ(world.server.log.closes, (std::vector<std::optional<std::string>>{std::string("all sent")}));
}

// A moved frame queued right before a close goes out with it.
TEST(FramedConnectionTest, MovedFramesSentRightBeforeACloseGoOutWithIt) {
  auto loop = std::make_shared<SocketLoop>();
  Side server, client;
  ASSERT_NO_FATAL_FAILURE(openReadyPair(loop, server, client));
  server.run([c = server.connection] { c->decoder().setMaxPayload(Frame::maxPayload); });
  client.run([c = client.connection] {
    c->send(frameOf(5, 100, 1));
    c->send(frameOf(6, 200'000, 2));
    c->send(frameOf(7, 30, 3));
    c->close(std::string("done"));
  });
  ASSERT_TRUE(server.log.waitFor([](Log& l) { return !l.closes.empty(); }));
  std::lock_guard lock(server.log.mutex);
  EXPECT_EQ(server.log.frames,
            (std::vector<Frame>{frameOf(5, 100, 1), frameOf(6, 200'000, 2), frameOf(7, 30, 3)}));
}

class SlowReaderTest : public ::testing::TestWithParam<int> {};

TEST_P(SlowReaderTest, ASlowButMovingReaderIsKept) {
  constexpr auto deadline = 400ms;
  PeerWorld world;
  ASSERT_NO_FATAL_FAILURE(world.open(deadline, GetParam()));
  Side& server = world.server;
  RawPeer& peer = *world.peer;
  const std::vector<Frame> sent = world.sendFrames();
  std::vector<Frame> received;
  const auto slowUntil = std::chrono::steady_clock::now() + 4 * deadline;
  while (std::chrono::steady_clock::now() < slowUntil) {
    ASSERT_TRUE(peer.read(16'384, received));
    std::this_thread::sleep_for(20ms);
  }
  // Frames still wait on the server's side, so the deadline was watched all
  // along.
  EXPECT_GT(server.run([c = server.connection] { return c->outstandingBytes(); }), 0);
  {
    std::lock_guard lock(server.log.mutex);
    EXPECT_TRUE(server.log.closes.empty());
  }
  ASSERT_TRUE(peer.read(SIZE_MAX, received, sent.size()));
  EXPECT_EQ(received, sent);
  std::lock_guard lock(server.log.mutex);
  EXPECT_TRUE(server.log.closes.empty());
}

INSTANTIATE_TEST_SUITE_P(SendBuffers, SlowReaderTest, ::testing::Values(65'536, 1'048'576));

}  // namespace pollwick::remote_wire_framed_test
