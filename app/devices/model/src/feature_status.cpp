#include "pollwick/app_devices/feature_status.hpp"

#include <algorithm>

namespace pollwick::feature_status {

const std::array<device_texts::Column, 5>& featureColumns() {
  static const std::array<device_texts::Column, 5> columns{{
      {"phase", "Phase", 76, 80, false, true},
      {"area", "Area", 100, 140, false, false},
      {"feature", "Feature", 200, 320, false, false},
      {"status", "Status", 110, 130, false, false},
      {"note", "Note", 0, 0, false, false},
  }};
  return columns;
}

bool isSortable(FeatureColumn column) { return column != FeatureColumn::note; }

std::string featureCell(const Feature& feature, FeatureColumn column) {
  switch (column) {
    case FeatureColumn::phase: return std::to_string(feature.phase);
    case FeatureColumn::area: return feature.area;
    case FeatureColumn::name: return feature.name;
    case FeatureColumn::status: return std::string(title(feature.status));
    case FeatureColumn::note: return feature.note;
  }
  return {};
}

std::vector<Feature> sortedFeatures(std::vector<Feature> features, FeatureColumn column, bool ascending) {
  if (!isSortable(column)) return features;
  const auto less = [column](const Feature& a, const Feature& b) {
    switch (column) {
      case FeatureColumn::phase: return a.phase < b.phase;
      case FeatureColumn::area: return a.area < b.area;
      case FeatureColumn::name: return a.name < b.name;
      case FeatureColumn::status: return rawValue(a.status) < rawValue(b.status);
      case FeatureColumn::note: return false;
    }
    return false;
  };
  if (ascending) {
    std::stable_sort(features.begin(), features.end(), less);
  } else {
    std::stable_sort(features.begin(), features.end(), [&](const Feature& a, const Feature& b) { return less(b, a); });
  }
  return features;
}

PillColour pillColour(FeatureStatus status) {
  switch (status) {
    case FeatureStatus::implemented: return PillColour::primary;
    case FeatureStatus::verified: return PillColour::green;
    case FeatureStatus::experimental: return PillColour::orange;
    case FeatureStatus::requiresHardware:
    case FeatureStatus::requiresEntitlement: return PillColour::purple;
    case FeatureStatus::planned: return PillColour::secondary;
    case FeatureStatus::unsupported: return PillColour::red;
  }
  return PillColour::primary;
}

}  // namespace pollwick::feature_status
