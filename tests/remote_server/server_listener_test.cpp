#include "pollwick/remote_server/server_listener.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server_fakes.hpp"

namespace pollwick::server_listener_test {

using namespace std::chrono_literals;

using server_fakes::FakeListenerFactory;
using server_fakes::FakeListenerWorld;

struct Fixture {
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  FakeListenerWorld world;
  FakeServiceAdvertiser advertiser;
  std::vector<RemoteLabServerState> states;
  std::vector<std::string> advertisingFailures;
  std::unique_ptr<ListenerControl> control;

  std::optional<std::string> tlsFailure;  // the parameters hook throws it

  explicit Fixture(std::uint16_t port = 0, bool advertise = true) {
    ListenerControl::Hooks hooks;
    hooks.parameters = [this](std::uint16_t p) {
      if (tlsFailure) fail(LocalNetworkError{*tlsFailure});
      return ListenerParameters{p, false, nullptr};
    };
    hooks.stateChanged = [this](RemoteLabServerState s) { states.push_back(std::move(s)); };
    hooks.advertisingFailed = [this](std::string r) { advertisingFailures.push_back(std::move(r)); };
    control = std::make_unique<ListenerControl>(
        executor, std::make_shared<FakeListenerFactory>(world), hooks, port, true, advertise ? &advertiser : nullptr,
        ServiceRegistration{"Lab", remoteLabServiceType, localDomain, {{"v", "1"}}, 0});
  }
  void ready(std::size_t index) { world.made.at(index)->onReport(ListenerReport::ready()); }
};

TEST(ListenerControl, ReadyRebuildOnTheSamePortAndStaleReports) {
  Fixture f;
  EXPECT_FALSE(f.control->restart());
  ASSERT_EQ(f.world.made.size(), 1u);
  EXPECT_TRUE(f.world.made[0]->parameters.loopbackOnly);
  ASSERT_TRUE(f.advertiser.current);
  EXPECT_EQ(f.advertiser.current->port, 40000);
  f.ready(0);
  EXPECT_EQ(f.states, std::vector<RemoteLabServerState>{RemoteLabServerState::running(40000)});
  EXPECT_EQ(f.control->boundPort(), 40000);

  // A rebuild asks for the bound port and keeps the publication.
  EXPECT_FALSE(f.control->restart());
  ASSERT_EQ(f.world.made.size(), 2u);
  EXPECT_TRUE(f.world.made[0]->cancelled);
  EXPECT_EQ(f.world.made[1]->parameters.port, 40000);
  EXPECT_EQ(f.advertiser.published.size(), 1u);
  // The replaced listener's late reports change nothing.
  f.ready(0);
  f.world.made[0]->onReport(ListenerReport::failed(1, "gone"));
  EXPECT_EQ(f.states.size(), 1u);
  f.ready(1);
  EXPECT_EQ(f.control->readyGeneration(), 2);

  // After stop, nothing of the last listener counts either.
  f.control->stop();
  EXPECT_EQ(f.advertiser.withdrawals, 1);
  f.ready(1);
  EXPECT_EQ(f.states.size(), 2u);
}

TEST(ListenerControl, AddressInUseIsRetriedTenTimesThenFails) {
  Fixture f(5000);
  f.world.failCodes.assign(11, EADDRINUSE);
  EXPECT_TRUE(f.control->restart());
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(f.states.empty()) << i;
    EXPECT_EQ(f.control->retries(), i + 1);
    f.executor->advance(199ms);
    EXPECT_EQ(f.world.failCodes.size(), std::size_t(10 - i));
    f.executor->advance(1ms);
  }
  ASSERT_EQ(f.states.size(), 1u);
  EXPECT_EQ(f.states[0], RemoteLabServerState::failed("Address already in use"));
  EXPECT_EQ(f.executor->pendingCount(), 0u);
}

TEST(ListenerControl, RetryThatFindsThePortFreeRunsAndAReplacedRetryIsDropped) {
  Fixture f(5000);
  f.world.failCodes = {EADDRINUSE};
  (void)f.control->restart();
  f.executor->advance(200ms);
  ASSERT_EQ(f.world.made.size(), 1u);
  f.ready(0);
  EXPECT_EQ(f.states.back(), RemoteLabServerState::running(5000));

  // A retry pending when the server stops does nothing.
  Fixture g(5000);
  g.world.failCodes = {EADDRINUSE};
  (void)g.control->restart();
  g.control->stop();
  g.executor->advance(1s);
  EXPECT_TRUE(g.world.made.empty());
}

TEST(ListenerControl, CreationFailureWaitingAndOtherFailures) {
  Fixture f;
  f.world.failCodes = {EACCES};
  EXPECT_TRUE(f.control->restart());
  EXPECT_EQ(f.states.back(), RemoteLabServerState::failed("Couldn't create the listener: Permission denied"));
  EXPECT_FALSE(f.control->hasListener());

  (void)f.control->restart();
  f.world.made.back()->onReport(ListenerReport::waiting(ENETDOWN, "Network is down"));
  EXPECT_EQ(f.states.back(), RemoteLabServerState::failed("Waiting for the network: Network is down"));
  f.ready(0);  // a waiting listener that becomes ready runs
  EXPECT_EQ(f.states.back(), RemoteLabServerState::running(40000));
  f.world.made.back()->onReport(ListenerReport::failed(EPERM, "Operation not permitted"));
  EXPECT_EQ(f.states.back(), RemoteLabServerState::failed("Operation not permitted"));
  EXPECT_EQ(f.executor->pendingCount(), 0u);

  f.tlsFailure = "no memory";
  EXPECT_TRUE(f.control->restart());
  EXPECT_EQ(f.states.back(),
            RemoteLabServerState::failed("Couldn't create the listener: The TLS setup failed: no memory."));
}

TEST(ListenerControl, AdvertisingRefusedLaterFailureAndOff) {
  Fixture f;
  f.advertiser.refusal = "Daemon not running";
  EXPECT_EQ(f.control->restart(), "Daemon not running");
  f.advertiser.refusal.reset();
  EXPECT_FALSE(f.control->restart());  // tried again with the next listener
  f.advertiser.fail("name taken");
  EXPECT_EQ(f.advertisingFailures, std::vector<std::string>{"name taken"});
  EXPECT_FALSE(f.control->advertisedPort());

  Fixture off(0, false);
  EXPECT_FALSE(off.control->restart());
  EXPECT_TRUE(off.advertiser.published.empty());
}

}  // namespace pollwick::server_listener_test
