#pragma once

// Whether a read failed because the file isn't there, rather than because a
// file that is there couldn't be read: a missing file is simply made anew,
// an unreadable one is kept aside before it is written over
// (moveAsideBeforeWrite).

#include <cerrno>

#include "pollwick/core/files.hpp"

namespace pollwick {

inline bool isMissingFile(const FileSystemError& error) {
  return (error.code == ENOENT || error.code == ENOTDIR) && !error.notRegularFile && !error.sizeLimit;
}

}  // namespace pollwick
