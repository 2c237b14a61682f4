#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pollwick {

// How far a capability is done and proven on real hardware.
enum class FeatureStatus { implemented, verified, experimental, requiresHardware, requiresEntitlement, planned, unsupported };

inline constexpr std::array<FeatureStatus, 7> allFeatureStatuses{
    FeatureStatus::implemented,         FeatureStatus::verified, FeatureStatus::experimental,
    FeatureStatus::requiresHardware,    FeatureStatus::requiresEntitlement,
    FeatureStatus::planned,             FeatureStatus::unsupported};

// The case name ("requiresHardware").
std::string_view rawValue(FeatureStatus status);
// The case whose raw value equals `raw` exactly; nothing for any other text.
std::optional<FeatureStatus> featureStatusFromRaw(std::string_view raw);
// The display text ("Requires Hardware").
std::string_view title(FeatureStatus status);

// One row of the feature catalogue.
struct Feature {
  std::string id;    // dotted identifier, unique in the catalogue
  std::string area;  // the area of the application
  std::string name;  // short name of the capability
  FeatureStatus status = FeatureStatus::planned;
  int phase = 1;     // development phase, 1 to 4
  std::string note;  // may be empty

  friend bool operator==(const Feature&, const Feature&) = default;
};

namespace FeatureCatalog {
// All 85 rows in catalogue order; built once on first use (safe against
// concurrent first use) and read-only afterwards.
const std::vector<Feature>& all();
}  // namespace FeatureCatalog

namespace json {
class In;
// The raw value as a JSON string.
nlohmann::json toJSON(FeatureStatus status);
// One of the seven raw values; anything else fails with dataCorrupted.
FeatureStatus readFeatureStatus(const In& in);
}  // namespace json

}  // namespace pollwick

template <>
struct std::hash<pollwick::Feature> {
  std::size_t operator()(const pollwick::Feature& f) const noexcept {
    std::size_t h = std::hash<std::string>{}(f.id);
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(f.area));
    mix(std::hash<std::string>{}(f.name));
    mix(static_cast<std::size_t>(f.status));
    mix(std::hash<int>{}(f.phase));
    mix(std::hash<std::string>{}(f.note));
    return h;
  }
};
