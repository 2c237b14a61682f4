#pragma once

// The condition badge's title and tint for each capture condition: one
// table for every view that shows a device's capture condition (the capture
// views, the control studio's diagnostics).

#include <string_view>

#include "pollwick/usb_access/capture_diagnosis.hpp"

namespace pollwick::capture_views {

// The named colours the capture views draw in.
enum class Tint { secondary, orange, blue, green, red };

struct BadgeStyle {
  std::string_view title;  // the badge's own short title
  Tint tint;
};
BadgeStyle badge(CaptureCondition condition);

}  // namespace pollwick::capture_views
