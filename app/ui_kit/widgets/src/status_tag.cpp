#include "pollwick/ui_kit/status_tag.hpp"

#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

QColor statusColour(VerificationStatus status) {
  switch (status) {
    case VerificationStatus::observed: return colour(Colour::secondaryLabel);
    case VerificationStatus::candidate: return colour(Colour::orange);
    case VerificationStatus::documented: return colour(Colour::blue);
    case VerificationStatus::verified: return colour(Colour::green);
    case VerificationStatus::rejected: return colour(Colour::red);
  }
  return colour(Colour::secondaryLabel);
}

StatusTag::StatusTag(VerificationStatus status, QWidget* parent)
    : Badge(qstr(title(status)), statusColour(status), parent), status_(status) {
  setObjectName(QStringLiteral("statusTag"));
}

void StatusTag::setStatus(VerificationStatus status) {
  status_ = status;
  setText(qstr(title(status)));
  setColour(statusColour(status));
}

}  // namespace pollwick::ui
