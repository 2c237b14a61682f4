#pragma once

// The SHA-256 of a file, streamed through Integrity::Sha256 and never held
// whole, and the size the file system records for it: the one way every
// library digests a file (the Remote Lab's transfers at both ends, the report
// studio's saved captures), so the texts agree: 64 lower-case hexadecimal
// digits.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick::FileHashing {

// Files are read in blocks of this size with read(2), never held whole.
inline constexpr std::size_t blockSize = 1'048'576;

// The SHA-256 of the file's bytes, read once from start to end (a file that
// grows while it is read is hashed up to where a read gives nothing). Only a
// regular file is read: it is opened without waiting, so a FIFO never hangs
// it, and anything else is refused. Open and read errors are thrown as
// FileSystemFailure with the errno and the path.
std::string sha256(const std::filesystem::path& file);

// The same over a file already open for reading (`fd`, read from its
// current position to its end); `shownPath` names it in errors.
std::string sha256(int fd, const std::filesystem::path& shownPath);

// The SHA-256 of bytes held in memory.
std::string sha256(ByteSpan bytes);

// The size the file system records for the item (links followed), or
// nothing when it cannot be read: a missing file is nothing, not 0.
std::optional<std::int64_t> size(const std::filesystem::path& file);

// The size and the SHA-256 of a file, from one opening of it: the size the
// file system records for the file opened (links followed), taken before
// its bytes are read. Nothing where `size` gives nothing; any other failure
// is thrown as by `sha256`.
struct SizedDigest {
  std::int64_t size = 0;
  std::string sha256;
  friend bool operator==(const SizedDigest&, const SizedDigest&) = default;
};
std::optional<SizedDigest> sizeAndSha256(const std::filesystem::path& file);

}  // namespace pollwick::FileHashing
