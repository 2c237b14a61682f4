#include "pollwick/app_remote_host/transfer_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace pollwick::remote_host {

namespace {

std::filesystem::path temporaryBase() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') return tmp;
  return "/tmp";
}

// A folder (not a link) of this user that nobody else may open.
bool isOurs(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Removes what `folder` holds (links themselves, never what they name).
void empty(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) entries.push_back(entry.path());
  for (const auto& entry : entries) std::filesystem::remove_all(entry, error);
}

}  // namespace

std::filesystem::path takeTransferFolder(const std::optional<std::filesystem::path>& base) {
  const std::filesystem::path parent = base ? *base : temporaryBase();
  const std::filesystem::path fixed = parent / ("Pollwick-RemoteLab-" + std::to_string(::getuid()));
  // Made here, it is 0700 whatever the umask; found here, it must be ours.
  if (::mkdir(fixed.c_str(), 0700) == 0 || errno == EEXIST) {
    if (isOurs(fixed)) {
      empty(fixed);
      return fixed;
    }
  }
  std::string pattern = (parent / "Pollwick-RemoteLab-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) return pattern;
  return parent;
}

}  // namespace pollwick::remote_host
