#include "pollwick/app_research/project_panels.hpp"
#include "pollwick/core/byte_count_text.hpp"

#include <fmt/format.h>

namespace pollwick {

ProjectPanels::~ProjectPanels() = default;

std::string ProjectPanels::quitTitle(std::string_view title) {
  return fmt::format("Save changes to the notes of “{}” before quitting?", title);
}

std::string ProjectPanels::discardMessage(std::size_t count, std::string_view title) {
  if (count == 1) return fmt::format("1 note of {} has unsaved changes. It's lost when the project closes.", title);
  return fmt::format("{} of {} have unsaved changes. They're lost when the project closes.", countedText(count, "note", "notes"), title);
}

}  // namespace pollwick
