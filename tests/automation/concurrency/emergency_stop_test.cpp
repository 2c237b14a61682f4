// Emergency stops and second runs arriving from another thread while the run
// waits at each of its waiting points.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "../runner_fakes.hpp"
#include "pollwick/automation/test_runner.hpp"

namespace pollwick::emergency_stop_test {

using namespace runner_testing;
using Level = TestLogEntry::Level;
using Code = TestStopReason::Code;
using Outcome = TestRunResult::Outcome;

const std::string emergencyLine = "Emergency stop. Nothing further was sent.";

// A gate the run's thread stops at until the test opens it.
struct Latch {
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool open = false;

  void stopHere() {
    std::unique_lock lock(mutex);
    reached = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void waitReached() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return reached; });
  }
  void release() {
    const std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TestStopReason emergencyAt(std::int64_t index) { return {Code::emergencyStop, index, ""}; }

TEST(EmergencyStop, BetweenStepsTheNextCheckEndsTheRunAndKeepsWhatWasGathered) {
  Harness h;
  Latch latch;
  TestRunner::Inputs in = h.inputs({commandStep(1, ledOn), step(2, TestStep::Marker{"never"})});
  in.logSink = [&](const TestLogEntry& e) {
    if (e.stepIndex == 0) latch.stopHere();  // the command's result line
  };
  auto run = h.runner.run(std::move(in));
  latch.waitReached();
  h.runner.emergencyStop();
  latch.release();
  const TestRunResult r = run.get();
  EXPECT_EQ(messages(r.log).back(), emergencyLine);
  EXPECT_EQ(r.log.back().stepIndex, 1);
  EXPECT_EQ(r.outcome, Outcome::emergencyStopped);
  EXPECT_EQ(r.stopReason, emergencyAt(1));
  EXPECT_EQ(r.commandsSent, 1);
  EXPECT_EQ(r.results.size(), 1u);
  EXPECT_TRUE(h.markers.empty());
}

TEST(EmergencyStop, DuringASendTheRunEndsAtOnceAndTheLateResultIsDropped) {
  for (const bool ignoresStop : {false, true}) {
    Harness h;
    h.sender = std::make_shared<FakeSender>(std::vector<SendScript>{hang(ignoresStop)});
    auto run = h.runner.run(h.inputs({commandStep(1, ledOn)}));
    waitUntil([&] { return h.sender->calls() == 1; });
    h.runner.emergencyStop();
    const TestRunResult r = run.get();
    h.sender->releaseAll();
    EXPECT_EQ(messages(r.log), (std::vector<std::string>{
                                   "Started Blink on Blinker (04A4:005B).",
                                   "LED on was with the executor when the run was stopped; whether it reached the "
                                   "device is unknown.",
                                   emergencyLine}));
    EXPECT_EQ(r.stopReason, emergencyAt(0));
    EXPECT_EQ(r.commandsSent, 0);
    EXPECT_TRUE(r.results.empty());
    EXPECT_EQ(h.runner.history().entries.at(0).commandsSent, 0);
  }
}

TEST(EmergencyStop, WhileTheFirstConnectionCheckIsAnsweredNothingIsSent) {
  Harness h;
  Latch latch;
  TestRunner::Inputs in = h.inputs({commandStep(1, ledOn)});
  in.isConnected = [&] {
    latch.stopHere();
    return true;
  };
  auto run = h.runner.run(std::move(in));
  latch.waitReached();
  h.runner.emergencyStop();
  latch.release();
  const TestRunResult r = run.get();
  EXPECT_EQ(h.sender->calls(), 0u);
  ASSERT_EQ(r.log.size(), 3u);
  EXPECT_EQ(r.log[1].level, Level::stop);
  EXPECT_EQ(r.log[2].message, emergencyLine);
  EXPECT_EQ(r.stopReason, emergencyAt(0));
}

TEST(EmergencyStop, DuringAWaitOrAQuestionTheRunEndsAtOnceWithNothingRecorded) {
  for (const bool question : {false, true}) {
    Harness h;
    h.person = std::make_shared<FakeOperator>(std::vector<FakeOperator::Answer>{FakeOperator::never()});
    const TestStep s = question ? step(1, TestStep::Confirm{"On?"}) : step(1, TestStep::Wait{600000});
    auto run = h.runner.run(h.inputs({step(2, TestStep::Marker{"before"}), s}));
    waitUntil([&] { return question ? !h.person->asked().empty() : h.executor->pendingCount() == 1; });
    EXPECT_EQ(h.runner.currentStep(), 1);
    h.runner.emergencyStop();
    const TestRunResult r = run.get();
    EXPECT_EQ(messages(r.log).back(), emergencyLine);
    EXPECT_EQ(r.log.size(), 3u);
    EXPECT_EQ(r.stopReason, emergencyAt(1));
    EXPECT_TRUE(r.confirmations.empty());
  }
}

TEST(EmergencyStop, AfterTheLastStepTheOutcomeStands) {
  Harness h;
  Latch latch;
  TestRunner::Inputs in = h.inputs({step(1, TestStep::Marker{"only"})});
  in.logSink = [&](const TestLogEntry& e) {
    if (e.message == "Finished.") latch.stopHere();
  };
  auto run = h.runner.run(std::move(in));
  latch.waitReached();
  h.runner.emergencyStop();
  latch.release();
  const TestRunResult r = run.get();
  EXPECT_EQ(r.outcome, Outcome::passed);
  EXPECT_EQ(r.stopReason, (TestStopReason{Code::completed, std::nullopt, ""}));
}

TEST(SecondRun, IsRefusedAtOnceWhileTheFirstWaitsAndLeavesItUntouched) {
  Harness h;
  h.person = std::make_shared<FakeOperator>(std::vector<FakeOperator::Answer>{FakeOperator::never()});
  auto first = h.runner.run(h.inputs({step(1, TestStep::Confirm{"On?"})}));
  waitUntil([&] { return !h.person->asked().empty(); });
  const std::size_t sunk = h.sunkCount();

  auto second = h.runner.run(h.inputs({commandStep(1, ledOn)}));
  ASSERT_EQ(second.wait_for(std::chrono::seconds{0}), std::future_status::ready);
  const TestRunResult refused = second.get();
  EXPECT_EQ(refused.outcome, Outcome::invalid);
  EXPECT_EQ(refused.stopReason, (TestStopReason{Code::alreadyRunning, std::nullopt, ""}));
  ASSERT_EQ(refused.log.size(), 1u);
  EXPECT_EQ(refused.log[0].message, "Another run is in progress.");
  EXPECT_EQ(refused.log[0].level, Level::error);
  EXPECT_EQ(refused.log[0].time, 0.0);
  EXPECT_EQ(h.sunkCount(), sunk);  // the sink is not called
  EXPECT_TRUE(h.runner.isRunning());
  EXPECT_EQ(h.sender->calls(), 0u);

  h.person->releaseAll();  // no answer
  const TestRunResult r = first.get();
  EXPECT_EQ(r.stopReason, (TestStopReason{Code::confirmationFailed, 0, "On? No answer."}));
  const TestExecutionHistory history = h.runner.history();
  ASSERT_EQ(history.entries.size(), 1u);
  EXPECT_EQ(history.entries[0].id, r.id);
}

// A run stopped without the emergency flag (its runner is going away) ends
// as "Stopped." wherever it waits.
TEST(PlainStop, DestroyingTheRunnerEndsItsRunAsStopped) {
  for (int point = 0; point < 3; ++point) {
    SCOPED_TRACE(point);
    Harness h;
    h.sender = std::make_shared<FakeSender>(std::vector<SendScript>{hang(true)});
    h.person = std::make_shared<FakeOperator>(std::vector<FakeOperator::Answer>{FakeOperator::never()});
    const TestStep waiting = point == 0   ? commandStep(1, ledOn)
                             : point == 1 ? step(1, TestStep::Confirm{"On?"})
                                          : step(1, TestStep::Wait{1000});
    auto runner = std::make_unique<TestRunner>(TestExecutionHistory{}, h.executor);
    auto run = runner->run(h.inputs({waiting}));
    waitUntil([&] {
      return h.sender->calls() == 1 || !h.person->asked().empty() || h.executor->pendingCount() == 1;
    });
    runner.reset();
    const TestRunResult r = run.get();
    EXPECT_EQ(messages(r.log).back(), "Stopped.");
    EXPECT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.outcome, Outcome::stopped);
    EXPECT_EQ(r.stopReason, (TestStopReason{Code::stopped, 0, ""}));
  }
}

