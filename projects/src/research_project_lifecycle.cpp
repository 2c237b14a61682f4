#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "annotation_text.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/white_space.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/projects/research_project.hpp"
#include "research_project_internal.hpp"

namespace pollwick {

// MARK: Environment

ProjectFileSystem& ProjectEnvironment::files() const {
  return fileSystem != nullptr ? *fileSystem : systemFileSystem();
}

Date ProjectEnvironment::now() const {
  static const SystemClock realtime(CLOCK_REALTIME);
  const std::chrono::nanoseconds time = calendar ? calendar->now() : realtime.now();
  return Date::fromUnixSeconds(std::chrono::duration<double>(time).count());
}

std::filesystem::path ProjectEnvironment::homeTrash() const { return trash.empty() ? xdg::homeTrash() : trash; }

UUID ProjectEnvironment::newID() const { return makeID ? makeID() : UUID::random(); }

std::int32_t ProjectEnvironment::process() const {
  return processID ? *processID : static_cast<std::int32_t>(::getpid());
}

std::string ProjectEnvironment::host() const {
  if (hostName) return *hostName;
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return validUTF8(name);
}

// MARK: Shared steps

namespace {

bool isMissing(int code) { return code == ENOENT || code == ENOTDIR; }

}  // namespace

namespace project_detail {

std::string lastComponent(const std::filesystem::path& url) {
  std::filesystem::path path = url;
  if (!path.has_filename() && path.has_parent_path() && path.parent_path() != path) path = path.parent_path();
  return validUTF8(path.filename().string());
}

std::string timeStamp(Date date) {
  std::string stamp = iso8601(date);
  for (char& c : stamp) {
    if (c == ':') c = '-';
  }
  return stamp;
}

std::optional<ResearchProjectManifest> readManifestIfUsable(const ProjectFolder& package, std::string_view fileName,
                                                            const std::vector<ResearchProjectMigration>& migrations) {
  try {
    return ResearchProject::readManifest(package, fileName, migrations).manifest;
  } catch (...) {
    // Missing, damaged, another format or version, or a migration step's
    // own failure, whatever its type: the file cannot be used.
    return std::nullopt;
  }
}

PathSet itemPathsOf(const ResearchProjectManifest& manifest) {
  PathSet paths;
  for (const ResearchProjectItem& item : manifest.items) paths.insert(item.path);
  return paths;
}

std::string_view folderPartOf(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

void requireReadableSize(const ProjectFolder& package, std::string_view name, std::size_t size) {
  if (size > ResearchProject::maxManifestBytes) {
    fail(FileSystemError{"write", package.locationOf(name).string(), EFBIG, {}, ResearchProject::maxManifestBytes});
  }
}

void removeIgnoringFailure(const ProjectFolder& package, std::string_view relative) noexcept {
  try {
    package.removeFile(relative);
  } catch (...) {
  }
}

PlaceOf placeOf(const std::filesystem::path& url) {
  std::filesystem::path target = url;
  if (!target.has_filename() && target.has_parent_path()) target = target.parent_path();
  std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string name = target.filename().string();
  return {std::move(target), std::move(parent), std::move(name)};
}

std::filesystem::path standardized(const std::filesystem::path& url) {
  std::error_code failed;
  std::filesystem::path absolute = std::filesystem::absolute(url, failed);
  if (failed) absolute = url;
  std::filesystem::path normal = absolute.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal.parent_path() != normal) {
    normal = normal.parent_path();
  }
  return normal;
}

ProjectFolder openMakingFolders(const std::filesystem::path& path, ProjectFileSystem& fileSystem, MadeFolders* made) {
  std::filesystem::path existing = path;
  std::vector<std::string> missing;
  for (;;) {
    try {
      ProjectFolder folder = ProjectFolder::open(existing, fileSystem);
      if (missing.empty()) return folder;
      std::string relative;
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) relative += (relative.empty() ? "" : "/") + *it;
      try {
        folder.makeFolders(relative);
        ProjectFolder opened = folder.folder(relative);
        if (made != nullptr) *made = MadeFolders{std::move(folder), std::move(relative)};
        return opened;
      } catch (...) {
        MadeFolders{std::move(folder), std::move(relative)}.removeIfEmpty();
        throw;
      }
    } catch (const FileSystemFailure& failure) {
      const std::filesystem::path parent = existing.parent_path();
      if (failure.error.code != ENOENT || !existing.has_filename() || parent == existing) throw;
      missing.push_back(existing.filename().string());
      existing = parent.empty() ? std::filesystem::path(".") : parent;
    }
  }
}

void MadeFolders::removeIfEmpty() const noexcept {
  if (!base) return;
  std::string_view relative = made;
  while (!relative.empty()) {
    try {
      base->removeEmptyFolder(relative);
    } catch (...) {
      // Not empty (something else put a file there), or gone: it and
      // those above it stay.
      return;
    }
    const std::size_t slash = relative.rfind('/');
    relative = relative.substr(0, slash == std::string_view::npos ? 0 : slash);
  }
}

bool existsIn(const std::filesystem::path& parent, std::string_view name, ProjectFileSystem& fileSystem) {
  try {
    return ProjectFolder::open(parent, fileSystem).status(name).has_value();
  } catch (const FileSystemFailure& failure) {
    if (isMissing(failure.error.code)) return false;
    throw;
  }
}

void removeLeftoverTemporaryFiles(const ProjectFolder& package) noexcept {
  try {
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
      const std::string relative = std::move(pending.back());
      pending.pop_back();
      try {
        const std::vector<ProjectFolder::Entry> entries =
            relative.empty() ? package.list() : package.folder(relative).list();
        for (const ProjectFolder::Entry& entry : entries) {
          const std::string path = relative.empty() ? entry.name : relative + "/" + entry.name;
          if (entry.type == ProjectFolder::EntryType::folder) {
            if (path != ResearchProject::recoveredFolderName) pending.push_back(path);
          } else if (entry.type == ProjectFolder::EntryType::regularFile && isTemporaryFileName(entry.name)) {
            removeIgnoringFailure(package, path);
          }
        }
      } catch (const FileSystemFailure&) {
        // A folder that cannot be read keeps what it holds.
      }
    }
  } catch (...) {
    // Left for the next open.
  }
}

