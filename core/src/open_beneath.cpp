#include "pollwick/core/open_beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace pollwick {
namespace open_beneath_detail {

// Whether the kernel offers openat2: unknown until the first call asks.
enum class Openat2 : int { unknown, available, missing };
std::atomic<Openat2> openat2State{Openat2::unknown};

constexpr int maxLinks = 40;  // the kernel's own limit on links in one lookup
constexpr int walkFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int flagsOf(BeneathOpen as, BeneathLinks links) {
  int flags = 0;
  switch (as) {
    case BeneathOpen::readFile: flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY; break;
    case BeneathOpen::folder: flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC; break;
    case BeneathOpen::folderPath: flags = O_PATH | O_DIRECTORY | O_CLOEXEC; break;
  }
  return links == BeneathLinks::refused ? flags | O_NOFOLLOW : flags;
}

int openatRetrying(int base, const char* path, int flags) {
  for (;;) {
    const int fd = ::openat(base, path, flags);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// A descriptor closed when it goes out of scope.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int fd = -1) : fd_(fd) {}
  OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OwnedDescriptor& operator=(OwnedDescriptor&&) = delete;
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  ~OwnedDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// openat2 beneath `base` with `flags`; links refused anywhere or followed
// while they stay beneath. -1 with errno set: ENOSYS (or EPERM from a
// seccomp filter that does not know the call) when the kernel lacks it.
int openat2Beneath(int base, const std::string& relative, int flags, BeneathLinks links) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  if (links == BeneathLinks::refused) how.resolve |= RESOLVE_NO_SYMLINKS;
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

// The walk with links refused: every folder on the way opened as a path
// descriptor with O_NOFOLLOW | O_DIRECTORY (a link there is refused, never
// followed, even when swapped in after a look), and the last component with
// `lastFlags`, which hold O_NOFOLLOW.
int walkRefusingLinks(int base, std::string_view relative, int lastFlags, int& fd) {
  OwnedDescriptor current;
  int at = base;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = relative.find('/', start);
    const std::string component(relative.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      const int opened = openatRetrying(at, component.c_str(), lastFlags);
      if (opened < 0) return errno == ENOTDIR ? linkOr(at, component.c_str(), ENOTDIR) : errno;
      fd = opened;
      return 0;
    }
    const int next = openatRetrying(at, component.c_str(), walkFolderFlags);
    if (next < 0) return errno == ENOTDIR ? linkOr(at, component.c_str(), ENOTDIR) : errno;
    current.reset(next);
    at = next;
    start = end + 1;
  }
}

void splitInto(std::deque<std::string>& components, std::string_view path, bool atFront) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    parts.emplace_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (atFront) {
    components.insert(components.begin(), parts.begin(), parts.end());
  } else {
    components.insert(components.end(), parts.begin(), parts.end());
  }
}

// The walk with links followed inside: one component at a time from `base`,
// every folder on the way opened with O_NOFOLLOW (a link swapped in after
// the look is refused, never followed). A symbolic link met on the way is
// read and its target put in its place; ".." goes back to the folder before,
// never above `base`.
int walkFollowingLinks(int base, std::string_view relative, int flags, int& fd) {
  std::deque<std::string> components;
  splitInto(components, relative, false);
  std::vector<OwnedDescriptor> folders;  // the folders entered below `base`
  int links = 0;
  const auto current = [&] { return folders.empty() ? base : folders.back().get(); };
  while (!components.empty()) {
    const std::string component = std::move(components.front());
    components.pop_front();
    const bool last = components.empty();
    if (component.empty() || component == ".") {
      if (last) break;
      continue;
    }
    if (component == "..") {
      if (folders.empty()) return EXDEV;
      folders.pop_back();
      if (last) break;
      continue;
    }
    struct stat st {};
    if (::fstatat(current(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
      if (++links > maxLinks) return ELOOP;
      std::array<char, 4096> target{};
      const ssize_t length = ::readlinkat(current(), component.c_str(), target.data(), target.size());
      if (length < 0) return errno;
      if (static_cast<std::size_t>(length) >= target.size()) return ENAMETOOLONG;
      const std::string_view text(target.data(), static_cast<std::size_t>(length));
      if (text.empty()) return ENOENT;
      if (text.front() == '/') return EXDEV;
      splitInto(components, text, true);
      continue;
    }
    if (last) {
      const int opened = openatRetrying(current(), component.c_str(), flags | O_NOFOLLOW);
      if (opened < 0) return errno;
      fd = opened;
      return 0;
    }
    const int next = openatRetrying(current(), component.c_str(), walkFolderFlags);
    if (next < 0) return errno;
    folders.emplace_back(next);
  }
  // The path ends at a folder ("sub/..", a link to "."): open it as it is.
  const int opened = openatRetrying(current(), ".", flags);
  if (opened < 0) return errno;
  fd = opened;
  return 0;
}

// openat2 where it is offered and wanted, else the walk.
int resolveOnce(int base, std::string_view relative, int flags, BeneathLinks links, BeneathResolution resolution,
                int& fd) {
  int opened = -1;
  if (resolution == BeneathResolution::automatic && openat2State.load() != Openat2::missing) {
    opened = openat2Beneath(base, std::string(relative), flags, links);
    if (opened >= 0) {
      openat2State.store(Openat2::available);
    } else if ((errno != ENOSYS && errno != EPERM) || openat2State.load() == Openat2::available) {
      return errno;
    } else {
      openat2State.store(Openat2::missing);
    }
  }
  if (opened < 0) {
    const int error = links == BeneathLinks::refused ? walkRefusingLinks(base, relative, flags, opened)
                                                     : walkFollowingLinks(base, relative, flags, opened);
    if (error != 0) return error;
  }
  if (links == BeneathLinks::refused && (flags & O_PATH) != 0) {
    // O_PATH with O_NOFOLLOW may hand back the link itself rather than
    // refuse it: look at what was opened.
    struct stat st {};
    const int error = ::fstat(opened, &st) != 0                                 ? errno
                      : S_ISLNK(st.st_mode)                                     ? ELOOP
                      : (flags & O_DIRECTORY) != 0 && !S_ISDIR(st.st_mode)      ? ENOTDIR
                                                                                : 0;
    if (error != 0) {
      ::close(opened);
      return error;
    }
  }
  fd = opened;
  return 0;
}

}  // namespace open_beneath_detail

int beneathPathRefusal(std::string_view relative, BeneathLinks links) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return EINVAL;
  if (links == BeneathLinks::followedInside) return relative.front() == '/' ? EXDEV : 0;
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

int openBeneath(int base, std::string_view relative, BeneathOpen as, BeneathLinks links, int& fd,
                BeneathResolution resolution) {
  namespace detail = open_beneath_detail;
  if (const int refused = beneathPathRefusal(relative, links)) return refused;
  const int flags = detail::flagsOf(as, links);
  const int error = detail::resolveOnce(base, relative, flags, links, resolution, fd);
  if (error != ENOTDIR || links != BeneathLinks::refused || (flags & O_DIRECTORY) == 0) return error;
  // A link where a folder was asked for is refused as a link, as it is
  // everywhere else on the way (the kernel says ENOTDIR for it).
  const std::size_t slash = relative.rfind('/');
  detail::OwnedDescriptor parent;
  int at = base;
  if (slash != std::string_view::npos) {
    int parentFD = -1;
    if (detail::resolveOnce(base, relative.substr(0, slash), detail::flagsOf(BeneathOpen::folderPath, links), links,
                            resolution, parentFD) != 0) {
      return error;
    }
    parent.reset(parentFD);
    at = parentFD;
  }
  const std::string leaf(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  return detail::linkOr(at, leaf.c_str(), error);
}

}  // namespace pollwick
