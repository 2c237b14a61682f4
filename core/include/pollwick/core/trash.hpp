#pragma once

// Moving files and folders to the user's trash the freedesktop.org way, so
// that the desktop's file manager lists them and can put them back: the item
// goes to <trash>/files/<name>, and <trash>/info/<name>.trashinfo records
// where it came from and when.

#include <filesystem>

#include "pollwick/core/date.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick {

struct TrashedItem {
  std::filesystem::path file;  // where the item now is, inside files/
  std::filesystem::path info;  // its .trashinfo record, inside info/
  bool operator==(const TrashedItem&) const = default;
};

// Moves `item` (a file, a symbolic link, which is moved and not followed, or
// a folder with everything in it) into the trash folder `trash` (normally
// xdg::homeTrash()), making files/ and info/ (mode 0700) when missing.
//
// The name in the trash is the item's own, or "<stem>.<n><extension>" from
// n = 2 when that is taken; it is claimed by creating its .trashinfo record
// exclusively before the move, so two processes never pick the same one.
// The record holds the item's absolute path, percent-escaped, and `deleted`
// in local time. Throws FileSystemFailure (operation "move to the Trash")
// when the item is missing, when the trash cannot be made or written, or when
// the move fails (EXDEV for an item on another file system than the trash);
// the record is removed again then and the item stays where it was.
// With `recordedAs`, the record gives that absolute path instead of the
// item's own, for an item moved aside before it goes (it is put back
// there, under the name it has).
TrashedItem moveToTrash(const std::filesystem::path& item, const std::filesystem::path& trash,
                        Date deleted = Date::now(), const std::filesystem::path& recordedAs = {});

// The "Path=" value of a .trashinfo record: the path's bytes with everything
// but letters, digits, "-_.!~*'()" and "/" written as %XX.
std::string trashInfoEscapedPath(const std::string& absolutePath);

}  // namespace pollwick
