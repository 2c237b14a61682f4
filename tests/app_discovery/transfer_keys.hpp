#pragma once

// Transfer shapes for the discovery result tests and screens. Inline only:
// the test binaries are built in unity batches.

#include <cstdint>
#include <string>
#include <utility>

#include "pollwick/discovery_sessions/candidate_records.hpp"

namespace pollwick::testing {

// An interrupt transfer's shape: endpoint, direction, length and payload
// digest ("?" when the payload wasn't captured).
inline TransferKey interruptKey(std::uint16_t endpoint, TransferDirection direction, std::int64_t length,
                                std::string digest) {
  TransferKey k;
  k.endpoint = endpoint;
  k.direction = direction;
  k.transferType = TransferType::interrupt;
  k.length = length;
  k.payloadDigest = std::move(digest);
  return k;
}

}  // namespace pollwick::testing
