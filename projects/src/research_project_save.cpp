#include <cassert>
#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/projects/research_project.hpp"
#include "research_project_internal.hpp"

namespace pollwick {

void ResearchProject::commit(const ChangeLock& held, ResearchProjectManifest next, std::string operation,
                             const std::vector<FileWrite>& writes, const std::vector<std::string>& removals) {
  assert(held.owns_lock() && held.mutex() == &mutex_);
  requireWritable(held);
  // Set only under the project's mutex, which the caller holds.
  const std::shared_ptr<const ProjectFolder> folder = package();
  const ProjectFolder& package = *folder;
  const std::optional<UUID> session = lockSession();
  if (!session) fail(ResearchProjectError::readOnly(std::string(lostLockReason)));
  requireOwnLock(package, *session);

  const std::int64_t from = manifest_.saveGeneration;
  if (from == std::numeric_limits<std::int64_t>::max()) {
    fail(ResearchProjectError::readOnly("its save count has reached the largest number a manifest can hold"));
  }
  next.saveGeneration = from + 1;
  next.modifiedAt = environment_.now();
  Journal journal;
  journal.operation = std::move(operation);
  journal.startedAt = environment_.now();
  journal.fromGeneration = from;
  journal.toGeneration = from + 1;
  for (const FileWrite& write : writes) journal.writtenFiles.push_back(write.path);
  journal.removedFiles = removals;

  try {
    package.writeAtomically(previousManifestFileName, manifest_.encoded());
    package.writeAtomically(journalFileName, journal.encoded());
    for (const FileWrite& write : writes) {
      if (!resolveProjectPath(package, write.path)) {
        fail(ResearchProjectError::integrity(
            {ProjectIntegrityIssue{ProjectIntegrityIssue::UnsafePath{}, write.path, std::nullopt}}));
      }
      package.makeFolders(project_detail::folderPartOf(write.path));
      package.writeAtomically(write.path, write.bytes);
    }
    package.writeAtomically(manifestFileName, next.encoded());
  } catch (...) {
    // Undone at once; the failure that stopped the save is the one to
    // report. A journal the recovery could not clear is handled at the
    // next open for editing.
    try {
      (void)recoverInterruptedSave(package, {}, environment_);
    } catch (...) {
    }
    throw;
  }

  // The save is done: what is left cannot fail it.
  for (const std::string& path : removals) {
    if (resolveProjectPath(package, path)) project_detail::removeIgnoringFailure(package, path);
  }
  project_detail::removeIgnoringFailure(package, journalFileName);
  ProjectVerification verification = verify(package, next);
  const std::lock_guard state(stateMutex_);
  manifest_ = std::move(next);
  verification_ = std::move(verification);
}

}  // namespace pollwick
