#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/core/hasher.hpp"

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
    pollwick::Hasher h;
    h.addText(f.id);
    h.addText(f.area);
    h.addText(f.name);
    h.addText(pollwick::rawValue(f.status));
    h.addSigned(f.phase);
    h.addText(f.note);
    return h.value();
  }
};
