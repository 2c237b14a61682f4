#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "../analysis_builders.hpp"
#include "pollwick/analysis/signal_analysis_task.hpp"
#include "pollwick/core/executor.hpp"

namespace pollwick {
namespace {

SignalAnalysisInput smallInput() {
  SignalAnalysisInput input;
  std::vector<TransferEvent> action;
  for (int k = 0; k < 3; ++k) action.push_back(testing::interruptOut(10.0 * k + 9.9, {1, 2}));
  input.action = testing::numbered(action);
  input.actionDuration = 30;
  for (int k = 0; k < 3; ++k) input.markers.push_back(testing::markerAt(10.0 * k + 10, "LED ON"));
  return input;
}

TEST(SignalAnalysisTaskTest, PostsTheReportToTheOwnersExecutor) {
  const auto executor = std::make_shared<ManualExecutor>();
  std::optional<SignalAnalysisOutcome> outcome;
  SignalAnalysisTask task(smallInput(), executor, [&](SignalAnalysisOutcome o) { outcome = std::move(o); });
  task.wait();
  EXPECT_TRUE(task.finished());
  EXPECT_FALSE(outcome);  // not before the executor runs it
  EXPECT_EQ(executor->runReady(), 1u);
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->report);
  EXPECT_FALSE(outcome->stopped);
  EXPECT_FALSE(outcome->failure);
  ASSERT_EQ(outcome->report->correlations.size(), 1u);
  EXPECT_EQ(outcome->report->correlations[0].status, VerificationStatus::candidate);
}

TEST(SignalAnalysisTaskTest, RefusesUnusableParametersBeforeStarting) {
  const auto executor = std::make_shared<ManualExecutor>();
  SignalAnalysisInput input = smallInput();
  input.parameters.windowBefore = -1;
  bool called = false;
  EXPECT_THROW(SignalAnalysisTask(input, executor, [&](SignalAnalysisOutcome) { called = true; }),
               AnalysisParametersFailure);
  EXPECT_EQ(executor->pendingCount(), 0u);
  EXPECT_FALSE(called);
}

TEST(SignalAnalysisTaskTest, CancelledOrDroppedAnalysesReportNothingFalse) {
  const auto executor = std::make_shared<ManualExecutor>();
  std::vector<SignalAnalysisOutcome> outcomes;
  {
    SignalAnalysisTask task(smallInput(), executor, [&](SignalAnalysisOutcome o) { outcomes.push_back(std::move(o)); });
    task.cancel();
    task.wait();
    executor->runReady();
  }
  ASSERT_EQ(outcomes.size(), 1u);
  // Stopped, or finished before the request arrived: never both.
  EXPECT_NE(outcomes[0].stopped, outcomes[0].report.has_value());

  // A task destroyed before its outcome ran: the completion never runs.
  bool called = false;
  {
    SignalAnalysisTask task(smallInput(), executor, [&](SignalAnalysisOutcome) { called = true; });
    task.wait();
  }
  executor->runReady();
  EXPECT_FALSE(called);

  // A stopped executor refuses the outcome; waiting still ends.
  executor->stop();
  SignalAnalysisTask late(smallInput(), executor, [&](SignalAnalysisOutcome) { called = true; });
  late.wait();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace pollwick
