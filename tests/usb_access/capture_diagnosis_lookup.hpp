#pragma once
// Finding a source and a check in a device's capture diagnosis by id.

#include <string_view>

#include "pollwick/usb_access/capture_diagnosis.hpp"

namespace pollwick::testing {

inline const SourceDiagnosis* findSource(const DeviceCaptureDiagnosis& d, std::string_view id) {
  for (const auto& s : d.sources) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

inline const CaptureCheck* findCheck(const SourceDiagnosis& s, std::string_view id) {
  for (const auto& c : s.checks) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

}  // namespace pollwick::testing
