#include "pollwick/remote_server/stats_accumulator.hpp"

#include "pollwick/core/saturating.hpp"

namespace pollwick {

void StatsAccumulator::count(const TransferEvent& e) {
  const std::int64_t n = e.byteCount();
  if (e.direction == TransferDirection::hostToDevice) {
    txBytes = saturatingAdd(txBytes, n);
  } else {
    rxBytes = saturatingAdd(rxBytes, n);
  }
  transfers = saturatingAdd(transfers, 1);
  if (const auto* status = e.status.get(); status != nullptr && isFailure(*status)) {
    errors = saturatingAdd(errors, 1);
  }
}

void StatsAccumulator::add(std::span<const TransferPointer> events, std::int64_t drops) {
  for (const TransferPointer& e : events) {
    if (e) count(*e);
  }
  captureDrops = saturatingAdd(captureDrops, drops);
}

void StatsAccumulator::add(const std::vector<TransferEvent>& events, std::int64_t drops) {
  for (const TransferEvent& e : events) count(e);
  captureDrops = saturatingAdd(captureDrops, drops);
}

StatsAccumulator StatsAccumulator::take(Date now) {
  StatsAccumulator period = *this;
  *this = StatsAccumulator(now);
  return period;
}

}  // namespace pollwick
