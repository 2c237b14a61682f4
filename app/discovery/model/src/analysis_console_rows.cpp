#include "pollwick/app_discovery/analysis_console_rows.hpp"

namespace pollwick::discovery_pane {

std::string_view levelTag(AnalysisLogLine::Level level) {
  switch (level) {
    case AnalysisLogLine::Level::info: return "INFO";
    case AnalysisLogLine::Level::warning: return "WARNING";
    case AnalysisLogLine::Level::error: return "ERROR";
    case AnalysisLogLine::Level::done: return "DONE";
  }
  return "INFO";
}

LevelColour levelColour(AnalysisLogLine::Level level) {
  switch (level) {
    case AnalysisLogLine::Level::info: return LevelColour::secondary;
    case AnalysisLogLine::Level::warning: return LevelColour::orange;
    case AnalysisLogLine::Level::error: return LevelColour::red;
    case AnalysisLogLine::Level::done: return LevelColour::green;
  }
  return LevelColour::secondary;
}

LogChange logChange(std::size_t shownRows, const std::optional<UUID>& lastShownID,
                    const std::vector<AnalysisLogLine>& lines) {
  // The shown rows are still the log's first rows when the last of them is
  // where it was: then only rows at the end are new.
  const bool prefixKept = shownRows == 0 || (shownRows <= lines.size() && lastShownID &&
                                             lines[shownRows - 1].id == *lastShownID);
  if (prefixKept) {
    if (lines.size() == shownRows) return {};
    return {LogChange::Kind::append, shownRows, lines.size() - shownRows};
  }
  return {LogChange::Kind::reset, 0, 0};
}

}  // namespace pollwick::discovery_pane
