#pragma once

// Transfers for the capture tests. The test files share these, so a test
// binary built in unity batches holds one definition of each; a file's own
// builders start from `transferAt` under names of their own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "pollwick/capture/drain_result.hpp"
#include "pollwick/capture/transfer_event.hpp"

namespace pollwick::testing {

inline constexpr TransferDirection OUT = TransferDirection::hostToDevice;
inline constexpr TransferDirection IN = TransferDirection::deviceToHost;

// A transfer stamped `t` from the device keyed `device`, labelled `label`;
// every other field keeps its default.
inline TransferEvent transferAt(double t, std::string device = "A", std::string label = "Device A") {
  TransferEvent e;
  e.timestamp = t;
  e.deviceKey = std::move(device);
  e.deviceLabel = std::move(label);
  return e;
}

// A transfer of `device` at `t`: endpoint (none: not seen), direction and
// captured payload.
inline TransferPointer labTransfer(std::uint64_t id, double t, std::string device, std::optional<std::uint8_t> endpoint,
                                   TransferDirection direction, Bytes payload = {}) {
  auto e = std::make_shared<TransferEvent>();
  e->id = id;
  e->timestamp = t;
  e->deviceKey = device;
  e->deviceLabel = device + " device";
  e->endpointAddress = endpoint ? Observed<std::uint8_t>(*endpoint) : Observed<std::uint8_t>::unavailable();
  e->direction = direction;
  e->transferType = TransferType::bulk;
  const auto size = static_cast<std::int64_t>(payload.size());
  e->requestedLength = Observed<std::int64_t>(size);
  e->actualLength = Observed<std::int64_t>(size);
  e->payload = PayloadState::captured(std::move(payload), size);
  e->source = CaptureSourceKind::interfaceMonitor;
  return e;
}

}  // namespace pollwick::testing
