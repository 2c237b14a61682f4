#pragma once

// What the capture pipeline hands its consumer on each drain, and the drop
// records the capture store counts.

#include <cstdint>
#include <memory>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"

namespace pollwick {

// A transfer once it is shared: nobody changes it any more.
using TransferPointer = std::shared_ptr<const TransferEvent>;

// Transfers lost around `time` (seconds on the capture clock).
struct DropRecord {
  double time = 0;
  std::int64_t count = 0;
  friend bool operator==(const DropRecord&, const DropRecord&) = default;
};

// The released transfers sorted by timestamp (stable: equal timestamps keep
// their acceptance order), and the drop records in the order recorded. The
// transfers are the consumer's alone until it shares them: the capture store
// takes a batch with `CaptureStore::append(DrainResult&)`, which moves the
// transfers in (numbering them in place) and leaves both lists empty, with
// their room kept for the next drain.
struct DrainResult {
  std::vector<std::shared_ptr<TransferEvent>> events;
  std::vector<DropRecord> drops;
};

}  // namespace pollwick
