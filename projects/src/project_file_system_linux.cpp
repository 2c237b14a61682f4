#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "pollwick/projects/project_file_system.hpp"

namespace pollwick {
namespace {

using Handle = ProjectFileSystem::Handle;
using EntryType = ProjectFileSystem::EntryType;

// Whether the kernel offers openat2: unknown until the first call asks.
enum class Openat2 : int { unknown, available, missing };
std::atomic<Openat2> openat2State{Openat2::unknown};

// True when `name` is one component a file system can hold.
bool isOneComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// 0 when `relative` is components joined by "/" with none empty, "." or
// "..", else the errno of the refusal.
int checkRelative(std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return EINVAL;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = relative.find('/', start);
    const std::string_view component = relative.substr(start, end == std::string_view::npos ? end : end - start);
    if (component == "..") return EXDEV;
    if (component.empty() || component == ".") return EINVAL;
    if (end == std::string_view::npos) return 0;
    start = end + 1;
  }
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
          {st.st_ctim.tv_sec, st.st_ctim.tv_nsec}};
}

int openatRetrying(int base, const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::openat(base, path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// A descriptor closed when it goes out of scope, unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// openat2 beneath `base` with no symbolic link anywhere; -1 with errno set.
// ENOSYS (or EPERM from a seccomp filter that does not know the call) when
// the kernel does not offer it.
int openat2Beneath(int base, const std::string& relative, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a rename raced with the check for a way out; try again.
    if (errno == EINTR || (errno == EAGAIN && attempt < 16)) continue;
    return -1;
  }
}

// ELOOP when `name` in `folder` is a symbolic link, else `otherwise`.
int linkOr(int folder, const char* name, int otherwise) {
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  return otherwise;
}

}  // namespace

// One component at a time: every folder on the way is opened as a path
// descriptor with O_NOFOLLOW | O_DIRECTORY (a link there is refused, never
// followed, even when swapped in after a look), and the last component with
// O_NOFOLLOW.
int LinuxProjectFileSystem::openWalking(int base, std::string_view relative, int lastFlags, int& fd) const {
  Descriptor current;
  int at = base;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = relative.find('/', start);
    const std::string component(relative.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      const int opened = openatRetrying(at, component.c_str(), lastFlags | O_NOFOLLOW);
      if (opened < 0) return errno == ENOTDIR ? linkOr(at, component.c_str(), ENOTDIR) : errno;
      fd = opened;
      return 0;
    }
    const int next = openatRetrying(at, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return errno == ENOTDIR ? linkOr(at, component.c_str(), ENOTDIR) : errno;
    current.reset(next);
    at = next;
    start = end + 1;
  }
}

int LinuxProjectFileSystem::openFolder(const std::filesystem::path& path, Handle& folder) {
  const int fd = openatRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  folder = Handle{fd};
  return 0;
}

int LinuxProjectFileSystem::resolve(int base, std::string_view relative, int flags, int& fd) const {
  const int error = resolveOnce(base, relative, flags, fd);
  if (error != ENOTDIR || (flags & O_DIRECTORY) == 0) return error;
  // A link where a folder was asked for is refused as a link, as it is
  // everywhere else on the way (the kernel says ENOTDIR for it).
  const std::size_t slash = relative.rfind('/');
  Descriptor parent;
  int at = base;
  if (slash != std::string_view::npos) {
    int parentFD = -1;
    if (resolveOnce(base, relative.substr(0, slash), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW, parentFD) != 0) {
      return error;
    }
    parent.reset(parentFD);
    at = parentFD;
  }
  const std::string leaf(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  return linkOr(at, leaf.c_str(), error);
}

int LinuxProjectFileSystem::resolveOnce(int base, std::string_view relative, int flags, int& fd) const {
  const std::string path(relative);
  int opened = -1;
  if (resolution_ == Resolution::automatic && openat2State.load() != Openat2::missing) {
    opened = openat2Beneath(base, path, flags);
    if (opened >= 0) {
      openat2State.store(Openat2::available);
    } else if ((errno != ENOSYS && errno != EPERM) || openat2State.load() == Openat2::available) {
      return errno;
    } else {
      openat2State.store(Openat2::missing);
    }
  }
  if (opened < 0) {
    if (const int error = openWalking(base, relative, flags, opened)) return error;
  }
  if ((flags & O_PATH) != 0) {
    // O_PATH with O_NOFOLLOW may hand back the link itself rather than
    // refuse it: look at what was opened.
    struct stat st {};
    const int error = ::fstat(opened, &st) != 0 ? errno : S_ISLNK(st.st_mode) ? ELOOP
                                                 : (flags & O_DIRECTORY) != 0 && !S_ISDIR(st.st_mode) ? ENOTDIR
                                                                                                      : 0;
    if (error != 0) {
      ::close(opened);
      return error;
    }
  }
  fd = opened;
  return 0;
}

int LinuxProjectFileSystem::openBeneath(Handle base, std::string_view relative, OpenAs as, Handle& opened) {
  if (const int refused = checkRelative(relative)) return refused;
  // O_NONBLOCK: opening a FIFO or a device that a hostile package holds must
  // not hang; callers look at what they opened before they read it.
  const int flags = as == OpenAs::folder ? O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW
                                         : O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = -1;
  if (const int error = resolve(base.value, relative, flags, fd)) return error;
  opened = Handle{fd};
  return 0;
}

int LinuxProjectFileSystem::statusBeneath(Handle base, std::string_view relative, Status& status) {
  if (const int refused = checkRelative(relative)) return refused;
  const std::size_t slash = relative.rfind('/');
  const std::string leaf(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  Descriptor parent;
  int at = base.value;
  if (slash != std::string_view::npos) {
    int fd = -1;
    if (const int error = resolve(base.value, relative.substr(0, slash), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW, fd)) {
      return error;
    }
    parent.reset(fd);
    at = fd;
  }
  struct stat st {};
  if (::fstatat(at, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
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

ProjectFileSystem& systemFileSystem() {
  static LinuxProjectFileSystem fileSystem;
  return fileSystem;
}

}  // namespace pollwick
