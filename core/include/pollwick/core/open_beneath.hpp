#pragma once

// Opening a path beneath an open folder, for paths that come from outside
// (project packages, extension packages, transfers): whatever the path and
// the symbolic links it meets, what is opened lies beneath the folder, and a
// link swapped in after a look is never followed. openat2 with
// RESOLVE_BENEATH where the kernel has it, else a walk of one component at
// a time, every folder on the way opened with O_NOFOLLOW.

#include <string_view>

namespace pollwick {

// What happens to the symbolic links on the way.
enum class BeneathLinks {
  // None is followed, the last component included: a link gives ELOOP, as
  // does a link where a folder is asked for. The path must be plain
  // components joined by "/": an empty or "." component (a leading "/"
  // makes an empty one) is refused with EINVAL, ".." with EXDEV.
  refused,
  // Followed while every step stays beneath the folder: "." and empty
  // components are passed over, ".." goes back one folder. A path or a link
  // that leads out (a leading "/", an absolute link target, ".." above the
  // folder) gives EXDEV, more than 40 links ELOOP. A path that ends at a
  // folder opens that folder.
  followedInside,
};

// What is opened. The descriptor is close-on-exec.
enum class BeneathOpen {
  // A file for reading, without waiting (O_NONBLOCK: a FIFO opens at once)
  // and never as a controlling terminal; the caller looks at what it opened
  // before it reads.
  readFile,
  // A folder (O_RDONLY | O_DIRECTORY), to list and as the base of other
  // calls.
  folder,
  // A folder as a place only (O_PATH | O_DIRECTORY), which needs no read
  // permission on it: the base of other calls.
  folderPath,
};

enum class BeneathResolution {
  automatic,   // openat2 where the kernel offers it, else the walk
  walkAlways,  // the walk only (tests of it)
};

// 0 when `openBeneath` with `links` takes the text of `relative` (see
// BeneathLinks), else the errno of its refusal.
int beneathPathRefusal(std::string_view relative, BeneathLinks links);

// Opens `relative` beneath the open folder `base`. Gives 0 with `fd` set,
// or an errno value.
[[nodiscard]] int openBeneath(int base, std::string_view relative, BeneathOpen as, BeneathLinks links, int& fd,
                              BeneathResolution resolution = BeneathResolution::automatic);

}  // namespace pollwick
