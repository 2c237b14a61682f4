#include "pollwick/extensions/package_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "pollwick/core/files.hpp"

namespace pollwick::package_files {
namespace package_files_detail {

constexpr int maxCopyDepth = 256;
constexpr int readFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

int openatRetrying(int base, const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::openat(base, path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

[[noreturn]] void failCopy(const std::filesystem::path& path, int code) {
  fail(FileSystemError{"copy", path.string(), code, {}, std::nullopt, false});
}

void writeAll(int fd, ByteSpan bytes, const std::filesystem::path& to) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failCopy(to, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

void copyInto(int fromFolder, int toFolder, const std::filesystem::path& fromPath, const std::filesystem::path& toPath,
              int depth) {
  if (depth > maxCopyDepth) failCopy(fromPath, ELOOP);
  std::vector<std::string> names;
  if (const int error = listNames(fromFolder, names)) failCopy(fromPath, error);

  for (const std::string& name : names) {
    const std::filesystem::path from = fromPath / name;
    const std::filesystem::path to = toPath / name;
    struct stat st {};
    if (::fstatat(fromFolder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) failCopy(from, errno);
    if (S_ISLNK(st.st_mode)) {
      std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 4096);
      const ssize_t length = ::readlinkat(fromFolder, name.c_str(), target.data(), target.size());
      if (length < 0) failCopy(from, errno);
      if (static_cast<std::size_t>(length) >= target.size()) failCopy(from, ENAMETOOLONG);
      target[static_cast<std::size_t>(length)] = '\0';
      if (::symlinkat(target.data(), toFolder, name.c_str()) != 0) failCopy(to, errno);
    } else if (S_ISDIR(st.st_mode)) {
      if (::mkdirat(toFolder, name.c_str(), 0700) != 0) failCopy(to, errno);
      Descriptor source(openatRetrying(fromFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!source.valid()) failCopy(from, errno);
      Descriptor target(openatRetrying(toFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!target.valid()) failCopy(to, errno);
      copyInto(source.get(), target.get(), from, to, depth + 1);
      if (::fchmod(target.get(), st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) != 0) {
        failCopy(to, errno);
      }
    } else if (S_ISREG(st.st_mode)) {
      Descriptor source(openatRetrying(fromFolder, name.c_str(), readFlags | O_NOFOLLOW));
      if (!source.valid()) failCopy(from, errno);
      Descriptor target(openatRetrying(toFolder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                       static_cast<mode_t>(st.st_mode & 0777)));
      if (!target.valid()) failCopy(to, errno);
      const ReadOutcome outcome = readAll(source.get(), UINT64_MAX, [&](ByteSpan piece) { writeAll(target.get(), piece, to); });
      if (outcome != ReadOutcome::read) failCopy(from, outcome == ReadOutcome::notRegular ? ENOTSUP : EIO);
      if (::fsync(target.get()) != 0) failCopy(to, errno);
    }
    // FIFOs, devices and sockets are no part of a package: left out.
  }
  if (::fsync(toFolder) != 0 && errno != EINVAL) failCopy(toPath, errno);
}

}  // namespace package_files_detail

namespace pfd = package_files_detail;

int listNames(int folder, std::vector<std::string>& names) {
  names.clear();
  // fdopendir takes its descriptor and reads from its position: give it a
  // new open of the same folder.
  const int listing = pfd::openatRetrying(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return errno;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listing);
    return error;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) names.clear();
  return error;
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int openFolder(const std::filesystem::path& folder, Descriptor& opened) {
  const int fd = pfd::openatRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  opened = Descriptor(fd);
  return 0;
}

int openBeneath(int base, std::string_view relative, Descriptor& opened, Resolution resolution) {
  int fd = -1;
  if (const int error = pollwick::openBeneath(base, relative, BeneathOpen::readFile, BeneathLinks::followedInside, fd,
                                              resolution)) {
    return error;
  }
  opened = Descriptor(fd);
  return 0;
}

ReadOutcome readAll(int fd, std::uint64_t maxBytes, const std::function<void(ByteSpan)>& piece) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ReadOutcome::failed;
  if (!S_ISREG(st.st_mode)) return ReadOutcome::notRegular;
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > maxBytes) return ReadOutcome::tooLarge;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadOutcome::failed;
    }
    if (n == 0) return ReadOutcome::read;
    total += static_cast<std::uint64_t>(n);
    if (total > maxBytes) return ReadOutcome::tooLarge;
    piece(ByteSpan(buffer.data(), static_cast<std::size_t>(n)));
  }
}

void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
  Descriptor source;
  if (const int error = openFolder(from, source)) pfd::failCopy(from, error);
  struct stat st {};
  if (::fstat(source.get(), &st) != 0) pfd::failCopy(from, errno);
  if (::mkdir(to.c_str(), 0700) != 0) pfd::failCopy(to, errno);
  Descriptor target(pfd::openatRetrying(AT_FDCWD, to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!target.valid()) pfd::failCopy(to, errno);
  pfd::copyInto(source.get(), target.get(), from, to, 0);
  if (::fchmod(target.get(), st.st_mode & 0777) != 0) pfd::failCopy(to, errno);
}

}  // namespace pollwick::package_files
