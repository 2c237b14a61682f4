#pragma once

// One open folder (a project package, a staging folder, the folder beside a
// package) and the file operations the project store makes inside it. Every
// path given here is relative to the folder ("captures/a.bin",
// "manifest.json") and is opened beneath it without following a symbolic
// link anywhere, the last component included: a link on the way fails with
// ELOOP, even one swapped in after an earlier look. The folder itself is
// opened once, by the location the caller gives.
//
// Failures throw FileSystemFailure naming the whole path; every call goes
// through the ProjectFileSystem handed in.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/projects/project_file_system.hpp"

namespace pollwick {

// The SHA-256 of a file's bytes (64 lower-case hexadecimal digits) and their
// number.
struct FileDigest {
  std::string sha256;
  std::uint64_t byteCount = 0;
  friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

class ProjectFolder {
 public:
  using Status = ProjectFileSystem::Status;
  using Entry = ProjectFileSystem::Entry;
  using EntryType = ProjectFileSystem::EntryType;

  // Files are read and hashed in pieces of this size.
  static constexpr std::size_t pieceBytes = std::size_t{1} << 20;
  // Mode of the files and folders made here, less the process umask.
  static constexpr std::uint32_t newFileMode = 0666;
  static constexpr std::uint32_t newFolderMode = 0777;

  // The folder at `path` (symbolic links in the path itself are followed:
  // the caller chose the place). Throws FileSystemFailure.
  static ProjectFolder open(const std::filesystem::path& path, ProjectFileSystem& fileSystem = systemFileSystem());

  ProjectFolder(ProjectFolder&& other) noexcept;
  ProjectFolder& operator=(ProjectFolder&& other) noexcept;
  ProjectFolder(const ProjectFolder&) = delete;
  ProjectFolder& operator=(const ProjectFolder&) = delete;
  ~ProjectFolder();

  const std::filesystem::path& path() const { return path_; }
  ProjectFileSystem& fileSystem() const { return *fileSystem_; }

  // The status of this folder itself (the folder a link to it leads to):
  // its identity, whatever name it was opened by.
  Status ownStatus() const;

  // `relative` as a location below path(), for messages and for callers that
  // hand a location on.
  std::filesystem::path locationOf(std::string_view relative) const;

  // The sub-folder `relative`, opened beneath this one.
  ProjectFolder folder(std::string_view relative) const;

  // What is at `relative` (a link reports itself); nothing when no entry has
  // that name (ENOENT, or ENOTDIR for a file on the way). Other failures,
  // ELOOP for a link on the way among them, throw.
  std::optional<Status> status(std::string_view relative) const;

  // The folder's entries, in the order the file system lists them.
  std::vector<Entry> list() const;

  // The bytes of the regular file `relative`, refused before reading when it
  // is larger than `maxBytes` (EFBIG, with the limit), and while reading
  // should it grow past it. A folder fails with EISDIR, any other kind of
  // entry with ENOTSUP.
  Bytes read(std::string_view relative, std::uint64_t maxBytes) const;

  // The digest of the regular file `relative`, read in pieces of
  // `pieceBytes`, so memory does not grow with the file. With `opened`, the
  // status of the file as opened, before any of it was read, is put there.
  // Fails as `read` does; throws Integrity::IntegrityFailure when the
  // digest cannot be computed.
  FileDigest digest(std::string_view relative, Status* opened = nullptr) const;

  // Reads the regular file `relative` in pieces of at most `pieceBytes`,
  // handing each to `sink` in order; gives the number of bytes read. With
  // `opened`, as for `digest`. Fails as `read` does; what `sink` throws
  // passes on.
  std::uint64_t readPieces(std::string_view relative, const ChunkSink& sink, Status* opened = nullptr) const;

  // Puts `bytes` at `relative` so that no reader and no crash ever meets a
  // part of them under that name: writes ".tmp-<UUID>" beside it, flushes
  // it to stable storage, renames it over the target (replacing a file that
  // is there, which keeps its permission bits) and flushes the folder. On
  // any failure the temporary file is removed and the target keeps what it
  // had. The target's folder must exist.
  void writeAtomically(std::string_view relative, ByteSpan bytes) const;
  // The same for a file that must be new: the final rename refuses (EEXIST)
  // when anything has that name by then (renameat2 RENAME_NOREPLACE), so the
  // file never shows under its name before all its bytes are in it, and of
  // two writers racing for the name exactly one gets it.
  void writeNew(std::string_view relative, ByteSpan bytes) const;
  // The same for a file written piece by piece: `produce` hands its pieces
  // to the sink it is given. What `produce` throws removes the temporary
  // file and passes on.
  void writeNew(std::string_view relative, const std::function<void(const ChunkSink&)>& produce) const;
  // As writeAtomically (`replace`) or writeNew, for the write that is the
  // commit point of a larger change: once the rename succeeded the change
  // has taken effect, so a failure to flush the folder afterwards is given
  // back (its errno; 0 when the folder was flushed) instead of thrown, for
  // the caller to flush it again later (flushFolder). A failure up to and
  // including the rename throws as there.
  [[nodiscard]] int writeCommitting(std::string_view relative, ByteSpan bytes, bool replace) const;
  // Flushes the entries of the folder `relative` (this folder when empty)
  // to stable storage; a file system that cannot flush a folder has nothing
  // to do. Throws FileSystemFailure.
  void flushFolder(std::string_view relative = {}) const;

