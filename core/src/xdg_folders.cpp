#include "pollwick/core/xdg_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace pollwick::xdg {
namespace {

std::optional<std::filesystem::path> absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// $HOME when it is absolute, else the password database's home folder, else
// the root folder (a process with neither has no better place).
std::filesystem::path homeFolder() {
  if (auto home = absoluteFromEnvironment("HOME")) return *home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::filesystem::path("/");
}

}  // namespace

std::filesystem::path dataHome() {
  if (auto folder = absoluteFromEnvironment("XDG_DATA_HOME")) return *folder;
  return homeFolder() / ".local" / "share";
}

std::filesystem::path configHome() {
  if (auto folder = absoluteFromEnvironment("XDG_CONFIG_HOME")) return *folder;
  return homeFolder() / ".config";
}

std::optional<std::filesystem::path> runtimeDir() { return absoluteFromEnvironment("XDG_RUNTIME_DIR"); }

std::filesystem::path applicationDataFolder() { return dataHome() / "Pollwick"; }

std::filesystem::path applicationConfigFolder() { return configHome() / "Pollwick"; }

std::filesystem::path settingsFile() { return applicationConfigFolder() / "settings.json"; }

std::filesystem::path homeTrash() { return dataHome() / "Trash"; }

}  // namespace pollwick::xdg
