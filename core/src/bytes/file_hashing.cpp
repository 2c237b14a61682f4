#include "pollwick/core/bytes/file_hashing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick::FileHashing {

namespace {

[[noreturn]] void failRead(const std::filesystem::path& path, int code) {
  FileSystemError error;
  error.operation = "read";
  error.path = path.string();
  error.code = code;
  error.notRegularFile = code == ENOTSUP;
  fail(std::move(error));
}

// The read buffer for a file of `st`: a block, or for a smaller regular
// file room for all of it and the read that finds its end. Left unfilled:
// zeroing a block per file costs a small file more than hashing it.
std::size_t bufferSizeFor(const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return blockSize;
  return std::min(static_cast<std::size_t>(st.st_size) + 1, blockSize);
}

std::string hashOpen(int fd, const std::filesystem::path& shownPath, std::size_t size) {
  Integrity::Sha256 hasher;
  const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  for (;;) {
    const ssize_t n = ::read(fd, block.get(), size);
    if (n < 0) {
      if (errno == EINTR) continue;
      failRead(shownPath, errno);
    }
    if (n == 0) break;
    hasher.update(ByteSpan(block.get(), static_cast<std::size_t>(n)));
  }
  return hasher.finalHex();
}

// An open descriptor, closed when dropped.
struct Opened {
  int fd = -1;
  ~Opened() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens `file` for hashing, without waiting, and looks at what it is; the
// errno of a failed open (`fd` left -1), or 0 with `st` filled. Anything
// but a regular file is thrown as a read error.
int openForHashing(const std::filesystem::path& file, Opened& opened, struct stat& st) {
  do {
    opened.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (opened.fd < 0 && errno == EINTR);
  if (opened.fd < 0) return errno;
  const int statError =
      ::fstat(opened.fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? ENOTSUP : 0;
  if (statError != 0) failRead(file, statError);
  return 0;
}

}  // namespace

std::string sha256(int fd, const std::filesystem::path& shownPath) {
  struct stat st {};
  return hashOpen(fd, shownPath, ::fstat(fd, &st) == 0 ? bufferSizeFor(st) : blockSize);
}

std::string sha256(const std::filesystem::path& file) {
  Opened opened;
  struct stat st {};
  if (const int error = openForHashing(file, opened, st)) failRead(file, error);
  return hashOpen(opened.fd, file, bufferSizeFor(st));
}

std::optional<SizedDigest> sizeAndSha256(const std::filesystem::path& file) {
  Opened opened;
  struct stat st {};
  if (const int error = openForHashing(file, opened, st)) {
    // What `size` finds nothing at is nothing here too; one that is there
    // but cannot be opened is a read error.
    if (!size(file)) return std::nullopt;
    failRead(file, error);
  }
  std::string digest = hashOpen(opened.fd, file, bufferSizeFor(st));
  return SizedDigest{static_cast<std::int64_t>(st.st_size), std::move(digest)};
}

std::string sha256(ByteSpan bytes) { return Integrity::sha256Hex(bytes); }

std::optional<std::int64_t> size(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace pollwick::FileHashing
