// Test runs: the Lab hands its one runner a sender that reaches the device
// through the Lab's own command path behind the gate, an operator that puts
// each question on screen, and the connection, marker and log functions.
// The runner calls them on threads of its own. Each hops to the main
// executor through the run bridge and waits there for the answer; a post
// the executor refuses (the program quitting), a Lab that is gone or a
// bridge closed with the Lab answers as for a gone device, so nothing of a
// run waits forever. The main thread never waits for the runner: a waiter
// of its own takes the run's result and the runner's history and posts
// them back.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/automation/gated_command_executor.hpp"
#include "pollwick/automation/test_result_file.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/reporting/device_export.hpp"
#include "pollwick/reporting/report_builder.hpp"

namespace pollwick {
namespace {

constexpr std::string_view deviceUnderTestGone = GatedCommandExecutor::notConnectedText;

// The listed device with the registry ID; none without an owner.
std::optional<USBDevice> listedDevice(const Lab& lab, std::uint64_t registryID) {
  const auto owner = lab.app();
  if (!owner) return std::nullopt;
  for (const USBDevice& device : owner->connectedDevices()) {
    if (device.id == registryID) return device;
  }
  return std::nullopt;
}

std::exception_ptr deviceGoneFailure() {
  return std::make_exception_ptr(CommandSendFailure(CommandSendError::notReady(std::string(deviceUnderTestGone))));
}

// A question's time-out as the scheduler's delay: none below 0 (or NaN),
// held at the largest delay rather than overflowing.
std::chrono::nanoseconds questionDelay(double seconds) {
  if (!(seconds > 0)) return std::chrono::nanoseconds{0};
  constexpr double largest = static_cast<double>(std::chrono::nanoseconds::max().count()) / 1e9;
  if (seconds >= largest) return std::chrono::nanoseconds::max();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace

// Named, since lambdas in the Lab's own classes hold it.
namespace lab_test_runs_detail {

// The one waiting question and whoever may answer it (the person, the
// timer, the emergency stop): the first answer resumes the runner's step,
// every later one does nothing. The promise is set outside the lock.
struct OnceBox {
  std::mutex mutex;
  std::optional<std::promise<std::optional<bool>>> waiting;

  void resume(std::optional<bool> answer) {
    std::optional<std::promise<std::optional<bool>>> taken;
    {
      const std::lock_guard lock(mutex);
      taken.swap(waiting);
    }
    if (taken) taken->set_value(answer);
  }
};

}  // namespace lab_test_runs_detail

using lab_test_runs_detail::OnceBox;

namespace {

std::string deviceFileText(const ReportDeviceInfo& device) {
  json::ValueBuilder builder;
  device.write(builder);
  return Exporters::encodeJSON(builder.take());
}

}  // namespace

// ---- The bridge to the main thread ----

class Lab::RunBridge : public std::enable_shared_from_this<RunBridge> {
 public:
  // Made on the main thread.
  RunBridge(std::shared_ptr<Executor> main, std::weak_ptr<Lab> lab)
      : main_(std::move(main)), lab_(std::move(lab)), mainThread_(std::this_thread::get_id()) {}

  // Runs `work` with the Lab on the main thread and gives its answer; gives
  // `fallback` when the executor refuses or drops the task, the Lab is gone
  // or the bridge closes meanwhile. Called on the main thread, it runs at
  // once.
  template <class T>
  T ask(std::function<T(Lab&)> work, T fallback) {
    if (std::this_thread::get_id() == mainThread_) {
      const auto lab = lab_.lock();
      return lab ? work(*lab) : fallback;
    }
    auto slot = std::make_shared<Slot<T>>();
    // Settles the slot when the task is gone, whether it ran or not.
    auto settle = std::make_shared<Settle>(shared_from_this(), slot);
    const bool posted = main_->post([self = shared_from_this(), slot, settle, work = std::move(work)] {
      std::optional<T> answer;
      if (const auto lab = self->lab_.lock()) answer = work(*lab);
      {
        const std::lock_guard lock(self->mutex_);
        slot->value = std::move(answer);
        slot->done = true;
      }
      self->answered_.notify_all();
    });
    if (!posted) return fallback;
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return slot->done || closed_; });
    return slot->value ? std::move(*slot->value) : fallback;
  }

