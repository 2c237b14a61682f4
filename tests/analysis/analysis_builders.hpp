#pragma once

// Transfers, markers and lists for the signal analysis tests.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/analysis/signal_analyzer.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "transfer_builders.hpp"

namespace pollwick::testing {

inline TransferPointer share(TransferEvent e) { return std::make_shared<const TransferEvent>(std::move(e)); }

// A transfer with a captured payload whose actual length is its size.
inline TransferEvent payloadTransfer(double t, TransferDirection direction, std::uint8_t endpoint, TransferType type,
                                     Bytes payload, std::string device = "A") {
  TransferEvent e = transferAt(t, std::move(device));
  e.direction = direction;
  e.endpointAddress = endpoint;
  e.transferType = type;
  e.actualLength = static_cast<std::int64_t>(payload.size());
  const auto size = static_cast<std::int64_t>(payload.size());
  e.payload = PayloadState::captured(std::move(payload), size);
  return e;
}

inline TransferEvent interruptOut(double t, Bytes payload = {0x01}, std::string device = "A") {
  return payloadTransfer(t, OUT, 0x02, TransferType::interrupt, std::move(payload), std::move(device));
}
inline TransferEvent interruptIn(double t, Bytes payload = {0x01}, std::string device = "A") {
  return payloadTransfer(t, IN, 0x81, TransferType::interrupt, std::move(payload), std::move(device));
}

// The events numbered 1, 2, 3, ... in list order and shared.
inline std::vector<TransferPointer> numbered(std::vector<TransferEvent> events, std::uint64_t firstID = 1) {
  std::vector<TransferPointer> out;
  for (TransferEvent& e : events) {
    e.id = firstID++;
    out.push_back(share(std::move(e)));
  }
  return out;
}

inline CaptureMarker markerAt(double t, std::string label, std::uint8_t idByte = 0) {
  CaptureMarker m;
  m.id.bytes[15] = idByte;
  m.timestamp = t;
  m.label = std::move(label);
  return m;
}

// The combined list of the clustering stage over shared transfers.
inline std::vector<SignalAnalyzer::TaggedTransfer> tagged(const std::vector<TransferPointer>& baseline,
                                                          const std::vector<TransferPointer>& action) {
  std::vector<SignalAnalyzer::TaggedTransfer> out;
  for (const TransferPointer& e : baseline) out.push_back({false, e.get()});
  for (const TransferPointer& e : action) out.push_back({true, e.get()});
  return out;
}

}  // namespace pollwick::testing
