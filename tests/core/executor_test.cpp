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

// Counts how many of its copies are still alive: a task that holds one shows
// whether the executor has let the task go.
struct Guard {
  std::shared_ptr<std::atomic<int>> alive = std::make_shared<std::atomic<int>>(0);
  struct Token {
    std::shared_ptr<std::atomic<int>> alive;
    explicit Token(std::shared_ptr<std::atomic<int>> a) : alive(std::move(a)) { ++*alive; }
    Token(const Token& o) : alive(o.alive) { ++*alive; }
    Token& operator=(const Token&) = delete;
    ~Token() { --*alive; }
  };
  Token token() const { return Token(alive); }
};

TEST(Clocks, SystemClocksMoveForward) {
  for (const auto& clock : {monotonicClock(), continuousClock()}) {
    const auto a = clock->now();
    const auto b = clock->now();
    EXPECT_GT(a.count(), 0);
    EXPECT_GE(b, a);
  }
  EXPECT_EQ(SystemClock().id(), CLOCK_MONOTONIC);
  EXPECT_EQ(continuousClock()->id(), CLOCK_BOOTTIME);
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
  EXPECT_TRUE(executor.post([&] { ++runs; }));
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
  EXPECT_TRUE(executor.postAfter(30ms, [&] { order.push_back("c30"); }));
  EXPECT_TRUE(executor.post([&] { order.push_back("a"); }));
  EXPECT_TRUE(executor.postAfter(10ms, [&] { order.push_back("b10"); }));
  ASSERT_TRUE(executor.post([&] {
    order.push_back("a2");
    // Posted while due: runs in this same round, after what was already due.
    EXPECT_TRUE(executor.post([&] { order.push_back("a3"); }));
    // Due later: waits for the clock.
    EXPECT_TRUE(executor.postAfter(5ms, [&] { order.push_back("b5-from-a2"); }));
  }));
  EXPECT_TRUE(executor.postAfter(10ms, [&] { order.push_back("b10-second"); }));
  EXPECT_TRUE(executor.postAfter(-1s, [&] { order.push_back("negative-delay"); }));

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
    if (seen.size() < 5) {
      EXPECT_TRUE(executor.postAfter(100ms, tick));
    }
  };
  EXPECT_TRUE(executor.postAfter(100ms, tick));
  executor.advance(1s);
  EXPECT_EQ(seen, (std::vector<std::chrono::nanoseconds>{100ms, 200ms, 300ms, 400ms, 500ms}));
  EXPECT_EQ(clock->now(), 1s);

  // A task due exactly at the end of the step runs; one just after does not.
  bool atEnd = false;
  bool after = false;
  EXPECT_TRUE(executor.postAfter(50ms, [&] { atEnd = true; }));
  EXPECT_TRUE(executor.postAfter(50ms + 1ns, [&] { after = true; }));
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
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(executor.post([&] { ++runs; }));
      });
    }
  }
  EXPECT_EQ(executor.pendingCount(), 400u);
  EXPECT_EQ(executor.runReady(), 400u);
  EXPECT_EQ(runs.load(), 400);
}

TEST(ManualExecutor, DueTimesSaturate) {
  auto clock = std::make_shared<SettableClock>(5s);
  ManualExecutor executor(clock);
  EXPECT_EQ(executor.clock(), clock);
  EXPECT_EQ(executor.settableClock(), clock);
  bool never = false;
  bool late = false;
  EXPECT_TRUE(executor.postAfter(std::chrono::nanoseconds::max(), [&] { never = true; }));
  EXPECT_TRUE(executor.postAfter(std::chrono::hours(24 * 365 * 100), [&] { late = true; }));
  EXPECT_EQ(executor.runReady(), 0u);
  executor.advance(std::chrono::hours(24 * 365 * 100));
  EXPECT_TRUE(late);
  EXPECT_FALSE(never);
  // Advancing by the most there is stops at the end of time, not before 0.
  executor.advance(std::chrono::nanoseconds::max());
  EXPECT_EQ(clock->now(), std::chrono::nanoseconds::max());
  EXPECT_TRUE(never);
  clock->advance(1s);
  EXPECT_EQ(clock->now(), std::chrono::nanoseconds::max());
}

