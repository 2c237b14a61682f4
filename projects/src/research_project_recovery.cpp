#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pollwick/projects/research_project.hpp"
#include "research_project_internal.hpp"

namespace pollwick {
namespace {

using namespace project_detail;

// How many names a recovery or restore tries before it gives up: the stamp,
// then the stamp with "-2", "-3", … for recoveries within the same second.
constexpr int stampAttempts = 1000;

std::string numberedStamp(const std::string& stamp, int attempt) {
  return attempt == 1 ? stamp : fmt::format("{}-{}", stamp, attempt);
}

// Makes ".recovered/<stamp>" (".recovered" too when missing) under a name no
// earlier recovery used, and gives its path.
std::string claimRecoveredFolder(const ProjectFolder& package, const std::string& stamp) {
  package.makeFolders(ResearchProject::recoveredFolderName);
  for (int attempt = 1;; ++attempt) {
    const std::string folder =
        std::string(ResearchProject::recoveredFolderName) + "/" + numberedStamp(stamp, attempt);
    try {
      package.makeFolder(folder);
      return folder;
    } catch (const FileSystemFailure& failure) {
      if (failure.error.code != EEXIST || attempt >= stampAttempts) throw;
    }
  }
}

// Moves the journal out of the way under core's name for an unreadable
// file (".pollwick-journal.unreadable-<UTC yyyyMMdd-HHmmss>.json", numbered
// after the time when taken), never over anything, and gives that name.
std::string setJournalAside(const ProjectFolder& package, Date now) {
  for (int attempt = 1;; ++attempt) {
    const std::string aside = unreadableAsideName(std::string(ResearchProject::journalFileName), now, attempt);
    try {
      package.move(ResearchProject::journalFileName, aside, false);
      return aside;
    } catch (const FileSystemFailure& failure) {
      if (failure.error.code != EEXIST || attempt >= unreadableAsideAttempts) throw;
    }
  }
}

bool isRegularFile(const ProjectFolder& package, std::string_view relative) {
  try {
    const auto status = package.status(relative);
    return status && status->type == ProjectFolder::EntryType::regularFile;
  } catch (const FileSystemFailure&) {
    // What cannot be looked at is not moved; it stays where it is.
    return false;
  }
}

}  // namespace

ProjectRecovery ResearchProject::recoverInterruptedSave(const ProjectFolder& package,
                                                        const std::vector<ResearchProjectMigration>& migrations,
                                                        const ProjectEnvironment& environment) {
  std::optional<Journal> journal = Journal::read(package);
  const std::optional<ResearchProjectManifest> current =
      readManifestIfUsable(package, manifestFileName, migrations);

  if (journal && current && current->saveGeneration == journal->toGeneration) {
    // The new manifest reached disk: finish the save.
    const PathSet listed = itemPathsOf(*current);
    for (const std::string& path : journal->removedFiles) {
      if (listed.contains(path) || !resolveProjectPath(package, path)) continue;
      removeIgnoringFailure(package, path);
    }
    removeIgnoringFailure(package, journalFileName);
    return ProjectRecovery{ProjectRecovery::CompletedInterruptedSave{current->saveGeneration}};
  }

  // Undo the save: back to the manifest it started from.
  const auto isStart = [&](const ResearchProjectManifest& manifest) {
    return !journal || manifest.saveGeneration == journal->fromGeneration;
  };
  std::optional<ResearchProjectManifest> chosen;
  std::optional<std::string> journalAside;
  if (current && isStart(*current)) {
    chosen = current;
  } else if (std::optional<ResearchProjectManifest> previous =
                 readManifestIfUsable(package, previousManifestFileName, migrations);
             previous && isStart(*previous)) {
    chosen = std::move(previous);
  } else if (current) {
    // A readable manifest that is neither where the save started nor where
    // it was going, and no previous manifest where it started: the journal
    // cannot be of a save of this package (a copy or a sync tool mixed
    // packages, or it was damaged). It is kept aside, and the manifest
    // stands as it would with no journal.
    journalAside = setJournalAside(package, environment.now());
    journal.reset();
    chosen = current;
  }
  if (!chosen) fail(ResearchProjectError::manifestDamaged("an interrupted save left no usable manifest", false));
  if (chosen != current) package.writeAtomically(manifestFileName, chosen->encoded());

  const PathSet listed = itemPathsOf(*chosen);
  const std::string stamp = timeStamp(environment.now());
  std::optional<std::string> recoveredFolder;  // claimed when the first file moves
  std::vector<std::string> moved;
  for (const std::string& path : journal ? journal->writtenFiles : std::vector<std::string>{}) {
    if (listed.contains(path)) continue;
    // A path of one component (a top-level file of the package) never
    // resolves, nor does one through a symbolic link.
    if (!resolveProjectPath(package, path) || !isRegularFile(package, path)) continue;
    const std::string folder = recoveredFolder.value_or(std::string(recoveredFolderName) + "/" + stamp);
    if (!resolveProjectPath(package, folder + "/" + path)) continue;
    if (!recoveredFolder) recoveredFolder = claimRecoveredFolder(package, stamp);
    const std::string destination = *recoveredFolder + "/" + path;
    package.makeFolders(folderPartOf(destination));
    package.move(path, destination, false);
    moved.push_back(path);
  }
  if (!journalAside) removeIgnoringFailure(package, journalFileName);
  return ProjectRecovery{
      ProjectRecovery::RolledBackInterruptedSave{chosen->saveGeneration, std::move(moved), std::move(journalAside)}};
}

ProjectRecovery ResearchProject::recoverInterruptedSave(const std::filesystem::path& url,
                                                        const std::vector<ResearchProjectMigration>& migrations,
                                                        const ProjectEnvironment& environment) {
  return recoverInterruptedSave(ProjectFolder::open(url, environment.files()), migrations, environment);
}

bool ResearchProject::restorePreviousManifest(const ProjectFolder& package, const ProjectEnvironment& environment) {
  if (!package.status(previousManifestFileName)) {
    fail(ResearchProjectError::manifestDamaged("no previous manifest", false));
  }
  (void)readManifest(package, previousManifestFileName, {});
  if (package.status(manifestFileName)) {
    // Only a damaged manifest makes way.
    if (readManifestIfUsable(package, manifestFileName, registeredMigrations())) return false;
    const std::string stamp = timeStamp(environment.now());
    for (int attempt = 1;; ++attempt) {
      try {
        package.move(manifestFileName,
                     fmt::format("{}{}.json", damagedManifestPrefix, numberedStamp(stamp, attempt)), false);
        break;
      } catch (const FileSystemFailure& failure) {
        if (failure.error.code != EEXIST || attempt >= stampAttempts) throw;
      }
    }
  }
  package.writeAtomically(manifestFileName, package.read(previousManifestFileName, maxManifestBytes));
  return true;
}

bool ResearchProject::restorePreviousManifest(const std::filesystem::path& url, const ProjectEnvironment& environment) {
  return restorePreviousManifest(ProjectFolder::open(url, environment.files()), environment);
}

}  // namespace pollwick
