#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "pollwick/remote_mdns/service_advertiser.hpp"

namespace pollwick::avahi_advertiser_test {

// With the system bus named at a socket that does not exist, the client
// cannot reach a daemon: publish must say so at once, and the advertiser
// must stay usable and go away cleanly. No daemon is contacted.
TEST(AvahiServiceAdvertiser, ReportsAMissingDaemonAtOnce) {
  const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pollwick-test/system_bus_socket", 1);
  {
    auto executor = SerialExecutor::create();
    AvahiServiceAdvertiser advertiser(executor);
    int failures = 0;
    advertiser.onFailure = [&](std::string) { ++failures; };
    const ServiceRegistration registration{"Lab Mac", remoteLabServiceType, localDomain, {{"v", "1"}}, 5000};
    const auto first = advertiser.publish(registration);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->empty());
    EXPECT_TRUE(advertiser.publish(registration));  // asking again fails again, nothing is left half made
    advertiser.withdraw();
    executor->stop();
    EXPECT_EQ(failures, 0);
  }
  if (saved) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

}  // namespace pollwick::avahi_advertiser_test
