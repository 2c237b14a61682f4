// The server's feeds over the host's streams: one element at a time, the
// next asked for only once the last is on the server's queue, ended by the
// host, closed by a cancel.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "pollwick/remote_server/data_source_feeds.hpp"

namespace pollwick::data_source_feeds_test {

// A stream that keeps each request for the test to answer.
template <class T>
struct HeldStream final : RemoteLabStream<T> {
  std::vector<std::function<void(std::optional<T>)>> requests;
  int closes = 0;
  void next(std::function<void(std::optional<T>)> deliver) override { requests.push_back(std::move(deliver)); }
  void close() override { ++closes; }
};

struct StreamSource final : RemoteLabDataSource {
  std::shared_ptr<HeldStream<std::vector<USBDevice>>> devices = std::make_shared<HeldStream<std::vector<USBDevice>>>();
  std::shared_ptr<HeldStream<CaptureFeed>> capture = std::make_shared<HeldStream<CaptureFeed>>();
  std::shared_ptr<DeviceUpdateStream> deviceUpdates() override { return devices; }
  std::shared_ptr<CaptureFeedStream> captureFeed() override { return capture; }
  void descriptors(std::uint64_t, bool, const RemoteRequester&, RemoteLabCompletion<DescriptorsResult>) override {}
  void runCommand(const CommandRequest&, const RemoteRequester&, RemoteLabCompletion<CommandReply>) override {}
  void captureControl(const CaptureControlAction&, const RemoteRequester&,
                      RemoteLabCompletion<RemoteLabOutcome>) override {}
  void profiles(std::optional<std::uint64_t>, RemoteLabCompletion<std::vector<DeviceProfile>>) override {}
  void uploadProfiles(std::vector<DeviceProfile>, const RemoteRequester&,
                      RemoteLabCompletion<RemoteLabOutcome>) override {}
};

TEST(DataSourceFeeds, TheNextElementIsAskedForOnlyOnceTheLastIsOnTheQueue) {
  auto queue = std::make_shared<ManualExecutor>();
  auto source = std::make_shared<StreamSource>();
  DataSourceFeeds feeds(source, queue);
  std::vector<std::uint64_t> lists;
  auto subscription = feeds.watchDevices([&](std::vector<USBDevice> list) { lists.push_back(list.at(0).id); });
  ASSERT_EQ(source->devices->requests.size(), 1u);
  USBDevice d;
  d.id = 4;
  source->devices->requests[0](std::vector<USBDevice>{d});
  EXPECT_TRUE(lists.empty());
  EXPECT_EQ(source->devices->requests.size(), 1u);  // nothing more asked while it travels
  queue->runReady();
  EXPECT_EQ(lists, std::vector<std::uint64_t>{4});
  ASSERT_EQ(source->devices->requests.size(), 2u);
  // The host ends the stream: nothing is asked again.
  source->devices->requests[1](std::nullopt);
  queue->runReady();
  EXPECT_EQ(source->devices->requests.size(), 2u);
  EXPECT_EQ(lists.size(), 1u);
}

TEST(DataSourceFeeds, ACancelClosesTheStreamAndHandsOverNothingMore) {
  auto queue = std::make_shared<ManualExecutor>();
  auto source = std::make_shared<StreamSource>();
  DataSourceFeeds feeds(source, queue);
  int feedsTaken = 0;
  auto subscription = feeds.watchCaptureFeed([&](CaptureFeed) { ++feedsTaken; });
  ASSERT_EQ(source->capture->requests.size(), 1u);
  source->capture->requests[0](CaptureFeed(std::vector<TransferEvent>(3), 0));  // on its way to the queue
  subscription->cancel();
  EXPECT_EQ(source->capture->closes, 1);
  queue->runReady();
  EXPECT_EQ(feedsTaken, 0);
  EXPECT_EQ(source->capture->requests.size(), 1u);
  subscription.reset();
  EXPECT_EQ(source->capture->closes, 1);
}

}  // namespace pollwick::data_source_feeds_test
