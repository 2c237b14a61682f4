#pragma once

// The devices whose payload bytes must not be kept. The capture pipeline
// applies the policy to every submitted transfer, under its lock, before the
// transfer is stored anywhere.
//
// Keys are device keys in the `TransferEvent::deviceKey` form. The USB access
// layer builds that key (the device's capture key) for every source; the
// policy only compares texts, exactly and case-sensitively.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick {

struct PayloadPolicy {
  // The reason texts (localisable, these English texts are the keys).
  static constexpr std::string_view biometricReason = "biometric device";
  static constexpr std::string_view profileReason = "profile policy";
  static constexpr std::string_view keyboardOrPointingReason = "keyboard or pointing device";

  // What the workspace knows of one device when it rebuilds the policy.
  struct DeviceTraits {
    bool recordingAllowedUntilQuit = false;  // the user allowed payloads for this run
    bool biometric = false;
    bool profileForbidsPayload = false;      // the first matching profile forbids payload capture
    bool keyboardOrPointing = false;
  };
  // The reason a device's payloads are withheld, checked in this order:
  // allowed until quit (none), biometric, profile, keyboard or pointing; none
  // otherwise.
  static std::optional<std::string_view> reason(const DeviceTraits& device) {
    if (device.recordingAllowedUntilQuit) return std::nullopt;
    if (device.biometric) return biometricReason;
    if (device.profileForbidsPayload) return profileReason;
    if (device.keyboardOrPointing) return keyboardOrPointingReason;
    return std::nullopt;
  }

  // Device key to the reason shown instead of the bytes. Empty: nothing withheld.
  std::map<std::string, std::string, std::less<>> withheld;

  // The reason for a device key, or null when the device is not listed.
  const std::string* reasonFor(std::string_view deviceKey) const {
    if (withheld.empty()) return nullptr;
    auto it = withheld.find(deviceKey);
    return it == withheld.end() ? nullptr : &it->second;
  }

  // Replaces a captured payload of a listed device by `withheld` with the
  // device's reason. Already withheld or unavailable payloads, unlisted devices
  // and every other field (lengths included) stay as they are.
  void apply(TransferEvent& event) const;

  // {"withheld": {device key: reason, ...}}
  nlohmann::json toJSON() const;
  // Requires "withheld", an object whose values are texts; other keys are ignored.
  static PayloadPolicy fromJSON(const json::In& in);

  friend bool operator==(const PayloadPolicy&, const PayloadPolicy&) = default;
};

std::size_t hashValue(const PayloadPolicy& policy);

}  // namespace pollwick

template <>
struct std::hash<pollwick::PayloadPolicy> {
  std::size_t operator()(const pollwick::PayloadPolicy& p) const { return pollwick::hashValue(p); }
};
