#include "pollwick/analysis/signal_analysis_task.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "pollwick/analysis/signal_analyzer.hpp"

namespace pollwick {

struct SignalAnalysisTask::Shared {
  std::atomic<bool> abandoned{false};
  mutable std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
};

SignalAnalysisTask::SignalAnalysisTask(SignalAnalysisInput input, std::shared_ptr<Executor> executor,
                                       Completion completion)
    : shared_(std::make_shared<Shared>()) {
  input.parameters.check();
  thread_ = std::jthread([shared = shared_, input = std::move(input), executor = std::move(executor),
                          completion = std::move(completion)](std::stop_token stop) {
    auto outcome = std::make_shared<SignalAnalysisOutcome>();
    try {
      outcome->report = SignalAnalyzer::analyze(input.baseline, input.baselineDuration, input.action,
                                                input.actionDuration, input.markers, input.parameters, stop);
      outcome->stopped = !outcome->report;
    } catch (...) {
      outcome->failure = std::current_exception();
    }
    if (!shared->abandoned) {
      // A stopped executor refuses the outcome: its owner is shutting down
      // and nobody waits for it any more.
      const bool posted = executor->post([shared, outcome, completion] {
        if (!shared->abandoned) completion(std::move(*outcome));
      });
      static_cast<void>(posted);
    }
    {
      const std::lock_guard lock(shared->mutex);
      shared->finished = true;
    }
    shared->done.notify_all();
  });
}

SignalAnalysisTask::~SignalAnalysisTask() {
  shared_->abandoned = true;
  thread_.request_stop();
}

void SignalAnalysisTask::cancel() { thread_.request_stop(); }

void SignalAnalysisTask::wait() {
  std::unique_lock lock(shared_->mutex);
  shared_->done.wait(lock, [&] { return shared_->finished; });
}

bool SignalAnalysisTask::finished() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->finished;
}

}  // namespace pollwick
