#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "pollwick/remote_mdns/service_browser.hpp"

namespace pollwick::avahi_browser_test {

using namespace std::chrono_literals;

// With the system bus named at a socket that does not exist, no daemon can
// be reached: a browse ends at once and a resolution finds nothing. No
// daemon is contacted.
TEST(AvahiServiceBrowsing, WithoutADaemonTheStreamEnds) {
  const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pollwick-test/system_bus_socket", 1);
  {
    auto executor = SerialExecutor::create();
    auto browsing = std::make_shared<AvahiServiceBrowsing>(executor);
    auto browser = RemoteLabBrowser::create(executor, browsing);
    const auto stream = browser->browse();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!stream->finished() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(stream->finished());
    EXPECT_EQ(stream->pop(), std::nullopt);

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::optional<HostAndPort>> resolved;
    ASSERT_TRUE(executor->post([&] {
      browsing->resolve(ServiceEndpoint{"Lab", remoteLabServiceType, localDomain, -1},
                        [&](std::optional<HostAndPort> address) {
                          std::lock_guard lock(mutex);
                          resolved = address;
                          changed.notify_all();
                        });
    }));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return resolved.has_value(); }));
    EXPECT_EQ(*resolved, std::nullopt);
    lock.unlock();
    executor->stop();
  }
  if (saved) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

}  // namespace pollwick::avahi_browser_test
