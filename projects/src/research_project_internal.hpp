#pragma once

// Steps shared by the lifecycle, lock, save and recovery of packages.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pollwick/core/date.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/projects/project_folder.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick::project_detail {

// The last component of a location the caller gave, trailing "/" ignored,
// as valid UTF-8 for messages.
std::string lastComponent(const std::filesystem::path& url);

// The time stamp of a recovery or restore: ISO-8601 UTC to the second with
// every ":" made "-", so that it can name a file ("2026-06-16T02-37-08Z").
std::string timeStamp(Date date);

// The manifest file `fileName` of a package read with `migrations`, or
// nothing when it cannot be read for any reason.
std::optional<ResearchProjectManifest> readManifestIfUsable(const ProjectFolder& package, std::string_view fileName,
                                                            const std::vector<ResearchProjectMigration>& migrations);

using PathSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
// The item paths of a manifest.
PathSet itemPathsOf(const ResearchProjectManifest& manifest);

// The folder part of a path ("captures" of "captures/a.bin"); empty for a
// name of the top folder.
std::string_view folderPartOf(std::string_view relative);

// Throws what reading the file `name` would (FileSystemFailure EFBIG with
// the limit) when `size` bytes are more than a read of a manifest, journal
// or lock takes (ResearchProject::maxManifestBytes): a file is refused
// before it is written, never written and then refused.
void requireReadableSize(const ProjectFolder& package, std::string_view name, std::size_t size);

// Removes the file `relative`; a failure is ignored.
void removeIgnoringFailure(const ProjectFolder& package, std::string_view relative) noexcept;

// A location the caller gave, cut into the folder that holds it and its own
// name (a trailing "/" ignored; "." for a name without a folder).
struct PlaceOf {
  std::filesystem::path path;  // the location without a trailing "/"
  std::filesystem::path parent;
  std::string name;
};
PlaceOf placeOf(const std::filesystem::path& url);
// `url` made absolute, without "." and ".." components (as far as the
// text tells; links are not looked at).
std::filesystem::path standardized(const std::filesystem::path& url);

// The folders openMakingFolders made: `made` ("a/b") below the deepest
// folder that was there, `base`.
struct MadeFolders {
  std::optional<ProjectFolder> base;
  std::string made;
  // Removes the made folders, deepest first, while they are empty (one
  // that is not stays, with those above it); failures are ignored.
  void removeIfEmpty() const noexcept;
};

// The folder `path`, made with every missing folder above it; with `made`,
// what was made is recorded there. Throws FileSystemFailure.
ProjectFolder openMakingFolders(const std::filesystem::path& path, ProjectFileSystem& fileSystem,
                                MadeFolders* made = nullptr);

// True when anything, a symbolic link included, has the name `name` in the
// folder `parent` (a missing folder holds nothing). Throws
// FileSystemFailure when that cannot be told.
bool existsIn(const std::filesystem::path& parent, std::string_view name, ProjectFileSystem& fileSystem);

// Removes what writes killed half-way left in the package: the files named
// ".tmp-" + an upper-case UUID anywhere in it (".recovered" aside), never
// following a link. Run by the holder of the writer lock, under the
// package's exclusive use, so no other session's temporary file is taken.
// Failures are ignored.
void removeLeftoverTemporaryFiles(const ProjectFolder& package) noexcept;

// Removes the folder `name` of `parent` with everything in it; a failure is
// ignored.
void removeTreeIgnoringFailure(const ProjectFolder& parent, std::string_view name) noexcept;


}  // namespace pollwick::project_detail
