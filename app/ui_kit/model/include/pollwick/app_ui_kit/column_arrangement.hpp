#pragma once

// A table's column arrangement as the user left it, stored in the settings
// under the table's name as a list of {"id", "width", "visible"} objects in
// display order. Reading is forgiving: entries that are not such objects or
// name no column of the table are ignored (as is a repeated id after its
// first), columns the list does not name follow in their own order at their
// initial widths, a width below the minimum is raised to it, and when no
// column would be visible all are shown.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/json.hpp"

namespace pollwick {

struct ColumnState {
  std::string id;
  int width = 0;
  bool visible = true;
  friend bool operator==(const ColumnState&, const ColumnState&) = default;
};

struct ColumnDefault {
  std::string_view id;
  int width = 0;
};

// Every column of `columns` once, in display order.
std::vector<ColumnState> arrangedColumns(const std::optional<json::Value>& stored,
                                         std::span<const ColumnDefault> columns, int minimumWidth);
// The stored form.
json::Value columnArrangementValue(const std::vector<ColumnState>& arrangement);

}  // namespace pollwick
