#pragma once

// Transfers for the capture tests. The test files share these, so a test
// binary built in unity batches holds one definition of each; a file's own
// builders start from `transferAt` under names of their own.

#include <string>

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

}  // namespace pollwick::testing
