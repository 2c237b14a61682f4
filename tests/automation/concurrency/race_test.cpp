#include "pollwick/automation/race.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include "../runner_fakes.hpp"

namespace pollwick::race_test {

using runner_testing::waitUntil;
using namespace std::chrono_literals;
using Kind = RaceOutcome<int>::Kind;

// An operation whose value the test gives when it likes; it records whether
// it ran and whether it was asked to stop.
struct Controlled {
  std::promise<int> promise;
  std::shared_future<int> future = promise.get_future().share();
  std::atomic<bool> ran{false};
  std::atomic<bool> stopAsked{false};
  std::optional<std::stop_callback<std::function<void()>>> onStop;

  RaceBox<int>::Operation operation() {
    return [this](std::stop_token stop) {
      onStop.emplace(stop, [this] { stopAsked = true; });
      ran = true;  // after the callback is in place: the test may destroy it once it sees this
      return std::async(std::launch::deferred, [f = future] { return f.get(); });
    };
  }
};

struct Racer {
  ManualExecutor executor;
  std::stop_source caller;
  std::future<RaceOutcome<int>> outcome;

  void start(std::optional<std::int64_t> timeoutMs, RaceBox<int>::Operation operation) {
    outcome = std::async(std::launch::async, [this, timeoutMs, operation = std::move(operation)] {
      return race<int>(executor, caller.get_token(), timeoutMs, operation);
    });
  }
  bool resumed() { return outcome.wait_for(0s) == std::future_status::ready; }
};

TEST(Race, AValueBeforeTheDeadlineWinsAndTheTimerLaterReportsNothing) {
  Controlled op;
  Racer r;
  r.start(1000, op.operation());
  waitUntil([&] { return op.ran.load() && r.executor.pendingCount() == 1; });
  op.promise.set_value(7);
  const RaceOutcome<int> o = r.outcome.get();
  EXPECT_EQ(o.kind, Kind::value);
  EXPECT_EQ(o.value, 7);
  r.executor.advance(1000ms);  // the timer finds the race decided
  EXPECT_EQ(r.executor.pendingCount(), 0u);
}

TEST(Race, TheDeadlineWinsOverAnOperationThatNeverEndsAndItsLaterValueIsDropped) {
  Controlled op;
  Racer r;
  r.start(250, op.operation());
  waitUntil([&] { return op.ran.load() && r.executor.pendingCount() == 1; });
  r.executor.advance(249ms);
  EXPECT_FALSE(r.resumed());
  r.executor.advance(1ms);
  EXPECT_EQ(r.outcome.get().kind, Kind::timedOut);
  EXPECT_TRUE(op.stopAsked);
  op.promise.set_value(1);  // nobody waits for it any more
}

TEST(Race, TheCallersStopWinsAtOnceEvenOverAnOperationThatIgnoresIt) {
  Controlled op;
  Racer r;
  r.start(std::nullopt, op.operation());
  waitUntil([&] { return op.ran.load(); });
  EXPECT_EQ(r.executor.pendingCount(), 0u);  // no deadline, no timer
  r.caller.request_stop();
  EXPECT_EQ(r.outcome.get().kind, Kind::cancelled);
  EXPECT_TRUE(op.stopAsked);
  op.promise.set_value(1);
}

TEST(Race, ACallerStoppedBeforeTheCallNeverRunsTheOperation) {
  Controlled op;
  ManualExecutor executor;
  std::stop_source caller;
  caller.request_stop();
  EXPECT_EQ(race<int>(executor, caller.get_token(), 100, op.operation()).kind, Kind::cancelled);
  EXPECT_FALSE(op.ran);
  EXPECT_EQ(executor.pendingCount(), 0u);
  EXPECT_FALSE(raceSleep(executor, caller.get_token(), 0));
}

TEST(Race, ACancellationErrorIsCancelledAndAnyOtherErrorIsAFailure) {
  ManualExecutor executor;
  const auto throwing = [](std::exception_ptr e) {
    return [e](std::stop_token) -> std::future<int> { std::rethrow_exception(e); };
  };
  EXPECT_EQ(race<int>(executor, {}, std::nullopt,
                      throwing(std::make_exception_ptr(CancellationFailure(OperationCancelled{}))))
                .kind,
            Kind::cancelled);
  const RaceOutcome<int> failed =
      race<int>(executor, {}, std::nullopt, throwing(std::make_exception_ptr(std::runtime_error("broke"))));
  ASSERT_EQ(failed.kind, Kind::failure);
  EXPECT_THROW(std::rethrow_exception(failed.error), std::runtime_error);
}

TEST(Race, ADeadlineOfZeroOrLessEndsWhenTheTimerRuns) {
  for (const std::int64_t ms : {0, -1500}) {
    Controlled op;
    Racer r;
    r.start(ms, op.operation());
    waitUntil([&] { return op.ran.load() && r.executor.pendingCount() == 1; });
    EXPECT_FALSE(r.resumed());
    r.executor.runReady();
    EXPECT_EQ(r.outcome.get().kind, Kind::timedOut);
    op.promise.set_value(0);
  }
}

TEST(Race, ATimerTheExecutorRefusesEndsTheRaceAsAFailure) {
  Controlled op;
  ManualExecutor executor;
  executor.stop();
  const RaceOutcome<int> o = race<int>(executor, {}, 100, op.operation());
  EXPECT_FALSE(op.ran);  // nothing is sent without its deadline
  ASSERT_EQ(o.kind, Kind::failure);
  EXPECT_THROW(std::rethrow_exception(o.error), std::runtime_error);
}

TEST(Race, ASleepEndsWithItsTimeOrWithTheCallersStop) {
  ManualExecutor executor;
  std::stop_source caller;
  auto slept = std::async(std::launch::async, [&] { return raceSleep(executor, caller.get_token(), 1000); });
  waitUntil([&] { return executor.pendingCount() == 1; });
  executor.advance(1000ms);
  EXPECT_TRUE(slept.get());

  auto stopped = std::async(std::launch::async, [&] { return raceSleep(executor, caller.get_token(), 1000); });
  waitUntil([&] { return executor.pendingCount() == 1; });
  caller.request_stop();
  EXPECT_FALSE(stopped.get());
}

// Many parties finishing at once: the caller is resumed exactly once, with
// one of the outcomes, whatever the interleaving.
TEST(Race, ConcurrentOutcomesResumeTheCallerOnce) {
  for (int i = 0; i < 100; ++i) {
    ManualExecutor executor;
    std::stop_source caller;
    const auto go = std::make_shared<std::atomic<bool>>(false);
    auto outcome = std::async(std::launch::async, [&] {
      return race<int>(executor, caller.get_token(), 0, [go, i](std::stop_token) {
        while (!*go) std::this_thread::yield();
        std::promise<int> p;
        p.set_value(i);
        return p.get_future();
      });
    });
    waitUntil([&] { return executor.pendingCount() == 1; });
    std::thread timer([&] { executor.runReady(); });
    *go = true;
    caller.request_stop();
    timer.join();
    const RaceOutcome<int> o = outcome.get();
    EXPECT_TRUE(o.kind == Kind::value || o.kind == Kind::timedOut || o.kind == Kind::cancelled);
  }
}

}  // namespace pollwick::race_test
