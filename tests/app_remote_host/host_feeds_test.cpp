// The two buffered streams between the main thread and the server's feed
// tasks: what a slow reader still gets, what a full buffer reports, ended
// and replaced readers, and the Lab's drain publishing its batches.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "remote_host_world.hpp"
#include "transfer_builders.hpp"

namespace pollwick::host_feeds_test {

using remote_host_world::World;
using namespace std::chrono_literals;

USBDevice device(std::uint64_t id) {
  USBDevice d;
  d.id = id;
  return d;
}

// Takes what a stream has ready now, in order, and whether it ended.
template <class T>
struct Reader {
  std::shared_ptr<RemoteLabStream<T>> stream;
  std::vector<T> taken;
  bool ended = false;
  bool waiting = false;

  void takeReady() {
    std::size_t before = 0;
    do {
      before = taken.size();
      ask();
    } while (!waiting && !ended && taken.size() > before);
  }
  // One request; answered now or when the producer serves it.
  void ask() {
    waiting = true;
    stream->next([this](std::optional<T> element) {
      waiting = false;
      if (!element) {
        ended = true;
        return;
      }
      taken.push_back(std::move(*element));
    });
  }
};

using remote_host_world::events;

TEST(HostFeeds, AReaderBehindGetsTheLastFourListsAndANewOneStartsWithTheLast) {
  HostFeeds feeds;
  feeds.bind({device(1)});
  Reader<std::vector<USBDevice>> first{feeds.deviceUpdates()};
  for (std::uint64_t i = 2; i <= 7; ++i) feeds.publishDevices({device(i)});
  first.takeReady();
  ASSERT_EQ(first.taken.size(), 4u);
  EXPECT_EQ(first.taken.front()[0].id, 4u);
  EXPECT_EQ(first.taken.back()[0].id, 7u);
  EXPECT_TRUE(first.waiting);

  // A second subscriber ends the first reader's wait and starts with the
  // last list.
  Reader<std::vector<USBDevice>> second{feeds.deviceUpdates()};
  EXPECT_TRUE(first.ended);
  second.takeReady();
  ASSERT_EQ(second.taken.size(), 1u);
  EXPECT_EQ(second.taken[0][0].id, 7u);
  feeds.publishDevices({device(8)});  // served to the waiting request
  EXPECT_EQ(second.taken.back()[0].id, 8u);

  second.takeReady();
  feeds.finishStreams();
  EXPECT_TRUE(second.ended);
  feeds.publishDevices({device(9)});
  EXPECT_EQ(feeds.lastDevices()[0].id, 9u);
}

TEST(HostFeeds, AFeedPushedOutOfAFullBufferIsReportedByTheNext) {
  HostFeeds feeds;
  feeds.publishCapture(events(10), 3);  // nobody reads: nothing kept or counted
  EXPECT_EQ(feeds.handoffDropped(), 0);
  EXPECT_FALSE(feeds.wantsCapture());

  Reader<CaptureFeed> reader{feeds.captureFeed()};
  EXPECT_TRUE(feeds.wantsCapture());
  for (int i = 0; i < 2001; ++i) feeds.publishCapture(events(10), 0);
  EXPECT_EQ(feeds.handoffDropped(), 10);
  // The buffer is still full: this feed carries the ten, and the one it
  // pushes out is counted anew.
  feeds.publishCapture(events(10), 2);
  EXPECT_EQ(feeds.handoffDropped(), 10);
  reader.takeReady();
  ASSERT_EQ(reader.taken.size(), 2000u);
  EXPECT_EQ(reader.taken.back().dropped, 12);
  EXPECT_EQ(reader.taken.back().events.size(), 10u);
  feeds.publishCapture(events(1), 0);
  EXPECT_EQ(reader.taken.back().dropped, 10);
  EXPECT_EQ(feeds.handoffDropped(), 0);

  // A reader that is gone takes nothing, and nothing is counted for it.
  reader.stream->close();
  EXPECT_FALSE(feeds.wantsCapture());
  feeds.publishCapture(events(5), 0);
  EXPECT_EQ(feeds.handoffDropped(), 0);
}

TEST(HostFeeds, TheDrainPublishesTheStoresTransfersWhileAReaderWaits) {
  World w;
  Lab& lab = w.model().lab();
  const auto pipeline = lab.pipeline();
  // Stamped a second ago: out of the reorder window at once.
  const auto past = [&] { return testing::transferAt(pipeline->clock().now() - 1); };
  pipeline->submit(past());
  lab.drainPipeline();
  EXPECT_EQ(lab.live().count(), 1);  // no reader: nothing published

  Reader<CaptureFeed> reader{w.host->feeds().captureFeed()};
  pipeline->submit(past());
  pipeline->submit(past());
  lab.drainPipeline();
  reader.takeReady();
  ASSERT_EQ(reader.taken.size(), 1u);
  ASSERT_EQ(reader.taken[0].events.size(), 2u);
  // The store's own transfers, numbered by it.
  EXPECT_EQ(reader.taken[0].events[0], lab.live().pointer(1));
  EXPECT_EQ(reader.taken[0].events[1], lab.live().pointer(2));
  EXPECT_EQ(reader.taken[0].dropped, 0);
}

}  // namespace pollwick::host_feeds_test
