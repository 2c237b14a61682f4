#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "pollwick/remote_server/remote_lab_server.hpp"

namespace pollwick::remote_lab_server_threads_test {

using namespace std::chrono_literals;

// Hands each accepted socket's descriptor to the test.
class AcceptingEngine final : public ServerEngine {
 public:
  std::shared_ptr<ServerSessionPort> accept(int fd, std::shared_ptr<const TLSOptions> tls) override {
    EXPECT_NE(tls, nullptr);
    ::close(fd);
    accepted.set_value();
    return nullptr;
  }
  std::promise<void> accepted;
};

template <class T>
T onQueue(RemoteLabServer& server, std::function<T(RemoteLabServer&)> read) {
  std::promise<T> result;
  server.onQueue([&](RemoteLabServer& s) { result.set_value(read(s)); });
  return result.get_future().get();
}

// The server on its serial queue with the real listener on 127.0.0.1 and
// the real Avahi advertiser, the system bus named at a missing socket: the
// start entry says the service is not advertised and why, and the server
// runs on and takes connections.
TEST(RemoteLabServerThreads, RunsWithoutAnAvahiDaemon) {
  const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pollwick-test/system_bus_socket", 1);
  {
    auto queue = SerialExecutor::create();
    auto loop = std::make_shared<SocketLoop>();
    auto engine = std::make_shared<AcceptingEngine>();
    RemoteLabServerConfiguration config;
    config.name = "Lab";
    config.loopbackOnly = true;
    RemoteLabServer::Parts parts;
    parts.queue = queue;
    Bytes scalar(32, 0);
    scalar[31] = 9;
    parts.store = std::make_shared<InMemoryIdentityStore>(SecretBytes(scalar));
    parts.engine = engine;
    parts.listeners = std::make_shared<TCPListenerFactory>(queue, loop);
    parts.advertiser = std::make_unique<AvahiServiceAdvertiser>(queue);
    auto server = RemoteLabServer::create(config, std::move(parts));
    server->start();

    RemoteLabServerState state;
    for (int i = 0; i < 500 && !state.isRunning(); ++i) {
      state = onQueue<RemoteLabServerState>(*server, [](RemoteLabServer& s) { return s.state(); });
      if (!state.isRunning()) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(state.isRunning()) << state.description();
    const auto log = onQueue<std::deque<AuditEntry>>(*server, [](RemoteLabServer& s) { return s.auditLog(); });
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].request, "Start Remote Lab");
    EXPECT_EQ(log[0].detail.rfind("Not advertised: ", 0), 0u) << log[0].detail;

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(state.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(engine->accepted.get_future().wait_for(10s), std::future_status::ready);
    ::close(client);

    server->stop();
    const auto stopped = onQueue<bool>(*server, [](RemoteLabServer& s) { return s.state().isStopped(); });
    EXPECT_TRUE(stopped);
    // The queue drops its hold on the server before the loop goes.
    queue->stop();
    server.reset();
    loop->stop();
  }
  if (saved) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

}  // namespace pollwick::remote_lab_server_threads_test
