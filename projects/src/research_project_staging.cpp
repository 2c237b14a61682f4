// Staging folders beside packages: held by their maker while it works, and
// swept away once a killed maker's lock is gone.

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "pollwick/core/uuid.hpp"
#include "pollwick/projects/research_project.hpp"
#include "research_project_internal.hpp"

namespace pollwick {
namespace {

using EntryType = ProjectFolder::EntryType;

// "." + a UUID (either case) + one of the two staging suffixes, or the
// export staging prefix + a UUID.
bool isStagingName(std::string_view name) {
  if (name.starts_with(ResearchProject::exportStagingPrefix)) {
    return UUID::parse(name.substr(ResearchProject::exportStagingPrefix.size())).has_value();
  }
  for (const std::string_view suffix : {ResearchProject::creatingSuffix, ResearchProject::copyingSuffix}) {
    if (name.size() <= suffix.size() + 1 || name.front() != '.' || !name.ends_with(suffix)) continue;
    if (UUID::parse(name.substr(1, name.size() - 1 - suffix.size()))) return true;
  }
  return false;
}

// The bytes of the regular files below `folder`, walked without recursion
// and without following a link.
std::uint64_t treeByteCount(const ProjectFolder& folder) {
  std::uint64_t total = 0;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string path = std::move(pending.back());
    pending.pop_back();
    const std::vector<ProjectFolder::Entry> entries = path.empty() ? folder.list() : folder.folder(path).list();
    for (const ProjectFolder::Entry& entry : entries) {
      const std::string relative = path.empty() ? entry.name : path + "/" + entry.name;
      if (entry.type == EntryType::folder) {
        pending.push_back(relative);
      } else if (entry.type == EntryType::regularFile) {
        if (const auto status = folder.status(relative)) total += status->size;
      }
    }
  }
  return total;
}

// The text of a note: the folder the staging folder is made in.
Bytes noteOf(const std::filesystem::path& parent) {
  const std::string text = std::filesystem::absolute(parent).lexically_normal().native();
  return Bytes(text.begin(), text.end());
}

// The staging folders this process's makers hold, by identity: a maker may
// stage inside one of them (an application's export stages the store's copy
// in one it holds itself), never inside any other staging folder, which a
// sweep removes with all in it.
std::mutex heldMutex;
std::vector<HeldStaging::Identity> heldHere;

HeldStaging::Identity identityOf(const ProjectFolder& folder) {
  const ProjectFolder::Status status = folder.ownStatus();
  return {status.device, status.inode};
}

bool isHeldHere(const HeldStaging::Identity& identity) {
  const std::lock_guard lock(heldMutex);
  return std::find(heldHere.begin(), heldHere.end(), identity) != heldHere.end();
}

// True when the folder at `path` (links followed) is the folder `identity`
// names; false when there is none there or it can't be opened.
bool isSameFolder(const std::filesystem::path& path, const HeldStaging::Identity& identity,
                  ProjectFileSystem& fileSystem) {
  if (path.empty()) return false;
  try {
    return identityOf(ProjectFolder::open(path, fileSystem)) == identity;
  } catch (const FileSystemFailure&) {
    return false;
  }
}

// True when `parent` is no place for a package: the staging notes folder or
// a staging folder of any maker's but this process's own, whatever links
// lead to it.
bool isReservedFolder(const ProjectFolder& parent, const HeldStaging::Identity& identity,
                      const ProjectEnvironment& environment) {
  if (isStagingName(parent.path().filename().string())) return true;
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(parent.path(), error);
  if (!error && isStagingName(resolved.filename().string())) return true;
  return isSameFolder(environment.stagingNotes, identity, environment.files());
}

// The notes folder, made private (0700) when missing: the notes name the
// user's folders.
ProjectFolder openNotes(const std::filesystem::path& notes, ProjectFileSystem& fileSystem) {
  const ProjectFolder parent = project_detail::openMakingFolders(notes.parent_path(), fileSystem);
  const std::string name = notes.filename().string();
  try {
    parent.makeFolder(name, 0700);
  } catch (const FileSystemFailure& failure) {
    if (failure.error.code != EEXIST) throw;
  }
  return parent.folder(name);
}

}  // namespace

HeldStaging::HeldStaging(const ProjectFolder& parent, std::string name, const ProjectEnvironment& environment,
                         std::uint32_t mode)
    : name_(std::move(name)), parentPath_(parent.path()), fileSystem_(&environment.files()) {
  // No sweep looks inside a staging folder this process holds (an
  // application's export stages the store's copy in one of its own): there
  // is no turn to take, and nothing to note. Any other staging folder (a
  // sweep would take the package with it) and the notes folder (its maker
  // would wait for the lock it holds there as the notes' lock) are refused.
  const Identity parentIdentity = identityOf(parent);
  const bool insideStaging = isHeldHere(parentIdentity);
  if (!insideStaging && isReservedFolder(parent, parentIdentity, environment)) {
    fail(ResearchProjectError::reservedFolder());
  }
  const std::filesystem::path& notesPath = environment.stagingNotes;
  std::optional<ProjectFolder::ExclusiveUse> notesTurn;
  if (!insideStaging && !notesPath.empty() &&
      parent.path().lexically_normal() != notesPath.lexically_normal().parent_path()) {
    notes_.emplace(openNotes(notesPath, environment.files()));
    notesTurn.emplace(*notes_);
    try {
      notes_->writeNew(name_, noteOf(parent.path()));
    } catch (...) {
      notesTurn.reset();
      notes_.reset();
      throw;
    }
  }
  std::optional<ProjectFolder::ExclusiveUse> turn;
  if (!insideStaging) turn.emplace(parent);
  try {
    parent.makeFolder(name_, mode);
  } catch (...) {
    turn.reset();
    notesTurn.reset();
    removeNote();
    throw;
  }
  try {
    folder_.emplace(parent.folder(name_));
    use_.emplace(*folder_);
    identity_ = identityOf(*folder_);
    const std::lock_guard lock(heldMutex);
    heldHere.push_back(*identity_);
  } catch (...) {
    use_.reset();
    folder_.reset();
    project_detail::removeTreeIgnoringFailure(parent, name_);
    turn.reset();
    notesTurn.reset();
    removeNote();
    throw;
  }
}

