#include "pollwick/automation/test_runner.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include "pollwick/automation/race.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/saturating.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

TestOperator::~TestOperator() = default;

struct TestRunner::State {
  // Held by `run` alone, for the short time it takes to accept a run and
  // start its thread, so that two calls can't interleave; never by the body.
  std::mutex runMutex;
  mutable std::mutex mutex;
  bool isRunning = false;
  std::vector<TestLogEntry> log;
  std::optional<std::int64_t> currentStep;
  TestExecutionHistory history;
  bool emergency = false;
  Date runStarted;
  std::chrono::nanoseconds runClockStart{0};
  std::vector<CommandResult> runResults;
  std::map<std::string, bool> runConfirmations;
  std::int64_t runSent = 0;
  LogSink runLogSink;
  std::jthread task;  // the body of the current or last run
};

namespace test_runner_detail {

using Level = TestLogEntry::Level;
using Code = TestStopReason::Code;
using Outcome = TestRunResult::Outcome;

constexpr std::string_view emergencyLine = "Emergency stop. Nothing further was sent.";
constexpr std::string_view stoppedLine = "Stopped.";

// A new result naming the run's sequence, profile and device.
TestRunResult resultOf(const TestRunner::Inputs& in) {
  TestRunResult r;
  r.id = UUID::random();
  r.sequenceID = in.sequence.id;
  r.sequenceName = in.sequence.name;
  r.profileName = in.profile.name;
  r.profileRevision = in.profile.revision;
  r.deviceLabel = in.deviceLabel;
  return r;
}

// The text of a sender's error: a CommandSendError's message, another
// error's own description.
std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CommandSendFailure& failure) {
    return failure.error.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error.";
  }
}

