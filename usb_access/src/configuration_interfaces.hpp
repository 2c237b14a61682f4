#pragma once

// Where sysfs shows no interface of a configured device (a recording may
// leave them out, as may a kernel that hasn't bound the configuration yet),
// the device's active configuration descriptor set stands in for them: the
// Linux registry publishes the set under this key on the device entry, and
// a device's record takes its interfaces from it.

#include <string_view>

#include "pollwick/usb_access/usb_platform.hpp"

namespace pollwick::configuration_interfaces {

inline constexpr std::string_view registryKey = RegistryKey::activeConfiguration;

}  // namespace pollwick::configuration_interfaces
