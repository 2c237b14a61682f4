// Two framed connections over loopback TCP, each on its own serial executor,
// sharing one socket loop: readiness, ordered frames, the exporter, the last
// frame before a close, TLS refusal and a peer that sends garbage.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <future>
#include <mutex>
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

  void open(const std::shared_ptr<SocketLoop>& loop, int fd, std::shared_ptr<const TLSOptions> options) {
    connection = FramedConnection::create(executor, loop, fd, std::move(options));
    auto c = connection;
    run([this, c] {
      c->onReady = [this] { note([](Log& l) { l.ready = true; }); };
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
  auto loop = std::make_shared<SocketLoop>();
  auto [clientFd, serverFd] = loopbackPair();
  Side server;
  server.open(loop, serverFd, serverOptions("123456"));
  // The peer: plain OpenSSL over a blocking socket.
  fcntl(clientFd, F_SETFL, fcntl(clientFd, F_GETFL) & ~O_NONBLOCK);
  const auto options = clientOptions("123456");
  SSL* peer = SSL_new(options->native());
  ASSERT_NE(peer, nullptr);
  SSL_set_fd(peer, clientFd);
  ASSERT_EQ(SSL_connect(peer), 1);
  ASSERT_TRUE(server.log.waitFor([](Log& l) { return l.ready; }));
  const linger reset{1, 0};
  EXPECT_EQ(setsockopt(clientFd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  ::close(clientFd);
  SSL_free(peer);
  ASSERT_TRUE(server.log.waitFor([](Log& l) { return !l.closes.empty(); }));
  server.run([c = server.connection] { c->send(frameOf(2, 100, 7)); });
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(server.log.mutex);
  EXPECT_EQ(server.log.closes,
            (std::vector<std::optional<std::string>>{"Network error: " + std::string(std::strerror(ECONNRESET))}));
}

}  // namespace pollwick::remote_wire_framed_test
