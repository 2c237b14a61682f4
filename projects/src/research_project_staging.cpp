// Staging folders beside packages: held by their maker while it works, and
// swept away once a killed maker's lock is gone.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "pollwick/core/trash.hpp"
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

// The mount `path` is on, by the kernel's mount id; nothing when unknown.
std::optional<std::uint64_t> mountIDOf(const std::filesystem::path& path) {
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &status) != 0) return std::nullopt;
  if ((status.stx_mask & STATX_MNT_ID) == 0) return std::nullopt;
  return status.stx_mnt_id;
}

// A field of /proc/self/mountinfo with its octal escapes ("\040") undone.
std::string unescapedMountField(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i > 3) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// Where the folder `resolved` (a path without links) lies within its own
// file system: for a folder reached through a bind mount, the path of the
// folder that was bound, joined to the rest. Nothing when the mount table
// can't tell.
std::optional<std::filesystem::path> pathWithinFileSystem(const std::filesystem::path& resolved) {
  const std::optional<std::uint64_t> mount = mountIDOf(resolved);
  if (!mount) return std::nullopt;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    // "<id> <parent> <major:minor> <root> <mount point> ..."
    std::istringstream fields(line);
    std::uint64_t id = 0;
    std::string parentID, device, root, point;
    if (!(fields >> id >> parentID >> device >> root >> point) || id != *mount) continue;
    const std::filesystem::path rest = resolved.lexically_relative(unescapedMountField(point));
    if (rest.empty() || *rest.begin() == "..") return std::nullopt;
    return (std::filesystem::path(unescapedMountField(root)) / rest).lexically_normal();
  }
  return std::nullopt;
}

// True when a folder on `path` (itself or one above it) has a staging name.
bool hasStagingFolderOnTheWay(const std::filesystem::path& path) {
  return std::any_of(path.begin(), path.end(), [](const std::filesystem::path& part) {
    return isStagingName(part.string());
  });
}

// The identities of the library's own folders a sweep empties: the notes
// folder, the staging folders in the folder that holds it and each staging
// folder its notes name. Those that can't be looked at are left out.
std::vector<HeldStaging::Identity> sweptFolders(const std::filesystem::path& notesPath) {
  std::vector<HeldStaging::Identity> identities;
  if (notesPath.empty()) return identities;
  const auto add = [&](const std::filesystem::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      identities.emplace_back(static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino));
    }
  };
  add(notesPath);
  try {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(notesPath.parent_path(), error)) {
      if (isStagingName(entry.path().filename().string())) add(entry.path());
    }
    for (const auto& entry : std::filesystem::directory_iterator(notesPath, error)) {
      const std::string name = entry.path().filename().string();
      if (!isStagingName(name)) continue;
      std::ifstream note(entry.path(), std::ios::binary);
      std::string text(ResearchProject::maxStagingNoteBytes, '\0');
      note.read(text.data(), static_cast<std::streamsize>(text.size()));
      text.resize(static_cast<std::size_t>(note.gcount()));
      const std::filesystem::path folder(text);
      if (folder.is_absolute()) add(folder / name);
    }
  } catch (const std::filesystem::filesystem_error&) {
    // A listing that broke off: what was found so far.
  }
  return identities;
}

// True when `parent` is no place for a package: it, or any folder above it,
// is the staging notes folder or a staging folder of any maker's but this
// process's own, which a sweep would empty. Looked at by the names on its
// way (as given, resolved through links, and within its file system for a
// bind mount) and by the device and inode of each folder on its resolved
// way.
bool isReservedFolder(const ProjectFolder& parent, const ProjectEnvironment& environment) {
  if (hasStagingFolderOnTheWay(parent.path().lexically_normal())) return true;
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(parent.path(), error);
  if (error) return false;
  if (hasStagingFolderOnTheWay(resolved)) return true;
  if (const auto within = pathWithinFileSystem(resolved); within && hasStagingFolderOnTheWay(*within)) return true;
  const std::vector<HeldStaging::Identity> swept = sweptFolders(environment.stagingNotes);
  for (std::filesystem::path folder = resolved;; folder = folder.parent_path()) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) {
      const HeldStaging::Identity identity{static_cast<std::uint64_t>(status.st_dev),
                                           static_cast<std::uint64_t>(status.st_ino)};
      if (std::find(swept.begin(), swept.end(), identity) != swept.end()) return true;
    }
    if (folder == folder.parent_path() || folder.parent_path().empty()) break;
  }
  return false;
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

// The earlier export that the note in the export staging folder `staging`
// names, when the folder holds it: its name there and the destination it is
// recorded at. Nothing without a note, for a note that isn't whole, or when
// what has the destination's name is another file (the new export).
std::optional<std::pair<std::string, std::filesystem::path>> heldEarlierExport(const ProjectFolder& staging) {
  if (!staging.status(ResearchProject::earlierExportNoteName)) return std::nullopt;
  const Bytes bytes = staging.read(ResearchProject::earlierExportNoteName, ResearchProject::maxStagingNoteBytes);
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t end = text.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::istringstream identity(text.substr(0, end));
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  if (!(identity >> device >> inode)) return std::nullopt;
  const std::filesystem::path destination(text.substr(end + 1));
  const std::string leaf = destination.filename().string();
  if (!destination.is_absolute() || leaf.empty() || leaf == ResearchProject::earlierExportNoteName) {
    return std::nullopt;
  }
  const std::optional<ProjectFolder::Status> held = staging.status(leaf);
  if (!held || held->device != device || held->inode != inode) return std::nullopt;
  return std::pair(leaf, destination);
}

