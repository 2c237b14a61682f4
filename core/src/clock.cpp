#include "pollwick/core/clock.hpp"

namespace pollwick {

Clock::~Clock() = default;

std::chrono::nanoseconds SystemClock::now() const {
  timespec ts{};
  clock_gettime(id_, &ts);
  return std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec};
}

std::shared_ptr<const SystemClock> monotonicClock() {
  static const auto clock = std::make_shared<const SystemClock>(CLOCK_MONOTONIC);
  return clock;
}

std::shared_ptr<const SystemClock> continuousClock() {
  static const auto clock = std::make_shared<const SystemClock>(CLOCK_BOOTTIME);
  return clock;
}

void SettableClock::advance(std::chrono::nanoseconds by) {
  std::int64_t current = now_.load();
  while (!now_.compare_exchange_weak(current, saturatingAdd(current, by.count()))) {
  }
}

}  // namespace pollwick
