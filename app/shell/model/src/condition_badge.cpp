#include "pollwick/app_shell/condition_badge.hpp"

namespace pollwick::capture_views {

BadgeStyle badge(CaptureCondition condition) {
  switch (condition) {
    case CaptureCondition::notConnected: return {"Not Connected", Tint::secondary};
    case CaptureCondition::detectedOnly: return {"Detected Only", Tint::orange};
    case CaptureCondition::available: return {"Not Started", Tint::blue};
    case CaptureCondition::running: return {"Capturing", Tint::green};
    case CaptureCondition::runningNoTraffic: return {"Capturing, No Traffic", Tint::blue};
    case CaptureCondition::permissionRequired: return {"Permission Required", Tint::orange};
    case CaptureCondition::accessDenied: return {"Access Denied", Tint::red};
    case CaptureCondition::inUseByDriver: return {"In Use by Driver", Tint::red};
    case CaptureCondition::externalHardwareRequired: return {"External Hardware Required", Tint::secondary};
    case CaptureCondition::importOnly: return {"Import Only", Tint::orange};
    case CaptureCondition::stopped: return {"Capture Stopped", Tint::orange};
    case CaptureCondition::notApplicable: return {"Not Applicable", Tint::secondary};
  }
  return {"Not Applicable", Tint::secondary};
}

}  // namespace pollwick::capture_views
