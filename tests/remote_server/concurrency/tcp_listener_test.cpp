#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>

#include "pollwick/remote_server/server_listener.hpp"

namespace pollwick::tcp_listener_test {

using namespace std::chrono_literals;

int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// The real listener on 127.0.0.1 port 0 under the control, on a serial
// executor: it becomes ready on the port the system chose, hands over an
// accepted connection, and a rebuild takes the same port again while a
// second socket holding it elsewhere is refused with EADDRINUSE.
TEST(TCPListener, ReadyAcceptsAndRebuildsOnTheSamePort) {
  auto executor = SerialExecutor::create();
  auto loop = std::make_shared<SocketLoop>();
  auto factory = std::make_shared<TCPListenerFactory>(executor, loop);

  std::promise<RemoteLabServerState> firstState;
  std::promise<int> accepted;
  std::unique_ptr<ListenerControl> control;
  int states = 0;
  ListenerControl::Hooks hooks;
  hooks.parameters = [](std::uint16_t port) { return ListenerParameters{port, false, nullptr}; };
  hooks.stateChanged = [&](RemoteLabServerState s) {
    if (states++ == 0) firstState.set_value(s);
  };
  // The first connection is the one looked at; the one made after the
  // rebuild may be accepted too, before the listener goes, and is closed.
  int acceptedCount = 0;
  hooks.accepted = [&](int fd, std::shared_ptr<const TLSOptions>) {
    if (acceptedCount++ == 0) {
      accepted.set_value(fd);
    } else {
      ::close(fd);
    }
  };

  std::promise<void> made;
  ASSERT_TRUE(executor->post([&] {
    control = std::make_unique<ListenerControl>(executor, factory, hooks, 0, true, nullptr, ServiceRegistration{});
    EXPECT_FALSE(control->restart());
    made.set_value();
  }));
  made.get_future().wait();
  auto stateFuture = firstState.get_future();
  ASSERT_EQ(stateFuture.wait_for(10s), std::future_status::ready);
  const RemoteLabServerState state = stateFuture.get();
  ASSERT_TRUE(state.isRunning());
  ASSERT_NE(state.port, 0);

  const int client = connectTo(state.port);
  auto acceptedFuture = accepted.get_future();
  ASSERT_EQ(acceptedFuture.wait_for(10s), std::future_status::ready);
  const int serverSide = acceptedFuture.get();
  EXPECT_GE(serverSide, 0);
  ::close(serverSide);
  ::close(client);

  // Another listener on the same port while this one holds it: EADDRINUSE.
  EXPECT_THROW(
      {
        try {
          (void)factory->make(ListenerParameters{state.port, true, nullptr});
        } catch (const ListenerCreationFailure& f) {
          EXPECT_EQ(f.error.code, EADDRINUSE);
          throw;
        }
      },
      ListenerCreationFailure);

  // A rebuild cancels the old socket first and binds the same port again.
  std::promise<std::optional<std::uint16_t>> rebuilt;
  ASSERT_TRUE(executor->post([&] {
    (void)control->restart();
    rebuilt.set_value(control->hasListener() ? std::optional<std::uint16_t>(control->boundPort()) : std::nullopt);
  }));
  EXPECT_EQ(rebuilt.get_future().get(), state.port);
  ::close(connectTo(state.port));

  std::promise<void> stopped;
  ASSERT_TRUE(executor->post([&] {
    control.reset();
    stopped.set_value();
  }));
  stopped.get_future().wait();
  executor->stop();
  loop->stop();
}

}  // namespace pollwick::tcp_listener_test
