#pragma once

// The one monotonic clock of a run. Every transfer and marker timestamp taken
// during a run is a number of seconds since this clock's start, so transfers
// from every source share one time line.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "pollwick/core/clock.hpp"

namespace pollwick {

// The host's tick timebase: nanoseconds = ticks × numer / denom.
struct HostTimebase {
  std::uint32_t numer = 1;
  std::uint32_t denom = 1;
  friend bool operator==(const HostTimebase&, const HostTimebase&) = default;
};

// Where the capture clock reads the host's monotonic uptime (nanoseconds) and
// its tick timebase. Implementations are safe to call from any thread.
class UptimeSource {
 public:
  virtual ~UptimeSource() = default;
  virtual std::uint64_t uptimeNanoseconds() const = 0;
  virtual HostTimebase timebase() const = 0;
};

// CLOCK_MONOTONIC in nanoseconds; ticks are nanoseconds (timebase 1/1).
class MonotonicUptimeSource final : public UptimeSource {
 public:
  std::uint64_t uptimeNanoseconds() const override;
  HostTimebase timebase() const override { return {1, 1}; }
  // The process-wide instance.
  static std::shared_ptr<const UptimeSource> shared();
};

// An uptime that only moves when told to; for tests. Thread-safe.
class SettableUptimeSource final : public UptimeSource {
 public:
  explicit SettableUptimeSource(std::uint64_t nanoseconds = 0, HostTimebase timebase = {})
      : nanos_(nanoseconds), timebase_(timebase) {}

  void set(std::uint64_t nanoseconds) { nanos_.store(nanoseconds, std::memory_order_relaxed); }
  // Moves the uptime by `delta` nanoseconds (wrapping, like the hardware counter).
  void advance(std::int64_t delta) {
    nanos_.fetch_add(static_cast<std::uint64_t>(delta), std::memory_order_relaxed);
  }
  std::uint64_t uptimeNanoseconds() const override { return nanos_.load(std::memory_order_relaxed); }
  HostTimebase timebase() const override { return timebase_; }

 private:
  std::atomic<std::uint64_t> nanos_;
  HostTimebase timebase_;
};

// The uptime read from a core Clock (ticks are nanoseconds). A test builds its
// capture clock on the clock of its ManualExecutor, so that moving that one
// clock moves both the capture time and the waiters' time-outs.
class ClockUptimeSource final : public UptimeSource {
 public:
  explicit ClockUptimeSource(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}
  // The clock's nanoseconds as an unsigned count (wrapping, like the hardware
  // counter, for a clock below 0).
  std::uint64_t uptimeNanoseconds() const override { return static_cast<std::uint64_t>(clock_->now().count()); }
  HostTimebase timebase() const override { return {1, 1}; }

 private:
  std::shared_ptr<const Clock> clock_;
};

// Seconds since the start of a run. An immutable value: copy it freely and read
// it from any thread (copies share the uptime source).
class CaptureClock {
 public:
  // Stores `startNanos` and reads the source's timebase once; a reported
  // denominator of 0 is stored as 1, the numerator as read.
  explicit CaptureClock(std::uint64_t startNanos,
                        std::shared_ptr<const UptimeSource> source = MonotonicUptimeSource::shared());
  // A clock whose start is the source's current uptime.
  static CaptureClock startingNow(std::shared_ptr<const UptimeSource> source = MonotonicUptimeSource::shared());

  std::uint64_t startNanos() const { return startNanos_; }
  std::uint64_t numer() const { return numer_; }
  std::uint64_t denom() const { return denom_; }
  const std::shared_ptr<const UptimeSource>& source() const { return source_; }

  // Seconds since the start; negative for a moment before it.
  double now() const { return secondsFromUptimeNanoseconds(source_->uptimeNanoseconds()); }

  // The same computation for a given uptime: (nanos − startNanos) wrapping,
  // read as signed 64-bit, in seconds.
  double secondsFromUptimeNanoseconds(std::uint64_t nanoseconds) const {
    return static_cast<double>(static_cast<std::int64_t>(nanoseconds - startNanos_)) / 1000000000.0;
  }

  // Converts a time stamp in host ticks: ticks × numer / denom when the product
  // fits 64 bits, else (ticks / denom) × numer (the remainder is lost). Nothing
  // when that product overflows too (beyond about 584 years of uptime).
  std::optional<double> secondsFromMachTime(std::uint64_t ticks) const;

  // Nanoseconds of uptime for host ticks, by the rule above.
  std::optional<std::uint64_t> nanosecondsFromMachTime(std::uint64_t ticks) const;

 private:
  std::uint64_t startNanos_;
  std::uint64_t numer_;
  std::uint64_t denom_;
  std::shared_ptr<const UptimeSource> source_;
};

}  // namespace pollwick
