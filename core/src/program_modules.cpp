#include "pollwick/core/program_modules.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

namespace pollwick {

std::string programModuleFile(std::string_view name, bool forTests) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path beside = (error ? std::filesystem::path() : self.parent_path()) / name;
  if (forTests) {
    if (const char* folder = std::getenv("POLLWICK_MODULE_DIR"); folder != nullptr && *folder != '\0') {
      return (std::filesystem::path(folder) / name).string();
    }
    if (const auto built = beside.parent_path().parent_path() / "app" / name;
        !std::filesystem::exists(beside, error) && std::filesystem::exists(built, error)) {
      return built.string();
    }
  }
  return beside.string();
}

namespace {

std::string loaderProblem() {
  const char* text = dlerror();
  return text != nullptr ? text : "the dynamic linker gave no reason";
}

}  // namespace

const ProgramModuleEntry& programModuleEntry(const std::string& file, const std::string& entry) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, ProgramModuleEntry> found;
  std::lock_guard lock(mutex);
  auto key = std::make_pair(file, entry);
  if (const auto at = found.find(key); at != found.end()) return at->second;
  ProgramModuleEntry result;
  if (void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL); handle == nullptr) {
    result.problem = loaderProblem();
  } else if (void* function = dlsym(handle, entry.c_str()); function == nullptr) {
    result.problem = loaderProblem();
  } else {
    result.function = function;
  }
  return found.emplace(std::move(key), std::move(result)).first->second;
}

}  // namespace pollwick
