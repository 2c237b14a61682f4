#pragma once

// Transfers, captures and sessions for the discovery engine's tests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pollwick/discovery_engine/discovery_engine.hpp"
#include "transfer_builders.hpp"

namespace pollwick::discovery_engine_testing {

using testing::IN;
using testing::OUT;

struct Shape {
  std::optional<std::uint8_t> ep = 0x01;
  TransferDirection dir = OUT;
  std::optional<TransferType> type = TransferType::interrupt;
};

inline const Shape outR{0x01, OUT, TransferType::interrupt};
inline const Shape inS{0x81, IN, TransferType::interrupt};

// A transfer at `t` of `shape` carrying `payload` (none: unavailable).
inline TransferPointer xfer(double t, Shape shape = outR, std::optional<Bytes> payload = Bytes{0x01},
                            std::string device = "A", std::uint64_t id = 0) {
  TransferEvent e = testing::transferAt(t, std::move(device));
  e.id = id;
  e.direction = shape.dir;
  if (shape.ep) e.endpointAddress = *shape.ep;
  if (shape.type) e.transferType = *shape.type;
  if (payload) {
    e.actualLength = static_cast<std::int64_t>(payload->size());
    e.payload = PayloadState::captured(*payload, static_cast<std::int64_t>(payload->size()));
  } else {
    e.payload = PayloadState::unavailable();
  }
  return std::make_shared<const TransferEvent>(std::move(e));
}

inline UUID fixedID(std::uint8_t n) {
  return *UUID::parse(fmt::format("00000000-0000-4000-8000-0000000000{:02X}", n));
}

// A session with captures and observations built up by the test.
struct SessionBuilder {
  DiscoverySession session = DiscoverySession::make(fixedID(0xEE), "Session", "Device", "", std::nullopt,
                                                    std::nullopt, "", "", {}, "", "", false, Date{0});
  std::unordered_map<UUID, std::vector<TransferPointer>> loaded;

  UUID addCapture(std::string label, SessionCaptureRole role, std::vector<TransferPointer> transfers) {
    SessionCapture c;
    c.id = fixedID(static_cast<std::uint8_t>(session.captures.size() + 1));
    c.label = std::move(label);
    c.role = role;
    session.captures.push_back(c);
    loaded[c.id] = std::move(transfers);
    return c.id;
  }
  void observe(const UUID& capture, std::string label, double t) {
    session.events.push_back(ObservationEvent::make(
        fixedID(static_cast<std::uint8_t>(0x80 + session.events.size())), capture, ObservationKind::other,
        std::move(label), t, 0, "", Date{0}, std::nullopt));
  }
  DiscoveryWorkingSet make() const { return DiscoveryWorkingSet::make(session, loaded); }
};

}  // namespace pollwick::discovery_engine_testing
