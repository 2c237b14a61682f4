#include "pollwick/app_ui_kit/column_arrangement.hpp"

#include <algorithm>

#include "pollwick/core/json_impl.hpp"

namespace pollwick {

std::vector<ColumnState> arrangedColumns(const std::optional<json::Value>& stored,
                                         std::span<const ColumnDefault> columns, int minimumWidth) {
  std::vector<ColumnState> out;
  std::vector<bool> placed(columns.size(), false);
  const auto place = [&](std::size_t index, int width, bool visible) {
    placed[index] = true;
    out.push_back({std::string(columns[index].id), std::max(width, minimumWidth), visible});
  };
  if (stored && stored->is_array()) {
    const json::In list(*stored);
    for (std::size_t n = 0; n < list.size(); ++n) {
      const json::In entry = list.at(n);
      if (!entry.isObject()) continue;
      const auto id = entry.optional("id");
      if (!id || !id->isString()) continue;
      const std::string_view text = id->stringView();
      const auto found = std::find_if(columns.begin(), columns.end(), [&](const ColumnDefault& c) { return c.id == text; });
      if (found == columns.end()) continue;
      const auto index = static_cast<std::size_t>(found - columns.begin());
      if (placed[index]) continue;
      int width = found->width;
      if (const auto w = entry.optional("width"); w && w->isNumber()) {
        try {
          width = w->integer<int>();
        } catch (const json::JSONFailure&) {
          // A fraction or a number out of range: the initial width.
        }
      }
      const auto visible = entry.optional("visible");
      place(index, width, !visible || !visible->isBool() || visible->boolean());
    }
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!placed[i]) place(i, columns[i].width, true);
  }
  if (std::none_of(out.begin(), out.end(), [](const ColumnState& c) { return c.visible; })) {
    for (auto& c : out) c.visible = true;
  }
  return out;
}

json::Value columnArrangementValue(const std::vector<ColumnState>& arrangement) {
  json::Value list = json::Value::array();
  for (const auto& c : arrangement) list.push_back({{"id", c.id}, {"width", c.width}, {"visible", c.visible}});
  return list;
}

}  // namespace pollwick
