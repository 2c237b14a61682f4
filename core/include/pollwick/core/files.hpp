#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/failure.hpp"

namespace pollwick {

// A file-system operation that failed.
struct FileSystemError {
  std::string operation;         // "write", "read", "move", "create a temporary folder in"
  std::string path;              // the file or folder concerned
  int code = 0;                  // errno
  std::string destination;       // the target of a move; empty otherwise
  std::optional<std::uint64_t> sizeLimit;  // set when a file was larger than a read allowed
  bool notRegularFile = false;             // set when a read met a FIFO, a device or a socket (ENOTSUP)
  // Set when a move to the Trash found no trash folder on the item's disk
  // that only this user could rename in (code EACCES): why each was refused,
  // "“/media/stick/.Trash” isn't owned by root; others can rename in
  // “/media/stick”".
  std::string unsafeTrashFolder = {};

  // "Couldn't write “/a/b.json”: No such file or directory."; "Couldn't move
  // “/media/stick/a.txt” to the Trash: this disk's trash folder isn't safe
  // to use (…)."
  std::string message() const;
  // What follows the colon of message(), without its full stop: "No such
  // file or directory", "this disk's trash folder isn't safe to use (…)".
  std::string reason() const;
  bool operator==(const FileSystemError&) const = default;
};

using FileSystemFailure = Failure<FileSystemError>;

// Modes for a file that writeFileAtomically creates. As with open(2), the
// process umask applies: the default gives 0644 under the usual umask 022.
inline constexpr std::filesystem::perms defaultFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
    std::filesystem::perms::group_read | std::filesystem::perms::group_write |
    std::filesystem::perms::others_read | std::filesystem::perms::others_write;  // 0666
// Keys, identities and other files only their owner may read.
inline constexpr std::filesystem::perms privateFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;  // 0600

// Replaces `target` with `data` so that a reader sees either the old or the
// new contents, never a part: writes `<folder>/.tmp-<UUID>`, syncs it,
// renames it over the target and syncs the folder. The temporary file is
// removed on any failure. Throws FileSystemFailure.
//
// The folder's shared advisory lock (flock) is held from before the
// temporary file is made until after it has the target's name, so that
// removeAbandonedTemporaryFiles never takes a live writer's file; where the
// file system has no such lock the write goes on without it.
//
// The file keeps the permission bits (0777; never set-user-ID, set-group-ID
// or sticky) of the regular file `target` names, following a symbolic link;
// a new file gets `newFileMode` less the umask. The temporary file is never
// more open than that mode, so private data is never readable by others.
void writeFileAtomically(const std::filesystem::path& target, ByteSpan data,
                         std::filesystem::perms newFileMode = defaultFileMode);
void writeFileAtomically(const std::filesystem::path& target, std::string_view text,
                         std::filesystem::perms newFileMode = defaultFileMode);

// Takes the bytes piece by piece, for files too large to hold twice.
using ChunkSink = std::function<void(ByteSpan)>;
// The same, the contents written by `produce` through the sink it is given.
// An exception from `produce` leaves the target untouched (the temporary
// file is removed) and reaches the caller as it was thrown.
void writeFileAtomically(const std::filesystem::path& target, const std::function<void(const ChunkSink&)>& produce,
                         std::filesystem::perms newFileMode = defaultFileMode);

// ".tmp-" and a UUID's canonical (upper-case) text: the name of the
// temporary file of an atomic write.
inline constexpr std::string_view temporaryFilePrefix = ".tmp-";
bool isTemporaryFileName(std::string_view name);

// What removeAbandonedTemporaryFiles freed.
struct TemporaryFileSweep {
  std::vector<std::string> removed;  // the files' names, in listing order
  std::uint64_t byteCount = 0;
  bool operator==(const TemporaryFileSweep&) const = default;
};
// Removes the temporary files that killed atomic writes left directly in
// `folder` (regular files named as isTemporaryFileName says; never a link
// or a folder). It takes the folder's exclusive advisory lock without
// waiting, which no writer holds a share of: while any writer is at work
// there (or where the file system can't tell), nothing is removed and the
// next sweep tries again. Age plays no part. A folder that is missing or
// can't be read gives nothing; failures are ignored.
TemporaryFileSweep removeAbandonedTemporaryFiles(const std::filesystem::path& folder) noexcept;

// Moves `from` to `to`, refusing (EEXIST) when `to` already exists. Throws
// FileSystemFailure.
void moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves a file that could not be read, or that its reader refused, out of the
// way of a write that would replace it, so the user's data is never lost:
// "<folder>/<stem>.unreadable-<UTC yyyyMMdd-HHmmss><extension>", with "-2",
// "-3", ... after the time when that name is taken. Never replaces anything.
// Gives the new path. Throws FileSystemFailure (ENOENT when `file` is gone).
std::filesystem::path moveAsideUnreadable(const std::filesystem::path& file, Date now = Date::now());
// The name moveAsideUnreadable gives the file `fileName` at its `attempt`th
// try (1 for the first): for ".pollwick-journal.json",
// ".pollwick-journal.unreadable-20261216-220304.json", then "...-220304-2.json".
inline constexpr int unreadableAsideAttempts = 1000;
std::string unreadableAsideName(const std::filesystem::path& fileName, Date now, int attempt = 1);
// Before the first write over a file found unreadable: while `unreadable`
// is set, moves the file aside as above and clears it. Gives where the file
// went; nothing when there was nothing to move (also when it is gone
// meanwhile). Throws FileSystemFailure, with `unreadable` still set, when
// the file could not be moved: the write waits for the next try.
std::optional<std::filesystem::path> moveAsideBeforeWrite(const std::filesystem::path& file, bool& unreadable,
                                                          Date now = Date::now());

// The whole contents of a file of at most `maxBytes` bytes, read with read(2).
// A larger file is refused before reading (EFBIG, with `sizeLimit` set), as is
// one that grows past the limit while it is read. Only a regular file is read:
// the file is opened without waiting (a FIFO without a writer would block the
// open, and its reads for ever) and anything else is refused before reading, a
// folder with EISDIR, a FIFO, device or socket with ENOTSUP and
// `notRegularFile` set. Throws FileSystemFailure.
Bytes readFileLimited(const std::filesystem::path& path, std::uint64_t maxBytes);

// The same file read piece by piece into the caller's buffer: opened and
// refused as by readFileLimited, then read with read(2) until its end, at
// most `maxBytes` in all (one more byte fails with EFBIG and `sizeLimit`
// set). Throws FileSystemFailure.
class LimitedFileReader {
 public:
  LimitedFileReader(const std::filesystem::path& path, std::uint64_t maxBytes);
  ~LimitedFileReader();
  LimitedFileReader(const LimitedFileReader&) = delete;
  LimitedFileReader& operator=(const LimitedFileReader&) = delete;

