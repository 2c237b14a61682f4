#pragma once

// Moving files and folders to the user's trash the freedesktop.org way, so
// that the desktop's file manager lists them and can put them back: the item
// goes to <trash>/files/<name>, and <trash>/info/<name>.trashinfo records
// where it came from and when. An item on another mount than the home trash
// goes to the trash at the top folder of its own mount, as the freedesktop
// Trash specification has it for other file systems, and only where no other
// user can rename in it: <top>/.Trash/<uid> when <top>/.Trash is a folder
// (not a link) with the sticky bit, owned by root, else <top>/.Trash-<uid>,
// private to the user, when no other user can rename in <top>; its records
// give the path relative to <top>.
//
// Each folder is opened from the one above it without following a link and
// judged on its descriptor; making files/ and info/, creating the record and
// the move itself all go through the descriptors judged, so a folder swapped
// for a link meanwhile never takes the item elsewhere.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "pollwick/core/date.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick {

struct TrashedItem {
  std::filesystem::path file;  // where the item now is, inside files/
  std::filesystem::path info;  // its .trashinfo record, inside info/
  bool operator==(const TrashedItem&) const = default;
};

// The trash that takes `item` (which need not exist yet; the folder above it
// must), made when missing: `homeTrash` (normally xdg::homeTrash()) when
// the item's folder is on the same mount as it (or as the nearest folder
// above it that exists), else the trash of the top folder of the item's
// mount. Either gets files/ and info/ (mode 0700). Throws FileSystemFailure
// (operation "move to the Trash") when it can't be made (a read-only file
// system, EROFS), and with `unsafeTrashFolder` set when neither of the
// mount's trash folders may be used (trashFolderFault): a top folder others
// can rename in (EACCES), a <top>/.Trash-<uid> that is a link (ENOTDIR),
// another user's or one that can't be made private (FAT, where every file
// has the mount's mode; EACCES).
struct TrashFolder {
  std::filesystem::path folder;  // holds files/ and info/
  std::filesystem::path top;     // the mount's top folder; empty for the home trash
  bool operator==(const TrashFolder&) const = default;
};
TrashFolder trashFolderFor(const std::filesystem::path& item, const std::filesystem::path& homeTrash);

// Moves `item` (a file, a symbolic link, which is moved and not followed, or
// a folder with everything in it) into the trash that takes it
// (trashFolderFor with `homeTrash`).
//
// The name in the trash is the item's own, or "<stem>.<n><extension>" from
// n = 2 when that is taken; it is claimed by creating its .trashinfo record
// exclusively before the move, so two processes never pick the same one.
// The record holds the item's absolute path (in a mount's own trash, its
// path from the mount's top folder), percent-escaped, and `deleted` in
// local time. Throws FileSystemFailure (operation "move to the Trash")
// when the item is missing, when the trash cannot be made or written, or when
// the move fails; the record is removed again then and the item stays where
// it was.
// With `recordedAs`, the record gives that absolute path instead of the
// item's own, for an item moved aside before it goes (it is put back
// there, under the name it has).
TrashedItem moveToTrash(const std::filesystem::path& item, const std::filesystem::path& homeTrash,
                        Date deleted = Date::now(), const std::filesystem::path& recordedAs = {});

// Why a folder of a mount's trash may not be used by the user `uid`, judged
// from the owner and mode that fstat gives for it (st_uid, and st_mode with
// its type bits): nothing when it may, else the words that follow its path
// ("isn't owned by root").
//  - sharedTrash, <top>/.Trash: a folder with the sticky bit, owned by root
//    (an owner of its own could rename the user's folder in it);
//  - topFolder, <top>, for <top>/.Trash-<uid>: a folder no other user can
//    rename in, owned by root or by the user, and sticky or writable by its
//    owner alone;
//  - ownTrash, <top>/.Trash/<uid> or <top>/.Trash-<uid>: a folder of the
//    user's that no one else may write in.
enum class TrashFolderRole { sharedTrash, topFolder, ownTrash };
std::optional<std::string> trashFolderFault(TrashFolderRole role, uid_t owner, mode_t mode, uid_t uid);

// The "Path=" value of a .trashinfo record: the path's bytes with everything
// but letters, digits, "-_.!~*'()" and "/" written as %XX.
std::string trashInfoEscapedPath(const std::string& absolutePath);

}  // namespace pollwick