  // Runs `work` on the main thread later, with the Lab or null when it is
  // gone. False when the executor refused it.
  bool post(std::function<void(Lab*)> work) {
    return main_->post([lab = lab_, work = std::move(work)] {
      const auto l = lab.lock();
      work(l.get());
    });
  }

  // Every wait, now and later, gives its fallback.
  void close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    answered_.notify_all();
  }

 private:
  struct SlotBase {
    bool done = false;
  };
  template <class T>
  struct Slot : SlotBase {
    std::optional<T> value;
  };
  struct Settle {
    Settle(std::shared_ptr<RunBridge> b, std::shared_ptr<SlotBase> s) : bridge(std::move(b)), slot(std::move(s)) {}
    Settle(const Settle&) = delete;
    Settle& operator=(const Settle&) = delete;
    ~Settle() {
      {
        const std::lock_guard lock(bridge->mutex_);
        slot->done = true;
      }
      bridge->answered_.notify_all();
    }
    std::shared_ptr<RunBridge> bridge;
    std::shared_ptr<SlotBase> slot;
  };

  std::shared_ptr<Executor> main_;
  std::weak_ptr<Lab> lab_;
  std::thread::id mainThread_;
  std::mutex mutex_;
  std::condition_variable answered_;
  bool closed_ = false;
};

// ---- The sender ----

// Sends through Lab::send on the main thread, so every command of a run
// writes the same console lines as one sent from the control studio. The
// gate runs before, in the GatedCommandExecutor around it.
class Lab::LabRunSender final : public CommandSending {
 public:
  LabRunSender(std::shared_ptr<RunBridge> bridge, std::uint64_t deviceID)
      : bridge_(std::move(bridge)), deviceID_(deviceID) {}

  std::future<CommandResult> send(const CommandDefinition& command, const DeviceProfile& profile,
                                  std::stop_token) override {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    std::future<CommandResult> future = promise->get_future();
    const bool posted = bridge_->post([promise, command, profile, id = deviceID_](Lab* lab) {
      const std::optional<USBDevice> device = lab ? listedDevice(*lab, id) : std::nullopt;
      if (!device) {
        promise->set_exception(deviceGoneFailure());
        return;
      }
      lab->send(command, profile, *device, [promise](SendOutcome outcome) {
        if (auto* result = std::get_if<CommandResult>(&outcome)) {
          promise->set_value(std::move(*result));
        } else {
          promise->set_exception(std::get<std::exception_ptr>(outcome));
        }
      });
    });
    if (!posted) promise->set_exception(deviceGoneFailure());
    return future;
  }

 protected:
  std::optional<std::string> senderReadiness(const CommandDefinition& command) override {
    return bridge_->ask<std::optional<std::string>>(
        [id = deviceID_, command](Lab& lab) -> std::optional<std::string> {
          const std::optional<USBDevice> device = listedDevice(lab, id);
          if (!device) return std::string(deviceUnderTestGone);
          try {
            const std::shared_ptr<DeviceCommandExecutor> executor = lab.executor(*device);
            lab.refreshExecutorBoxes(*device);
            return executor->readiness(command);
          } catch (const std::exception& failure) {
            return std::string(failure.what());
          }
        },
        std::string(deviceUnderTestGone));
  }

 private:
  std::shared_ptr<RunBridge> bridge_;
  std::uint64_t deviceID_;
};

// ---- The operator ----

