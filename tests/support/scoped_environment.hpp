#pragma once

// Environment variables set for the life of an object, and the user's XDG
// folders pointed at a private temporary folder, so tests never touch the
// real data, settings or trash.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "external_tools.hpp"

namespace pollwick::testing {

// Sets (or, given nothing, unsets) one variable; puts the old state back.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnvironmentVariable() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR pointed at the folders
// data/, config/ and runtime/ of a new temporary folder (made, mode 0700),
// all removed at the end.
class TemporaryXDGFolders {
 public:
  TemporaryXDGFolders()
      : data_("XDG_DATA_HOME", (root_.path() / "data").string()),
        config_("XDG_CONFIG_HOME", (root_.path() / "config").string()),
        runtime_("XDG_RUNTIME_DIR", (root_.path() / "runtime").string()) {
    for (const char* name : {"data", "config", "runtime"}) {
      std::filesystem::create_directory(root_.path() / name);
      std::filesystem::permissions(root_.path() / name, std::filesystem::perms::owner_all);
    }
  }

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path data() const { return root_.path() / "data"; }
  std::filesystem::path config() const { return root_.path() / "config"; }
  std::filesystem::path runtime() const { return root_.path() / "runtime"; }

 private:
  TemporaryFolder root_{"pollwick-xdg-"};
  ScopedEnvironmentVariable data_;
  ScopedEnvironmentVariable config_;
  ScopedEnvironmentVariable runtime_;
};

// For a test program's main: XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_RUNTIME_DIR pointed at folders of those names in `home` (made, mode
// 0700) for the rest of the process, never put back, so nothing the program
// keeps until its exit writes to the user's own.
inline void usePrivateXDGFolders(const std::filesystem::path& home) {
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
    const auto folder = home / name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ::setenv(name, folder.c_str(), 1);
  }
}

}  // namespace pollwick::testing
