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
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pollwick/core/file_descriptor.hpp"

namespace pollwick {
namespace {

constexpr const char* trashOperation = "move to the Trash";

[[noreturn]] void failTrash(const std::filesystem::path& item, int code, const std::filesystem::path& destination = {}) {
  fail(FileSystemError{trashOperation, item.string(), code, destination.string(), std::nullopt});
}

// The folder `name` in the folder open as `at`, opened (O_PATH) to be used
// by descriptor; when `make`, made first (mode 0700) when missing, and
// `made` says whether this call made it. A link is refused (ENOTDIR) unless
// `followLink`. Gives the descriptor, or -1 with errno.
FileDescriptor openFolderAt(int at, const char* name, bool make, bool followLink = false, bool* made = nullptr) {
  if (made != nullptr) *made = false;
  if (make) {
    if (::mkdirat(at, name, 0700) == 0) {
      if (made != nullptr) *made = true;
    } else if (errno != EEXIST) {
      return FileDescriptor(-1);
    }
  }
  const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  FileDescriptor folder(::openat(at, name, flags));
  if (folder.get() < 0 && errno == ELOOP) errno = ENOTDIR;
  return folder;
}

// The mount `path` is on (links followed), or that of the descriptor `fd`
// when `path` is empty: the kernel's mount id, or the device where the
// kernel gives no id (folders on two mounts of one device can't be renamed
// into each other). Nothing, with errno set, when there is nothing at `path`.
std::optional<std::uint64_t> mountOf(const std::filesystem::path& path, int fd = AT_FDCWD) {
  struct statx status {};
  if (::statx(fd, path.c_str(), path.empty() ? AT_EMPTY_PATH : 0, STATX_MNT_ID, &status) != 0) return std::nullopt;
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

// A trash opened for use: where it is, and its folders by descriptor.
struct OpenedTrash {
  TrashFolder where;
  FileDescriptor folder{-1};
  FileDescriptor files{-1};
  FileDescriptor info{-1};
};

// What stands against one of a mount's trash folders, for the error that
// says none may be used: "“/m/.Trash” isn't owned by root".
std::string faultText(const std::filesystem::path& folder, std::string_view fault) {
  return fmt::format("“{}” {}", folder.string(), fault);
}

// The fault of the folder `name` in `at` (at `path`) whose open or fstat
// failed with `code`: a link, not a folder, or the system's reason.
std::string openFault(int at, const char* name, const std::filesystem::path& path, int code) {
  struct stat st {};
  if (code == ENOTDIR && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return faultText(path, S_ISLNK(st.st_mode) ? "is a link" : "isn't a folder");
  }
  return faultText(path, fmt::format("can't be opened ({})", std::system_category().message(code)));
}

// No trash folder of the mount may be used, for the reasons `faults` gives.
[[noreturn]] void failUnsafe(const std::filesystem::path& item, int code, const std::vector<std::string>& faults) {
  std::string detail;
  for (const std::string& fault : faults) detail += (detail.empty() ? "" : "; ") + fault;
  fail(FileSystemError{.operation = trashOperation, .path = item.string(), .code = code, .unsafeTrashFolder = detail});
}

// The user's trash in the mount whose top folder is open as `top` (the
// freedesktop order): <top>/.Trash/<uid> when <top>/.Trash may hold it and
// it is (or is made as) a folder of the user's; else <top>/.Trash-<uid>,
// made 0700 when missing, when no other user can rename in <top>: a folder
// (not a link) of the user's that no one else may enter. Opens it into
// `trash.folder` or fails.
void openUserTrashIn(int top, const std::filesystem::path& topPath, const std::filesystem::path& item,
                     OpenedTrash& trash) {
  const uid_t uid = ::geteuid();
  const std::string uidText = std::to_string(uid);
  std::vector<std::string> faults;
  const std::filesystem::path sharedPath = topPath / ".Trash";
  if (FileDescriptor shared = openFolderAt(top, ".Trash", false); shared.get() >= 0 || errno != ENOENT) {
    struct stat st {};
    if (shared.get() < 0 || ::fstat(shared.get(), &st) != 0) {
      faults.push_back(openFault(top, ".Trash", sharedPath, errno));
    } else if (const auto sharedFault = trashFolderFault(TrashFolderRole::sharedTrash, st.st_uid, st.st_mode, uid)) {
      faults.push_back(faultText(sharedPath, *sharedFault));
    } else {
      const std::filesystem::path ownPath = sharedPath / uidText;
      FileDescriptor own = openFolderAt(shared.get(), uidText.c_str(), true);
      if (own.get() < 0 || ::fstat(own.get(), &st) != 0) {
        faults.push_back(openFault(shared.get(), uidText.c_str(), ownPath, errno));
      } else if (const auto ownFault = trashFolderFault(TrashFolderRole::ownTrash, st.st_uid, st.st_mode, uid)) {
        faults.push_back(faultText(ownPath, *ownFault));
      } else {
        trash.where.folder = ownPath;
        trash.folder = std::move(own);
        return;
      }
    }
  }
  // The private trash's checks come after the top's: only a folder no one
  // else can rename in is made or used.
  struct stat st {};
  if (::fstat(top, &st) != 0) failTrash(item, errno, topPath);
  if (const auto topFault = trashFolderFault(TrashFolderRole::topFolder, st.st_uid, st.st_mode, uid)) {
    faults.push_back(faultText(topPath, *topFault));
    failUnsafe(item, EACCES, faults);
  }
  const std::string name = ".Trash-" + uidText;
  const std::filesystem::path ownPath = topPath / name;
  bool made = false;
  FileDescriptor own = openFolderAt(top, name.c_str(), true, false, &made);
  if (own.get() < 0) {
    // A link or a file in its place.
    if (errno != ENOTDIR) failTrash(item, errno, ownPath);
    faults.push_back(openFault(top, name.c_str(), ownPath, ENOTDIR));
    failUnsafe(item, ENOTDIR, faults);
  }
  if (::fstat(own.get(), &st) != 0) failTrash(item, errno, ownPath);
  std::optional<std::string> ownFault = trashFolderFault(TrashFolderRole::ownTrash, st.st_uid, st.st_mode, uid);
  if (!ownFault && (st.st_mode & 077) != 0) ownFault = "can be opened by others";
  if (ownFault) {
    // Made here but not private (a file system without modes): not a trash.
    if (made) ::unlinkat(top, name.c_str(), AT_REMOVEDIR);
    faults.push_back(faultText(ownPath, *ownFault));
    failUnsafe(item, EACCES, faults);
  }
  trash.where.folder = ownPath;
  trash.folder = std::move(own);
}

// Opens the trash that takes `item` (trashFolderFor) into `trash`, with its
// files/ and info/, or fails.
void openTrash(const std::filesystem::path& item, const std::filesystem::path& homeTrash, OpenedTrash& trash) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(item, error);
  if (error) failTrash(item, error.value());
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  const std::filesystem::path folder = absolute.parent_path();
  const auto mount = mountOf(folder);
  if (!mount) failTrash(item, errno);
  // The home trash is the user's own folder: a link on its way is theirs.
  const bool home = mountOfNearest(homeTrash) == mount;
  if (home) {
    trash.where = TrashFolder{homeTrash, {}};
    trash.folder = openFolderAt(AT_FDCWD, homeTrash.c_str(), true, true);
    if (trash.folder.get() < 0) failTrash(item, errno, homeTrash);
  } else {
    const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
    if (error) failTrash(item, error.value());
    trash.where.top = topOfMount(resolved, *mount);
    const FileDescriptor top(::open(trash.where.top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) failTrash(item, errno, trash.where.top);
    // Still the item's mount: not another folder put at its path meanwhile.
    if (mountOf({}, top.get()) != mount) failTrash(item, EXDEV, trash.where.top);
    openUserTrashIn(top.get(), trash.where.top, item, trash);
  }
  trash.files = openFolderAt(trash.folder.get(), "files", true, home);
  if (trash.files.get() < 0) failTrash(item, errno, trash.where.folder / "files");
  trash.info = openFolderAt(trash.folder.get(), "info", true, home);
  if (trash.info.get() < 0) failTrash(item, errno, trash.where.folder / "info");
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

std::optional<std::string> trashFolderFault(TrashFolderRole role, uid_t owner, mode_t mode, uid_t uid) {
  if (!S_ISDIR(mode)) return "isn't a folder";
  const bool sticky = (mode & S_ISVTX) != 0;
  switch (role) {
    case TrashFolderRole::sharedTrash:
      if (owner != 0) return "isn't owned by root";
      if (!sticky) return "lacks the sticky bit";
      return std::nullopt;
    case TrashFolderRole::topFolder:
      if (owner != 0 && owner != uid) return "belongs to another user";
      if (!sticky && (mode & (S_IWGRP | S_IWOTH)) != 0) return "lets others rename what is in it";
      return std::nullopt;
    case TrashFolderRole::ownTrash:
      if (owner != uid) return "isn't yours";
      if ((mode & (S_IWGRP | S_IWOTH)) != 0) return "lets others write in it";
      return std::nullopt;
  }
  return "isn't a trash folder";
}

TrashFolder trashFolderFor(const std::filesystem::path& item, const std::filesystem::path& homeTrash) {
  OpenedTrash trash;
  openTrash(item, homeTrash, trash);
  return trash.where;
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

  OpenedTrash opened;
  openTrash(absolute, homeTrash, opened);
  const TrashFolder& trash = opened.where;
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
    const std::string infoName = candidate + ".trashinfo";
    const std::filesystem::path infoFile = info / infoName;
    const std::filesystem::path target = files / candidate;
    const int fd = ::openat(opened.info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      failTrash(item, errno, infoFile);
    }
    int code = writeAll(fd, record);
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    if (::close(fd) != 0 && code == 0 && errno != EINTR) code = errno;
    if (code != 0) {
      ::unlinkat(opened.info.get(), infoName.c_str(), 0);
      failTrash(item, code, infoFile);
    }
    if (::renameat2(AT_FDCWD, absolute.c_str(), opened.files.get(), candidate.c_str(), RENAME_NOREPLACE) != 0) {
      code = errno;
      ::unlinkat(opened.info.get(), infoName.c_str(), 0);
      // Left in files/ by someone else without a record: try the next name.
      if (code == EEXIST) continue;
      failTrash(item, code, target);
    }
    return TrashedItem{target, infoFile};
  }
  failTrash(item, EEXIST, files);
}

}  // namespace pollwick
