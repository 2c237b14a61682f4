#pragma once

// `StatsAccumulator` counts the captured traffic between two statistics
// ticks of the server (the statistics message's counts). A plain value.

#include <cstdint>
#include <span>
#include <vector>

#include "pollwick/capture/drain_result.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/date.hpp"

namespace pollwick {

// The captured traffic of one statistics period.
struct StatsAccumulator {
  std::int64_t txBytes = 0;       // host-to-device bytes
  std::int64_t rxBytes = 0;       // device-to-host bytes
  std::int64_t transfers = 0;
  std::int64_t errors = 0;        // transfers that completed with a failure
  std::int64_t captureDrops = 0;  // transfers the host reported as not delivered
  Date since;                     // start of the period

  explicit StatsAccumulator(Date since) : since(since) {}

  // Counts `events` (just stored in the history; null pointers are not
  // events) and `captureDrops`.
  void add(std::span<const TransferPointer> events, std::int64_t captureDrops);
  void add(const std::vector<TransferEvent>& events, std::int64_t captureDrops);
  // The period so far; the counts start again from 0 at `now`.
  StatsAccumulator take(Date now);

  friend bool operator==(const StatsAccumulator&, const StatsAccumulator&) = default;

 private:
  void count(const TransferEvent& event);
};

}  // namespace pollwick