std::optional<std::vector<std::string>> blockedReasons(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CommandSendFailure& failure) {
    if (failure.error.kind == CommandSendError::Kind::blocked) return failure.error.messages;
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace test_runner_detail

// One run: the loop and the steps, on the run's thread.
class TestRunner::Body {
 public:
  using Level = test_runner_detail::Level;
  using Code = test_runner_detail::Code;
  using Outcome = test_runner_detail::Outcome;

  Body(TestRunner& runner, Inputs inputs, std::stop_token stop)
      : runner_(runner), state_(*runner.state_), in_(std::move(inputs)), stop_(std::move(stop)) {}

  TestRunResult execute();

 private:
  // How a step hands its outcome back to the loop.
  struct StepEnd {
    enum class Kind { passed, failed, ended } kind = Kind::passed;
    Code code = Code::completed;  // failed
    std::string detail;          // failed
    std::optional<TestRunResult> result;  // ended
  };

  static StepEnd passed() { return {}; }
  static StepEnd failed(Code code, std::string detail) { return {StepEnd::Kind::failed, code, std::move(detail), {}}; }
  StepEnd ended(Outcome outcome, Code code, std::optional<std::int64_t> index, std::string detail) {
    return {StepEnd::Kind::ended, code, {}, finish(outcome, code, index, std::move(detail))};
  }

  double elapsed() const;
  void log(Level level, std::optional<std::int64_t> index, std::string message);
  TestRunResult finish(Outcome outcome, Code code, std::optional<std::int64_t> index, std::string detail);
  bool emergency() const;
  // The two lines of an interrupted wait, question or loop check.
  StepEnd interrupted(std::int64_t index);

  StepEnd runStep(std::int64_t index, const TestStep& step);
  StepEnd command(std::int64_t index, const TestStep& step, const TestStep::Command& kind);
  StepEnd wait(std::int64_t index, const TestStep::Wait& kind);
  StepEnd confirm(std::int64_t index, const TestStep& step, const TestStep::Confirm& kind);
  StepEnd marker(std::int64_t index, const TestStep::Marker& kind);
  StepEnd assertLastResponse(std::int64_t index, const TestStep& step);
  StepEnd assertConnected(std::int64_t index);

  TestRunner& runner_;
  State& state_;
  const Inputs in_;
  const std::stop_token stop_;
};

double TestRunner::Body::elapsed() const {
  std::chrono::nanoseconds start;
  {
    const std::lock_guard lock(state_.mutex);
    start = state_.runClockStart;
  }
  const auto now = runner_.timers_->clock()->now();
  return std::chrono::duration<double>(now - start).count();
}

void TestRunner::Body::log(Level level, std::optional<std::int64_t> index, std::string message) {
  const double time = elapsed();
  TestLogEntry entry{UUID::random(), time, index, level, std::move(message)};
  LogSink sink;
  {
    const std::lock_guard lock(state_.mutex);
    state_.log.push_back(entry);
    sink = state_.runLogSink;
  }
  if (sink) sink(entry);
}

TestRunResult TestRunner::Body::finish(Outcome outcome, Code code, std::optional<std::int64_t> index,
                                       std::string detail) {
  TestRunResult r = test_runner_detail::resultOf(in_);
  r.duration = elapsed();
  r.finishedAt = Date::now();
  r.outcome = outcome;
  r.stopReason = TestStopReason{code, index, std::move(detail)};
  const std::lock_guard lock(state_.mutex);
  r.startedAt = state_.runStarted;
  r.commandsSent = state_.runSent;
  r.log = state_.log;
  r.results = state_.runResults;
  r.confirmations = state_.runConfirmations;
  return r;
}

bool TestRunner::Body::emergency() const {
  const std::lock_guard lock(state_.mutex);
  return state_.emergency;
}

TestRunner::Body::StepEnd TestRunner::Body::interrupted(std::int64_t index) {
  if (emergency()) {
    log(Level::stop, index, std::string(test_runner_detail::emergencyLine));
    return ended(Outcome::emergencyStopped, Code::emergencyStop, index, "");
  }
  log(Level::stop, index, std::string(test_runner_detail::stoppedLine));
  return ended(Outcome::stopped, Code::stopped, index, "");
}

TestRunResult TestRunner::Body::execute() {
  {
    const std::lock_guard lock(state_.mutex);
    state_.runStarted = Date::now();
    state_.runClockStart = runner_.timers_->clock()->now();
    state_.runResults.clear();
    state_.runConfirmations.clear();
    state_.runSent = 0;
    state_.runLogSink = in_.logSink;
  }
  const std::vector<TestStep>& steps = in_.sequence.steps;

  const std::vector<std::string> messages = in_.sequence.validate(in_.profile);
  if (!messages.empty()) {
    for (const std::string& m : messages) log(Level::error, std::nullopt, m);
    return finish(Outcome::invalid, Code::invalidSequence, std::nullopt, fmt::format("{}", fmt::join(messages, " ")));
  }

  std::map<std::int64_t, std::int64_t> partner;
  std::map<std::int64_t, std::int64_t> remaining;
  std::vector<std::int64_t> open;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto index = static_cast<std::int64_t>(i);
    if (std::holds_alternative<TestStep::LoopStart>(steps[i].kind)) {
      open.push_back(index);
    } else if (std::holds_alternative<TestStep::LoopEnd>(steps[i].kind) && !open.empty()) {
      partner[index] = open.back();
      partner[open.back()] = index;
      open.pop_back();
    }
  }

  log(Level::info, std::nullopt, fmt::format("Started {} on {}.", in_.sequence.name, in_.deviceLabel));

  bool hadFailure = false;
  std::int64_t executedSteps = 0;
  const auto count = static_cast<std::int64_t>(steps.size());
  std::int64_t index = 0;
  while (index < count) {
    if (emergency()) {
      log(Level::stop, index, std::string(test_runner_detail::emergencyLine));
      return finish(Outcome::emergencyStopped, Code::emergencyStop, index, "");
    }
    if (stop_.stop_requested()) return *interrupted(index).result;
    // A maximum of 0 or less ends the run before its first step, however
    // coarse the clock (a virtual one may not have moved at all).
    if (in_.sequence.maximumDurationSeconds <= 0 ||
        elapsed() > static_cast<double>(in_.sequence.maximumDurationSeconds)) {
      log(Level::stop, index, fmt::format("Run exceeded {} s.", in_.sequence.maximumDurationSeconds));
      return finish(Outcome::stopped, Code::maximumDurationExceeded, index, "");
    }
    if (++executedSteps > maximumExecutedSteps) {
      log(Level::error, index, "Too many steps executed.");
      return finish(Outcome::stopped, Code::stepLimitExceeded, index, "");
    }
    {
      const std::lock_guard lock(state_.mutex);
      state_.currentStep = index;
    }

    const TestStep& step = steps[static_cast<std::size_t>(index)];
    if (const auto* start = std::get_if<TestStep::LoopStart>(&step.kind)) {
      const std::int64_t left = remaining.try_emplace(index, start->times).first->second;
      log(Level::info, index, fmt::format("Repeat: {} of {}", start->times - left + 1, start->times));
      ++index;
      continue;
    }
    if (std::holds_alternative<TestStep::LoopEnd>(step.kind)) {
      const std::int64_t s = partner.at(index);
      const auto found = remaining.find(s);
      const std::int64_t r = (found == remaining.end() ? 1 : found->second) - 1;
      if (r < 1) {
        remaining.erase(s);
        ++index;
      } else {
        remaining[s] = r;
        index = s;
      }
      continue;
    }

    StepEnd end = runStep(index, step);
    switch (end.kind) {
      case StepEnd::Kind::passed: break;
      case StepEnd::Kind::failed:
        if (in_.sequence.stopOnError) return finish(Outcome::failed, end.code, index, std::move(end.detail));
        hadFailure = true;
        break;
      case StepEnd::Kind::ended: return std::move(*end.result);
    }
    ++index;
  }

  if (hadFailure) {
    log(Level::fail, std::nullopt, "Finished with failures.");
    return finish(Outcome::failed, Code::completedWithFailures, std::nullopt, "");
  }
  log(Level::pass, std::nullopt, "Finished.");
  return finish(Outcome::passed, Code::completed, std::nullopt, "");
}

