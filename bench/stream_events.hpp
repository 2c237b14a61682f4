#pragma once

// The Remote Lab benchmarks' events: a typical transfer (bulk unless told)
// of about 100 bytes on the wire with a 64-byte payload, and capture-feed
// elements of 4096 of them.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"

namespace pollwick::bench {

// The fields in which one benchmark's typical events differ from another's:
// where the stream starts and comes from, and how the payload bytes run.
struct EventOrigin {
  double firstTimestamp = 3.25;
  std::int64_t interfaceNumber = 1;
  std::uint8_t endpointAddress = 0x82;
  TransferType transferType = TransferType::bulk;
  std::uint64_t payloadStep = 3;  // byte i of event n is n * payloadStep + i
};

// Event `n` of a stream: a completed device-to-host transfer of 64 bytes,
// captured whole, one millisecond after the one before.
inline TransferEvent streamEvent(std::uint64_t n, const EventOrigin& origin = {}) {
  TransferEvent e;
  e.timestamp = origin.firstTimestamp + static_cast<double>(n) * 0.001;
  e.interfaceNumber = origin.interfaceNumber;
  e.endpointAddress = origin.endpointAddress;
  e.direction = TransferDirection::deviceToHost;
  e.transferType = origin.transferType;
  e.requestedLength = 64;
  e.actualLength = 64;
  Bytes payload(64);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(n * origin.payloadStep + i);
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
