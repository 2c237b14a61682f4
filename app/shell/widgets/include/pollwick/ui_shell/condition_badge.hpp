#pragma once

// The condition badge: a device's capture condition as the badge every view
// shows it in, with the tints it is drawn in.

#include <QColor>

#include "pollwick/app_shell/condition_badge.hpp"

class QWidget;

namespace pollwick::ui {

class Badge;

QColor tintColour(capture_views::Tint tint);
// A badge naming the condition, and the same badge shown anew.
Badge* conditionBadge(CaptureCondition condition, QWidget* parent);
void showCondition(Badge* badge, CaptureCondition condition);

}  // namespace pollwick::ui
