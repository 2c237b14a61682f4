#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pollwick/remote_mdns/service_browser.hpp"

namespace pollwick::service_browser_test {

BrowseResult result(std::string name, std::optional<TXTEntries> txt = std::nullopt) {
  return BrowseResult{ServiceEndpoint{std::move(name), remoteLabServiceType, localDomain, 2}, std::move(txt)};
}

std::vector<std::string> namesOf(const std::vector<DiscoveredLab>& labs) {
  std::vector<std::string> names;
  for (const DiscoveredLab& lab : labs) names.push_back(lab.name);
  return names;
}

struct BrowserWorld {
  std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>();
  std::shared_ptr<FakeServiceBrowsing> browsing = std::make_shared<FakeServiceBrowsing>();
  std::shared_ptr<RemoteLabBrowser> browser = RemoteLabBrowser::create(queue, browsing);
  ~BrowserWorld() { queue->stop(); }
};

TEST(RemoteLabBrowser, PublishesWholeListsInCodePointOrderKeepingTheNewest) {
  BrowserWorld w;
  const auto stream = w.browser->browse();
  EXPECT_EQ(w.browsing->starts, 0);  // browsing starts on the queue
  w.queue->runReady();
  EXPECT_EQ(w.browsing->startedType, "_pollwick-lab._tcp");
  w.browsing->publish({result("Lab B"), result("Lab A")});
  w.browsing->publish({result("Lab B"), result("lab a"), result("Lab A"), result("Läb")});
  EXPECT_EQ(stream->size(), 1U);  // the first list was never read: only the newest waits
  EXPECT_EQ(namesOf(*stream->pop()), (std::vector<std::string>{"Lab A", "Lab B", "Läb", "lab a"}));
  w.browsing->publish({});
  EXPECT_EQ(stream->pop(), std::vector<DiscoveredLab>{});
}

TEST(RemoteLabBrowser, TXTValuesAreTakenAsWrittenAndMissingOnesAreAbsent) {
  const DiscoveredLab withFingerprint = discoveredLab(result("Lab", TXTEntries{{"FP", "ab12"}, {"x", "1"}}));
  EXPECT_EQ(withFingerprint.advertisedFingerprint, "ab12");
  EXPECT_EQ(withFingerprint.protocolVersion, std::nullopt);
  EXPECT_EQ(withFingerprint.protocolMinor, std::nullopt);
  const DiscoveredLab all = discoveredLab(result("Lab", TXTEntries{{"v", "1"}, {"m", "x7"}, {"fp", ""}, {"v", "9"}}));
  EXPECT_EQ(all.protocolVersion, "1");
  EXPECT_EQ(all.protocolMinor, "x7");
  EXPECT_EQ(all.advertisedFingerprint, "");
  const DiscoveredLab none = discoveredLab(result("Lab"));
  EXPECT_EQ(none, (DiscoveredLab{"Lab", result("Lab").endpoint, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(RemoteLabBrowser, AFailedStoppedOrReplacedBrowseEndsItsStream) {
  BrowserWorld w;
  const auto first = w.browser->browse();
  w.queue->runReady();
  const auto second = w.browser->browse();
  w.queue->runReady();
  EXPECT_TRUE(first->finished());
  EXPECT_FALSE(second->finished());
  w.browsing->publish({result("Lab")});
  EXPECT_EQ(first->pop(), std::nullopt);
  w.browsing->fail();
  EXPECT_TRUE(second->finished());
  EXPECT_EQ(namesOf(*second->pop()), std::vector<std::string>{"Lab"});  // what was published still reads

  const auto third = w.browser->browse();
  w.queue->runReady();
  w.browser->stop();
  w.queue->runReady();
  EXPECT_TRUE(third->finished());
  EXPECT_FALSE(w.browsing->running());

  w.browsing->failAtStart = true;
  const auto refused = w.browser->browse();
  w.queue->runReady();
  EXPECT_TRUE(refused->finished());
}

}  // namespace pollwick::service_browser_test
