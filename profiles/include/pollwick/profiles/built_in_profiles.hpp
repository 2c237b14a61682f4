#pragma once

// The device profiles shipped with Pollwick.

#include <string_view>
#include <vector>

#include "pollwick/profiles/device_profile.hpp"

namespace pollwick {

struct BuiltInProfiles {
  BuiltInProfiles() = delete;

  // The reference profile's id, the same in every run.
  static constexpr std::string_view referenceProfileID = "6D1B5E0A-04A4-005B-9C3E-0F1A2B3C4D5E";

  // A biometric finger-vein module (04A4:005B) as read from its descriptors:
  // its interface and endpoints, commands and payload capture off, no
  // command. Built once per run (thread-safe); every call gives a copy of
  // that one value, so the ids of its feature and documentation link, made
  // at that build, stay the same for the run. Its change log and update
  // time are fixed dates.
  static DeviceProfile referenceProfile();
  // Every built-in profile: the reference profile.
  static std::vector<DeviceProfile> all();
};

}  // namespace pollwick