void removeTreeIgnoringFailure(const ProjectFolder& parent, std::string_view name) noexcept {
  try {
    parent.removeTree(name);
  } catch (...) {
  }
}

}  // namespace project_detail

using namespace project_detail;

// MARK: Creating and opening

std::string ResearchProject::newerMinorVersionReason(std::int64_t minorVersion) {
  return fmt::format(
      "it was saved by a newer version of Pollwick (format {}.{}); saving here could drop what that version added",
      ResearchProjectManifest::supportedFormatVersion, minorVersion);
}

std::shared_ptr<ResearchProject> ResearchProject::create(const std::filesystem::path& url, std::string_view title,
                                                         std::vector<std::string> tags, std::string generator,
                                                         const ProjectEnvironment& environment) {
  ProjectFileSystem& fileSystem = environment.files();
  const PlaceOf place = placeOf(url);
  const std::filesystem::path& target = place.path;
  const std::filesystem::path& parentPath = place.parent;
  const std::string& name = place.name;
  if (target.extension().string() != "." + std::string(packageExtension)) {
    fail(ResearchProjectError::notAProjectPackage(lastComponent(url)));
  }
  if (existsIn(parentPath, name, fileSystem)) fail(ResearchProjectError::alreadyExists(lastComponent(url)));
  const std::string trimmedTitle = trimmedWhiteSpace(title);
  if (trimmedTitle.empty()) fail(ResearchProjectError::invalidName(std::string(title)));

  const std::string staging = "." + environment.newID().text() + std::string(creatingSuffix);
  const Bytes manifest = ResearchProjectManifest::make(environment.newID(), trimmedTitle, std::move(tags),
                                                       environment.now(), std::move(generator))
                             .encoded();
  // A manifest too large to be read back is refused before anything is made.
  if (manifest.size() > maxManifestBytes) {
    fail(FileSystemError{"write", (target / manifestFileName).string(), EFBIG, {}, maxManifestBytes});
  }
  MadeFolders made;
  const ProjectFolder parent = openMakingFolders(parentPath, fileSystem, &made);
  std::optional<HeldStaging> held;
  try {
    held.emplace(parent, staging, environment);
  } catch (...) {
    made.removeIfEmpty();
    throw;
  }
  try {
    {
      const ProjectFolder folder = parent.folder(staging);
      for (const ResearchItemKind kind : allResearchItemKinds()) folder.makeFolder(rawValue(kind));
      folder.writeAtomically(manifestFileName, manifest);
    }
    // Never over a package that appeared meanwhile.
    parent.move(staging, name, false);
    // The package takes its own lock when it is opened below.
    held->release();
  } catch (...) {
    // The error that stopped the creation is the one to report.
    removeTreeIgnoringFailure(parent, staging);
    made.removeIfEmpty();
    throw;
  }
  return open(target, OpenMode::readWrite, false, std::string(defaultGenerator), registeredMigrations(), environment);
}

