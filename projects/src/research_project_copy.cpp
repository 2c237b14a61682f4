#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "annotation_text.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/projects/research_project.hpp"
#include "project_zip_archive.hpp"
#include "research_project_internal.hpp"

namespace pollwick {
namespace {

using Issue = ProjectIntegrityIssue;

// Refuses a package whose verification found anything but untracked files
// (which are not part of it), with those findings in their order.
void requireHealthy(const ProjectVerification& verification) {
  std::vector<Issue> problems;
  for (const Issue& issue : verification.issues) {
    if (!issue.isUntrackedFile()) problems.push_back(issue);
  }
  if (!problems.empty()) fail(ResearchProjectError::integrity(std::move(problems)));
}

// Copies the package `source` to `destination` as a new project folder
// holding "manifest.json" (`manifest` encoded), the seven item folders and
// each item's file, nothing else. It is built in a hidden folder beside the
// destination, "." + UUID + ".pollwick-copying", moved into place in one
// step that never replaces anything, and removed on any failure after it
// was made. With `checkFiles`, each file copied must have the length and
// SHA-256 the manifest gives (one that changed since the package was
// verified fails with integrity). Throws ResearchProjectFailure integrity
// (unsafePath for an item whose path leaves its folder or passes through a
// symbolic link), FileSystemFailure or json::JSONFailure.
void copyProject(const ProjectFolder& source, const ResearchProjectManifest& manifest,
                 const std::filesystem::path& destination, const ProjectEnvironment& environment,
                 bool checkFiles) {
  const project_detail::PlaceOf place = project_detail::placeOf(destination);
  const ProjectFolder parent = project_detail::openMakingFolders(place.parent, environment.files());
  const std::string staging = "." + environment.newID().text() + std::string(ResearchProject::copyingSuffix);
  parent.makeFolder(staging);
  try {
    {
      const ProjectFolder copy = parent.folder(staging);
      for (const ResearchItemKind kind : allResearchItemKinds()) copy.makeFolder(rawValue(kind));
      for (const ResearchProjectItem& item : manifest.items) {
        const auto unsafe = [&] {
          fail(ResearchProjectError::integrity({Issue{Issue::UnsafePath{}, item.path, item.id}}));
        };
        if (!ResearchProject::resolveItemFile(source, item)) unsafe();
        FileDigest copied;
        try {
          // Only the item folders exist in the copy: a path with folders
          // of its own fails here.
          copied = source.copyFile(item.path, copy, item.path, checkFiles);
        } catch (const FileSystemFailure& failure) {
          if (failure.error.code == ELOOP || failure.error.code == EXDEV) unsafe();
          throw;
        }
        if (!checkFiles) continue;
        if (item.byteCount < 0 || copied.byteCount != static_cast<std::uint64_t>(item.byteCount)) {
          fail(ResearchProjectError::integrity({Issue{
              Issue::SizeMismatch{item.byteCount, static_cast<std::int64_t>(copied.byteCount)}, item.path, item.id}}));
        }
        if (copied.sha256 != annotation_text::lowercased(item.sha256)) {
          fail(ResearchProjectError::integrity(
              {Issue{Issue::HashMismatch{item.sha256, copied.sha256}, item.path, item.id}}));
        }
      }
      copy.writeAtomically(ResearchProject::manifestFileName, manifest.encoded());
    }
    parent.move(staging, place.name, false);
  } catch (...) {
    project_detail::removeTreeIgnoringFailure(parent, staging);
    throw;
  }
}

// The name of an archive's top folder: the package folder's own name, with
// any backslash made "_" so that no unpacker takes it for a separator.
std::string archiveTopName(const std::filesystem::path& package) {
  std::string name = validUTF8(project_detail::placeOf(project_detail::standardized(package)).name);
  for (char& c : name) {
    if (c == '\\') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "project." + std::string(ResearchProject::packageExtension);
  return name;
}

// A private folder that is removed with everything in it when this goes.
class WorkFolder {
 public:
  explicit WorkFolder(ProjectFileSystem& fileSystem)
      : path_(makePrivateTemporaryFolder("pollwick-export-")), fileSystem_(&fileSystem) {}
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder() {
    try {
      const project_detail::PlaceOf place = project_detail::placeOf(path_);
      project_detail::removeTreeIgnoringFailure(ProjectFolder::open(place.parent, *fileSystem_), place.name);
    } catch (...) {
      // Left behind: a private folder of the temporary folder, which the
      // system clears.
    }
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  ProjectFileSystem* fileSystem_;
};

}  // namespace

std::filesystem::path ResearchProject::duplicate(const std::filesystem::path& destination,
                                                 std::optional<std::string> title) {
  const ChangeLock held = lockForChange();
  ProjectFileSystem& fileSystem = environment_.files();
  const project_detail::PlaceOf place = project_detail::placeOf(destination);
  if (place.path.extension().string() != "." + std::string(packageExtension)) {
    fail(ResearchProjectError::notAProjectPackage(project_detail::lastComponent(destination)));
  }
  if (project_detail::existsIn(place.parent, place.name, fileSystem)) {
    fail(ResearchProjectError::alreadyExists(project_detail::lastComponent(destination)));
  }
  const std::shared_ptr<const ProjectFolder> source = package();
  requireHealthy(verify(*source, manifest_));

  ResearchProjectManifest copy = manifest_;
  copy.id = environment_.newID();
  copy.title = title ? validUTF8(*title) : manifest_.title + " copy";
  copy.createdAt = environment_.now();
  copy.modifiedAt = copy.createdAt;
  copy.saveGeneration = 1;
  copyProject(*source, copy, destination, environment_, false);

  // The copy is checked as anyone opening it would see it; opened for
  // viewing, it holds no lock.
  const std::shared_ptr<ResearchProject> opened = open(place.path, OpenMode::readOnly, false,
                                                       std::string(defaultGenerator), registeredMigrations(),
                                                       environment_);
  const ProjectVerification verification = opened->verification();
  opened->close();
  if (!verification.isHealthy()) {
    try {
      project_detail::removeTreeIgnoringFailure(ProjectFolder::open(place.parent, fileSystem), place.name);
    } catch (...) {
      // The failure to report is the copy's.
    }
    requireHealthy(verification);
  }
  return destination;
}

std::filesystem::path ResearchProject::exportProject(const std::filesystem::path& destination, ExportFormat format) {
  const ChangeLock held = lockForChange();
  ProjectFileSystem& fileSystem = environment_.files();
  const project_detail::PlaceOf place = project_detail::placeOf(destination);
  if (project_detail::existsIn(place.parent, place.name, fileSystem)) {
    fail(ResearchProjectError::alreadyExists(project_detail::lastComponent(destination)));
  }
  const std::shared_ptr<const ProjectFolder> source = package();
  requireHealthy(verify(*source, manifest_));

  if (format == ExportFormat::packageDirectory) {
    copyProject(*source, manifest_, destination, environment_, true);
    return destination;
  }

  // The archive is made from a copy in a private folder of its own, and
  // reaches its name in one step, never over anything.
  const WorkFolder work(fileSystem);
  const std::string top = archiveTopName(source->path());
  copyProject(*source, manifest_, work.path() / top, environment_, true);
  try {
    const ProjectFolder copy = ProjectFolder::open(work.path() / top, fileSystem);
    const ProjectFolder folder = project_detail::openMakingFolders(place.parent, fileSystem);
    const Date date = environment_.now();
    folder.writeNew(place.name, [&](const ChunkSink& sink) {
      project_detail::writeProjectZip(copy, top, manifest_, date, sink);
    });
  } catch (const FileSystemFailure& failure) {
    fail(ResearchProjectError::exportUnavailable(failure.error.message()));
  }
  return destination;
}

}  // namespace pollwick
