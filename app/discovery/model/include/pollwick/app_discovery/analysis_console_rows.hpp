#pragma once

// The analysis console without its widgets: each level's tag and colour,
// and how the shown list follows the Lab's analysis log (rows inserted at
// the end as lines arrive, a reset only when the log was emptied or
// replaced).

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/discovery_report.hpp"

namespace pollwick::discovery_pane {

// "INFO", "WARNING", "ERROR", "DONE".
std::string_view levelTag(AnalysisLogLine::Level level);
enum class LevelColour { secondary, orange, red, green };
LevelColour levelColour(AnalysisLogLine::Level level);

// What the list does to show `lines`, having shown `shownRows` rows whose
// last was `lastShownID`.
struct LogChange {
  enum class Kind { none, append, reset };
  Kind kind = Kind::none;
  std::size_t first = 0;  // append: the first new row
  std::size_t count = 0;  // append: how many rows arrive
  bool operator==(const LogChange&) const = default;
};
LogChange logChange(std::size_t shownRows, const std::optional<UUID>& lastShownID,
                    const std::vector<AnalysisLogLine>& lines);

}  // namespace pollwick::discovery_pane
