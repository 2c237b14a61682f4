#pragma once

// The file-system calls the project store makes, behind one small interface,
// so that tests can make any of them fail or stop part-way
// (FaultInjectingFileSystem) while the store runs over real folders.
//
// Every call works on open folders (handles), never on a path it resolves
// twice: a package comes from outside (a shared folder, an upload, an
// archive), and a symbolic link swapped in after a check must not be able to
// redirect a read or a write. Paths inside a package are opened beneath the
// package's folder without following any symbolic link, the last component
// included.
//
// Calls give 0 or an errno value, with their result in an out-parameter.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/open_beneath.hpp"

namespace pollwick {

class ProjectFileSystem {
 public:
  // An open file or folder. Its value means something only to the file
  // system that gave it (a file descriptor for the Linux one).
  struct Handle {
    int value = -1;
    bool valid() const { return value >= 0; }
    friend bool operator==(const Handle&, const Handle&) = default;
  };

  enum class EntryType { regularFile, folder, symbolicLink, other };

  // A time stamp of the file system: seconds and nanoseconds since
  // 1970-01-01T00:00:00Z.
  struct Time {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    friend auto operator<=>(const Time&, const Time&) = default;
  };

  // What the file system says of an entry, read without following a link.
  struct Status {
    EntryType type = EntryType::other;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;  // the permission bits (0777)
    // The file's identity: which file this is, whatever its name.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The last change of its bytes as recorded, which a program can set to
    // any time; and the last change of its bytes or of its status, which
    // the file system sets from its clock alone.
    Time modified;
    Time changed;
    std::uint32_t owner = 0;  // the owner's user id
    friend bool operator==(const Status&, const Status&) = default;
  };

  // One entry of a folder listing ("." and ".." left out).
  struct Entry {
    std::string name;  // the bytes the file system stores
    EntryType type = EntryType::other;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  enum class OpenAs {
    readFile,  // a file, for reading
    folder,    // a folder, for listing and as the base of other calls
  };

  virtual ~ProjectFileSystem() = default;

