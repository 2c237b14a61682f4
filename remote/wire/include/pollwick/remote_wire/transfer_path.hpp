#pragma once

// Which relative paths a transfer manifest may name, and where such a path
// lands beneath the folder that receives it. A path that could leave that
// folder, or that two file systems could read differently, is refused before
// any file is touched.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace pollwick::TransferPath {

// The limits of a safe path.
inline constexpr std::size_t maxPathBytes = 1024;
inline constexpr std::size_t maxComponents = 16;
inline constexpr std::size_t maxComponentBytes = 255;

// True for a safe relative path: well-formed UTF-8 that is not empty, has at
// most 1024 bytes, does not begin with "/", holds no backslash and no NUL,
// and splits at "/" into 1 to 16 components, each of them non-empty, neither
// "." nor "..", at most 255 bytes long and free of control characters
// (general category Cc: U+0000 to U+001F, U+007F to U+009F). Anything else
// passes: spaces, "...", ".hidden", colons, "~", any script, emoji, and
// look-alikes of "/" and "." such as U+2215 or U+FF0E, which are ordinary
// characters to the file system. Letter case and normalisation are left as
// they are. Touches no file.
bool isSafe(std::string_view path);

// Where a manifest path lands beneath `base`: `base` made absolute (against
// the working folder when it is relative) and lexically normalised ("." and
// ".." and repeated separators removed, no file touched), with the path's
// components appended. Throws TransferFailure (unsafePath, the path as given)
// when the path is not safe, or when the result does not begin with the
// normalised base followed by "/" (so "inbox2" is never inside "inbox").
// An empty base, or a working folder that cannot be read for a relative one,
// throws TransferFailure (io).
//
// Symbolic links are not looked at: the result is a name, not a file. Whoever
// opens it must walk it beneath `base` without following links (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or an O_NOFOLLOW walk).
std::filesystem::path resolve(std::string_view path, const std::filesystem::path& base);

// True when `location`, lexically normalised, begins with `base`, lexically
// normalised and ending in "/": strictly inside it, by name alone. Both made
// absolute first, as in `resolve`.
bool isBeneath(const std::filesystem::path& location, const std::filesystem::path& base);

}  // namespace pollwick::TransferPath
