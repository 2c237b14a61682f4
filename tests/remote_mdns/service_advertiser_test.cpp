#include "pollwick/remote_mdns/service_advertiser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pollwick::service_advertiser_test {

ServiceRegistration registration(std::uint16_t port) {
  return {"Lab Mac", remoteLabServiceType, localDomain, {{"v", "1"}, {"m", "1"}, {"fp", "ab"}}, port};
}

TEST(FakeServiceAdvertiser, RecordsPublicationsRefusalsAndLaterFailures) {
  FakeServiceAdvertiser fake;
  std::vector<std::string> failures;
  fake.onFailure = [&](std::string reason) { failures.push_back(std::move(reason)); };
  EXPECT_FALSE(fake.publish(registration(5000)));
  EXPECT_EQ(fake.current, registration(5000));
  fake.fail("collision");
  EXPECT_FALSE(fake.current);
  EXPECT_EQ(failures, std::vector<std::string>{"collision"});
  fake.refusal = "Daemon not running";
  EXPECT_EQ(fake.publish(registration(5001)), "Daemon not running");
  EXPECT_FALSE(fake.current);
  fake.withdraw();
  EXPECT_EQ(fake.withdrawals, 1);
  EXPECT_EQ(fake.published.size(), 2u);
}

}  // namespace pollwick::service_advertiser_test
