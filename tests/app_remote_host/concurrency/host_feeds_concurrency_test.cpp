// The host's capture feeds between two threads: the main thread publishes
// into a small buffer while a reader on its own thread takes feeds as its
// requests are answered, from either side. Whatever is pushed out on the
// way is reported once by a later feed, so nothing is lost or counted twice.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "../remote_host_world.hpp"
#include "pollwick/app_remote_host/host_feeds.hpp"

namespace pollwick::host_feeds_concurrency_test {

using remote_host_world::events;

TEST(HostFeedsConcurrency, EveryTransferIsDeliveredOrReportedDroppedOnce) {
  HostFeeds feeds;
  const auto stream = feeds.captureFeed();
  std::int64_t delivered = 0;
  std::int64_t reported = 0;
  std::int64_t published = 0;
  auto publish = [&](int i) {
    const std::size_t count = 1 + static_cast<std::size_t>(i % 7);
    feeds.publishCapture(events(count), i % 5 == 0 ? 1 : 0);
    published += static_cast<std::int64_t>(count) + (i % 5 == 0 ? 1 : 0);
  };
  // More than the buffer holds before the reader starts: feeds are pushed out.
  constexpr int early = 2500;
  constexpr int publishes = 20'000;
  for (int i = 0; i < early; ++i) publish(i);
  std::thread reader([&] {
    for (int taken = 0;; ++taken) {
      std::promise<std::optional<CaptureFeed>> answer;
      auto future = answer.get_future();
      stream->next([&answer](std::optional<CaptureFeed> feed) { answer.set_value(std::move(feed)); });
      const std::optional<CaptureFeed> feed = future.get();
      if (!feed) return;
      delivered += static_cast<std::int64_t>(feed->events.size());
      reported += feed->dropped;
      // A slow reader now and then, so the buffer fills again.
      if (taken % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int i = early; i < publishes; ++i) publish(i);
  // Ends the stream; the reader takes what is buffered, then the end.
  feeds.finishStreams();
  reader.join();
  EXPECT_GT(reported, 0);
  EXPECT_GT(delivered, 0);
  EXPECT_EQ(delivered + reported + feeds.handoffDropped(), published);
}

}  // namespace pollwick::host_feeds_concurrency_test
