#include "pollwick/analysis/signal_analysis_task.hpp"

#include <utility>

#include "pollwick/analysis/signal_analyzer.hpp"

namespace pollwick {

SignalAnalysisTask::SignalAnalysisTask(SignalAnalysisInput input, std::shared_ptr<Executor> executor,
                                       Completion completion) {
  input.parameters.check();
  task_.start(
      std::move(executor),
      [input = std::move(input)](std::stop_token stop, const BackgroundTask<SignalAnalysisOutcome>::ReportProgress&) {
        SignalAnalysisOutcome outcome;
        try {
          outcome.report = SignalAnalyzer::analyze(input.baseline, input.baselineDuration, input.action,
                                                   input.actionDuration, input.markers, input.parameters, stop);
          outcome.stopped = !outcome.report;
        } catch (...) {
          outcome.failure = std::current_exception();
        }
        return outcome;
      },
      std::move(completion));
}

SignalAnalysisTask::~SignalAnalysisTask() = default;

void SignalAnalysisTask::cancel() { task_.requestStop(); }
void SignalAnalysisTask::wait() { task_.wait(); }
bool SignalAnalysisTask::finished() const { return task_.finished(); }

}  // namespace pollwick
