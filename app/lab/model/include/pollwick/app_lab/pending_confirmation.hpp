#pragma once

// The operator question of a test sequence's confirm step, on which the run
// waits: posted by the run's operator, answered by the view that shows it
// (yes, no, or nothing when the step's time ran out or the run was stopped).
// Only the first answer counts.

#include <functional>
#include <optional>
#include <string>

#include "pollwick/core/uuid.hpp"

namespace pollwick {

struct PendingConfirmation {
  UUID id;
  std::string question;
  std::function<void(std::optional<bool>)> answer;

  // One question is the same question however it is held.
  friend bool operator==(const PendingConfirmation& a, const PendingConfirmation& b) { return a.id == b.id; }
};

}  // namespace pollwick