TestRunner::Body::StepEnd TestRunner::Body::runStep(std::int64_t index, const TestStep& step) {
  return std::visit(
      [&](const auto& kind) -> StepEnd {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, TestStep::Command>) return command(index, step, kind);
        if constexpr (std::is_same_v<K, TestStep::Wait>) return wait(index, kind);
        if constexpr (std::is_same_v<K, TestStep::Confirm>) return confirm(index, step, kind);
        if constexpr (std::is_same_v<K, TestStep::Marker>) return marker(index, kind);
        if constexpr (std::is_same_v<K, TestStep::AssertLastResponse>) return assertLastResponse(index, step);
        if constexpr (std::is_same_v<K, TestStep::AssertConnected>) return assertConnected(index);
        return passed();  // repeats are kept by the loop
      },
      step.kind);
}

TestRunner::Body::StepEnd TestRunner::Body::command(std::int64_t index, const TestStep& step,
                                                    const TestStep::Command& kind) {
  if (!in_.isConnected()) {
    log(Level::error, index, "Device disconnected.");
    return ended(Outcome::disconnected, Code::deviceDisconnected, index,
                 "The device wasn't connected before the command was sent.");
  }
  // Validation refused a sequence naming a command the profile lacks, and
  // the run keeps one copy of the profile.
  const std::optional<CommandDefinition> found = in_.profile.command(kind.commandID);
  if (!found) return failed(Code::executorError, "The command isn't in the profile.");
  const CommandDefinition& definition = *found;
  const std::int64_t deadline = commandDeadlineMs(step, definition);

  const std::shared_ptr<CommandSending> sender = in_.executor;
  const DeviceProfile profile = in_.profile;
  const RaceOutcome<CommandResult> outcome = race<CommandResult>(
      *runner_.timers_, stop_, deadline,
      [sender, definition, profile](std::stop_token stop) { return sender->send(definition, profile, std::move(stop)); });

  using Kind = RaceOutcome<CommandResult>::Kind;
  switch (outcome.kind) {
    case Kind::value: {
      const CommandResult& result = *outcome.value;
      {
        const std::lock_guard lock(state_.mutex);
        ++state_.runSent;
        state_.runResults.push_back(result);
      }
      const bool ok = result.passed();
      log(ok ? Level::pass : Level::fail, index, resultLine(definition, result));
      if (ok) return passed();
      return failed(Code::commandFailed, fmt::format("{}: {}", definition.name, title(result.status)));
    }
    case Kind::failure: {
      if (const auto reasons = test_runner_detail::blockedReasons(outcome.error)) {
        const std::string text = CommandSendError::blocked(*reasons).message();
        log(Level::error, index, fmt::format("{}: {}", definition.name, text));
        return ended(Outcome::failed, Code::blockedByGate, index, text);
      }
      const std::string text = test_runner_detail::errorText(outcome.error);
      if (in_.isConnected()) {
        log(Level::error, index, fmt::format("{}: {}", definition.name, text));
        return failed(Code::executorError, text);
      }
      log(Level::error, index, fmt::format("{}: {}. Device disconnected.", definition.name, text));
      return ended(Outcome::disconnected, Code::deviceDisconnected, index, text);
    }
    case Kind::timedOut: {
      const std::string text = fmt::format(
          "{}: no result within {} ms. The executor was told to cancel; whether the device received the command is "
          "unknown.",
          definition.name, deadline);
      log(Level::error, index, text);
      return ended(Outcome::failed, Code::stepTimeout, index, text);
    }
    case Kind::cancelled: break;
  }
  if (emergency()) {
    log(Level::stop, index,
        fmt::format("{} was with the executor when the run was stopped; whether it reached the device is unknown.",
                    definition.name));
    log(Level::stop, index, std::string(test_runner_detail::emergencyLine));
    return ended(Outcome::emergencyStopped, Code::emergencyStop, index, "");
  }
  log(Level::stop, index, std::string(test_runner_detail::stoppedLine));
  return ended(Outcome::stopped, Code::stopped, index, "");
}