  // The folder at `path`, a location the user chose: symbolic links in it
  // are followed, as the user's own choice of place.
  [[nodiscard]] virtual int openFolder(const std::filesystem::path& path, Handle& folder) = 0;
  // `relative` (components joined by "/"; "." and empty components are
  // refused, as is ".." and a leading "/") opened beneath `base` without
  // following a symbolic link anywhere on the way, the last component
  // included: a link gives ELOOP, a way out of `base` EXDEV.
  [[nodiscard]] virtual int openBeneath(Handle base, std::string_view relative, OpenAs as, Handle& opened) = 0;
  // The status of the entry `relative` names beneath `base`, the last
  // component not followed (a link reports itself); a link on the way gives
  // ELOOP.
  [[nodiscard]] virtual int statusBeneath(Handle base, std::string_view relative, Status& status) = 0;
  // The status of an open file or folder.
  [[nodiscard]] virtual int statusOf(Handle handle, Status& status) = 0;
  // The entries of an open folder, in the order the file system lists them.
  [[nodiscard]] virtual int list(Handle folder, std::vector<Entry>& entries) = 0;
  // Reads at most `buffer.size()` bytes; `count` 0 means the end.
  [[nodiscard]] virtual int read(Handle file, std::span<std::uint8_t> buffer, std::size_t& count) = 0;
  // A new file `name` (one component) in `folder`, for writing: refused
  // (EEXIST) when anything, a link included, has that name. The file gets
  // the permission bits `mode` less the process umask, or exactly `mode`
  // with `exactMode` (a file that replaces another keeps its bits).
  [[nodiscard]] virtual int createFile(Handle folder, std::string_view name, std::uint32_t mode, bool exactMode,
                                       Handle& file) = 0;
  // Writes all of `bytes`.
  [[nodiscard]] virtual int write(Handle file, ByteSpan bytes) = 0;
  // Flushes a file, or a folder's entries, to stable storage. File systems
  // that cannot flush a folder give EINVAL.
  [[nodiscard]] virtual int sync(Handle handle) = 0;
  // Releases the handle in every case; gives the error the close reported.
  virtual int close(Handle handle) = 0;
  // A new folder `name` (one component) in `folder`.
  [[nodiscard]] virtual int makeFolder(Handle folder, std::string_view name, std::uint32_t mode) = 0;
  // Renames one entry, in one step. With `replace`, an existing file (or
  // link) at the destination is replaced; without it the rename is refused
  // with EEXIST when the destination exists.
  [[nodiscard]] virtual int rename(Handle fromFolder, std::string_view fromName, Handle toFolder,
                                   std::string_view toName, bool replace) = 0;
  // Swaps two entries in one step (both must exist): each takes the
  // other's name. File systems that cannot give EINVAL.
  [[nodiscard]] virtual int exchange(Handle fromFolder, std::string_view fromName, Handle toFolder,
                                     std::string_view toName) = 0;
  // Removes the file (or link) `name` from `folder`.
  [[nodiscard]] virtual int removeFile(Handle folder, std::string_view name) = 0;
  // Removes the empty folder `name` from `folder`.
  [[nodiscard]] virtual int removeFolder(Handle folder, std::string_view name) = 0;
  // Takes the exclusive advisory lock of an open folder, waiting while
  // another open of it (in any process) holds it; it is given back by
  // unlockFolder or when the handle is closed. File systems without such
  // locks give ENOLCK, EOPNOTSUPP or EINVAL.
  [[nodiscard]] virtual int lockFolder(Handle folder) = 0;
  virtual int unlockFolder(Handle folder) = 0;
  // The same without waiting: EWOULDBLOCK while another open of the folder
  // holds the lock.
  [[nodiscard]] virtual int tryLockFolder(Handle folder) = 0;
};

// The Linux file system: paths beneath a folder are opened with core's
// openBeneath, links refused (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else a walk of O_NOFOLLOW
// opens, one folder descriptor per component).
class LinuxProjectFileSystem final : public ProjectFileSystem {
 public:
  // automatic (openat2 when the kernel offers it, else the walk) or
  // walkAlways (the walk only, for tests of it).
  using Resolution = BeneathResolution;

  explicit LinuxProjectFileSystem(Resolution resolution = Resolution::automatic) : resolution_(resolution) {}

  int openFolder(const std::filesystem::path& path, Handle& folder) override;
  int openBeneath(Handle base, std::string_view relative, OpenAs as, Handle& opened) override;
  int statusBeneath(Handle base, std::string_view relative, Status& status) override;
  int statusOf(Handle handle, Status& status) override;
  int list(Handle folder, std::vector<Entry>& entries) override;
  int read(Handle file, std::span<std::uint8_t> buffer, std::size_t& count) override;
  int createFile(Handle folder, std::string_view name, std::uint32_t mode, bool exactMode, Handle& file) override;
  int write(Handle file, ByteSpan bytes) override;
  int sync(Handle handle) override;
  int close(Handle handle) override;
  int makeFolder(Handle folder, std::string_view name, std::uint32_t mode) override;
  int rename(Handle fromFolder, std::string_view fromName, Handle toFolder, std::string_view toName,
             bool replace) override;
  int exchange(Handle fromFolder, std::string_view fromName, Handle toFolder, std::string_view toName) override;
  int removeFile(Handle folder, std::string_view name) override;
  int removeFolder(Handle folder, std::string_view name) override;
  int lockFolder(Handle folder) override;
  int unlockFolder(Handle folder) override;
  int tryLockFolder(Handle folder) override;

 private:
  Resolution resolution_;
};

// The process's Linux file system, shared by every caller that names none.
ProjectFileSystem& systemFileSystem();

}  // namespace pollwick
