#include "pollwick/core/clock.hpp"

namespace pollwick {

Clock::~Clock() = default;

std::chrono::nanoseconds SystemClock::now() const {
  timespec ts{};
  clock_gettime(id_, &ts);
  return std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec};
}

std::shared_ptr<Clock> monotonicClock() { return std::make_shared<SystemClock>(CLOCK_MONOTONIC); }

std::shared_ptr<Clock> continuousClock() { return std::make_shared<SystemClock>(CLOCK_BOOTTIME); }

}  // namespace pollwick
