#pragma once

// How a test run waits for something that may never answer (a command handed
// to a sender, a question put to a person): the operation runs on a thread of
// its own, optionally against a timer, and the caller gets the first of four
// outcomes: the value, the operation's error, the deadline, or the caller's
// cancellation. The caller is resumed exactly once and never waits for the
// operation or the timer to end; whichever party loses is asked to stop and
// whatever it gives later is dropped.
//
// Threads. One RaceBox per call, shared through std::shared_ptr by the
// caller, the work thread, the timer task and the caller's stop callback
// (which runs on whichever thread requests the stop). Its fields are read and
// written under its mutex; the box decides the outcome under the mutex and
// stops the work and wakes the caller after releasing it. The timer is a
// `postAfter` on the injected executor, measured on its clock (CLOCK_BOOTTIME
// in production, a SettableClock in tests); the timer task holds the box only
// weakly.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "pollwick/core/cancellation.hpp"
#include "pollwick/core/executor.hpp"

namespace pollwick {

template <class T>
struct RaceOutcome {
  enum class Kind { value, failure, timedOut, cancelled };

  Kind kind = Kind::cancelled;
  std::optional<T> value;    // value: what the operation gave
  std::exception_ptr error;  // failure: what the operation threw

  static RaceOutcome ofValue(T v) { return {Kind::value, std::move(v), nullptr}; }
  static RaceOutcome ofFailure(std::exception_ptr e) { return {Kind::failure, std::nullopt, std::move(e)}; }
  static RaceOutcome timedOut() { return {Kind::timedOut, std::nullopt, nullptr}; }
  static RaceOutcome cancelled() { return {Kind::cancelled, std::nullopt, nullptr}; }
};

// The text of a timer the executor refused (it has stopped): the race then
// ends as a failure rather than waiting without a deadline.
inline constexpr const char* raceTimerRefusedText = "The run's timer could not be set.";

template <class T>
class RaceBox : public std::enable_shared_from_this<RaceBox<T>> {
 public:
  // The operation: given the stop token that `finish` requests, it starts
  // and gives a future of its value. It runs on the work thread; a
  // CancellationFailure, thrown or in the future, counts as `cancelled`,
  // any other exception as `failure`.
  using Operation = std::function<std::future<T>(std::stop_token)>;

  // Arms the timer (when there is a deadline), then starts the work (when
  // there is an operation), unless an outcome came first: then the
  // operation never runs. A timer the executor refuses ends the race as a
  // failure before the operation starts.
  void start(Executor& timers, std::optional<std::int64_t> timeoutMs, Operation operation) {
    if (decided()) return;
    if (timeoutMs) {
      const std::weak_ptr<RaceBox> weak = this->weak_from_this();
      const bool armed = timers.postAfter(delayOf(*timeoutMs), [weak] {
        if (const std::shared_ptr<RaceBox> box = weak.lock()) box->finish(RaceOutcome<T>::timedOut());
      });
      if (!armed) {
        finish(RaceOutcome<T>::ofFailure(std::make_exception_ptr(std::runtime_error(raceTimerRefusedText))));
        return;
      }
    }
    // An outcome decided meanwhile (the caller's stop, a deadline already
    // due) keeps the operation from starting at all.
    if (operation && !decided()) startWork(std::move(operation));
  }

  // Decides the outcome unless one was decided already (the first wins),
  // then asks the work to stop and wakes the caller.
  void finish(RaceOutcome<T> outcome) {
    {
      const std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      outcome_ = std::move(outcome);
    }
    workStop_.request_stop();
    resumed_.notify_all();
  }

  // Blocks the caller until the outcome is decided and gives it.
  RaceOutcome<T> wait() {
    std::unique_lock lock(mutex_);
    resumed_.wait(lock, [&] { return done_; });
    return *outcome_;
  }

 private:
  // Milliseconds as the executor's delay, held at the largest delay rather
  // than overflowing.
  static std::chrono::nanoseconds delayOf(std::int64_t milliseconds) {
    constexpr std::int64_t limit = std::chrono::nanoseconds::max().count() / 1000000;
    if (milliseconds >= limit) return std::chrono::nanoseconds::max();
    return std::chrono::milliseconds{milliseconds};
  }

  bool decided() const {
    const std::lock_guard lock(mutex_);
    return done_;
  }

  void startWork(Operation operation) {
    const std::shared_ptr<RaceBox> box = this->shared_from_this();
    try {
      std::thread([box, operation = std::move(operation), stop = workStop_.get_token()] {
        box->finish(runOperation(operation, stop));
      }).detach();
    } catch (const std::system_error&) {
      finish(RaceOutcome<T>::ofFailure(std::current_exception()));
    }
  }

  static RaceOutcome<T> runOperation(const Operation& operation, const std::stop_token& stop) {
    try {
      std::future<T> future = operation(stop);
      return RaceOutcome<T>::ofValue(future.get());
    } catch (const CancellationFailure&) {
      return RaceOutcome<T>::cancelled();
    } catch (...) {
      return RaceOutcome<T>::ofFailure(std::current_exception());
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable resumed_;
  std::optional<RaceOutcome<T>> outcome_;
  bool done_ = false;
  std::stop_source workStop_;
};

// Runs `operation` against a deadline of `timeoutMs` on `timers` (none: no
// timer at all) and gives the first outcome. A stop requested on `caller`
// gives `cancelled` at once, even while the operation ignores its own stop
// token; a caller stopped before the call gets `cancelled` and the operation
// never runs. Without an operation only the timer and the caller's stop
// race: a sleep. Never throws.
template <class T>
RaceOutcome<T> race(Executor& timers, const std::stop_token& caller, std::optional<std::int64_t> timeoutMs,
                    typename RaceBox<T>::Operation operation) {
  const auto box = std::make_shared<RaceBox<T>>();
  const std::stop_callback onStop(caller, [box] { box->finish(RaceOutcome<T>::cancelled()); });
  box->start(timers, timeoutMs, std::move(operation));
  return box->wait();
}

// Sleeps `milliseconds` on the executor's clock. True when the time ran
// out, false when `caller` was stopped first. A time of 0 or less ends at
// once unless the caller is already stopped.
inline bool raceSleep(Executor& timers, const std::stop_token& caller, std::int64_t milliseconds) {
  if (milliseconds <= 0) return !caller.stop_requested();
  return race<std::monostate>(timers, caller, milliseconds, {}).kind == RaceOutcome<std::monostate>::Kind::timedOut;
}

}  // namespace pollwick
