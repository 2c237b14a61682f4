#pragma once

// Long work on a thread of its own, held by its owner. One run at a time:
// starting again replaces the run in progress (it is cancelled and its thread
// joined first), so work is never duplicated. The result, and any progress,
// reach the owner through the executor it passes in; a run that was
// cancelled, replaced or destroyed delivers nothing more, as long as the
// owner cancels, restarts or destroys the task on that executor's thread.
//
// What the run shares with its thread (the executor, the handlers, its
// state) is held by std::shared_ptr, so the owner may drop the task while a
// delivery is waiting in the executor. An executor that refuses a delivery
// (it has stopped) makes that visible: `refused()` for the result, a false
// answer from the progress report for progress.
//
// The task's own functions are called by its owner, one at a time.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "pollwick/core/executor.hpp"

namespace pollwick {

template <class Result, class Progress = double>
class BackgroundTask {
 public:
  // Hands a progress value to the owner's executor. Progress is a state,
  // not a stream: while one value waits to run, a newer one replaces it.
  // Answers false when the value will never arrive (the run was cancelled or
  // the executor refused it), which tells the work its owner is gone.
  // Called from the work's thread.
  using ReportProgress = std::function<bool(Progress)>;
  // The work itself. It watches the stop token and folds every failure into
  // its Result: it must not throw.
  using Work = std::function<Result(std::stop_token, const ReportProgress&)>;
  using ResultHandler = std::function<void(Result)>;
  using ProgressHandler = std::function<void(Progress)>;

  BackgroundTask() = default;
  // Cancels the run and waits for its thread.
  ~BackgroundTask() { stopAndJoin(); }
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  // Cancels and joins the run in progress, if any, then runs `work` on a new
  // thread. Its result goes to `onResult` and its progress to `onProgress`
  // (when given), both run by `executor`. Throws std::system_error when no
  // thread can be started (nothing runs then).
  void start(std::shared_ptr<Executor> executor, Work work, ResultHandler onResult, ProgressHandler onProgress = {}) {
    stopAndJoin();
    run_.reset();
    auto run = std::make_shared<Run>(std::move(executor), std::move(onResult), std::move(onProgress));
    thread_ = std::jthread([run, work = std::move(work)](std::stop_token stop) { Run::execute(run, work, stop); });
    run_ = std::move(run);
  }

  // Asks the work to stop; what it then returns is still delivered.
  void requestStop() { thread_.request_stop(); }

  // Asks the work to stop and drops whatever it delivers from now on
  // (progress and result). Does not wait for the thread.
  void cancel() {
    if (run_) run_->abandoned = true;
    thread_.request_stop();
  }

  // Waits until the run has finished and its result was handed to the
  // executor (or refused by it). Returns at once when nothing was started.
  void wait() const {
    const std::shared_ptr<Run> run = run_;
    if (!run) return;
    std::unique_lock lock(run->mutex);
    run->done.wait(lock, [&] { return run->finished; });
  }

  // True once the latest run has finished as in wait().
  bool finished() const {
    const std::shared_ptr<Run> run = run_;
    if (!run) return false;
    const std::lock_guard lock(run->mutex);
    return run->finished;
  }

  // True when the latest run finished and its executor refused the result.
  bool refused() const {
    const std::shared_ptr<Run> run = run_;
    if (!run) return false;
    const std::lock_guard lock(run->mutex);
    return run->refused;
  }

 private:
  struct Run {
    Run(std::shared_ptr<Executor> executor, ResultHandler onResult, ProgressHandler onProgress)
        : executor(std::move(executor)), onResult(std::move(onResult)), onProgress(std::move(onProgress)) {}

    const std::shared_ptr<Executor> executor;
    const ResultHandler onResult;
    const ProgressHandler onProgress;
    std::atomic<bool> abandoned{false};

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool refused = false;
    std::optional<Progress> pendingProgress;  // the value a posted progress task will deliver

    static bool report(const std::shared_ptr<Run>& run, Progress value) {
      if (run->abandoned) return false;
      if (!run->onProgress) return true;
      {
        const std::lock_guard lock(run->mutex);
        const bool waiting = run->pendingProgress.has_value();
        run->pendingProgress = std::move(value);
        if (waiting) return true;
      }
      const bool posted = run->executor->post([run] {
        std::optional<Progress> latest;
        {
          const std::lock_guard lock(run->mutex);
          latest.swap(run->pendingProgress);
        }
        if (latest && !run->abandoned) run->onProgress(std::move(*latest));
      });
      if (!posted) {
        const std::lock_guard lock(run->mutex);
        run->pendingProgress.reset();
      }
      return posted;
    }

    static void execute(const std::shared_ptr<Run>& run, const Work& work, std::stop_token stop) {
      const ReportProgress reportProgress = [run](Progress value) { return report(run, std::move(value)); };
      auto result = std::make_shared<Result>(work(std::move(stop), reportProgress));
      bool refused = false;
      if (!run->abandoned) {
        refused = !run->executor->post([run, result] {
          if (!run->abandoned) run->onResult(std::move(*result));
        });
      }
      {
        const std::lock_guard lock(run->mutex);
        run->finished = true;
        run->refused = refused;
      }
      run->done.notify_all();
    }
  };

  void stopAndJoin() {
    cancel();
    if (!thread_.joinable()) return;
    // Replaced or destroyed from inside its own work: the run holds what it
    // needs, so it may finish on its own.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  std::shared_ptr<Run> run_;
  std::jthread thread_;
};

}  // namespace pollwick
