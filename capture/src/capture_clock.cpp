#include "pollwick/capture/capture_clock.hpp"

#include <time.h>

#include <utility>

namespace pollwick {

std::uint64_t MonotonicUptimeSource::uptimeNanoseconds() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::shared_ptr<const UptimeSource> MonotonicUptimeSource::shared() {
  static const auto instance = std::make_shared<const MonotonicUptimeSource>();
  return instance;
}

CaptureClock::CaptureClock(std::uint64_t startNanos, std::shared_ptr<const UptimeSource> source)
    : startNanos_(startNanos), source_(source ? std::move(source) : MonotonicUptimeSource::shared()) {
  const HostTimebase timebase = source_->timebase();
  numer_ = timebase.numer;
  denom_ = timebase.denom == 0 ? 1 : timebase.denom;
}

CaptureClock CaptureClock::startingNow(std::shared_ptr<const UptimeSource> source) {
  if (!source) source = MonotonicUptimeSource::shared();
  const std::uint64_t start = source->uptimeNanoseconds();
  return CaptureClock(start, std::move(source));
}

std::optional<std::uint64_t> CaptureClock::nanosecondsFromMachTime(std::uint64_t ticks) const {
  std::uint64_t product = 0;
  if (!__builtin_mul_overflow(ticks, numer_, &product)) return product / denom_;
  if (__builtin_mul_overflow(ticks / denom_, numer_, &product)) return std::nullopt;
  return product;
}

std::optional<double> CaptureClock::secondsFromMachTime(std::uint64_t ticks) const {
  const auto nanos = nanosecondsFromMachTime(ticks);
  if (!nanos) return std::nullopt;
  return secondsFromUptimeNanoseconds(*nanos);
}

}  // namespace pollwick
