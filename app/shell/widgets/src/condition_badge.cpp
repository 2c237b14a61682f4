#include "pollwick/ui_shell/condition_badge.hpp"

#include "pollwick/ui_kit/badge.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

namespace cv = capture_views;

QColor tintColour(cv::Tint tint) {
  switch (tint) {
    case cv::Tint::orange: return colour(Colour::orange);
    case cv::Tint::blue: return colour(Colour::accent);
    case cv::Tint::green: return colour(Colour::green);
    case cv::Tint::red: return colour(Colour::red);
    case cv::Tint::secondary: break;
  }
  return colour(Colour::secondaryLabel);
}

Badge* conditionBadge(CaptureCondition condition, QWidget* parent) {
  const auto style = cv::badge(condition);
  auto* badge = new Badge(qstr(style.title), tintColour(style.tint), parent);
  badge->setObjectName(QStringLiteral("conditionBadge"));
  return badge;
}

void showCondition(Badge* badge, CaptureCondition condition) {
  const auto style = cv::badge(condition);
  if (badge->text() != qstr(style.title)) badge->setText(qstr(style.title));
  badge->setColour(tintColour(style.tint));
}

}  // namespace pollwick::ui
