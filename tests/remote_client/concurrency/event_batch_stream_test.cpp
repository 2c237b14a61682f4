// The event stream between the client's executor and its one consumer:
// order, the consume callback once per batch taken, a waiting consumer
// served directly, finishing, and a cancelled consumer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "pollwick/remote_client/event_batch_stream.hpp"

namespace pollwick::event_batch_stream_test {

using namespace std::chrono_literals;

ReceivedBatch batch(std::uint64_t seq) {
  ReceivedBatch b;
  b.batch.seq = seq;
  return b;
}

// Waits (bounded) until a consumer waits inside take: a push then goes to it.
void waitUntilWaiting(const std::future<std::optional<ReceivedBatch>>& taking) {
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(taking.wait_for(0ms), std::future_status::timeout);
}

TEST(EventBatchStream, BufferedBatchesComeInOrderWithOneConsumeEach) {
  EventBatchStream s;
  std::atomic<int> consumed = 0;
  s.setOnConsume([&] { ++consumed; });
  s.push(batch(1));
  s.push(batch(2));
  EXPECT_EQ(s.take()->batch.seq, 1U);
  EXPECT_EQ(s.take()->batch.seq, 2U);
  EXPECT_EQ(consumed, 2);
  std::stop_source cancelled;
  cancelled.request_stop();
  EXPECT_EQ(s.take(cancelled.get_token()), std::nullopt);  // at once
}

TEST(EventBatchStream, AWaitingConsumerGetsThePushDirectly) {
  EventBatchStream s;
  std::atomic<int> consumed = 0;
  s.setOnConsume([&] { ++consumed; });
  auto taking = std::async(std::launch::async, [&] { return s.take(); });
  waitUntilWaiting(taking);
  s.push(batch(7));
  ASSERT_EQ(taking.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(taking.get()->batch.seq, 7U);
  EXPECT_EQ(consumed, 1);
  EXPECT_EQ(s.bufferedCount(), 0U);
}

TEST(EventBatchStream, FinishingWakesTheWaiterAndLeavesBufferedBatchesToRead) {
  EventBatchStream s;
  auto taking = std::async(std::launch::async, [&] { return s.take(); });
  waitUntilWaiting(taking);
  s.push(batch(1));  // goes to the waiter
  ASSERT_EQ(taking.wait_for(10s), std::future_status::ready);
  s.push(batch(2));
  s.push(batch(3));
  s.push(batch(4));
  s.finish();
  EXPECT_EQ(s.take()->batch.seq, 2U);
  EXPECT_EQ(s.take()->batch.seq, 3U);
  EXPECT_EQ(s.take()->batch.seq, 4U);
  EXPECT_EQ(s.take(), std::nullopt);

  EventBatchStream empty;
  auto waiting = std::async(std::launch::async, [&] { return empty.take(); });
  waitUntilWaiting(waiting);
  empty.finish();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), std::nullopt);
}

TEST(EventBatchStream, ACancelledConsumerGetsNothingAndALaterTakeWaitsAgain) {
  EventBatchStream s;
  std::stop_source stop;
  auto taking = std::async(std::launch::async, [&] { return s.take(stop.get_token()); });
  waitUntilWaiting(taking);
  stop.request_stop();
  ASSERT_EQ(taking.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(taking.get(), std::nullopt);
  auto again = std::async(std::launch::async, [&] { return s.take(); });
  waitUntilWaiting(again);
  s.push(batch(9));
  ASSERT_EQ(again.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(again.get()->batch.seq, 9U);
}

}  // namespace pollwick::event_batch_stream_test