  // Up to `capacity` further bytes into `into`; 0 at the end of the file.
  std::size_t read(std::uint8_t* into, std::size_t capacity);
  // The size the file had when it was opened (a hint: a file may change).
  std::uint64_t sizeWhenOpened() const { return sizeWhenOpened_; }

 private:
  friend std::optional<Bytes> readFileLimitedIfPresent(const std::filesystem::path& path, std::uint64_t maxBytes);
  // The open's outcome: a descriptor, or -1 and its errno.
  struct Opened {
    int fd;
    int error;
  };
  static Opened open(const std::filesystem::path& path);
  LimitedFileReader(const std::filesystem::path& path, std::uint64_t maxBytes, Opened opened);

  [[noreturn]] void tooLarge() const;

  std::filesystem::path path_;
  std::uint64_t maxBytes_;
  std::uint64_t sizeWhenOpened_ = 0;
  std::uint64_t bytesRead_ = 0;
  int fd_ = -1;
};

// A new folder of mode 0700 named `prefix` and six random characters, made
// with mkdtemp under $XDG_RUNTIME_DIR when that is an absolute, writable
// folder, else under $TMPDIR (when absolute) or /tmp. Throws FileSystemFailure.
std::filesystem::path makePrivateTemporaryFolder(std::string_view prefix);

}  // namespace pollwick
