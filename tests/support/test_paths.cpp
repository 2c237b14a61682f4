#include "test_paths.hpp"

#include <cstdlib>
#include <string_view>

namespace pollwick::testing {

// Defined in the generated file that names the folders.
extern const char* const configuredSourceDir;

const std::filesystem::path& sourceDir() {
  static const std::filesystem::path dir(configuredSourceDir);
  return dir;
}

std::filesystem::path fixturesDir() {
  if (const char* env = std::getenv("POLLWICK_FIXTURES_DIR"); env != nullptr && *env != '\0') {
    return std::filesystem::path(env);
  }
  return (sourceDir().parent_path() / "shared" / "fixtures").lexically_normal();
}

bool runningInCI() {
  const char* env = std::getenv("CI");
  if (env == nullptr) return false;
  const std::string_view value(env);
  return !value.empty() && value != "0" && value != "false";
}

}  // namespace pollwick::testing