// Puts each question on screen as the pending confirmation and answers it
// with none when its time-out passes on the scheduler (whose clock counts
// suspended time), taking off the screen only its own question.
class Lab::ConfirmOperator final : public TestOperator {
 public:
  ConfirmOperator(std::shared_ptr<RunBridge> bridge, std::shared_ptr<Executor> timers)
      : bridge_(std::move(bridge)), timers_(std::move(timers)) {}

  std::future<std::optional<bool>> confirm(const std::string& question, double timeoutSeconds,
                                           std::stop_token) override {
    auto box = std::make_shared<OnceBox>();
    box->waiting.emplace();
    std::future<std::optional<bool>> future = box->waiting->get_future();
    PendingConfirmation pending{UUID::random(), question, [box](std::optional<bool> answer) { box->resume(answer); }};
    const UUID id = pending.id;

    // The question replaces any still on screen.
    const bool shown = bridge_->post([pending = std::move(pending), box](Lab* lab) {
      if (lab) {
        lab->pendingConfirmation.set(pending);
      } else {
        box->resume(std::nullopt);
      }
    });
    if (!shown) {
      box->resume(std::nullopt);
      return future;
    }
    // Never cancelled: after an answer it finds nothing to resume.
    const auto withdraw = [box, bridge = bridge_, id] {
      box->resume(std::nullopt);
      (void)bridge->post([id](Lab* lab) {
        if (lab && lab->pendingConfirmation() && lab->pendingConfirmation()->id == id) {
          lab->pendingConfirmation.set(std::nullopt);
        }
      });
    };
    if (!timers_->postAfter(questionDelay(timeoutSeconds), withdraw)) withdraw();
    return future;
  }

 private:
  std::shared_ptr<RunBridge> bridge_;
  std::shared_ptr<Executor> timers_;
};

// ---- Runs ----

// What the end of a run needs, kept from its start.
struct Lab::RunEnding {
  TestSequence sequence;
  ReportDeviceInfo device;
  RunDone done;
};

void Lab::loadSequencesAndRuns() {
  sequences.set(loadAtStart<TestSequence>(
      "Sequences", "json",
      [](const std::filesystem::path& file) { return TestSequence::decode(readFileLimited(file, maxDocumentBytes)); },
      {"test sequence", "test sequences"}));
  StoredRunsDamage damage;
  auto [stored, history] = loadStoredRuns(&damage);
  if (damage.results > 0) {
    startWarnings_.push_back(unreadableFilesWarning(damage.results, {"test result", "test results"}, storageFolder("Results")));
  }
  if (damage.runs > 0) {
    startWarnings_.push_back(unreadableFilesWarning(damage.runs, {"test run", "test runs"}, storageFolder("Runs")));
  }
  *testHistoryUnreadable_ = damage.history;
  runs.set(std::move(stored));
  testHistory.set(std::move(history));
  runBridge_ = std::make_shared<RunBridge>(environment_.main, weak_from_this());
  runner_ = std::make_shared<TestRunner>(testHistory(), environment_.scheduler ? environment_.scheduler : environment_.main);
}

void Lab::stopTestRuns() {
  // The collaborators stop waiting for the main thread first, so the
  // runner's body, stopped and joined here, ends at once; the waiter then
  // has its result.
  if (runBridge_) runBridge_->close();
  runner_.reset();
  if (runWaiter_) runWaiter_->stop();
}

