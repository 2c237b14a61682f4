#include "pollwick/app_research/project_panels.hpp"

#include <fmt/format.h>

namespace pollwick {

ProjectPanels::~ProjectPanels() = default;

std::string ProjectPanels::discardMessage(std::size_t count, std::string_view title) {
  if (count == 1) return fmt::format("1 note of {} has unsaved changes. It's lost when the project closes.", title);
  return fmt::format("{} notes of {} have unsaved changes. They're lost when the project closes.", count, title);
}

}  // namespace pollwick
