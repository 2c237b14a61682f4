#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "pollwick/core/open_beneath.hpp"
#include "pollwick/projects/project_file_system.hpp"

namespace pollwick {
namespace {

using Handle = ProjectFileSystem::Handle;
using EntryType = ProjectFileSystem::EntryType;

// True when `name` is one component a file system can hold.
bool isOneComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

EntryType typeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::regularFile;
  if (S_ISDIR(mode)) return EntryType::folder;
  if (S_ISLNK(mode)) return EntryType::symbolicLink;
  return EntryType::other;
}

ProjectFileSystem::Status statusOfStat(const struct stat& st) {
  return {typeOfMode(st.st_mode),
          st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0,
          static_cast<std::uint32_t>(st.st_mode & 0777),
          static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          {st.st_mtim.tv_sec, st.st_mtim.tv_nsec},
          {st.st_ctim.tv_sec, st.st_ctim.tv_nsec},
          static_cast<std::uint32_t>(st.st_uid)};
}

int openatRetrying(int base, const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::openat(base, path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

int LinuxProjectFileSystem::openFolder(const std::filesystem::path& path, Handle& folder) {
  const int fd = openatRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  folder = Handle{fd};
  return 0;
}

int LinuxProjectFileSystem::openBeneath(Handle base, std::string_view relative, OpenAs as, Handle& opened) {
  // A file is opened without waiting: opening a FIFO or a device that a
  // hostile package holds must not hang; callers look at what they opened
  // before they read it.
  int fd = -1;
  if (const int error = pollwick::openBeneath(base.value, relative,
                                              as == OpenAs::folder ? BeneathOpen::folder : BeneathOpen::readFile,
                                              BeneathLinks::refused, fd, resolution_)) {
    return error;
  }
  opened = Handle{fd};
  return 0;
}

int LinuxProjectFileSystem::statusBeneath(Handle base, std::string_view relative, Status& status) {
  if (const int refused = beneathPathRefusal(relative, BeneathLinks::refused)) return refused;
  const std::size_t slash = relative.rfind('/');
  const std::string leaf(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  int parent = -1;
  if (slash != std::string_view::npos) {
    if (const int error = pollwick::openBeneath(base.value, relative.substr(0, slash), BeneathOpen::folderPath,
                                                BeneathLinks::refused, parent, resolution_)) {
      return error;
    }
  }
  struct stat st {};
  const int at = parent >= 0 ? parent : base.value;
  const int error = ::fstatat(at, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  if (parent >= 0) ::close(parent);
  if (error != 0) return error;
  status = statusOfStat(st);
  return 0;
}

int LinuxProjectFileSystem::statusOf(Handle handle, Status& status) {
  struct stat st {};
  if (::fstat(handle.value, &st) != 0) return errno;
  status = statusOfStat(st);
  return 0;
}

int LinuxProjectFileSystem::list(Handle folder, std::vector<Entry>& entries) {
  // fdopendir takes its descriptor and reads from its position: give it a
  // new open of the same folder, so that listings on other threads never
  // share a position.
  const int copy = openatRetrying(folder.value, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return errno;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    return error;
  }
  entries.clear();
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryType type = EntryType::other;
    switch (entry->d_type) {
      case DT_REG: type = EntryType::regularFile; break;
      case DT_DIR: type = EntryType::folder; break;
      case DT_LNK: type = EntryType::symbolicLink; break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(folder.value, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // passed over
        type = typeOfMode(st.st_mode);
        break;
      }
      default: break;
    }
    entries.push_back(Entry{std::string(name), type});
  }
  ::closedir(dir);
  return error;
}

int LinuxProjectFileSystem::read(Handle file, std::span<std::uint8_t> buffer, std::size_t& count) {
  for (;;) {
    const ssize_t n = ::read(file.value, buffer.data(), buffer.size());
    if (n >= 0) {
      count = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int LinuxProjectFileSystem::createFile(Handle folder, std::string_view name, std::uint32_t mode, bool exactMode,
                                       Handle& file) {
  if (!isOneComponent(name)) return EINVAL;
  const std::string fileName(name);
  const int fd = openatRetrying(folder.value, fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                static_cast<mode_t>(mode & 0777));
  if (fd < 0) return errno;
  // open(2) applied the umask; give back the bits it took.
  if (exactMode && ::fchmod(fd, static_cast<mode_t>(mode & 0777)) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlinkat(folder.value, fileName.c_str(), 0);
    return error;
  }
  file = Handle{fd};
  return 0;
}

int LinuxProjectFileSystem::write(Handle file, ByteSpan bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    const ssize_t n = ::write(file.value, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int LinuxProjectFileSystem::sync(Handle handle) {
  for (;;) {
    if (::fsync(handle.value) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int LinuxProjectFileSystem::close(Handle handle) {
  // A close interrupted by a signal has still released the descriptor on
  // Linux: never retried.
  if (handle.value >= 0 && ::close(handle.value) != 0 && errno != EINTR) return errno;
  return 0;
}

int LinuxProjectFileSystem::makeFolder(Handle folder, std::string_view name, std::uint32_t mode) {
  if (!isOneComponent(name)) return EINVAL;
  const std::string folderName(name);
  if (::mkdirat(folder.value, folderName.c_str(), static_cast<mode_t>(mode & 0777)) != 0) return errno;
  return 0;
}

int LinuxProjectFileSystem::rename(Handle fromFolder, std::string_view fromName, Handle toFolder,
                                   std::string_view toName, bool replace) {
  if (!isOneComponent(fromName) || !isOneComponent(toName)) return EINVAL;
  const std::string from(fromName);
  const std::string to(toName);
  const int result = replace ? ::renameat(fromFolder.value, from.c_str(), toFolder.value, to.c_str())
                             : ::renameat2(fromFolder.value, from.c_str(), toFolder.value, to.c_str(), RENAME_NOREPLACE);
  return result == 0 ? 0 : errno;
}

int LinuxProjectFileSystem::exchange(Handle fromFolder, std::string_view fromName, Handle toFolder,
                                     std::string_view toName) {
  if (!isOneComponent(fromName) || !isOneComponent(toName)) return EINVAL;
  const std::string from(fromName);
  const std::string to(toName);
  return ::renameat2(fromFolder.value, from.c_str(), toFolder.value, to.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int LinuxProjectFileSystem::removeFile(Handle folder, std::string_view name) {
  if (!isOneComponent(name)) return EINVAL;
  const std::string fileName(name);
  return ::unlinkat(folder.value, fileName.c_str(), 0) == 0 ? 0 : errno;
}

int LinuxProjectFileSystem::removeFolder(Handle folder, std::string_view name) {
  if (!isOneComponent(name)) return EINVAL;
  const std::string folderName(name);
  return ::unlinkat(folder.value, folderName.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int LinuxProjectFileSystem::lockFolder(Handle folder) {
  for (;;) {
    if (::flock(folder.value, LOCK_EX) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int LinuxProjectFileSystem::unlockFolder(Handle folder) {
  return ::flock(folder.value, LOCK_UN) == 0 ? 0 : errno;
}

int LinuxProjectFileSystem::tryLockFolder(Handle folder) {
  for (;;) {
    if (::flock(folder.value, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

ProjectFileSystem& systemFileSystem() {
  static LinuxProjectFileSystem fileSystem;
  return fileSystem;
}

}  // namespace pollwick
