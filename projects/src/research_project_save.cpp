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

  // What a read would refuse as too large is refused before anything is
  // written.
  const Bytes previousBytes = manifest_.encoded();
  const Bytes journalBytes = journal.encoded();
  const Bytes manifestBytes = next.encoded();
  project_detail::requireReadableSize(package, previousManifestFileName, previousBytes.size());
  project_detail::requireReadableSize(package, journalFileName, journalBytes.size());
  project_detail::requireReadableSize(package, manifestFileName, manifestBytes.size());

  // Held to the end of the save. A forced open takes over the writer lock
  // and undoes an interrupted save holding it too, so it never undoes this
  // save while it could still commit, and once it has the writer lock this
  // save finds that below and writes nothing.
  const ProjectFolder::ExclusiveUse exclusive(package);
  requireOwnLock(package, *session);
  if (folderFlushPending_) {
    package.flushFolder();
    folderFlushPending_ = false;
  }

  int folderFlushError = 0;
  try {
    package.writeAtomically(previousManifestFileName, previousBytes);
    package.writeAtomically(journalFileName, journalBytes);
    for (const FileWrite& write : writes) {
      if (!resolveProjectPath(package, write.path)) {
        fail(ResearchProjectError::integrity(
            {ProjectIntegrityIssue{ProjectIntegrityIssue::UnsafePath{}, write.path, std::nullopt}}));
      }
      package.makeFolders(project_detail::folderPartOf(write.path));
      package.writeAtomically(write.path, write.bytes);
    }
    // Once more just before the commit: on a file system without advisory
    // locks a forced open may have taken the lock over meanwhile.
    requireOwnLock(package, *session);
    // The commit: once "manifest.json" has its name the save is done.
    folderFlushError = package.writeCommitting(manifestFileName, manifestBytes, true);
  } catch (...) {
    // Undone at once, while the package is still this session's; the
    // failure that stopped the save is the one to report. A journal the
    // recovery could not clear is handled at the next open for editing.
    try {
      requireOwnLock(package, *session);
      (void)recoverInterruptedSave(package, {}, environment_);
    } catch (...) {
    }
    throw;
  }

  // The save is done: what is left cannot fail it. A folder that could not
  // be flushed is flushed by the next save.
  folderFlushPending_ = folderFlushError != 0;
  for (const std::string& path : removals) {
    if (resolveProjectPath(package, path)) project_detail::removeIgnoringFailure(package, path);
  }
  project_detail::removeIgnoringFailure(package, journalFileName);
  ProjectVerification verification = verifyKnowing(package, next, manifestFileName, hashedFiles_);
  const std::lock_guard state(stateMutex_);
  manifest_ = std::move(next);
  verification_ = std::move(verification);
}

}  // namespace pollwick
