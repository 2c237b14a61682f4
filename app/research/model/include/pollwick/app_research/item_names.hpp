#pragma once

// How a typed title becomes a file or package name, how package locations
// are compared, and whether a project lives in the library folder.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace pollwick {

// The most user-perceived characters a sanitised name keeps.
inline constexpr std::size_t sanitizedNameLength = 100;

// A name safe for one path component: each of / \ : ? % * | " < >, each
// control or format character (categories Cc and Cf) and each line or
// paragraph separator becomes one "_"; spaces (category Zs) are trimmed
// from both ends; one leading "." becomes "_"; nothing left gives
// "Untitled", else the first 100 user-perceived characters. Ill-formed
// UTF-8 is first made valid.
std::string sanitizedItemName(std::string_view name);

// A location without "." and ".." components and without a trailing "/",
// compared as text (no file-system access).
std::filesystem::path standardizedLocation(const std::filesystem::path& location);

// The last component of a location (a trailing "/" ignored), made valid
// UTF-8: how console lines name a package.
std::string locationName(const std::filesystem::path& location);

// Whether a project's parent folder is `library`, both with symbolic links
// resolved and standardised, compared exactly. A project in a sub-folder of
// the library is not in it.
bool isInLibrary(const std::filesystem::path& project, const std::filesystem::path& library);

// A package location in `folder` that nothing occupies yet: the sanitised
// title + ".pollwick", else with " 2", " 3", … before the extension. The
// name is cut between characters so that each candidate fits a file name
// (255 bytes).
std::filesystem::path uniqueProjectURL(std::string_view title, const std::filesystem::path& folder);

}  // namespace pollwick
