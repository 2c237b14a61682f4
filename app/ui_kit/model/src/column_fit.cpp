#include "pollwick/app_ui_kit/column_fit.hpp"

#include <algorithm>
#include <cstddef>

namespace pollwick {

std::vector<int> fittedColumnWidths(std::span<const ColumnFit> columns, int room) {
  std::vector<int> widths;
  widths.reserve(columns.size());
  int total = 0;
  for (const ColumnFit& c : columns) {
    int width = std::max(c.content, c.minimum);
    if (c.maximum > 0) width = std::min(width, std::max(c.maximum, c.minimum));
    widths.push_back(width);
    total += width;
  }
  if (total <= room || widths.empty()) return widths;

  // The columns without an upper limit are cut to a common cap, the largest
  // that fits the room, none below its minimum.
  const auto capped = [&](int cap) {
    int sum = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      sum += columns[i].maximum > 0 ? widths[i] : std::min(widths[i], std::max(cap, columns[i].minimum));
    }
    return sum;
  };
  int low = 0;
  int high = *std::max_element(widths.begin(), widths.end());
  while (low < high) {
    const int middle = low + (high - low + 1) / 2;
    if (capped(middle) <= room) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].maximum == 0) widths[i] = std::min(widths[i], std::max(low, columns[i].minimum));
  }
  return widths;
}

}  // namespace pollwick