std::shared_ptr<ResearchProject> ResearchProject::open(const std::filesystem::path& url, OpenMode mode, bool force,
                                                       std::string generator,
                                                       const std::vector<ResearchProjectMigration>& migrations,
                                                       const ProjectEnvironment& environment) {
  std::shared_ptr<const ProjectFolder> package;
  try {
    package = std::make_shared<const ProjectFolder>(ProjectFolder::open(url, environment.files()));
  } catch (const FileSystemFailure& failure) {
    if (isMissing(failure.error.code)) fail(ResearchProjectError::notAProjectPackage(lastComponent(url)));
    throw;
  }

  // Opening for editing takes the writer lock, finishes or undoes an
  // interrupted save and writes a migrated manifest holding the package
  // folder's advisory lock: a save of another session holds it from its
  // check of the writer lock to its end, so a forced open never undoes a
  // save that could still commit.
  std::optional<ProjectFolder::ExclusiveUse> exclusive;
  std::optional<UUID> session;
  bool folderFlushPending = false;
  if (mode == OpenMode::readWrite) {
    exclusive.emplace(*package);
    const TakenLock taken = takeLock(*package, force, std::move(generator), environment);
    session = taken.session;
    folderFlushPending = taken.folderFlushError != 0;
    removeLeftoverTemporaryFiles(*package);
  }
  try {
    std::optional<std::string> reason;
    if (mode == OpenMode::readOnly) reason = std::string(openedForViewingReason);

    ProjectRecovery recovery{ProjectRecovery::None{}};
    ManifestRead read;
    if (!package->status(journalFileName)) {
      read = readManifest(*package, manifestFileName, migrations);
    } else if (mode == OpenMode::readWrite) {
      recovery = recoverInterruptedSave(*package, migrations, environment);
      read = readManifest(*package, manifestFileName, migrations);
    } else {
      // Shown as the journal says the package stands, nothing changed.
      recovery = ProjectRecovery{ProjectRecovery::InterruptedSaveFound{}};
      reason = std::string(interruptedSaveReason);
      const std::optional<Journal> journal = Journal::read(*package);
      std::optional<ManifestRead> current;
      try {
        current = readManifest(*package, manifestFileName, migrations);
      } catch (...) {
        // Unusable: the previous manifest stands in.
      }
      const bool fits = current && (!journal || current->manifest.saveGeneration == journal->fromGeneration ||
                                    current->manifest.saveGeneration == journal->toGeneration);
      if (fits) {
        read = std::move(*current);
      } else {
        std::optional<ManifestRead> previous;
        try {
          previous = readManifest(*package, previousManifestFileName, migrations);
        } catch (...) {
          if (!current) throw;
        }
        // A journal that neither manifest fits is not this package's: the
        // readable manifest stands, as the recovery will keep it.
        const bool previousFits = previous && journal && previous->manifest.saveGeneration == journal->fromGeneration;
        read = previous && (previousFits || !current) ? std::move(*previous) : std::move(*current);
      }
    }

    if (read.manifest.formatVersion == ResearchProjectManifest::supportedFormatVersion &&
        read.manifest.formatMinorVersion > ResearchProjectManifest::supportedMinorVersion) {
      reason = newerMinorVersionReason(read.manifest.formatMinorVersion);
    }

    if (read.migratedFrom && !reason) {
      // The old bytes are kept before the migrated manifest replaces them.
      const Bytes old = package->read(manifestFileName, maxManifestBytes);
      const Bytes migrated = read.manifest.encoded();
      requireReadableSize(*package, manifestFileName, migrated.size());
      package->writeAtomically(migrationBackupFileName(*read.migratedFrom), old);
      // Migrated once the manifest has its name; a failed flush of the
      // folder after that is retried at the first save.
      if (package->writeCommitting(manifestFileName, migrated, true) != 0) folderFlushPending = true;
    }
    exclusive.reset();

    // An object that may save remembers what it hashed here, so that its
    // saves hash only what changed.
    HashedFiles hashed;
    ProjectVerification verification =
        reason ? verify(*package, read.manifest) : verifyKnowing(*package, read.manifest, lockFileName, hashed);

    if (reason) {
      if (session) releaseLock(*package, *session);
      session.reset();
    } else {
      for (const ResearchItemKind kind : allResearchItemKinds()) package->makeFolders(rawValue(kind));
    }
    auto project =
        std::make_shared<ResearchProject>(Passkey{}, std::move(package), environment, std::move(read.manifest),
                                          std::move(verification), std::move(recovery), read.migratedFrom,
                                          std::move(reason), session);
    project->folderFlushPending_ = folderFlushPending && project->lockSession_.has_value();
    project->hashedFiles_ = std::move(hashed);
    return project;
  } catch (...) {
    exclusive.reset();
    if (session) releaseLock(*package, *session);
    throw;
  }
}

