#pragma once

#include <string>

#include "pollwick/core/failure.hpp"

namespace pollwick {

// Long capture-file work stopped because its owner asked it to stop (its
// std::stop_token was signalled). Thrown as Failure<OperationCancelled>; it
// is no damage in the file and carries nothing.
struct OperationCancelled {
  std::string message() const { return "The operation was cancelled."; }
  bool operator==(const OperationCancelled&) const = default;
};

using CancellationFailure = Failure<OperationCancelled>;

}  // namespace pollwick