TestRunner::Body::StepEnd TestRunner::Body::wait(std::int64_t index, const TestStep::Wait& kind) {
  if (raceSleep(*runner_.timers_, stop_, kind.milliseconds)) return passed();
  return interrupted(index);
}

TestRunner::Body::StepEnd TestRunner::Body::confirm(std::int64_t index, const TestStep& step,
                                                    const TestStep::Confirm& kind) {
  const std::int64_t ms = step.timeoutMs > 0 ? step.timeoutMs : defaultConfirmationMs;
  const double seconds = static_cast<double>(ms) / 1000.0;
  const std::shared_ptr<TestOperator> person = in_.testOperator;
  const std::string question = kind.question;
  const RaceOutcome<std::optional<bool>> outcome = race<std::optional<bool>>(
      *runner_.timers_, stop_, std::nullopt,
      [person, question, seconds](std::stop_token stop) { return person->confirm(question, seconds, std::move(stop)); });
  if (outcome.kind != RaceOutcome<std::optional<bool>>::Kind::value) return interrupted(index);

  const std::optional<bool> answer = *outcome.value;
  {
    const std::lock_guard lock(state_.mutex);
    state_.runConfirmations[fmt::format("{}: {}", index + 1, question)] = answer == true;
  }
  if (!answer) {
    if (emergency()) {
      log(Level::stop, index, std::string(test_runner_detail::emergencyLine));
      return ended(Outcome::emergencyStopped, Code::emergencyStop, index, "");
    }
    std::string line = question + " No answer.";
    log(Level::fail, index, line);
    return failed(Code::confirmationFailed, std::move(line));
  }
  if (*answer) {
    log(Level::pass, index, question + " Yes.");
    return passed();
  }
  std::string line = question + " No.";
  log(Level::fail, index, line);
  return failed(Code::confirmationFailed, std::move(line));
}

TestRunner::Body::StepEnd TestRunner::Body::marker(std::int64_t index, const TestStep::Marker& kind) {
  in_.addMarker(kind.label);
  log(Level::info, index, fmt::format("Marker {}.", kind.label));
  return passed();
}

TestRunner::Body::StepEnd TestRunner::Body::assertLastResponse(std::int64_t index, const TestStep& step) {
  std::optional<CommandResult> last;
  {
    const std::lock_guard lock(state_.mutex);
    if (!state_.runResults.empty()) last = state_.runResults.back();
  }
  if (!last) {
    std::string line = "No command was sent yet.";
    log(Level::fail, index, line);
    return failed(Code::assertionFailed, std::move(line));
  }
  constexpr std::string_view mismatch = "the response doesn't match the expected response";
  std::vector<std::string> problems;
  if (step.expectedStatus) {
    if (last->status != *step.expectedStatus) {
      problems.push_back(fmt::format("status is {}, expected {}", title(last->status), title(*step.expectedStatus)));
    }
    if (last->responseMatched == false) problems.emplace_back(mismatch);
    if (problems.empty()) {
      log(Level::pass, index, fmt::format("{}: status {}.", last->commandName, title(*step.expectedStatus)));
      return passed();
    }
  } else if (!last->responseMatched) {
    problems.emplace_back("the command has no expected response to compare");
  } else if (!*last->responseMatched) {
    problems.emplace_back(mismatch);
  } else {
    log(Level::pass, index, fmt::format("Response of {} matches.", last->commandName));
    return passed();
  }
  std::string line = fmt::format("{}: {}.", last->commandName, fmt::join(problems, "; "));
  log(Level::fail, index, line);
  return failed(Code::assertionFailed, std::move(line));
}

TestRunner::Body::StepEnd TestRunner::Body::assertConnected(std::int64_t index) {
  if (in_.isConnected()) {
    log(Level::pass, index, "Device connected.");
    return passed();
  }
  log(Level::error, index, "Device disconnected.");
  return ended(Outcome::disconnected, Code::deviceDisconnected, index, "");
}

// MARK: - The runner

