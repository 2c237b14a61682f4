#pragma once

// The feature status table's rules, Qt-free: its columns, the order of its
// rows for a sort column and direction, and the colour of each status.

#include <array>
#include <string>
#include <vector>

#include "pollwick/app_devices/device_texts.hpp"
#include "pollwick/core/feature_catalog.hpp"

namespace pollwick::feature_status {

enum class FeatureColumn { phase, area, name, status, note };
// Phase (76, 80), Area (100, 140), Feature (200, 320), Status (110, 130),
// Note (the rest; not sortable).
const std::array<device_texts::Column, 5>& featureColumns();
bool isSortable(FeatureColumn column);
// The cell text: the phase in decimal, the area, the name, the status's
// title, the note.
std::string featureCell(const Feature& feature, FeatureColumn column);

// The features ordered by the column (the status by its raw value text, so
// "experimental" comes before "implemented"), ascending or descending;
// equal keys keep the catalogue's order. The note column leaves the order.
std::vector<Feature> sortedFeatures(std::vector<Feature> features, FeatureColumn column, bool ascending);

enum class PillColour { primary, green, orange, purple, secondary, red };
PillColour pillColour(FeatureStatus status);

}  // namespace pollwick::feature_status
