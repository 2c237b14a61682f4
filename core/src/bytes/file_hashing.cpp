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

// The read buffer for `fd`: a block, or for a smaller regular file room for
// all of it and the read that finds its end. Left unfilled: zeroing a block
// per file costs a small file more than hashing it.
std::size_t bufferSizeFor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return blockSize;
  return std::min(static_cast<std::size_t>(st.st_size) + 1, blockSize);
}

}  // namespace

std::string sha256(int fd, const std::filesystem::path& shownPath) {
  Integrity::Sha256 hasher;
  const std::size_t size = bufferSizeFor(fd);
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

std::string sha256(const std::filesystem::path& file) {
  int fd = -1;
  do {
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) failRead(file, errno);
  struct stat st {};
  const int statError = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? ENOTSUP : 0;
  if (statError != 0) {
    ::close(fd);
    failRead(file, statError);
  }
  try {
    std::string digest = sha256(fd, file);
    ::close(fd);
    return digest;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

std::string sha256(ByteSpan bytes) { return Integrity::sha256Hex(bytes); }

std::optional<std::int64_t> size(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace pollwick::FileHashing
