#pragma once

// The registry tab's rules, Qt-free: which top-level properties the key
// filter keeps, the texts of the toolbar and the outline's columns.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_devices/device_texts.hpp"
#include "pollwick/usb_access/registry_snapshot.hpp"

namespace pollwick::registry_texts {

inline constexpr std::string_view filterPlaceholder = "Filter keys";
inline constexpr std::string_view refreshTitle = "Refresh";
inline constexpr std::string_view exportTitle = "Export JSON\u2026";

// Whether `key` contains `filter`, compared after Unicode case folding; an
// empty filter matches every key.
bool keyMatches(std::string_view key, std::string_view filter);
// The snapshot's top-level properties whose shown key matches, in stored
// order; none without a snapshot. Values and children are never searched;
// the synthesised location ID is not listed.
std::vector<const RegistryProperty*> shownProperties(const std::optional<RegistryEntrySnapshot>& snapshot,
                                                     std::string_view filter);
// "Captured <time>".
std::string capturedText(std::string_view time);

enum class RegistryColumn { key, type, value };
// Key (160, 240), Type (60, 80), Value.
const std::array<device_texts::Column, 3>& registryColumns();
// The cell of a row's column: the key, `RegistryValue::typeName` or
// `RegistryValue::summary`; device facts the registry vocabulary names as
// another system does show their sysfs attribute's name and value
// (`product`, `bConfigurationValue`, `speed` in Mbit/s, `devpath`, ...).
std::string registryCell(const RegistryProperty& property, RegistryColumn column);

// The snapshot as its JSON document (pretty, keys sorted).
std::string snapshotJSON(const RegistryEntrySnapshot& snapshot);

}  // namespace pollwick::registry_texts
