#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/clock.hpp"
#include "pollwick/core/executor.hpp"

namespace pollwick {
namespace {

using namespace std::chrono_literals;

TEST(Clocks, SystemClocksMoveForward) {
  for (const auto& clock : {monotonicClock(), continuousClock()}) {
    const auto a = clock->now();
    const auto b = clock->now();
    EXPECT_GT(a.count(), 0);
    EXPECT_GE(b, a);
  }
  EXPECT_EQ(SystemClock().id(), CLOCK_MONOTONIC);
}

TEST(Clocks, SettableClock) {
  SettableClock clock(5s);
  EXPECT_EQ(clock.now(), 5s);
  clock.advance(250ms);
  EXPECT_EQ(clock.now(), 5250ms);
  clock.set(1ns);
  EXPECT_EQ(clock.now(), 1ns);
}

TEST(ManualExecutor, NothingRunsUntilAsked) {
  ManualExecutor executor;
  int runs = 0;
  executor.post([&] { ++runs; });
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(executor.pendingCount(), 1u);
  EXPECT_EQ(executor.runReady(), 1u);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(executor.pendingCount(), 0u);
  EXPECT_EQ(executor.runReady(), 0u);
}

TEST(ManualExecutor, RunsByDueTimeThenPostingOrder) {
  auto clock = std::make_shared<SettableClock>(10s);
  ManualExecutor executor(clock);
  std::vector<std::string> order;
  executor.postAfter(30ms, [&] { order.push_back("c30"); });
  executor.post([&] { order.push_back("a"); });
  executor.postAfter(10ms, [&] { order.push_back("b10"); });
  executor.post([&] {
    order.push_back("a2");
    // Posted while due: runs in this same round, after what was already due.
    executor.post([&] { order.push_back("a3"); });
    // Due later: waits for the clock.
    executor.postAfter(5ms, [&] { order.push_back("b5-from-a2"); });
  });
  executor.postAfter(10ms, [&] { order.push_back("b10-second"); });
  executor.postAfter(-1s, [&] { order.push_back("negative-delay"); });

  EXPECT_EQ(executor.runReady(), 4u);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a2", "negative-delay", "a3"}));
  EXPECT_EQ(clock->now(), 10s);

  order.clear();
  executor.advance(20ms);
  EXPECT_EQ(order, (std::vector<std::string>{"b5-from-a2", "b10", "b10-second"}));
  EXPECT_EQ(clock->now(), 10020ms);
  EXPECT_EQ(executor.pendingCount(), 1u);

  order.clear();
  executor.advance(10ms);
  EXPECT_EQ(order, (std::vector<std::string>{"c30"}));
  EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST(ManualExecutor, AdvanceStopsAtEachDueTime) {
  auto clock = std::make_shared<SettableClock>();
  ManualExecutor executor(clock);
  std::vector<std::chrono::nanoseconds> seen;
  // A repeating timer: each run sees the clock at its own due time.
  std::function<void()> tick = [&] {
    seen.push_back(clock->now());
    if (seen.size() < 5) executor.postAfter(100ms, tick);
  };
  executor.postAfter(100ms, tick);
  executor.advance(1s);
  EXPECT_EQ(seen, (std::vector<std::chrono::nanoseconds>{100ms, 200ms, 300ms, 400ms, 500ms}));
  EXPECT_EQ(clock->now(), 1s);

  // A task due exactly at the end of the step runs; one just after does not.
  bool atEnd = false;
  bool after = false;
  executor.postAfter(50ms, [&] { atEnd = true; });
  executor.postAfter(50ms + 1ns, [&] { after = true; });
  executor.advance(50ms);
  EXPECT_TRUE(atEnd);
  EXPECT_FALSE(after);
  executor.advance(0ns);
  EXPECT_FALSE(after);
  executor.advance(1ns);
  EXPECT_TRUE(after);
}

TEST(ManualExecutor, PostingFromOtherThreads) {
  ManualExecutor executor;
  std::atomic<int> runs{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) executor.post([&] { ++runs; });
      });
    }
  }
  EXPECT_EQ(executor.pendingCount(), 400u);
  EXPECT_EQ(executor.runReady(), 400u);
  EXPECT_EQ(runs.load(), 400);
}

TEST(SerialExecutor, RunsTasksInOrderOnItsOwnThread) {
  auto executor = SerialExecutor::create();
  std::vector<int> order;
  std::promise<std::thread::id> worker;
  std::promise<void> done;
  for (int i = 0; i < 100; ++i) executor->post([&order, i] { order.push_back(i); });
  executor->post([&] { worker.set_value(std::this_thread::get_id()); });
  executor->post([&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_NE(worker.get_future().get(), std::this_thread::get_id());
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, expected);
}

TEST(SerialExecutor, DelayedTasksRunAfterImmediateOnes) {
  auto executor = SerialExecutor::create();
  std::mutex mutex;
  std::vector<std::string> order;
  std::promise<void> done;
  const auto record = [&](std::string s) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(s));
  };
  executor->postAfter(30ms, [&] {
    record("late");
    done.set_value();
  });
  executor->postAfter(10ms, [&] { record("early"); });
  executor->post([&] { record("now"); });
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "late"}));
}

TEST(SerialExecutor, StopDropsPendingTasksAndIgnoresLaterPosts) {
  auto executor = SerialExecutor::create();
  std::atomic<bool> ranDelayed{false};
  std::atomic<bool> ranAfterStop{false};
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  executor->post([&] {
    started.set_value();
    released.wait();
  });
  executor->postAfter(1h, [&] { ranDelayed = true; });
  started.get_future().wait();
  std::thread stopper([&] { executor->stop(); });
  // The running task is not interrupted; stop waits for it to return.
  release.set_value();
  stopper.join();
  executor->post([&] { ranAfterStop = true; });
  executor.reset();
  EXPECT_FALSE(ranDelayed);
  EXPECT_FALSE(ranAfterStop);
}

TEST(SerialExecutor, ReleasingTheLastReferenceFromATask) {
  auto executor = SerialExecutor::create();
  std::promise<void> go;
  std::promise<void> done;
  auto future = done.get_future();
  executor->post([keep = executor, started = go.get_future().share(), &done]() mutable {
    started.wait();
    keep.reset();  // the last reference: the destructor runs on the executor's own thread
    done.set_value();
  });
  executor.reset();
  go.set_value();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace pollwick
