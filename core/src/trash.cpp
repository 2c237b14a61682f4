#include "pollwick/core/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <string>

#include <fmt/format.h>

namespace pollwick {
namespace {

constexpr const char* trashOperation = "move to the Trash";

[[noreturn]] void failTrash(const std::filesystem::path& item, int code, const std::filesystem::path& destination = {}) {
  fail(FileSystemError{trashOperation, item.string(), code, destination.string(), std::nullopt});
}

// Makes a folder of mode 0700 unless it exists (as a folder); gives 0 or errno.
int makeFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return 0;
  if (errno != EEXIST) return errno;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// "2026-12-16T22:03:04": the date in the local time zone, as the record wants.
std::string localDeletionDate(Date deleted) {
  double seconds = std::floor(deleted.unixSeconds());
  if (!std::isfinite(seconds)) seconds = 0;
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return "1970-01-01T00:00:00";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

int writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The name to try for the n-th attempt: the item's name, then
// "<stem>.<n><extension>". A name that starts with a dot keeps it whole as
// its stem (".loading" becomes ".loading.2").
std::string candidateName(const std::filesystem::path& name, int attempt) {
  if (attempt == 1) return name.string();
  return fmt::format("{}.{}{}", name.stem().string(), attempt, name.extension().string());
}

}  // namespace

std::string trashInfoEscapedPath(const std::string& absolutePath) {
  std::string out;
  out.reserve(absolutePath.size());
  for (const char c : absolutePath) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       std::string_view("-_.!~*'()/").find(c) != std::string_view::npos;
    if (plain) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

TrashedItem moveToTrash(const std::filesystem::path& item, const std::filesystem::path& trash, Date deleted,
                        const std::filesystem::path& recordedAs) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(item, error);
  if (error) failTrash(item, error.value());
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  struct stat st {};
  if (::lstat(absolute.c_str(), &st) != 0) failTrash(item, errno);
  if (absolute == absolute.root_path()) failTrash(item, EINVAL);

  const std::filesystem::path files = trash / "files";
  const std::filesystem::path info = trash / "info";
  for (const auto& folder : {trash, files, info}) {
    if (const int code = makeFolder(folder); code != 0) failTrash(item, code, folder);
  }

  const std::filesystem::path recorded = recordedAs.empty() ? absolute : recordedAs.lexically_normal();
  const std::string record = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
                                         trashInfoEscapedPath(recorded.string()), localDeletionDate(deleted));
  const std::filesystem::path name = absolute.filename();
  constexpr int maxAttempts = 10000;
  for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
    const std::string candidate = candidateName(name, attempt);
    const std::filesystem::path infoFile = info / (candidate + ".trashinfo");
    const std::filesystem::path target = files / candidate;
    const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      failTrash(item, errno, infoFile);
    }
    int code = writeAll(fd, record);
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    if (::close(fd) != 0 && code == 0 && errno != EINTR) code = errno;
    if (code != 0) {
      ::unlink(infoFile.c_str());
      failTrash(item, code, infoFile);
    }
    if (::renameat2(AT_FDCWD, absolute.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      code = errno;
      ::unlink(infoFile.c_str());
      // Left in files/ by someone else without a record: try the next name.
      if (code == EEXIST) continue;
      failTrash(item, code, target);
    }
    return TrashedItem{target, infoFile};
  }
  failTrash(item, EEXIST, files);
}

}  // namespace pollwick
