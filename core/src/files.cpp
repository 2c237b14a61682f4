#include "pollwick/core/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "pollwick/core/file_descriptor.hpp"
#include "pollwick/core/missing_file.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {
namespace {

[[noreturn]] void failWith(std::string operation, const std::filesystem::path& path, int code) {
  fail(FileSystemError{std::move(operation), path.string(), code, {}, std::nullopt});
}

int openRetrying(int dirfd, const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::openat(dirfd, path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Writes every byte; gives 0 or errno.
int writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Gives 0 or errno.
int syncRetrying(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Takes an advisory lock of `fd` (flock `operation`); gives 0 or errno.
int flockRetrying(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool isUsableFolder(const char* path) {
  if (path == nullptr || path[0] != '/') return false;
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, W_OK | X_OK) == 0;
}

}  // namespace

std::string FileSystemError::message() const {
  if (!unsafeTrashFolder.empty()) return fmt::format("Couldn't move “{}” to the Trash: {}.", path, reason());
  if (!destination.empty() && !sizeLimit && !notRegularFile) {
    return fmt::format("Couldn't {} “{}” to “{}”: {}.", operation, path, destination, reason());
  }
  return fmt::format("Couldn't {} “{}”: {}.", operation, path, reason());
}

std::string FileSystemError::reason() const {
  if (sizeLimit) return fmt::format("the file is larger than the limit of {} bytes", *sizeLimit);
  if (notRegularFile) return "it isn't a regular file";
  if (!unsafeTrashFolder.empty()) {
    return fmt::format("this disk's trash folder isn't safe to use ({})", unsafeTrashFolder);
  }
  return std::system_category().message(code);
}

namespace {

// Thrown from a chunk writer whose write(2) failed, to stop the producer.
struct ChunkWriteFailed {};

}  // namespace

void writeFileAtomically(const std::filesystem::path& target, const std::function<void(const ChunkSink&)>& produce,
                         std::filesystem::perms newFileMode) {
  const std::filesystem::path fileName = target.filename();
  if (fileName.empty() || fileName == "." || fileName == "..") failWith("write", target, EISDIR);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  FileDescriptor folderFD(openRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFD.get() < 0) failWith("write", target, errno);
  // Shared with other writers, until the folder is closed: a sweep of the
  // folder's temporary files waits for no writer and takes none of theirs.
  // A file system without the lock only loses that sweep.
  (void)flockRetrying(folderFD.get(), LOCK_SH);

  // An existing file keeps its permission bits; a new one gets the requested
  // mode less the umask, which open(2) applies.
  struct stat existing {};
  const bool keepMode = ::fstatat(folderFD.get(), fileName.c_str(), &existing, 0) == 0 && S_ISREG(existing.st_mode);
  const mode_t keptMode = existing.st_mode & 0777;
  const mode_t createMode = keepMode ? keptMode : static_cast<mode_t>(newFileMode & std::filesystem::perms::all);

  std::string temporaryName;
  try {
    temporaryName = std::string(temporaryFilePrefix) + UUID::random().text();
  } catch (const RandomSourceFailure& f) {
    failWith("write", target, f.error.code);
  }
  FileDescriptor file(openRetrying(folderFD.get(), temporaryName.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode));
  if (file.get() < 0) failWith("write", target, errno);

  // The umask may have taken bits the existing file had: give them back.
  int error = keepMode && ::fchmod(file.get(), keptMode) != 0 ? errno : 0;
  if (error == 0) {
    try {
      produce([&](ByteSpan chunk) {
        error = writeAll(file.get(), chunk.data(), chunk.size());
        if (error != 0) throw ChunkWriteFailed{};
      });
    } catch (const ChunkWriteFailed&) {
      // `error` says why.
    } catch (...) {
      // The producer's own failure goes to the caller; the target is untouched.
      (void)file.close();
      ::unlinkat(folderFD.get(), temporaryName.c_str(), 0);
      throw;
    }
  }
  if (error == 0) error = syncRetrying(file.get());
  const int closeError = file.close();
  if (error == 0) error = closeError;
  if (error == 0 && ::renameat(folderFD.get(), temporaryName.c_str(), folderFD.get(), fileName.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlinkat(folderFD.get(), temporaryName.c_str(), 0);
    failWith("write", target, error);
  }
  // The rename is durable once the folder is synced. File systems that cannot
  // sync a folder say so with EINVAL; there is nothing more to do on them.
  error = syncRetrying(folderFD.get());
  if (error != 0 && error != EINVAL) failWith("sync the folder of", target, error);
}

void writeFileAtomically(const std::filesystem::path& target, ByteSpan data, std::filesystem::perms newFileMode) {
  writeFileAtomically(target, [data](const ChunkSink& write) { write(data); }, newFileMode);
}

void writeFileAtomically(const std::filesystem::path& target, std::string_view text, std::filesystem::perms newFileMode) {
  writeFileAtomically(target, ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), newFileMode);
}

bool isTemporaryFileName(std::string_view name) {
  if (!name.starts_with(temporaryFilePrefix) || name.size() != temporaryFilePrefix.size() + 36) return false;
  const std::string_view rest = name.substr(temporaryFilePrefix.size());
  const std::optional<UUID> id = UUID::parse(rest);
  return id && id->text() == rest;
}

TemporaryFileSweep removeAbandonedTemporaryFiles(const std::filesystem::path& folder) noexcept {
  TemporaryFileSweep sweep;
  try {
    FileDescriptor folderFD(openRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFD.get() < 0) return sweep;
    // Held until the folder is closed; refused while a writer holds a share.
    if (flockRetrying(folderFD.get(), LOCK_EX | LOCK_NB) != 0) return sweep;
    std::vector<std::string> names;
    {
      // The listing reads through a descriptor of its own.
      const int listed = openRetrying(folderFD.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (listed < 0) return sweep;
      DIR* entries = ::fdopendir(listed);
      if (entries == nullptr) {
        ::close(listed);
        return sweep;
      }
      while (const dirent* entry = ::readdir(entries)) {
        if (isTemporaryFileName(entry->d_name)) names.emplace_back(entry->d_name);
      }
      ::closedir(entries);
    }
    for (std::string& name : names) {
      struct stat status {};
      if (::fstatat(folderFD.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
        continue;
      }
      if (::unlinkat(folderFD.get(), name.c_str(), 0) != 0) continue;
      sweep.byteCount += static_cast<std::uint64_t>(status.st_size);
      sweep.removed.push_back(std::move(name));
    }
  } catch (...) {
    // What stays is tried again next time.
  }
  return sweep;
}

void moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    fail(FileSystemError{"move", from.string(), errno, to.string(), std::nullopt});
  }
}

std::optional<std::filesystem::path> moveAsideBeforeWrite(const std::filesystem::path& file, bool& unreadable,
                                                          Date now) {
  if (!unreadable) return std::nullopt;
  std::optional<std::filesystem::path> aside;
  try {
    aside = moveAsideUnreadable(file, now);
  } catch (const FileSystemFailure& failure) {
    if (failure.error.code != ENOENT) throw;  // gone meanwhile: nothing left to keep
  }
  unreadable = false;
  return aside;
}

std::string unreadableAsideName(const std::filesystem::path& fileName, Date now, int attempt) {
  // The time stamp from the ISO-8601 text: "2026-12-16T22:03:04Z" → "20261216-220304".
  const std::string iso = iso8601(now);
  const std::string stamp = iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2) + "-" + iso.substr(11, 2) +
                            iso.substr(14, 2) + iso.substr(17, 2);
  const std::string suffix = attempt <= 1 ? std::string() : fmt::format("-{}", attempt);
  const std::filesystem::path name = fileName.filename();
  return name.stem().string() + ".unreadable-" + stamp + suffix + name.extension().string();
}

std::filesystem::path moveAsideUnreadable(const std::filesystem::path& file, Date now) {
  for (int attempt = 1;; ++attempt) {
    const std::filesystem::path aside = file.parent_path() / unreadableAsideName(file, now, attempt);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST || attempt == unreadableAsideAttempts) {
      fail(FileSystemError{"move", file.string(), errno, aside.string(), std::nullopt});
    }
  }
}

LimitedFileReader::Opened LimitedFileReader::open(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; what was opened
  // is looked at before anything is read.
  const int fd = openRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  return {fd, fd < 0 ? errno : 0};
}

LimitedFileReader::LimitedFileReader(const std::filesystem::path& path, std::uint64_t maxBytes)
    : LimitedFileReader(path, maxBytes, open(path)) {}

LimitedFileReader::LimitedFileReader(const std::filesystem::path& path, std::uint64_t maxBytes, Opened opened)
    : path_(path), maxBytes_(maxBytes) {
  FileDescriptor file(opened.fd);
  if (file.get() < 0) failWith("read", path, opened.error);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) failWith("read", path, errno);
  if (S_ISDIR(st.st_mode)) failWith("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) fail(FileSystemError{"read", path.string(), ENOTSUP, {}, std::nullopt, true});
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) tooLarge();
  // A regular file reads the same either way; waiting is the usual mode.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) failWith("read", path, errno);
  sizeWhenOpened_ = static_cast<std::uint64_t>(st.st_size);
  fd_ = file.release();
}

