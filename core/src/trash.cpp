#include "pollwick/core/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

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

// The mount `path` is on (links followed): the kernel's mount id, or the
// device where the kernel gives no id (folders on two mounts of one device
// can't be renamed into each other). Nothing, with errno set, when there is
// nothing at `path`.
std::optional<std::uint64_t> mountOf(const std::filesystem::path& path) {
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &status) != 0) return std::nullopt;
  if ((status.stx_mask & STATX_MNT_ID) != 0) return status.stx_mnt_id;
  return (std::uint64_t{1} << 63) | (std::uint64_t{status.stx_dev_major} << 32) | status.stx_dev_minor;
}

// The mount of `path`, or of the nearest folder above it that exists.
std::optional<std::uint64_t> mountOfNearest(std::filesystem::path path) {
  for (;;) {
    if (auto mount = mountOf(path)) return mount;
    if (errno != ENOENT || path == path.parent_path() || path.parent_path().empty()) return std::nullopt;
    path = path.parent_path();
  }
}

// The top folder of the mount that holds the folder `resolved` (a path
// without links).
std::filesystem::path topOfMount(std::filesystem::path resolved, std::uint64_t mount) {
  while (resolved != resolved.root_path()) {
    const std::filesystem::path up = resolved.parent_path();
    const auto upper = mountOf(up);
    if (!upper || *upper != mount) break;
    resolved = up;
  }
  return resolved;
}

// The user's trash in `top` (the freedesktop order): <top>/.Trash/<uid>
// when <top>/.Trash is a folder, not a link, with the sticky bit, and
// <top>/.Trash/<uid> is (or is made as) a folder of the user's; else
// <top>/.Trash-<uid>, made 0700 when missing, which must be a folder (not a
// link) of the user's that no one else may enter. Gives the folder or
// fails.
std::filesystem::path userTrashIn(const std::filesystem::path& top, const std::filesystem::path& item) {
  const uid_t uid = ::geteuid();
  const auto isOwnFolder = [uid](const std::filesystem::path& folder, bool privateOnly) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (st.st_uid != uid || (privateOnly && (st.st_mode & 077) != 0)) return EACCES;
    return 0;
  };
  const std::filesystem::path shared = top / ".Trash";
  struct stat st {};
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
    const std::filesystem::path own = shared / std::to_string(uid);
    if ((::mkdir(own.c_str(), 0700) == 0 || errno == EEXIST) && isOwnFolder(own, false) == 0) return own;
  }
  const std::filesystem::path own = top / (".Trash-" + std::to_string(uid));
  const bool made = ::mkdir(own.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) failTrash(item, errno, own);
  if (const int code = isOwnFolder(own, true); code != 0) {
    // Made here but not private (a file system without modes): not a trash.
    if (made) ::rmdir(own.c_str());
    failTrash(item, code, own);
  }
  return own;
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

TrashFolder trashFolderFor(const std::filesystem::path& item, const std::filesystem::path& homeTrash) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(item, error);
  if (error) failTrash(item, error.value());
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  const std::filesystem::path folder = absolute.parent_path();
  const auto mount = mountOf(folder);
  if (!mount) failTrash(item, errno);
  TrashFolder trash{homeTrash, {}};
  if (mountOfNearest(homeTrash) != mount) {
    const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
    if (error) failTrash(item, error.value());
    trash.top = topOfMount(resolved, *mount);
    trash.folder = userTrashIn(trash.top, item);
  }
  for (const auto& made : {trash.folder, trash.folder / "files", trash.folder / "info"}) {
    if (const int code = makeFolder(made); code != 0) failTrash(item, code, made);
  }
  return trash;
}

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

TrashedItem moveToTrash(const std::filesystem::path& item, const std::filesystem::path& homeTrash, Date deleted,
                        const std::filesystem::path& recordedAs) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(item, error);
  if (error) failTrash(item, error.value());
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  struct stat st {};
  if (::lstat(absolute.c_str(), &st) != 0) failTrash(item, errno);
  if (absolute == absolute.root_path()) failTrash(item, EINVAL);

  const TrashFolder trash = trashFolderFor(absolute, homeTrash);
  const std::filesystem::path files = trash.folder / "files";
  const std::filesystem::path info = trash.folder / "info";

  std::filesystem::path recorded = recordedAs.empty() ? absolute : recordedAs.lexically_normal();
  if (!trash.top.empty()) {
    // A mount's own trash records the path from its top folder, so that it
    // holds wherever the mount is mounted next.
    const std::filesystem::path resolved = std::filesystem::canonical(recorded.parent_path(), error);
    if (!error) {
      const std::filesystem::path relative = (resolved / recorded.filename()).lexically_relative(trash.top);
      if (!relative.empty() && *relative.begin() != "..") recorded = relative;
    }
  }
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
