#pragma once

// The Remote Lab benchmarks' events: a typical bulk transfer of about 100
// bytes on the wire with a 64-byte payload, and capture-feed elements of
// 4096 of them.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"

namespace pollwick::bench {

inline TransferEvent streamEvent(std::uint64_t n) {
  TransferEvent e;
  e.timestamp = 3.25 + static_cast<double>(n) * 0.001;
  e.interfaceNumber = 1;
  e.endpointAddress = std::uint8_t{0x82};
  e.direction = TransferDirection::deviceToHost;
  e.transferType = TransferType::bulk;
  e.requestedLength = 64;
  e.actualLength = 64;
  Bytes payload(64);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(n * 3 + i);
  e.payload = PayloadState::captured(std::move(payload), 64);
  e.status = CompletionStatus::success;
  e.source = CaptureSourceKind::interfaceMonitor;
  e.deviceKey = "0001:0002";
  e.deviceLabel = "Pad";
  return e;
}

// `total` events in elements of 4096 (the last one shorter).
inline std::vector<std::vector<TransferEvent>> streamFeeds(int total) {
  std::vector<std::vector<TransferEvent>> out;
  for (int i = 0; i < total; i += 4096) {
    std::vector<TransferEvent> feed;
    for (int j = i; j < std::min(i + 4096, total); ++j) feed.push_back(streamEvent(static_cast<std::uint64_t>(j)));
    out.push_back(std::move(feed));
  }
  return out;
}

}  // namespace pollwick::bench
