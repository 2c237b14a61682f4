#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "pollwick/core/saturating.hpp"

namespace pollwick {

// A source of time in nanoseconds. Every rule that depends on time reads it
// through a Clock, so tests can drive time themselves.
class Clock {
 public:
  virtual ~Clock();
  virtual std::chrono::nanoseconds now() const = 0;
};

// One of the system's clocks (clock_gettime).
class SystemClock final : public Clock {
 public:
  explicit SystemClock(clockid_t id = CLOCK_MONOTONIC) : id_(id) {}
  std::chrono::nanoseconds now() const override;
  clockid_t id() const { return id_; }

 private:
  clockid_t id_;
};

// CLOCK_MONOTONIC: stops while the system sleeps.
std::shared_ptr<const SystemClock> monotonicClock();
// CLOCK_BOOTTIME: keeps counting while the system sleeps.
std::shared_ptr<const SystemClock> continuousClock();

// When a task posted at `now` with `delay` is due: a negative delay counts as
// none, and the sum is held at the largest time instead of overflowing (a
// delay of nanoseconds::max() means "never", not a time in the past).
inline std::chrono::nanoseconds dueTime(std::chrono::nanoseconds now, std::chrono::nanoseconds delay) {
  return std::chrono::nanoseconds{saturatingAdd(now.count(), delay.count() < 0 ? 0 : delay.count())};
}

// A clock that moves only when told to; safe to read and set from any thread.
class SettableClock final : public Clock {
 public:
  explicit SettableClock(std::chrono::nanoseconds start = std::chrono::nanoseconds{0}) : now_(start.count()) {}
  std::chrono::nanoseconds now() const override { return std::chrono::nanoseconds{now_.load()}; }
  void set(std::chrono::nanoseconds time) { now_.store(time.count()); }
  // Moves the time by `by`, saturating at the limits.
  void advance(std::chrono::nanoseconds by);

 private:
  std::atomic<std::int64_t> now_;
};

}  // namespace pollwick