ProjectVerification ResearchProject::verifyPackage(const std::filesystem::path& url,
                                                   const ProjectEnvironment& environment) {
  return open(url, OpenMode::readOnly, false, std::string(defaultGenerator), registeredMigrations(), environment)
      ->verification();
}

// MARK: An open project

ResearchProject::ResearchProject(Passkey, std::shared_ptr<const ProjectFolder> package,
                                 ProjectEnvironment environment, ResearchProjectManifest manifest,
                                 ProjectVerification verification, ProjectRecovery recovery,
                                 std::optional<std::int64_t> migratedFrom, std::optional<std::string> readOnlyReason,
                                 std::optional<UUID> lockSession)
    : environment_(std::move(environment)),
      package_(std::move(package)),
      manifest_(std::move(manifest)),
      verification_(std::move(verification)),
      recovery_(std::move(recovery)),
      migratedFrom_(migratedFrom),
      readOnlyReason_(std::move(readOnlyReason)),
      lockSession_(lockSession) {}

void ResearchProject::close() noexcept {
  try {
    const std::lock_guard operation(mutex_);
    std::optional<UUID> session;
    {
      const std::lock_guard state(stateMutex_);
      session = std::exchange(lockSession_, std::nullopt);
      readOnlyReason_ = std::string(closedReason);
    }
    if (session) releaseLock(*package_, *session);
  } catch (...) {
    // Only taking a mutex can throw here; closing never fails.
  }
}

ProjectVerification ResearchProject::refreshVerification() {
  const std::lock_guard operation(mutex_);
  hashedFiles_.clear();
  ProjectVerification verification = verifyKnowing(*package_, manifest_, manifestFileName, hashedFiles_);
  const std::lock_guard state(stateMutex_);
  verification_ = verification;
  return verification;
}

std::optional<ResearchProjectItem> ResearchProject::item(const UUID& id) const {
  const std::lock_guard operation(mutex_);
  for (const ResearchProjectItem& item : manifest_.items) {
    if (item.id == id) return item;
  }
  return std::nullopt;
}

std::filesystem::path ResearchProject::fileURL(const UUID& id) const {
  const std::optional<ResearchProjectItem> found = item(id);
  if (!found) fail(ResearchProjectError::itemNotFound(id));
  const std::optional<std::filesystem::path> location = resolveItemFile(*package(), *found);
  if (!location) {
    fail(ResearchProjectError::integrity({ProjectIntegrityIssue{ProjectIntegrityIssue::UnsafePath{}, found->path, id}}));
  }
  return *location;
}

std::vector<ProjectIntegrityIssue> ResearchProject::verifyItem(const UUID& id) const {
  const std::optional<ResearchProjectItem> found = item(id);
  if (!found) fail(ResearchProjectError::itemNotFound(id));
  return checkItem(*package(), *found);
}

std::vector<ResearchProjectItem> ResearchProject::items() const {
  const std::lock_guard operation(mutex_);
  return manifest_.items;
}

std::vector<ResearchProjectItem> ResearchProject::itemsOfKind(ResearchItemKind kind) const {
  const std::lock_guard operation(mutex_);
  std::vector<ResearchProjectItem> found;
  for (const ResearchProjectItem& item : manifest_.items) {
    if (item.kind == kind) found.push_back(item);
  }
  return found;
}

std::shared_ptr<const ProjectFolder> ResearchProject::package() const {
  const std::lock_guard state(stateMutex_);
  return package_;
}

std::filesystem::path ResearchProject::url() const { return package()->path(); }

ResearchProjectManifest ResearchProject::manifest() const {
  const std::lock_guard state(stateMutex_);
  return manifest_;
}

ProjectVerification ResearchProject::verification() const {
  const std::lock_guard state(stateMutex_);
  return verification_;
}

ProjectRecovery ResearchProject::recovery() const {
  const std::lock_guard state(stateMutex_);
  return recovery_;
}

std::optional<std::int64_t> ResearchProject::migratedFrom() const {
  const std::lock_guard state(stateMutex_);
  return migratedFrom_;
}

bool ResearchProject::isReadOnly() const {
  const std::lock_guard state(stateMutex_);
  return readOnlyReason_.has_value();
}

std::optional<std::string> ResearchProject::readOnlyReason() const {
  const std::lock_guard state(stateMutex_);
  return readOnlyReason_;
}

std::optional<UUID> ResearchProject::lockSession() const {
  const std::lock_guard state(stateMutex_);
  return lockSession_;
}

ResearchProject::ChangeLock ResearchProject::lockForChange() const { return ChangeLock(mutex_); }

void ResearchProject::requireWritable(const ChangeLock& held) const {
  (void)held;
  const std::lock_guard state(stateMutex_);
  if (readOnlyReason_) fail(ResearchProjectError::readOnly(*readOnlyReason_));
}

}  // namespace pollwick
