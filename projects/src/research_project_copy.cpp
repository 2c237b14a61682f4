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

// Inside the staging folder of a ZIP export: the folder holding the copy,
// and the archive made from it.
constexpr std::string_view copyFolderName = "package";
constexpr std::string_view archiveFileName = "archive.zip";

// Refuses a package whose verification found anything but untracked files
// (which are not part of it), with those findings in their order.
void requireHealthy(const ProjectVerification& verification) {
  std::vector<Issue> problems;
  for (const Issue& issue : verification.issues) {
    if (!issue.isUntrackedFile()) problems.push_back(issue);
  }
  if (!problems.empty()) fail(ResearchProjectError::integrity(std::move(problems)));
}

// Fills the empty folder `copy` with "manifest.json" (`manifest` encoded),
// the seven item folders and each item's file, nothing else; an item's
// path may hold folders of its own below its kind folder, which are made.
// With `checkFiles`, each file copied must have the length and SHA-256 the
// manifest gives (one that changed since the package was verified fails
// with integrity). Throws ResearchProjectFailure integrity (unsafePath for
// an item whose path leaves its folder or passes through a symbolic link),
// FileSystemFailure or json::JSONFailure.
void fillCopy(const ProjectFolder& source, const ResearchProjectManifest& manifest, const ProjectFolder& copy,
              bool checkFiles) {
  for (const ResearchItemKind kind : allResearchItemKinds()) copy.makeFolder(rawValue(kind));
  for (const ResearchProjectItem& item : manifest.items) {
    const auto unsafe = [&] {
      fail(ResearchProjectError::integrity({Issue{Issue::UnsafePath{}, item.path, item.id}}));
    };
    if (!ResearchProject::resolveItemFile(source, item)) unsafe();
    FileDigest copied;
    try {
      const std::string_view folder = project_detail::folderPartOf(item.path);
      if (folder.find('/') != std::string_view::npos) copy.makeFolders(folder);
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

// A hidden folder beside a copy's destination, "." + UUID +
// ".pollwick-copying", in which the copy is built on the destination's own
// file system, held while this lives (HeldStaging). The folders made above
// it to reach the destination's folder, and the staging folder with all in
// it, are removed when this goes without `keep` (failures to remove are
// ignored).
class Staging {
 public:
  Staging(const project_detail::PlaceOf& place, const ProjectEnvironment& environment)
      : parent_(project_detail::openMakingFolders(place.parent, environment.files(), &made_)),
        name_("." + environment.newID().text() + std::string(ResearchProject::copyingSuffix)) {
    try {
      held_.emplace(parent_, name_, environment);
    } catch (...) {
      made_.removeIfEmpty();
      throw;
    }
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    if (!moved_) project_detail::removeTreeIgnoringFailure(parent_, name_);
    held_.reset();
    if (!kept_) made_.removeIfEmpty();
  }

  const ProjectFolder& parent() const { return parent_; }
  ProjectFolder folder() const { return parent_.folder(name_); }
  // Moves the staging folder to `name` beside it, never over anything.
  void moveTo(std::string_view name) {
    parent_.move(name_, name, false);
    moved_ = true;
    held_->release();
  }
  // The destination is in place: the folders above it stay.
  void keep() { kept_ = true; }

 private:
  project_detail::MadeFolders made_;
  ProjectFolder parent_;
  std::string name_;
  std::optional<HeldStaging> held_;
  bool moved_ = false;
  bool kept_ = false;
};

// Copies the package `source` to `destination` as a new project folder
// (fillCopy), built in a Staging folder and moved into place in one step
// that never replaces anything; on any failure nothing it made stays.
// Throws as fillCopy does.
void copyProject(const ProjectFolder& source, const ResearchProjectManifest& manifest,
                 const std::filesystem::path& destination, const ProjectEnvironment& environment,
                 bool checkFiles) {
  const project_detail::PlaceOf place = project_detail::placeOf(destination);
  Staging staging(place, environment);
  fillCopy(source, manifest, staging.folder(), checkFiles);
  staging.moveTo(place.name);
  staging.keep();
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
  Staging staging(place, environment_);
  fillCopy(*source, copy, staging.folder(), false);
  staging.moveTo(place.name);

  // The copy is checked as anyone opening it would see it; opened for
  // viewing, it holds no lock. A copy that cannot be opened, or is not
  // whole, is taken away again.
  try {
    const std::shared_ptr<ResearchProject> opened = open(place.path, OpenMode::readOnly, false,
                                                         std::string(defaultGenerator), registeredMigrations(),
                                                         environment_);
    const ProjectVerification verification = opened->verification();
    opened->close();
    requireHealthy(verification);
  } catch (...) {
    project_detail::removeTreeIgnoringFailure(staging.parent(), place.name);
    throw;
  }
  staging.keep();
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

  // The copy and the archive are made in a staging folder beside the
  // destination, on its file system (a private temporary folder may be a
  // small memory-backed one), and the archive reaches its name in one
  // step, never over anything.
  Staging staging(place, environment_);
  const ProjectFolder work = staging.folder();
  const std::string top = archiveTopName(source->path());
  work.makeFolder(copyFolderName);
  {
    const ProjectFolder copyParent = work.folder(copyFolderName);
    copyParent.makeFolder(top);
    fillCopy(*source, manifest_, copyParent.folder(top), true);
  }
  try {
    const ProjectFolder copy = work.folder(std::string(copyFolderName) + "/" + top);
    const Date date = environment_.now();
    work.writeNew(archiveFileName, [&](const ChunkSink& sink) {
      project_detail::writeProjectZip(copy, top, manifest_, date, sink);
    });
    work.moveTo(archiveFileName, staging.parent(), place.name, false);
  } catch (const FileSystemFailure& failure) {
    fail(ResearchProjectError::exportUnavailable(failure.error.message()));
  }
  staging.keep();
  return destination;
}

}  // namespace pollwick