  // Makes the folder `relative` and every missing folder above it; a
  // component that exists must be a folder (a link fails with ELOOP).
  void makeFolders(std::string_view relative) const;
  // Makes the one folder `relative` (with `mode` less the umask); fails
  // with EEXIST when it exists.
  void makeFolder(std::string_view relative, std::uint32_t mode = newFolderMode) const;

  // Renames `from` to `to`, both beneath this folder (the folder of `to`
  // must exist). With `replace`, a file at `to` is replaced; without it,
  // anything there fails the move with EEXIST.
  void move(std::string_view from, std::string_view to, bool replace) const;
  // Renames `from` beneath this folder to `to` beneath `destination`.
  void moveTo(std::string_view from, const ProjectFolder& destination, std::string_view to, bool replace) const;
  // Swaps `from` beneath this folder and `to` beneath `destination` in one
  // step (renameat2 RENAME_EXCHANGE): each takes the other's name, so
  // neither name is ever without an entry. Both must exist; a file system
  // that cannot swap fails with EINVAL.
  void exchange(std::string_view from, const ProjectFolder& destination, std::string_view to) const;

  // Removes the file (or link) `relative`.
  void removeFile(std::string_view relative) const;
  // Removes the folder `relative` when it is empty (ENOTEMPTY otherwise).
  void removeEmptyFolder(std::string_view relative) const;
  // Removes the folder `relative` with everything in it, following no link
  // (a link inside is removed, not what it points to).
  void removeTree(std::string_view relative) const;

  // Holds the folder's exclusive advisory lock (flock) while it lives:
  // sessions that take it one after the other in any process never
  // interleave. Where the file system has no such lock, it holds nothing.
  class ExclusiveUse {
   public:
    explicit ExclusiveUse(const ProjectFolder& folder);
    ExclusiveUse(const ExclusiveUse&) = delete;
    ExclusiveUse& operator=(const ExclusiveUse&) = delete;
    ~ExclusiveUse();

   private:
    const ProjectFolder* folder_;
    bool held_;
  };
  // Takes the folder's exclusive advisory lock without waiting, for as long
  // as this folder stays open. False when another open of it (in any
  // process) holds the lock, or the file system can't tell.
  bool tryHold() const;

  // Copies the regular file `relative` to the new file `to` beneath
  // `destination` (whose folder must exist), in pieces of `pieceBytes`, and
  // flushes it. Gives the number of bytes copied and, with `withDigest`,
  // their SHA-256 (empty otherwise). A failed copy removes what it made.
  FileDigest copyFile(std::string_view relative, const ProjectFolder& destination, std::string_view to,
                      bool withDigest = false) const;

 private:
  ProjectFolder(ProjectFileSystem& fileSystem, ProjectFileSystem::Handle handle, std::filesystem::path path);

  [[noreturn]] void fail(std::string operation, std::string_view relative, int code) const;
  // Opens the folders holding `from` (beneath this one) and `to` (beneath
  // `destination`) and runs `rename` on them with the last components;
  // its errno fails with `operation`.
  void renameTo(std::string_view from, const ProjectFolder& destination, std::string_view to,
                std::string_view operation,
                const std::function<int(ProjectFileSystem::Handle, std::string_view, ProjectFileSystem::Handle,
                                        std::string_view)>& rename) const;
  // Gives the errno of the folder flush after the rename (0 when flushed).
  [[nodiscard]] int writeThroughTemporaryFile(std::string_view relative,
                                              const std::function<void(const ChunkSink&)>& produce,
                                              bool replace) const;
  void requireFolderFlushed(std::string_view relative, int error) const;

  ProjectFileSystem* fileSystem_;
  ProjectFileSystem::Handle handle_;
  std::filesystem::path path_;
};

}  // namespace pollwick
