#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/background_task.hpp"
#include "pollwick/core/executor.hpp"

namespace pollwick {
namespace {

using Task = BackgroundTask<int>;

// Blocks the work until its stop is requested.
int untilStopped(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  never.wait(lock, stop, [] { return false; });
  return -1;
}

class BackgroundTaskTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  std::vector<int> results_;
  std::vector<double> progress_;
  Task::ResultHandler keepResult_ = [this](int r) { results_.push_back(r); };
  Task::ProgressHandler keepProgress_ = [this](double p) { progress_.push_back(p); };
};

TEST_F(BackgroundTaskTest, ResultArrivesThroughTheExecutorFromAnotherThread) {
  Task task;
  EXPECT_FALSE(task.finished());
  std::thread::id workThread;
  task.start(
      executor_,
      [&](std::stop_token, const Task::ReportProgress&) {
        workThread = std::this_thread::get_id();
        return 42;
      },
      keepResult_);
  task.wait();
  EXPECT_TRUE(task.finished());
  EXPECT_FALSE(task.refused());
  EXPECT_TRUE(results_.empty());  // nothing runs before the executor runs it
  EXPECT_EQ(executor_->runReady(), 1u);
  EXPECT_EQ(results_, std::vector<int>{42});
  EXPECT_NE(workThread, std::this_thread::get_id());
}

TEST_F(BackgroundTaskTest, ProgressIsPostedAndTheLatestValueWins) {
  std::promise<void> firstSeen;
  std::future<void> firstSeenFuture = firstSeen.get_future();
  std::promise<void> reported;
  std::vector<bool> answers;
  Task task;
  task.start(
      executor_,
      [&](std::stop_token, const Task::ReportProgress& report) {
        answers.push_back(report(0.25));
        reported.set_value();
        firstSeenFuture.wait();
        for (double p : {0.5, 0.75, 1.0}) answers.push_back(report(p));
        return 7;
      },
      keepResult_, keepProgress_);
  reported.get_future().wait();
  EXPECT_TRUE(progress_.empty());
  EXPECT_EQ(executor_->runReady(), 1u);
  EXPECT_EQ(progress_, std::vector<double>{0.25});
  firstSeen.set_value();
  task.wait();
  EXPECT_EQ(executor_->runReady(), 2u);  // one progress task for three values, then the result
  EXPECT_EQ(progress_, (std::vector<double>{0.25, 1.0}));
  EXPECT_EQ(results_, std::vector<int>{7});
  EXPECT_EQ(answers, std::vector<bool>(4, true));
}

TEST_F(BackgroundTaskTest, StopRequestStillDeliversCancelDeliversNothing) {
  Task task;
  task.start(executor_, [](std::stop_token stop, const Task::ReportProgress&) { return untilStopped(stop); },
             keepResult_);
  task.requestStop();
  task.wait();
  executor_->runReady();
  EXPECT_EQ(results_, std::vector<int>{-1});

  // Cancelled while a report and the result wait in the executor: neither
  // runs, and later reports tell the work nobody listens.
  std::promise<bool> lateAnswer;
  std::promise<void> cancelled;
  std::shared_future<void> cancelledFuture = cancelled.get_future().share();
  task.start(
      executor_,
      [&](std::stop_token stop, const Task::ReportProgress& report) {
        EXPECT_TRUE(report(0.5));
        cancelledFuture.wait();
        EXPECT_TRUE(stop.stop_requested());
        lateAnswer.set_value(report(0.9));
        return 1;
      },
      keepResult_, keepProgress_);
  while (executor_->pendingCount() == 0) std::this_thread::yield();
  task.cancel();
  cancelled.set_value();
  task.wait();
  EXPECT_FALSE(lateAnswer.get_future().get());
  executor_->runReady();
  EXPECT_EQ(results_, std::vector<int>{-1});
  EXPECT_TRUE(progress_.empty());
}

TEST_F(BackgroundTaskTest, StartReplacesTheRunningWork) {
  Task task;
  std::atomic<bool> firstEnded{false};
  task.start(
      executor_,
      [&](std::stop_token stop, const Task::ReportProgress&) {
        const int r = untilStopped(stop);
        firstEnded = true;
        return r;
      },
      keepResult_);
  task.start(executor_, [](std::stop_token, const Task::ReportProgress&) { return 2; }, keepResult_);
  EXPECT_TRUE(firstEnded);  // stopped and joined before the new run began
  task.wait();
  executor_->runReady();
  EXPECT_EQ(results_, std::vector<int>{2});
}

TEST_F(BackgroundTaskTest, DestroyedTaskDeliversNothingAndLetsGoOfItsHandler) {
  auto held = std::make_shared<int>(0);
  {
    Task task;
    task.start(
        executor_, [](std::stop_token, const Task::ReportProgress&) { return 3; },
        [this, held](int r) { results_.push_back(r); });
    task.wait();
    EXPECT_EQ(executor_->pendingCount(), 1u);
  }
  EXPECT_EQ(executor_->runReady(), 1u);
  EXPECT_TRUE(results_.empty());
  EXPECT_EQ(held.use_count(), 1);
}

TEST_F(BackgroundTaskTest, StoppedExecutorRefusesVisibly) {
  executor_->stop();
  Task task;
  bool answer = true;
  task.start(
      executor_,
      [&](std::stop_token, const Task::ReportProgress& report) {
        answer = report(0.5);
        return 4;
      },
      keepResult_, keepProgress_);
  task.wait();
  EXPECT_TRUE(task.finished());
  EXPECT_TRUE(task.refused());
  EXPECT_FALSE(answer);
  EXPECT_TRUE(results_.empty());
  EXPECT_TRUE(progress_.empty());
}

// The owner on a real event loop restarts from its result handler.
TEST(BackgroundTaskOnSerialExecutor, OwnerRestartsFromItsResultHandler) {
  const auto executor = SerialExecutor::create();
  Task task;
  std::promise<std::vector<int>> seen;
  std::vector<int> results;
  std::vector<double> progress;
  std::thread::id handlerThread;
  const auto work = [](std::stop_token, const Task::ReportProgress& report) {
    for (int k = 1; k <= 100; ++k) report(k / 100.0);
    return 5;
  };
  std::function<void(int)> onResult = [&](int r) {
    handlerThread = std::this_thread::get_id();
    results.push_back(r);
    if (results.size() == 1) {
      task.start(executor, work, onResult, [&](double p) { progress.push_back(p); });
    } else {
      seen.set_value(results);
    }
  };
  ASSERT_TRUE(executor->post([&] { task.start(executor, work, onResult, [&](double p) { progress.push_back(p); }); }));
  EXPECT_EQ(seen.get_future().get(), (std::vector<int>{5, 5}));
  executor->stop();
  EXPECT_NE(handlerThread, std::this_thread::get_id());
  // Each run's values arrive in order, and each run's last value arrives.
  int startsOver = 0;
  for (std::size_t i = 1; i < progress.size(); ++i) {
    if (progress[i] <= progress[i - 1]) {
      ++startsOver;
      EXPECT_EQ(progress[i - 1], 1.0);
    }
  }
  EXPECT_EQ(startsOver, 1);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0);
}

}  // namespace
}  // namespace pollwick
