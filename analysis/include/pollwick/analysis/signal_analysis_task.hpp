#pragma once

// One signal analysis running on a thread of its own, held by its owner (one
// at a time: a new analysis replaces the old task, which stops it). Its
// outcome is posted to the owner's executor.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "pollwick/analysis/analysis_records.hpp"
#include "pollwick/capture/drain_result.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/background_task.hpp"
#include "pollwick/core/executor.hpp"

namespace pollwick {

// What an analysis is run on: the transfers are shared with their stores,
// the rest is copied when the analysis starts.
struct SignalAnalysisInput {
  std::vector<TransferPointer> baseline;
  double baselineDuration = 0;  // seconds
  std::vector<TransferPointer> action;
  double actionDuration = 0;  // seconds
  std::vector<CaptureMarker> markers;
  AnalysisParameters parameters;
};

// How an analysis ended: its report, or that it was stopped, or the failure
// that ended it (the allocator's std::bad_alloc).
struct SignalAnalysisOutcome {
  std::optional<AnalysisReport> report;
  bool stopped = false;
  std::exception_ptr failure;
};

class SignalAnalysisTask {
 public:
  using Completion = std::function<void(SignalAnalysisOutcome)>;

  // Checks the parameters (AnalysisParametersFailure for unusable ones,
  // before anything starts) and starts the analysis. Throws
  // std::system_error when no thread can be started.
  SignalAnalysisTask(SignalAnalysisInput input, std::shared_ptr<Executor> executor, Completion completion);
  // Stops the analysis and waits for its thread. An outcome not yet run by
  // the executor is then dropped unrun.
  ~SignalAnalysisTask();
  SignalAnalysisTask(const SignalAnalysisTask&) = delete;
  SignalAnalysisTask& operator=(const SignalAnalysisTask&) = delete;

  // Asks the analysis to stop soon; its outcome is then `stopped`, unless it
  // had already finished.
  void cancel();
  // Waits until the analysis has finished and its outcome was posted (or
  // refused by a stopped executor).
  void wait();
  bool finished() const;

 private:
  BackgroundTask<SignalAnalysisOutcome> task_;
};

}  // namespace pollwick
