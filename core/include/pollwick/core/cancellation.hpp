#pragma once

#include <stop_token>
#include <string>

#include "pollwick/core/failure.hpp"

namespace pollwick {

// Long work stopped because its owner asked it to stop (its std::stop_token
// was signalled). Thrown as Failure<OperationCancelled>; it is no fault in
// what the work read and carries nothing.
struct OperationCancelled {
  std::string message() const { return "The operation was cancelled."; }
  bool operator==(const OperationCancelled&) const = default;
};

using CancellationFailure = Failure<OperationCancelled>;

// Throws CancellationFailure once `stop` has been signalled.
inline void failIfStopped(const std::stop_token& stop) {
  if (stop.stop_requested()) fail(OperationCancelled{});
}

}  // namespace pollwick
