#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "pollwick/core/json.hpp"
#include "pollwick/projects/research_project.hpp"
#include "research_project_internal.hpp"

namespace pollwick {
namespace {

// How often taking the lock starts again after a lock file that does not
// decode was cleared away, or vanished while being read, before giving up.
constexpr int lockAttempts = 8;

// The lock record in the file `name`; nothing when the file is gone or
// cannot be read, or its bytes do not decode. `gone` tells whether there was
// no file at all.
std::optional<ProjectLockInfo> readLock(const ProjectFolder& package, std::string_view name, bool* gone = nullptr) {
  if (gone != nullptr) *gone = false;
  try {
    return ProjectLockInfo::decode(package.read(name, ResearchProject::maxManifestBytes));
  } catch (const FileSystemFailure& failure) {
    if (gone != nullptr) *gone = failure.error.code == ENOENT;
  } catch (const json::JSONFailure&) {
  }
  return std::nullopt;
}

// Moves the lock file to a new temporary name beside it, so that what is
// judged is exactly what is then removed or put back: a lock another
// session writes in the meantime lands under the lock's own name, never
// under this one. Sessions already take turns through the package folder's
// advisory lock; this keeps them apart where a file system has none.
// Nothing when there was no lock file.
std::optional<std::string> takeLockAside(const ProjectFolder& package) {
  std::string aside = std::string(ResearchProject::temporaryFilePrefix) + UUID::random().text();
  try {
    package.move(ResearchProject::lockFileName, aside, false);
  } catch (const FileSystemFailure& failure) {
    if (failure.error.code == ENOENT) return std::nullopt;
    throw;
  }
  return aside;
}

// Puts a lock taken aside back under its name, unless another lock got
// there first: then the one taken aside is dropped (its session finds the
// other lock before its next save and refuses to write).
void putLockBack(const ProjectFolder& package, const std::string& aside) {
  try {
    package.move(aside, ResearchProject::lockFileName, false);
  } catch (const FileSystemFailure&) {
    project_detail::removeIgnoringFailure(package, aside);
  }
}

}  // namespace

ResearchProject::TakenLock ResearchProject::takeLock(const ProjectFolder& package, bool force, std::string generator,
                                                    const ProjectEnvironment& environment) {
  const ProjectLockInfo lock{environment.newID(), environment.process(), environment.host(), std::move(generator),
                             environment.now()};
  const Bytes bytes = lock.encoded();
  // A lock too large to be read back would not keep anyone out.
  project_detail::requireReadableSize(package, lockFileName, bytes.size());
  // The lock is taken once its file has its name: a failure to flush the
  // folder after that is handed back, not thrown, so a failed open never
  // leaves behind a lock it wrote.
  if (force) return {lock.sessionID, package.writeCommitting(lockFileName, bytes, true)};
  for (int attempt = 0; attempt < lockAttempts; ++attempt) {
    try {
      return {lock.sessionID, package.writeCommitting(lockFileName, bytes, false)};
    } catch (const FileSystemFailure& failure) {
      if (failure.error.code != EEXIST) throw;
    }
    bool gone = false;
    if (const std::optional<ProjectLockInfo> holder = readLock(package, lockFileName, &gone)) {
      fail(ResearchProjectError::locked(*holder));
    }
    if (gone) continue;
    // A lock file that does not decode blocks nobody: it is cleared away,
    // unless what is taken aside turns out to be a lock after all.
    const std::optional<std::string> aside = takeLockAside(package);
    if (!aside) continue;
    if (const std::optional<ProjectLockInfo> holder = readLock(package, *aside)) {
      putLockBack(package, *aside);
      fail(ResearchProjectError::locked(*holder));
    }
    package.removeFile(*aside);
  }
  fail(FileSystemError{"lock", package.locationOf(lockFileName).string(), EBUSY, {}, std::nullopt});
}

UUID ResearchProject::acquireLock(const ProjectFolder& package, bool force, std::string generator,
                                  const ProjectEnvironment& environment) {
  // Sessions taking or giving back the lock of one package do so one after
  // the other: clearing away a lock that does not decode is then never
  // mixed up with a lock another session has just written.
  const ProjectFolder::ExclusiveUse exclusive(package);
  return takeLock(package, force, std::move(generator), environment).session;
}

UUID ResearchProject::acquireLock(const std::filesystem::path& url, bool force, std::string generator,
                                  const ProjectEnvironment& environment) {
  return acquireLock(ProjectFolder::open(url, environment.files()), force, std::move(generator), environment);
}

void ResearchProject::releaseLock(const ProjectFolder& package, const UUID& session) noexcept {
  try {
    const ProjectFolder::ExclusiveUse exclusive(package);
    const std::optional<ProjectLockInfo> holder = readLock(package, lockFileName);
    if (!holder || holder->sessionID != session) return;
    const std::optional<std::string> aside = takeLockAside(package);
    if (!aside) return;
    const std::optional<ProjectLockInfo> taken = readLock(package, *aside);
    if (taken && taken->sessionID == session) {
      project_detail::removeIgnoringFailure(package, *aside);
    } else {
      // A forced open replaced the lock after it was read: it stays.
      putLockBack(package, *aside);
    }
  } catch (...) {
    // Releasing never fails; a lock left behind blocks until forced.
  }
}

void ResearchProject::releaseLock(const std::filesystem::path& url, const UUID& session,
                                  const ProjectEnvironment& environment) noexcept {
  try {
    releaseLock(ProjectFolder::open(url, environment.files()), session);
  } catch (...) {
  }
}

void ResearchProject::requireOwnLock(const ProjectFolder& package, const UUID& session) const {
  std::optional<ProjectLockInfo> holder;
  try {
    holder = ProjectLockInfo::decode(package.read(lockFileName, maxManifestBytes));
  } catch (const FileSystemFailure& failure) {
    // A lock that cannot be read cannot be told apart from another
    // session's: nothing is written, and the failure says why.
    if (failure.error.code != ENOENT) throw;
  } catch (const json::JSONFailure&) {
  }
  if (holder && holder->sessionID == session) return;
  if (holder) fail(ResearchProjectError::locked(*holder));
  fail(ResearchProjectError::readOnly(std::string(lostLockReason)));
}

}  // namespace pollwick
