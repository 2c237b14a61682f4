#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/executor.hpp"
#include "pollwick/profiles/command_sending.hpp"

namespace pollwick {
namespace {

using namespace std::chrono_literals;

double seconds(const ManualExecutor& executor) {
  return static_cast<double>(executor.clock()->now().count()) / 1e9;
}

// Blocks the calling thread until `wait` seconds have passed on the
// executor's virtual clock.
void sleepFor(ManualExecutor& executor, double wait) {
  std::promise<void> woke;
  std::future<void> future = woke.get_future();
  const auto delay = std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(wait * 1e9)));
  if (!executor.postAfter(delay, [&woke] { woke.set_value(); })) std::abort();
  future.wait();
}

struct Send {
  double start;
  double end;
};

// Two callers send five commands each to one device, in virtual time: each
// transfer takes 30 ms, the profile asks for 250 ms between commands. Time
// moves only while both callers wait, so they meet at the same moments.
TEST(SharedRateLimiterConcurrency, TwoCallersSendingToOneDeviceStayAnIntervalApart) {
  constexpr std::int64_t intervalMs = 250;
  constexpr int sendsPerCaller = 5;
  constexpr int callers = 2;
  ManualExecutor executor;
  SharedRateLimiter limiter;
  std::mutex logMutex;
  std::vector<Send> sends;
  std::atomic<int> refusals{0};
  std::atomic<int> finished{0};

  const auto caller = [&] {
    for (int i = 0; i < sendsPerCaller; ++i) {
      for (;;) {
        SharedRateLimiter::Reservation r = limiter.reserve("@14200000", intervalMs, seconds(executor));
        sleepFor(executor, r.wait());
        if (!r.granted()) {
          ++refusals;
          continue;
        }
        const double start = seconds(executor);
        sleepFor(executor, 0.030);  // the transfer
        const double end = seconds(executor);
        r.record(end);
        const std::lock_guard lock(logMutex);
        sends.push_back({start, end});
        break;
      }
    }
    ++finished;
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) threads.emplace_back(caller);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (finished.load() < callers && std::chrono::steady_clock::now() < deadline) {
    if (executor.pendingCount() == static_cast<std::size_t>(callers - finished.load())) {
      executor.advance(1ms);
    } else {
      std::this_thread::yield();
    }
  }
  for (std::thread& t : threads) t.join();

  ASSERT_EQ(sends.size(), static_cast<std::size_t>(callers * sendsPerCaller));
  EXPECT_GT(refusals.load(), 0);  // the callers did meet
  std::sort(sends.begin(), sends.end(), [](const Send& a, const Send& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < sends.size(); ++i) {
    EXPECT_GE(sends[i].start - sends[i - 1].end, 0.250 - 1e-9) << "send " << i;
  }
}

// Many callers on a few keys: never two granted sends under one key at once.
TEST(SharedRateLimiterConcurrency, GrantsAreExclusivePerKey) {
  constexpr int threadCount = 4;
  constexpr int rounds = 2000;
  SharedRateLimiter limiter;
  std::array<std::atomic<int>, 2> underWay{};
  std::atomic<std::int64_t> ticks{0};
  std::atomic<bool> overlap{false};

  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        const std::size_t key = static_cast<std::size_t>((i + t) % 2);
        const double now = static_cast<double>(ticks.fetch_add(1)) / 1000.0;
        SharedRateLimiter::Reservation r = limiter.reserve(key == 0 ? "a" : "b", 1, now);
        if (!r.granted()) continue;
        if (underWay[key].fetch_add(1) != 0) overlap = true;
        underWay[key].fetch_sub(1);
        if (i % 3 != 0) r.record(static_cast<double>(ticks.load()) / 1000.0);  // the rest are given up
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(limiter.snapshot().lastSent.size(), 2u);
}

}  // namespace
}  // namespace pollwick
