#pragma once

// Runs one test sequence at a time against one device and turns it into a
// TestRunResult: validation, the opening line, the checks before every step
// (emergency stop, cancellation, maximum duration, step limit), the repeat
// bookkeeping, the steps themselves and the closing line. The runner knows
// no device: it reaches it only through the sender, the operator and the
// three functions handed to `run`.
//
// Threads. The run body is one cancellable task, a std::jthread owned by the
// runner, and `run` hands back a future of its result: no caller ever waits
// for the runner. The runner's fields sit under a mutex that is never held
// while the body calls out (the sink, `isConnected`, `addMarker`, the
// operator, the sender), so `emergencyStop`, a second `run` (refused at once
// with `alreadyRunning`), `clearHistory` and the readers may be called from
// any thread while the body waits. `emergencyStop` sets the flag, requests
// the body's stop and returns at once; a wait, a send or a question in
// progress then ends at once (see race.hpp), and `isConnected`, `addMarker`
// and the sink are let finish.
//
// Time. Log times, the maximum duration, waits and send deadlines are read
// and measured on the clock of the executor given at construction: a
// SerialExecutor (CLOCK_BOOTTIME, which keeps counting while the computer
// sleeps) in the application, a ManualExecutor in tests.

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "pollwick/automation/test_execution_history.hpp"
#include "pollwick/automation/test_run_result.hpp"
#include "pollwick/automation/test_sequence.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/profiles/command_sending.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace pollwick {

// Asks the person at the computer a yes/no question.
class TestOperator {
 public:
  virtual ~TestOperator();
  // Gives true for yes, false for no, nothing for no answer within
  // `timeoutSeconds` (or a question withdrawn). The runner imposes no time
  // limit of its own; `stop` is requested when the run no longer waits for
  // the answer (it was stopped), and an answer given later is dropped.
  virtual std::future<std::optional<bool>> confirm(const std::string& question, double timeoutSeconds,
                                                   std::stop_token stop) = 0;
};

class TestRunner {
 public:
  // The caller's functions, called on the run's thread and awaited (each may
  // hop to the main thread and back). None of them is interrupted by a
  // stop; none may throw.
  using IsConnected = std::function<bool()>;                   // the run's device is still present
  using AddMarker = std::function<void(const std::string&)>;  // place a capture marker with this label
  using LogSink = std::function<void(const TestLogEntry&)>;   // takes each line as it is written

  struct Inputs {
    TestSequence sequence;
    DeviceProfile profile;
    std::string deviceLabel;
    std::shared_ptr<CommandSending> executor;  // in the application a GatedCommandExecutor
    std::shared_ptr<TestOperator> testOperator;
    IsConnected isConnected;
    AddMarker addMarker;
    LogSink logSink;  // may be empty
  };

  // The most steps a run takes, counting every pass through a repeat.
  static constexpr std::int64_t maximumExecutedSteps = 100000;
  // A confirmation step's time limit when its own is 0.
  static constexpr std::int64_t defaultConfirmationMs = 120000;

  // A runner with `history` of finished runs. `timers` gives the clock of the
  // run and runs the deadlines and waits; it must outlive the runner's runs.
  TestRunner(TestExecutionHistory history, std::shared_ptr<Executor> timers);
  // Stops a run in progress and waits for its body, which ends at once
  // unless it is inside a caller's function.
  ~TestRunner();
  TestRunner(const TestRunner&) = delete;
  TestRunner& operator=(const TestRunner&) = delete;

  // Starts a run and gives its result once it has ended (a run never ends
  // with an error). While a run is in progress, gives at once a ready
  // `invalid`/`alreadyRunning` result and changes nothing. Throws
  // std::invalid_argument when the sender, the operator, `isConnected` or
  // `addMarker` is missing, and std::system_error when no thread can be
  // started (nothing changes then).
  std::future<TestRunResult> run(Inputs inputs);

  // Sets the emergency flag and requests the run's stop; returns at once.
  // While idle it only sets the flag, which the next run clears.
  void emergencyStop();
  // Empties the history; a run in progress appends to the emptied history.
  void clearHistory();

  bool isRunning() const;
  // The lines of the current run, or of the last one once it has ended.
  std::vector<TestLogEntry> log() const;
  // The index of the step being run; nothing outside a run.
  std::optional<std::int64_t> currentStep() const;
  TestExecutionHistory history() const;

  // The time a command step gives its send: the step's own time limit when
  // above 0, else 1000 ms more than the command's own (the larger of its
  // time limit and its expected response's, or its time limit but not
  // below 0 without an expected response). Saturates.
  static std::int64_t commandDeadlineMs(const TestStep& step, const CommandDefinition& command);
  // "LED on: Success, 4.3 ms response 06 00. " and the result's message.
  static std::string resultLine(const CommandDefinition& command, const CommandResult& result);

 private:
  struct State;
  class Body;

  std::shared_ptr<Executor> timers_;
  std::unique_ptr<State> state_;
};

}  // namespace pollwick