void Lab::runSequence(TestSequence sequence, USBDevice device, RunLog log, RunDone done) {
  const DeviceProfile* found = profile(sequence.profileID);
  if (found == nullptr || runningSequence() || !runner_) {
    if (done) done(std::nullopt);
    return;
  }
  DeviceProfile runProfile = *found;
  runningSequence.set(sequence.id);
  runDeviceID.set(device.id);
  runLog.set({});
  auto ending = std::make_shared<RunEnding>(RunEnding{sequence, ReportBuilder::deviceInfo(device), std::move(done)});

  const std::uint64_t id = device.id;
  const std::shared_ptr<RunBridge> bridge = runBridge_;
  TestRunner::Inputs inputs;
  inputs.sequence = sequence;
  inputs.profile = std::move(runProfile);
  inputs.deviceLabel = device.captureLabel();
  inputs.executor = std::make_shared<GatedCommandExecutor>(
      std::make_shared<LabRunSender>(bridge, id), [bridge, id]() -> std::optional<TargetDeviceFacts> {
        return bridge->ask<std::optional<TargetDeviceFacts>>(
            [id](Lab& lab) -> std::optional<TargetDeviceFacts> {
              const std::optional<USBDevice> listed = listedDevice(lab, id);
              if (!listed) return std::nullopt;
              return lab.targetFacts(*listed);
            },
            std::nullopt);
      });
  inputs.testOperator =
      std::make_shared<ConfirmOperator>(bridge, environment_.scheduler ? environment_.scheduler : environment_.main);
  inputs.isConnected = [bridge, id] {
    return bridge->ask<bool>([id](Lab& lab) { return listedDevice(lab, id).has_value(); }, false);
  };
  inputs.addMarker = [bridge](const std::string& label) {
    (void)bridge->ask<bool>(
        [label](Lab& lab) {
          lab.addMarker(label, "");
          return true;
        },
        false);
  };
  inputs.logSink = [bridge, log](const TestLogEntry& entry) {
    (void)bridge->ask<bool>(
        [entry, log](Lab& lab) {
          lab.runLog.modify([&](std::vector<TestLogEntry>& lines) { lines.push_back(entry); });
          if (log) log(entry);
          return true;
        },
        false);
  };

  console(ConsoleEntry::Level::warning,
          fmt::format("Running test sequence {} on {}.", sequence.name, device.displayName()));
  std::future<TestRunResult> future;
  try {
    if (!runWaiter_) runWaiter_ = SerialExecutor::create();
    future = runner_->run(std::move(inputs));
  } catch (const std::exception& failure) {
    // No thread for the run or its waiter: nothing ran.
    runningSequence.set(std::nullopt);
    runDeviceID.set(std::nullopt);
    remoteRunOwner.set(std::nullopt);
    console(ConsoleEntry::Level::error, fmt::format("Couldn't run test sequence {}: {}", sequence.name, failure.what()));
    if (ending->done) ending->done(std::nullopt);
    return;
  }

  auto result = std::make_shared<std::future<TestRunResult>>(std::move(future));
  const std::weak_ptr<TestRunner> runner = runner_;
  const bool waiting = runWaiter_->post([result, runner, bridge, ending] {
    std::optional<TestRunResult> ended;
    try {
      ended = result->get();
    } catch (const std::exception&) {
      // The runner went without a result (the Lab is going).
    }
    // Read here, on the runner's side, once the run has appended to it.
    std::optional<TestExecutionHistory> history;
    if (const auto r = runner.lock()) history = r->history();
    (void)bridge->post([ending, ended = std::move(ended), history = std::move(history)](Lab* lab) mutable {
      if (lab) lab->finishRun(*ending, std::move(ended), std::move(history));
    });
  });
  if (!waiting) {
    // Only while the Lab goes; the run is stopped with it.
    runningSequence.set(std::nullopt);
    runDeviceID.set(std::nullopt);
  }
}

