#pragma once

// Whether a read failed because the file isn't there, rather than because a
// file that is there couldn't be read: a missing file is simply made anew,
// an unreadable one is kept aside before it is written over
// (moveAsideBeforeWrite).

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
// none of the stored files): nothing when the open finds it missing (ENOENT
// or ENOTDIR, as isMissingFile tells), without a failure thrown and caught;
// else what readFileLimited gives or throws. The open is the one look, so a
// file is either read whole or missing, however it comes and goes.
std::optional<Bytes> readFileLimitedIfPresent(const std::filesystem::path& path, std::uint64_t maxBytes);

}  // namespace pollwick
