#pragma once

// Definitions and transfers for the vendor protocol tests.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/vendor_protocols/vendor_protocol_definition.hpp"
#include "pollwick/vendor_protocols/vendor_protocol_engine.hpp"

namespace pollwick::testing {

using Definition = VendorProtocolDefinition;
using FieldType = VendorProtocolDefinition::FieldType;

inline VendorProtocolIssue vendorError(std::string path, std::string message) {
  return {VendorProtocolIssue::Severity::error, std::move(path), std::move(message)};
}
inline VendorProtocolIssue vendorWarning(std::string path, std::string message) {
  return {VendorProtocolIssue::Severity::warning, std::move(path), std::move(message)};
}

// A message with the given id and match and no fields.
inline Definition::Message vendorMessage(std::string id, Definition::Match match = {}) {
  Definition::Message m;
  m.name = "Message " + id;
  m.id = std::move(id);
  m.match = std::move(match);
  return m;
}

// A definition without findings but those its messages and pairs bring.
inline Definition vendorDefinition(std::vector<Definition::Message> messages,
                                   std::optional<std::vector<Definition::Pairing>> pairs = std::nullopt) {
  return Definition::make(UUID::random(), "Test protocol", "1", std::nullopt, "Own observation", std::nullopt,
                          std::move(messages), std::move(pairs));
}

// A transfer from `device` at `t` with a captured payload.
inline TransferEvent vendorTransfer(std::uint64_t id, double t, Bytes payload = {}, std::string device = "A") {
  TransferEvent e;
  e.id = id;
  e.timestamp = t;
  e.deviceKey = std::move(device);
  const auto n = static_cast<std::int64_t>(payload.size());
  e.payload = PayloadState::captured(std::move(payload), n);
  return e;
}

}  // namespace pollwick::testing