TEST(ManualExecutor, StopRefusesPostsAndDiscardsPendingTasks) {
  ManualExecutor executor;
  Guard pending;
  bool ran = false;
  EXPECT_TRUE(executor.post([&, t = pending.token()] { ran = true; }));
  EXPECT_TRUE(executor.postAfter(1s, [&, t = pending.token()] { ran = true; }));
  EXPECT_EQ(executor.stop(), 2u);
  EXPECT_EQ(pending.alive->load(), 0);
  Guard refused;
  EXPECT_FALSE(executor.post([&, t = refused.token()] { ran = true; }));
  EXPECT_EQ(refused.alive->load(), 0);
  executor.advance(2s);
  EXPECT_FALSE(ran);
}

TEST(SerialExecutor, RunsTasksInOrderOnItsOwnThread) {
  auto executor = SerialExecutor::create();
  std::vector<int> order;
  std::promise<std::thread::id> worker;
  std::promise<void> done;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(executor->post([&order, i] { order.push_back(i); }));
  EXPECT_TRUE(executor->post([&] { worker.set_value(std::this_thread::get_id()); }));
  EXPECT_TRUE(executor->post([&] { done.set_value(); }));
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
  ASSERT_TRUE(executor->postAfter(30ms, [&] {
    record("late");
    done.set_value();
  }));
  EXPECT_TRUE(executor->postAfter(10ms, [&] { record("early"); }));
  EXPECT_TRUE(executor->post([&] { record("now"); }));
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "late"}));
}

TEST(SerialExecutor, StopDiscardsPendingTasksAndRefusesLaterPosts) {
  auto executor = SerialExecutor::create();
  std::atomic<bool> ranDelayed{false};
  std::atomic<bool> ranAfterStop{false};
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  Guard delayed;
  ASSERT_TRUE(executor->post([&] {
    started.set_value();
    released.wait();
  }));
  EXPECT_TRUE(executor->postAfter(1h, [&, t = delayed.token()] { ranDelayed = true; }));
  started.get_future().wait();
  std::size_t discarded = 99;
  std::thread stopper([&] { discarded = executor->stop(); });
  // The running task is not interrupted; stop waits for it to return.
  release.set_value();
  stopper.join();
  EXPECT_EQ(discarded, 1u);
  EXPECT_EQ(delayed.alive->load(), 0);  // destroyed, not kept

  Guard refused;
  EXPECT_FALSE(executor->post([&, t = refused.token()] { ranAfterStop = true; }));
  EXPECT_FALSE(executor->postAfter(1ms, [&, t = refused.token()] { ranAfterStop = true; }));
  EXPECT_EQ(refused.alive->load(), 0);
  EXPECT_EQ(executor->stop(), 0u);  // a second stop is harmless
  executor.reset();
  EXPECT_FALSE(ranDelayed);
  EXPECT_FALSE(ranAfterStop);
}

TEST(SerialExecutor, SchedulesOnTheClockThatCountsSleep) {
  auto executor = SerialExecutor::create();
  const auto clock = std::dynamic_pointer_cast<const SystemClock>(executor->clock());
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->id(), CLOCK_BOOTTIME);

  // The farthest due time saturates instead of wrapping into the past.
  std::atomic<bool> ranNever{false};
  std::promise<void> done;
  EXPECT_TRUE(executor->postAfter(std::chrono::nanoseconds::max(), [&] { ranNever = true; }));
  EXPECT_TRUE(executor->postAfter(std::chrono::nanoseconds::min(), [&] { done.set_value(); }));
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(ranNever);
  EXPECT_EQ(executor->stop(), 1u);
}

TEST(SerialExecutor, ReleasingTheLastReferenceFromATask) {
  auto executor = SerialExecutor::create();
  std::promise<void> go;
  std::promise<void> done;
  auto future = done.get_future();
  ASSERT_TRUE(executor->post([keep = executor, started = go.get_future().share(), &done]() mutable {
    started.wait();
    keep.reset();  // the last reference: the destructor runs on the executor's own thread
    done.set_value();
  }));
  executor.reset();
  go.set_value();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace pollwick