// Stops at random moments of many short runs: each run ends exactly once,
// with its own result in the history, and the runner is idle afterwards.
TEST(EmergencyStop, AtRandomMomentsOfManyRuns) {
  Harness h;
  std::vector<TestStep> steps;
  for (std::uint8_t i = 0; i < 8; ++i) {
    steps.push_back(i % 2 == 0 ? commandStep(i, ledOn) : step(i, TestStep::Marker{"m"}));
  }
  std::size_t stopped = 0;
  for (int i = 0; i < 100; ++i) {
    auto run = h.runner.run(h.inputs(steps));
    std::this_thread::sleep_for(std::chrono::microseconds{(i * 37) % 400});
    h.runner.emergencyStop();
    const TestRunResult r = run.get();
    EXPECT_TRUE(r.outcome == Outcome::emergencyStopped || r.outcome == Outcome::passed) << rawValue(r.outcome);
    EXPECT_EQ(r.commandsSent, static_cast<std::int64_t>(r.results.size()));
    if (r.outcome == Outcome::emergencyStopped) ++stopped;
    EXPECT_FALSE(h.runner.isRunning());
  }
  EXPECT_EQ(h.runner.history().entries.size(), 100u);
  EXPECT_GT(stopped, 0u);
}

}  // namespace pollwick::emergency_stop_test
