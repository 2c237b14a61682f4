#pragma once

// Whether a read failed because the file isn't there, rather than because a
// file that is there couldn't be read: a missing file is simply made anew,
// an unreadable one is kept aside before it is written over
// (moveAsideBeforeWrite).

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "pollwick/core/files.hpp"

namespace pollwick {

inline bool isMissingFile(const FileSystemError& error) {
  return (error.code == ENOENT || error.code == ENOTDIR) && !error.notRegularFile && !error.sizeLimit;
}

// readFileLimited for a file that may well not be there (a first start has
// none of the stored files): nothing when it is missing, as isMissingFile
// tells, without a failure thrown and caught; else what readFileLimited
// gives or throws. A file that goes between the look and the read fails as
// missing.
inline std::optional<Bytes> readFileLimitedIfPresent(const std::filesystem::path& path, std::uint64_t maxBytes) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
  return readFileLimited(path, maxBytes);
}

}  // namespace pollwick