void Lab::finishRun(const RunEnding& ending, std::optional<TestRunResult> result,
                    std::optional<TestExecutionHistory> history) {
  runningSequence.set(std::nullopt);
  runDeviceID.set(std::nullopt);
  remoteRunOwner.set(std::nullopt);
  pendingConfirmation.setAlways(std::nullopt);
  if (!result) {
    if (ending.done) ending.done(std::nullopt);
    return;
  }

  StoredTestRun stored{*result, ending.sequence, generatorText(), ending.device, TestResultFile::fileName(result->id)};
  runs.modify([&](std::vector<StoredTestRun>& list) { list.insert(list.begin(), stored); });
  if (history) {
    testHistory.set(std::move(*history));
    // This history is newer than a kept failed write of it.
    (void)takeUnsavedWrites({storageFolder("Results") / TestExecutionHistory::fileName});
  }
  // Encoded and written on the worker, after the files work queued before
  // (a deleted run's move to the trash); each file's outcome is said and
  // kept through the Lab's one path on the main thread (the run is in
  // `runs` either way).
  queueFileWork([folder = storageFolder("Results"), run = stored,
                 history = history ? std::optional<TestExecutionHistory>(testHistory()) : std::nullopt,
                 historyUnreadable = testHistoryUnreadable_, main = environment_.main, lab = weak_from_this(),
                 now = environment_.now(), fault = environment_.fileFault] {
    const auto report = [&](const std::filesystem::path& file, std::string what, std::function<void()> write) {
      const std::optional<std::string> failure = runUserWrite(fault, file, write);
      (void)main->post([lab, file, what = std::move(what), failure, write = std::move(write)] {
        if (const auto l = lab.lock()) l->userWriteEnded(file, what, failure, write);
      });
    };
    // The result and the device file beside it are one item to the user.
    const std::filesystem::path resultFile = folder / run.fileName;
    const std::filesystem::path deviceFile = folder / storedRunDeviceFileName(run.result.id);
    report(resultFile, "the results of test sequence " + visibleText(run.sequence->name),
           [run, resultFile, deviceFile, text = deviceFileText(*run.device)] {
             TestResultFile::make(run.generator, *run.sequence, run.result).writeFile(resultFile);
             writeFileAtomically(deviceFile, text);
           });
    if (history) {
      const std::filesystem::path historyFile = folder / TestExecutionHistory::fileName;
      report(historyFile, "the test history", [history = *history, historyFile, historyUnreadable, main, lab, now] {
        // A history that couldn't be read at start is kept aside, never
        // written over; while it can't be moved, nothing is written.
        if (const auto aside = moveAsideBeforeWrite(historyFile, *historyUnreadable, now)) {
          (void)main->post([lab, name = aside->filename().string()] {
            if (const auto l = lab.lock()) {
              l->console(ConsoleEntry::Level::warning,
                         fmt::format("The test history file couldn't be read, so it was kept as {} and a new one was "
                                     "started.",
                                     name));
            }
          });
        }
        history.writeFile(historyFile);
      });
    }
  });
  const auto [level, line] = runClosingLine(ending.sequence.name, *result);
  console(level, line);
  if (ending.done) ending.done(std::move(stored));
}

std::pair<ConsoleEntry::Level, std::string> Lab::runClosingLine(const std::string& sequenceName,
                                                                const TestRunResult& result) {
  std::string stop;
  if (result.stopReason) {
    stop = fmt::format(" {}", title(result.stopReason->code));
    if (!result.stopReason->detail.empty()) stop += ": " + result.stopReason->detail;
  }
  const auto level =
      result.outcome == TestRunResult::Outcome::passed ? ConsoleEntry::Level::info : ConsoleEntry::Level::warning;
  return {level, fmt::format("Test sequence {}: {}.{}", sequenceName, title(result.outcome), stop)};
}

void Lab::emergencyStop() {
  // Returns at once; the run ends as an emergency stop.
  if (runner_) runner_->emergencyStop();
  if (const auto& pending = pendingConfirmation()) {
    const auto answer = pending->answer;
    if (answer) answer(std::nullopt);
  }
  pendingConfirmation.setAlways(std::nullopt);
  if (runningSequence()) {
    console(ConsoleEntry::Level::error, "Emergency stop.");
  } else {
    console(ConsoleEntry::Level::warning, "Emergency Stop pressed. No test sequence was running, so nothing was stopped.");
  }
}

}  // namespace pollwick