TestRunner::TestRunner(TestExecutionHistory history, std::shared_ptr<Executor> timers)
    : timers_(std::move(timers)), state_(std::make_unique<State>()) {
  if (!timers_) throw std::invalid_argument("TestRunner needs an executor for its timers");
  state_->history = std::move(history);
  state_->runStarted = Date::now();
  state_->runClockStart = timers_->clock()->now();
}

TestRunner::~TestRunner() {
  std::jthread task;
  {
    const std::lock_guard lock(state_->mutex);
    task = std::move(state_->task);
  }
  // The jthread requests the stop and joins.
}

std::future<TestRunResult> TestRunner::run(Inputs inputs) {
  if (!inputs.executor || !inputs.testOperator || !inputs.isConnected || !inputs.addMarker) {
    throw std::invalid_argument("A test run needs a sender, an operator and the connection and marker functions");
  }
  const std::lock_guard serial(state_->runMutex);
  std::jthread previous;
  {
    std::unique_lock lock(state_->mutex);
    if (state_->isRunning) {
      lock.unlock();
      TestRunResult r = test_runner_detail::resultOf(inputs);
      r.startedAt = Date::now();
      r.finishedAt = r.startedAt;
      r.outcome = TestRunResult::Outcome::invalid;
      r.log = {TestLogEntry{UUID::random(), 0, std::nullopt, TestLogEntry::Level::error, "Another run is in progress."}};
      r.stopReason = TestStopReason{TestStopReason::Code::alreadyRunning, std::nullopt, ""};
      std::promise<TestRunResult> refused;
      refused.set_value(std::move(r));
      return refused.get_future();
    }
    // The last run's body has handed over its result; its thread is ending.
    previous = std::move(state_->task);
    state_->isRunning = true;
    state_->emergency = false;
    state_->log.clear();
  }
  previous = std::jthread();

  auto promise = std::make_shared<std::promise<TestRunResult>>();
  std::future<TestRunResult> future = promise->get_future();
  std::jthread task;
  try {
    task = std::jthread([this, promise, inputs = std::move(inputs)](std::stop_token stop) mutable {
      TestRunResult result = Body(*this, std::move(inputs), std::move(stop)).execute();
      {
        const std::lock_guard inner(state_->mutex);
        state_->isRunning = false;
        state_->currentStep.reset();
        state_->history.append(result);
      }
      promise->set_value(std::move(result));
    });
  } catch (...) {
    const std::lock_guard lock(state_->mutex);
    state_->isRunning = false;
    throw;
  }
  std::stop_source stop = task.get_stop_source();
  bool stopNow = false;
  {
    const std::lock_guard lock(state_->mutex);
    state_->task = std::move(task);
    // An emergency stop that came while the thread was being started.
    stopNow = state_->emergency;
  }
  if (stopNow) stop.request_stop();
  return future;
}

void TestRunner::emergencyStop() {
  std::stop_source stop;
  {
    const std::lock_guard lock(state_->mutex);
    state_->emergency = true;
    if (state_->isRunning) stop = state_->task.get_stop_source();
  }
  if (stop.stop_possible()) stop.request_stop();
}

void TestRunner::clearHistory() {
  const std::lock_guard lock(state_->mutex);
  state_->history = TestExecutionHistory{};
}

bool TestRunner::isRunning() const {
  const std::lock_guard lock(state_->mutex);
  return state_->isRunning;
}

std::vector<TestLogEntry> TestRunner::log() const {
  const std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::optional<std::int64_t> TestRunner::currentStep() const {
  const std::lock_guard lock(state_->mutex);
  return state_->currentStep;
}

TestExecutionHistory TestRunner::history() const {
  const std::lock_guard lock(state_->mutex);
  return state_->history;
}

std::int64_t TestRunner::commandDeadlineMs(const TestStep& step, const CommandDefinition& command) {
  if (step.timeoutMs > 0) return step.timeoutMs;
  std::int64_t own = command.timeoutMs;
  if (command.expectedResponse) {
    own = std::max(own, command.expectedResponse->timeoutMs);
  } else if (own < 0) {
    own = 0;
  }
  return saturatingAdd(own, 1000);
}

std::string TestRunner::resultLine(const CommandDefinition& command, const CommandResult& result) {
  std::string line = fmt::format("{}: {}", command.name, title(result.status));
  if (result.duration) line += fmt::format(", {:.1f} ms", *result.duration * 1000);
  if (result.response) line += " response " + Hex::string(*result.response, " ");
  line += ". ";
  line += result.message;
  return line;
}

}  // namespace pollwick
