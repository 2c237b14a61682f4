#pragma once

// Small pieces the HID listener, the interface monitors and the command
// executor share.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <variant>

#include "pollwick/capture/capture_clock.hpp"
#include "pollwick/usb_access/registry_snapshot.hpp"

namespace pollwick::monitors {

// The whole number a property holds, or nothing (not a number, a fraction, or
// beyond the signed 64-bit range).
inline std::optional<std::int64_t> integerValue(const PropertyValue& property) {
  const auto* number = std::get_if<PropertyValue::Number>(&property.value);
  if (number == nullptr) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(&number->value)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&number->value)) {
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

// Capture-clock seconds of a host time stamp; the clock's now for a stamp of
// 0 or one that can't be converted.
inline double captureSeconds(const CaptureClock& clock, std::uint64_t hostTime) {
  if (hostTime != 0) {
    if (auto seconds = clock.secondsFromMachTime(hostTime)) return *seconds;
  }
  return clock.now();
}

}  // namespace pollwick::monitors
