// Test programs keep their hands off the user's own folders: every program's
// main points the XDG data, settings and runtime folders at a private one.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "pollwick/core/xdg_folders.hpp"

namespace pollwick {
namespace {

TEST(TestPrograms, WriteNothingIntoTheUsersFolders) {
  const char* home = std::getenv("HOME");
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    ASSERT_NE(value, nullptr) << name;
    const std::filesystem::path folder(value);
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << name;
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << name;
    if (home != nullptr) {
      const std::string under = (std::filesystem::path(home) / ".").lexically_normal().string();
      EXPECT_NE(folder.lexically_normal().string().rfind(under + ".config", 0), 0U) << name;
      EXPECT_NE(folder.lexically_normal().string().rfind(under + ".local", 0), 0U) << name;
    }
  }
  EXPECT_EQ(xdg::settingsFile().parent_path().parent_path(), std::filesystem::path(std::getenv("XDG_CONFIG_HOME")));
}

}  // namespace
}  // namespace pollwick
