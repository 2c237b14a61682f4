#pragma once

// Moving files and folders to the user's trash the freedesktop.org way, so
// that the desktop's file manager lists them and can put them back: the item
// goes to <trash>/files/<name>, and <trash>/info/<name>.trashinfo records
// where it came from and when. An item on another mount than the home trash
// goes to the trash at the top folder of its own mount, as the freedesktop
// Trash specification has it for other file systems: <top>/.Trash/<uid> when
// <top>/.Trash is a folder (not a link) with the sticky bit, else
// <top>/.Trash-<uid>, private to the user; its records give the path
// relative to <top>.

#include <filesystem>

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
// (operation "move to the Trash") when it can't be made: a read-only file
// system (EROFS), a <top>/.Trash-<uid> that is a link (ENOTDIR), another
// user's or one that can't be made private (FAT, where every file has the
// mount's mode; EACCES).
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

// The "Path=" value of a .trashinfo record: the path's bytes with everything
// but letters, digits, "-_.!~*'()" and "/" written as %XX.
std::string trashInfoEscapedPath(const std::string& absolutePath);

}  // namespace pollwick