HeldStaging::~HeldStaging() { release(); }

void HeldStaging::release() noexcept {
  if (identity_) {
    const std::lock_guard lock(heldMutex);
    const auto found = std::find(heldHere.begin(), heldHere.end(), *identity_);
    if (found != heldHere.end()) heldHere.erase(found);
    identity_.reset();
  }
  use_.reset();
  folder_.reset();
  removeNote();
}

void HeldStaging::removeNote() noexcept {
  if (!notes_) return;
  try {
    // A folder that could not be removed keeps its note, for the sweep.
    if (project_detail::existsIn(parentPath_, name_, *fileSystem_)) return;
    notes_->removeFile(name_);
  } catch (...) {
    // Left for the sweep, which removes a note whose folder is gone.
  }
  notes_.reset();
}

ResearchProject::StagingSweep ResearchProject::removeAbandonedStaging(const std::filesystem::path& folder,
                                                                      const ProjectEnvironment& environment) noexcept {
  StagingSweep sweep;
  try {
    const ProjectFolder parent = ProjectFolder::open(folder, environment.files());
    // Never waits: the lock is held for a moment by a maker taking its
    // folder, and for as long as it likes by a caller of this process (a
    // wait for it would never end); this sweep is tried again later.
    if (!parent.tryHold()) return sweep;
    for (const ProjectFolder::Entry& entry : parent.list()) {
      if (entry.type != EntryType::folder || !isStagingName(entry.name)) continue;
      try {
        const ProjectFolder staging = parent.folder(entry.name);
        if (!staging.tryHold()) continue;
        const std::uint64_t bytes = treeByteCount(staging);
        parent.removeTree(entry.name);
        sweep.removed.push_back(entry.name);
        sweep.byteCount += bytes;
      } catch (...) {
        // Left as it is; the next sweep tries again.
      }
    }
  } catch (...) {
    // A folder that can't be opened or listed holds nothing to sweep.
  }
  return sweep;
}

std::vector<ResearchProject::NotedStagingSweep> ResearchProject::removeNotedStaging(
    const std::filesystem::path& notesPath, const ProjectEnvironment& environment) noexcept {
  std::vector<NotedStagingSweep> swept;
  try {
    const ProjectFolder notes = ProjectFolder::open(notesPath, environment.files());
    // Never waits: a maker noting its folder right now holds it for a moment,
    // and this sweep is tried again at the next start.
    if (!notes.tryHold()) return swept;
    // The noted folders in the order of their first note, each with its notes.
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> folders;
    for (const ProjectFolder::Entry& entry : notes.list()) {
      if (entry.type != EntryType::regularFile) continue;
      try {
        if (isTemporaryFileName(entry.name)) {
          // A note whose writing was killed: no writer is at work meanwhile.
          notes.removeFile(entry.name);
          continue;
        }
        if (!isStagingName(entry.name)) continue;
        const Bytes text = notes.read(entry.name, maxStagingNoteBytes);
        const std::filesystem::path folder(std::string(text.begin(), text.end()));
        if (!folder.is_absolute()) {
          notes.removeFile(entry.name);
          continue;
        }
        auto found = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == folder; });
        if (found == folders.end()) found = folders.insert(folders.end(), {folder, {}});
        found->second.push_back(entry.name);
      } catch (...) {
        // Tried again next time.
      }
    }
    const HeldStaging::Identity notesIdentity = identityOf(notes);
    for (const auto& [folder, names] : folders) {
      if (isSameFolder(folder, notesIdentity, environment.files())) {
        // The notes folder itself, by any name: its maker waited for the
        // lock it held on it and never made its folder (which the note's
        // own name would have refused). Nothing to sweep; the note goes.
        for (const std::string& name : names) project_detail::removeIgnoringFailure(notes, name);
        continue;
      }
      StagingSweep sweep = removeAbandonedStaging(folder, environment);
      for (const std::string& name : names) {
        try {
          if (!project_detail::existsIn(folder, name, environment.files())) notes.removeFile(name);
        } catch (...) {
          // Kept: the folder can't be looked at now.
        }
      }
      if (!sweep.removed.empty()) swept.push_back({folder, std::move(sweep)});
    }
  } catch (...) {
    // No notes, or none that can be read now.
  }
  return swept;
}

}  // namespace pollwick