// False on the file systems whose files all have the mount's mode and
// owner (FAT, exFAT, NTFS; FUSE, where ntfs-3g runs): their mode bits say
// nothing of who may enter. Looked up by path: it only decides whether the
// modes are asked for.
bool hasModes(const std::filesystem::path& path) {
  struct statfs status {};
  if (::statfs(path.c_str(), &status) != 0) return true;
  switch (static_cast<std::uint32_t>(status.f_type)) {
    case 0x4d44u:      // MSDOS_SUPER_MAGIC
    case 0x2011bab0u:  // EXFAT_SUPER_MAGIC
    case 0x5346544eu:  // NTFS_SB_MAGIC
    case 0x7366746eu:  // ntfs3
    case 0x65735546u:  // FUSE_SUPER_MAGIC
      return false;
    default:
      return true;
  }
}

// True when `status` is of this user's, and private to them where
// `withModes`.
bool isPrivateToUser(const ProjectFolder::Status& status, bool withModes) {
  return status.owner == static_cast<std::uint32_t>(::geteuid()) && (!withModes || (status.mode & 077) == 0);
}

// True when the staging notes folder `notesPath` is the user's own and
// holds the note of the staging folder `name` naming the folder `parent`;
// false too when they can't be looked at.
bool isNotedByUser(const std::filesystem::path& notesPath, const std::string& name, const ProjectFolder& parent) {
  if (notesPath.empty()) return false;
  try {
    const ProjectFolder notes = ProjectFolder::open(notesPath, parent.fileSystem());
    if (!isPrivateToUser(notes.ownStatus(), hasModes(notes.path()))) return false;
    const std::optional<ProjectFolder::Status> note = notes.status(name);
    if (!note || note->type != EntryType::regularFile) return false;
    const Bytes text = notes.read(name, ResearchProject::maxStagingNoteBytes);
    return isSameFolder(std::string(text.begin(), text.end()), identityOf(parent), parent.fileSystem());
  } catch (const FileSystemFailure&) {
    return false;
  }
}

// True when the earlier export `leaf` that the note in the export staging
// folder `staging` (named `name`, in `parent`) records at `destination` was
// left there by an export of this user's: noted in the user's own notes,
// the staging folder and the export the user's, the folder private where
// the file system has modes, and the destination directly in `parent`.
bool isOwnInterruptedExport(const ProjectFolder& parent, const ProjectFolder& staging, const std::string& name,
                            const std::string& leaf, const std::filesystem::path& destination,
                            const ProjectEnvironment& environment) {
  const std::optional<ProjectFolder::Status> earlier = staging.status(leaf);
  return earlier && earlier->owner == static_cast<std::uint32_t>(::geteuid()) &&
         isPrivateToUser(staging.ownStatus(), hasModes(staging.path())) &&
         isSameFolder(destination.parent_path(), identityOf(parent), parent.fileSystem()) &&
         isNotedByUser(environment.stagingNotes, name, parent);
}

}  // namespace

Bytes ResearchProject::earlierExportNote(const ProjectFolder::Status& earlier,
                                         const std::filesystem::path& destination) {
  const std::string text = std::to_string(earlier.device) + " " + std::to_string(earlier.inode) + "\n" +
                           destination.lexically_normal().native();
  return Bytes(text.begin(), text.end());
}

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
  if (!insideStaging && isReservedFolder(parent, environment)) {
    fail(ResearchProjectError::reservedFolder());
  }
  const std::filesystem::path& notesPath = environment.stagingNotes;
  std::optional<ProjectFolder::ExclusiveUse> notesTurn;
  // Beside the notes (the library, swept as it is) only an export's folder
  // is noted: a sweep follows its earlier export's note only for a folder
  // the user's own notes name.
  if (!insideStaging && !notesPath.empty() &&
      (name_.starts_with(ResearchProject::exportStagingPrefix) ||
       parent.path().lexically_normal() != notesPath.lexically_normal().parent_path())) {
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
        std::optional<std::filesystem::path> trashed;
        if (entry.name.starts_with(exportStagingPrefix)) {
          // What an interrupted export replaced goes to the Trash, never
          // away; a Trash that refuses it keeps the folder as it is. A note
          // that isn't of the user's own export (planted, naming any place
          // for the Trash's record to restore to) is never followed.
          if (const auto earlier = heldEarlierExport(staging)) {
            if (!isOwnInterruptedExport(parent, staging, entry.name, earlier->first, earlier->second, environment)) {
              sweep.leftAlone.push_back(staging.path());
              continue;
            }
            try {
              (void)moveToTrash(staging.locationOf(earlier->first), environment.homeTrash(), environment.now(),
                                earlier->second);
            } catch (const FileSystemFailure& failure) {
              sweep.untrashed.push_back({earlier->second, staging.locationOf(earlier->first), failure.what()});
              continue;
            }
            trashed = earlier->second;
          }
        }
        const std::uint64_t bytes = treeByteCount(staging);
        parent.removeTree(entry.name);
        sweep.removed.push_back(entry.name);
        sweep.byteCount += bytes;
        if (trashed) sweep.trashed.push_back(std::move(*trashed));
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
      if (!sweep.removed.empty() || !sweep.untrashed.empty() || !sweep.leftAlone.empty()) {
        swept.push_back({folder, std::move(sweep)});
      }
    }
  } catch (...) {
    // No notes, or none that can be read now.
  }
  return swept;
}

}  // namespace pollwick
