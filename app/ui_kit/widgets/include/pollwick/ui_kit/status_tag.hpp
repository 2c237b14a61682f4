#pragma once

// The tinted tag of a verification status: the status title in a capsule,
// observed in the secondary colour, candidate orange, documented blue,
// verified green, rejected red.

#include "pollwick/profiles/command_vocabulary.hpp"
#include "pollwick/ui_kit/badge.hpp"

namespace pollwick::ui {

class StatusTag final : public Badge {
 public:
  explicit StatusTag(VerificationStatus status, QWidget* parent = nullptr);

  VerificationStatus status() const { return status_; }
  void setStatus(VerificationStatus status);

 private:
  VerificationStatus status_;
};

QColor statusColour(VerificationStatus status);

}  // namespace pollwick::ui
