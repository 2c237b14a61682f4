#pragma once

// Windows under test open without the first-run flow: its setting
// "macSetupCompleted" is written true into a new settings file in the given
// configuration folder (what XDG_CONFIG_HOME names; a file already there is
// left alone). Only the flow's own tests start from empty settings.

#include <filesystem>
#include <fstream>

namespace pollwick::testing {

inline void markSetupCompleted(const std::filesystem::path& configHome) {
  const auto file = configHome / "Pollwick" / "settings.json";
  std::error_code error;
  if (configHome.empty() || std::filesystem::exists(file, error)) return;
  std::filesystem::create_directories(file.parent_path(), error);
  std::ofstream(file) << "{\"macSetupCompleted\": true}\n";
}

}  // namespace pollwick::testing