LimitedFileReader::~LimitedFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

void LimitedFileReader::tooLarge() const { fail(FileSystemError{"read", path_.string(), EFBIG, {}, maxBytes_}); }

std::size_t LimitedFileReader::read(std::uint8_t* into, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(fd_, into, capacity);
    if (n < 0) {
      if (errno == EINTR) continue;
      failWith("read", path_, errno);
    }
    if (static_cast<std::uint64_t>(n) > maxBytes_ - bytesRead_) tooLarge();
    bytesRead_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
}

namespace {

Bytes readWhole(LimitedFileReader& file) {
  Bytes bytes;
  // The size is only a hint (files of /proc and /sys report 0 or a page, a
  // file may change): read until the end, stopping as soon as the limit is
  // passed.
  bytes.reserve(static_cast<std::size_t>(file.sizeWhenOpened()));
  std::vector<std::uint8_t> chunk(64 * 1024);
  for (;;) {
    const std::size_t n = file.read(chunk.data(), chunk.size());
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk.data(), chunk.data() + n);
  }
  return bytes;
}

}  // namespace

Bytes readFileLimited(const std::filesystem::path& path, std::uint64_t maxBytes) {
  LimitedFileReader file(path, maxBytes);
  return readWhole(file);
}

std::optional<Bytes> readFileLimitedIfPresent(const std::filesystem::path& path, std::uint64_t maxBytes) {
  const LimitedFileReader::Opened opened = LimitedFileReader::open(path);
  if (opened.fd < 0 && (opened.error == ENOENT || opened.error == ENOTDIR)) return std::nullopt;
  LimitedFileReader file(path, maxBytes, opened);
  return readWhole(file);
}

std::filesystem::path makePrivateTemporaryFolder(std::string_view prefix) {
  std::filesystem::path base = "/tmp";
  if (const char* runtime = ::getenv("XDG_RUNTIME_DIR"); isUsableFolder(runtime)) {
    base = runtime;
  } else if (const char* tmp = ::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') {
    base = tmp;
  }
  if (prefix.find('/') != std::string_view::npos || prefix.find('\0') != std::string_view::npos) {
    failWith("create a temporary folder in", base, EINVAL);
  }
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) failWith("create a temporary folder in", base, errno);
  return pattern;
}

}  // namespace pollwick
