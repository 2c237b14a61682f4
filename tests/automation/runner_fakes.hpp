#pragma once

// Fakes for the test runner: a sender and an operator following a script,
// scripted connection answers, recorded markers and log lines, and a harness
// that runs on a ManualExecutor so deadlines and waits move in virtual time.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "automation_fixtures.hpp"
#include "pollwick/automation/test_runner.hpp"
#include "pollwick/core/cancellation.hpp"
#include "pollwick/core/executor.hpp"

namespace pollwick::runner_testing {

using namespace std::chrono_literals;
using automation_testing::fixedUUID;
using automation_testing::ledOff;
using automation_testing::ledOn;
using automation_testing::step;

// Waits (in real time, briefly) until `done` holds: the run's thread gets to
// a waiting point. Fails the test after ten seconds.
inline bool waitUntil(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "the run never got there";
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// What a send does.
struct SendScript {
  enum class Kind { answer, refuse, fail, hang, hangIgnoringStop } kind = Kind::answer;
  CommandResult result;         // answer
  CommandSendError error;       // refuse
  std::string failureText;      // fail: a std::runtime_error
};

inline SendScript answer(CompletionStatus status, std::optional<bool> matched = std::nullopt,
                         std::string message = "") {
  SendScript s;
  s.result.commandName = "LED on";
  s.result.commandID = ledOn;
  s.result.status = status;
  s.result.responseMatched = matched;
  s.result.message = std::move(message);
  return s;
}
inline SendScript refuse(CommandSendError error) {
  SendScript s;
  s.kind = SendScript::Kind::refuse;
  s.error = std::move(error);
  return s;
}
inline SendScript failWith(std::string text) {
  SendScript s;
  s.kind = SendScript::Kind::fail;
  s.failureText = std::move(text);
  return s;
}
inline SendScript hang(bool ignoringStop = false) {
  SendScript s;
  s.kind = ignoringStop ? SendScript::Kind::hangIgnoringStop : SendScript::Kind::hang;
  return s;
}

// A sender that follows its script, one entry a send (the last repeats).
// Hanging sends are held until `releaseAll`, which answers them with the
// script's result; one that honours its stop token fails with a
// cancellation when asked to stop.
class FakeSender final : public CommandSending {
 public:
  explicit FakeSender(std::vector<SendScript> script = {answer(CompletionStatus::success)})
      : script_(std::move(script)) {}
  ~FakeSender() override { releaseAll(); }

  std::future<CommandResult> send(const CommandDefinition& command, const DeviceProfile&,
                                  std::stop_token stop) override {
    std::promise<CommandResult> promise;
    std::future<CommandResult> future = promise.get_future();
    const std::lock_guard lock(mutex_);
    const SendScript s = script_[std::min(calls_, script_.size() - 1)];
    ++calls_;
    sent_.push_back(command.name);
    switch (s.kind) {
      case SendScript::Kind::answer: promise.set_value(s.result); break;
      case SendScript::Kind::refuse: promise.set_exception(std::make_exception_ptr(CommandSendFailure(s.error))); break;
      case SendScript::Kind::fail: promise.set_exception(std::make_exception_ptr(std::runtime_error(s.failureText))); break;
      case SendScript::Kind::hang:
      case SendScript::Kind::hangIgnoringStop: {
        auto held = std::make_shared<Held>();
        held->promise = std::move(promise);
        held->result = s.result;
        if (s.kind == SendScript::Kind::hang) {
          held->onStop.emplace(stop, [held] { held->settle(std::nullopt); });
        }
        held_.push_back(held);
        break;
      }
    }
    return future;
  }

  std::optional<std::string> readinessReason;  // set before sending

  std::size_t calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> sent() const {
    const std::lock_guard lock(mutex_);
    return sent_;
  }
  // Answers every held send with its result (a value after the run stopped
  // waiting is dropped by the race).
  void releaseAll() {
    std::vector<std::shared_ptr<Held>> held;
    {
      const std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (const auto& h : held) {
      h->onStop.reset();
      h->settle(h->result);
    }
  }

 protected:
  std::optional<std::string> senderReadiness(const CommandDefinition&) override { return readinessReason; }

 private:
  struct Held {
    std::mutex mutex;
    bool settled = false;
    std::promise<CommandResult> promise;
    CommandResult result;
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    void settle(std::optional<CommandResult> value) {
      const std::lock_guard lock(mutex);
      if (settled) return;
      settled = true;
      if (value) {
        promise.set_value(*value);
      } else {
        promise.set_exception(std::make_exception_ptr(CancellationFailure(OperationCancelled{})));
      }
    }
  };

  mutable std::mutex mutex_;
  std::vector<SendScript> script_;
  std::size_t calls_ = 0;
  std::vector<std::string> sent_;
  std::vector<std::shared_ptr<Held>> held_;
};

// An operator answering from a script: true, false, nothing, or never (a
// question held until `releaseAll`, which answers it with no answer).
class FakeOperator final : public TestOperator {
 public:
  struct Answer {
    bool never = false;
    std::optional<bool> value;
  };
  static Answer yes() { return {false, true}; }
  static Answer no() { return {false, false}; }
  static Answer nothing() { return {false, std::nullopt}; }
  static Answer never() { return {true, std::nullopt}; }

  explicit FakeOperator(std::vector<Answer> script = {yes()}) : script_(std::move(script)) {}
  ~FakeOperator() override { releaseAll(); }

  std::future<std::optional<bool>> confirm(const std::string& question, double timeoutSeconds,
                                           std::stop_token) override {
    std::promise<std::optional<bool>> promise;
    std::future<std::optional<bool>> future = promise.get_future();
    const std::lock_guard lock(mutex_);
    const Answer a = script_[std::min(asked_.size(), script_.size() - 1)];
    asked_.emplace_back(question, timeoutSeconds);
    if (a.never) {
      held_.push_back(std::move(promise));
    } else {
      promise.set_value(a.value);
    }
    return future;
  }

  std::vector<std::pair<std::string, double>> asked() const {
    const std::lock_guard lock(mutex_);
    return asked_;
  }
  void releaseAll() {
    std::vector<std::promise<std::optional<bool>>> held;
    {
      const std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& p : held) p.set_value(std::nullopt);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Answer> script_;
  std::vector<std::pair<std::string, double>> asked_;
  std::vector<std::promise<std::optional<bool>>> held_;
};

// One runner on a ManualExecutor with recording fakes.
struct Harness {
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  std::shared_ptr<FakeSender> sender = std::make_shared<FakeSender>();
  std::shared_ptr<FakeOperator> person = std::make_shared<FakeOperator>();
  DeviceProfile profile = automation_testing::profile();
  TestRunner runner{TestExecutionHistory{}, executor};

  mutable std::mutex mutex;
  std::deque<bool> connected;  // answers of isConnected, in order; then true
  std::size_t connectionChecks = 0;
  std::vector<std::string> markers;
  std::vector<TestLogEntry> sunk;

  ~Harness() {
    sender->releaseAll();
    person->releaseAll();
  }

  TestRunner::Inputs inputs(std::vector<TestStep> steps, bool stopOnError = true,
                            std::int64_t maximumDurationSeconds = 600) {
    TestRunner::Inputs in;
    in.sequence = TestSequence::make(fixedUUID(50), "Blink", profile.id, std::move(steps), stopOnError,
                                     maximumDurationSeconds);
    in.profile = profile;
    in.deviceLabel = "Blinker (04A4:005B)";
    in.executor = sender;
    in.testOperator = person;
    in.isConnected = [this] {
      const std::lock_guard lock(mutex);
      ++connectionChecks;
      if (connected.empty()) return true;
      const bool answer = connected.front();
      connected.pop_front();
      return answer;
    };
    in.addMarker = [this](const std::string& label) {
      const std::lock_guard lock(mutex);
      markers.push_back(label);
    };
    in.logSink = [this](const TestLogEntry& entry) {
      const std::lock_guard lock(mutex);
      sunk.push_back(entry);
    };
    return in;
  }

  TestRunResult run(std::vector<TestStep> steps, bool stopOnError = true) {
    return runner.run(inputs(std::move(steps), stopOnError)).get();
  }

  std::size_t sunkCount() const {
    const std::lock_guard lock(mutex);
    return sunk.size();
  }
};

inline TestStep commandStep(std::uint8_t id, const UUID& command, std::int64_t timeoutMs = 0) {
  TestStep s = step(id, TestStep::Command{command});
  s.timeoutMs = timeoutMs;
  return s;
}

// The messages of a log, in order.
inline std::vector<std::string> messages(const std::vector<TestLogEntry>& log) {
  std::vector<std::string> out;
  for (const TestLogEntry& e : log) out.push_back(e.message);
  return out;
}

}  // namespace pollwick::runner_testing
