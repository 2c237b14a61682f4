#include "pollwick/projects/project_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {
namespace {

using Handle = ProjectFileSystem::Handle;
using OpenAs = ProjectFileSystem::OpenAs;
using EntryType = ProjectFileSystem::EntryType;

// A handle closed when it goes out of scope, unless closed before.
class HandleGuard {
 public:
  HandleGuard(ProjectFileSystem& fileSystem, Handle handle = {}) : fileSystem_(&fileSystem), handle_(handle) {}
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  ~HandleGuard() { (void)closeNow(); }
  Handle get() const { return handle_; }
  Handle& slot() { return handle_; }
  // Closes now; gives the error the close reported (0 when none).
  int closeNow() {
    const Handle handle = std::exchange(handle_, Handle{});
    return handle.valid() ? fileSystem_->close(handle) : 0;
  }

 private:
  ProjectFileSystem* fileSystem_;
  Handle handle_;
};

// The folder that holds `relative`'s last component, and that component.
struct ParentOf {
  std::string_view folder;  // empty for a name of the top folder
  std::string_view leaf;
};

ParentOf parentOf(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string_view::npos) return {{}, relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

// The folder that holds a path's last component: `base` itself for a name
// of the top folder, else `folder` opened beneath it (kept open by
// `guard`). Gives 0 or the errno of the open.
int openHolder(ProjectFileSystem& fileSystem, Handle base, std::string_view folder, HandleGuard& guard,
               Handle& holder) {
  holder = base;
  if (folder.empty()) return 0;
  if (const int error = fileSystem.openBeneath(base, folder, OpenAs::folder, guard.slot())) return error;
  holder = guard.get();
  return 0;
}

// The errno for an entry that `read` and `digest` refuse: only regular
// files are read, so a FIFO or a device in a package cannot hang or flood a
// read.
int refusalOf(EntryType type) {
  switch (type) {
    case EntryType::regularFile: return 0;
    case EntryType::folder: return EISDIR;
    case EntryType::symbolicLink: return ELOOP;
    case EntryType::other: return ENOTSUP;
  }
  return ENOTSUP;
}

// A buffer for reading a file of `size` bytes in pieces: one byte more than
// the file (so the end shows in the first read), at most `pieceBytes`. Not
// zeroed: every byte is written by a read before it is used.
std::unique_ptr<std::uint8_t[]> pieceBuffer(std::uint64_t size, std::size_t& length) {
  length = size < ProjectFolder::pieceBytes ? static_cast<std::size_t>(size) + 1 : ProjectFolder::pieceBytes;
  return std::make_unique_for_overwrite<std::uint8_t[]>(length);
}

// Thrown through a producer when a write of one of its pieces failed, to
// stop it; the write's errno is reported instead.
struct WriteStopped {};

// Opens the regular file `relative` beneath `base` for reading, kept open
// by `guard`, with its status. Gives 0 or the errno of the refusal.
int openRegularFile(ProjectFileSystem& fileSystem, Handle base, std::string_view relative, HandleGuard& guard,
                    ProjectFileSystem::Status& status) {
  if (const int error = fileSystem.openBeneath(base, relative, OpenAs::readFile, guard.slot())) return error;
  if (const int error = fileSystem.statusOf(guard.get(), status)) return error;
  return refusalOf(status.type);
}

}  // namespace

ProjectFolder::ProjectFolder(ProjectFileSystem& fileSystem, Handle handle, std::filesystem::path path)
    : fileSystem_(&fileSystem), handle_(handle), path_(std::move(path)) {}

ProjectFolder::ProjectFolder(ProjectFolder&& other) noexcept
    : fileSystem_(other.fileSystem_), handle_(std::exchange(other.handle_, Handle{})), path_(std::move(other.path_)) {}

ProjectFolder& ProjectFolder::operator=(ProjectFolder&& other) noexcept {
  if (this != &other) {
    if (handle_.valid()) (void)fileSystem_->close(handle_);
    fileSystem_ = other.fileSystem_;
    handle_ = std::exchange(other.handle_, Handle{});
    path_ = std::move(other.path_);
  }
  return *this;
}

ProjectFolder::~ProjectFolder() {
  if (handle_.valid()) (void)fileSystem_->close(handle_);
}

ProjectFolder ProjectFolder::open(const std::filesystem::path& path, ProjectFileSystem& fileSystem) {
  Handle handle;
  if (const int error = fileSystem.openFolder(path, handle)) {
    pollwick::fail(FileSystemError{"open", path.string(), error, {}, std::nullopt});
  }
  return ProjectFolder(fileSystem, handle, path);
}

std::filesystem::path ProjectFolder::locationOf(std::string_view relative) const {
  return relative.empty() ? path_ : path_ / std::filesystem::path(relative);
}

void ProjectFolder::fail(std::string operation, std::string_view relative, int code) const {
  pollwick::fail(FileSystemError{std::move(operation), locationOf(relative).string(), code, {}, std::nullopt});
}

ProjectFolder ProjectFolder::folder(std::string_view relative) const {
  Handle handle;
  if (const int error = fileSystem_->openBeneath(handle_, relative, OpenAs::folder, handle)) {
    fail("open", relative, error);
  }
  return ProjectFolder(*fileSystem_, handle, locationOf(relative));
}

ProjectFolder::Status ProjectFolder::ownStatus() const {
  Status status;
  if (const int error = fileSystem_->statusOf(handle_, status)) fail("look at", {}, error);
  return status;
}

std::optional<ProjectFolder::Status> ProjectFolder::status(std::string_view relative) const {
  Status status;
  const int error = fileSystem_->statusBeneath(handle_, relative, status);
  if (error == ENOENT || error == ENOTDIR) return std::nullopt;
  if (error != 0) fail("look at", relative, error);
  return status;
}

std::vector<ProjectFolder::Entry> ProjectFolder::list() const {
  std::vector<Entry> entries;
  if (const int error = fileSystem_->list(handle_, entries)) fail("list", {}, error);
  return entries;
}

Bytes ProjectFolder::read(std::string_view relative, std::uint64_t maxBytes) const {
  HandleGuard file(*fileSystem_);
  Status status;
  if (const int error = openRegularFile(*fileSystem_, handle_, relative, file, status)) fail("read", relative, error);
  const auto tooLarge = [&] {
    pollwick::fail(FileSystemError{"read", locationOf(relative).string(), EFBIG, {}, maxBytes});
  };
  if (status.size > maxBytes) tooLarge();

  Bytes bytes;
  bytes.reserve(static_cast<std::size_t>(status.size));
  // One byte past the limit is enough to see a file grow beyond it.
  std::size_t length = 0;
  const auto piece = pieceBuffer(std::min(status.size, maxBytes), length);
  for (;;) {
    std::size_t count = 0;
    if (const int error = fileSystem_->read(file.get(), std::span(piece.get(), length), count)) {
      fail("read", relative, error);
    }
    if (count == 0) break;
    if (count > maxBytes - bytes.size()) tooLarge();
    bytes.insert(bytes.end(), piece.get(), piece.get() + count);
  }
  return bytes;
}

FileDigest ProjectFolder::digest(std::string_view relative, Status* opened) const {
  Integrity::Sha256 hasher;
  FileDigest digest;
  digest.byteCount = readPieces(relative, [&](ByteSpan piece) { hasher.update(piece); }, opened);
  digest.sha256 = hasher.finalHex();
  return digest;
}

std::uint64_t ProjectFolder::readPieces(std::string_view relative, const ChunkSink& sink, Status* opened) const {
  HandleGuard file(*fileSystem_);
  Status status;
  if (const int error = openRegularFile(*fileSystem_, handle_, relative, file, status)) fail("read", relative, error);
  if (opened != nullptr) *opened = status;

  std::uint64_t total = 0;
  std::size_t length = 0;
  const auto piece = pieceBuffer(status.size, length);
  for (;;) {
    std::size_t count = 0;
    if (const int error = fileSystem_->read(file.get(), std::span(piece.get(), length), count)) {
      fail("read", relative, error);
    }
    if (count == 0) break;
    sink(ByteSpan(piece.get(), count));
    total += count;
  }
  return total;
}

void ProjectFolder::writeAtomically(std::string_view relative, ByteSpan bytes) const {
  requireFolderFlushed(relative,
                       writeThroughTemporaryFile(relative, [bytes](const ChunkSink& sink) { sink(bytes); }, true));
}

void ProjectFolder::writeNew(std::string_view relative, ByteSpan bytes) const {
  requireFolderFlushed(relative,
                       writeThroughTemporaryFile(relative, [bytes](const ChunkSink& sink) { sink(bytes); }, false));
}

void ProjectFolder::writeNew(std::string_view relative, const std::function<void(const ChunkSink&)>& produce) const {
  requireFolderFlushed(relative, writeThroughTemporaryFile(relative, produce, false));
}

int ProjectFolder::writeCommitting(std::string_view relative, ByteSpan bytes, bool replace) const {
  return writeThroughTemporaryFile(relative, [bytes](const ChunkSink& sink) { sink(bytes); }, replace);
}

void ProjectFolder::requireFolderFlushed(std::string_view relative, int error) const {
  if (error != 0) fail("sync the folder of", relative, error);
}

void ProjectFolder::flushFolder(std::string_view relative) const {
  HandleGuard folderGuard(*fileSystem_);
  Handle folder;
  if (const int error = openHolder(*fileSystem_, handle_, relative, folderGuard, folder)) {
    fail("sync", relative, error);
  }
  const int error = fileSystem_->sync(folder);
  if (error != 0 && error != EINVAL) fail("sync", relative, error);
}

int ProjectFolder::writeThroughTemporaryFile(std::string_view relative,
                                             const std::function<void(const ChunkSink&)>& produce,
                                             bool replace) const {
  const ParentOf parent = parentOf(relative);
  HandleGuard folderGuard(*fileSystem_);
  Handle folder;
  if (const int error = openHolder(*fileSystem_, handle_, parent.folder, folderGuard, folder)) {
    fail("write", relative, error);
  }

  // A file that is replaced keeps its permission bits; a new one gets the
  // usual mode less the umask.
  Status existing;
  const bool keepMode = replace && fileSystem_->statusBeneath(folder, parent.leaf, existing) == 0 &&
                        existing.type == EntryType::regularFile;

  std::string temporaryName;
  try {
    temporaryName = std::string(temporaryFilePrefix) + UUID::random().text();
  } catch (const RandomSourceFailure& f) {
    fail("write", relative, f.error.code);
  }
  HandleGuard file(*fileSystem_);
  if (const int error = fileSystem_->createFile(folder, temporaryName, keepMode ? existing.mode : newFileMode,
                                                keepMode, file.slot())) {
    fail("write", relative, error);
  }
  int error = 0;
  try {
    produce([&](ByteSpan piece) {
      if (const int failed = fileSystem_->write(file.get(), piece)) {
        error = failed;
        throw WriteStopped{};
      }
    });
  } catch (const WriteStopped&) {
  } catch (...) {
    (void)file.closeNow();
    (void)fileSystem_->removeFile(folder, temporaryName);
    throw;
  }
  if (error == 0) error = fileSystem_->sync(file.get());
  const int closeError = file.closeNow();
  if (error == 0) error = closeError;
  if (error == 0) error = fileSystem_->rename(folder, temporaryName, folder, parent.leaf, replace);
  if (error != 0) {
    // A partly written temporary file is of no use to anyone: it goes too,
    // so a full disk is not left fuller.
    (void)fileSystem_->removeFile(folder, temporaryName);
    fail("write", relative, error);
  }
  // The rename is durable once the folder is flushed. File systems that
  // cannot flush a folder say so with EINVAL; there is nothing more to do.
  error = fileSystem_->sync(folder);
  return error == EINVAL ? 0 : error;
}

void ProjectFolder::makeFolders(std::string_view relative) const {
  HandleGuard current(*fileSystem_);
  Handle at = handle_;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = relative.find('/', start);
    const std::string_view component = relative.substr(start, end == std::string_view::npos ? end : end - start);
    const std::string_view sofar = relative.substr(0, end);
    const int made = fileSystem_->makeFolder(at, component, newFolderMode);
    if (made != 0 && made != EEXIST) fail("create the folder", sofar, made);
    if (end == std::string_view::npos && made == 0) return;
    // What exists (or was just made) must be a folder reached without a link.
    HandleGuard next(*fileSystem_);
    if (const int error = fileSystem_->openBeneath(at, component, OpenAs::folder, next.slot())) {
      fail("create the folder", sofar, error);
    }
    if (end == std::string_view::npos) return;
    (void)current.closeNow();
    current.slot() = std::exchange(next.slot(), Handle{});
    at = current.get();
    start = end + 1;
  }
}

void ProjectFolder::makeFolder(std::string_view relative, std::uint32_t mode) const {
  const ParentOf parent = parentOf(relative);
  HandleGuard folderGuard(*fileSystem_);
  Handle folder;
  if (const int error = openHolder(*fileSystem_, handle_, parent.folder, folderGuard, folder)) {
    fail("create the folder", relative, error);
  }
  if (const int error = fileSystem_->makeFolder(folder, parent.leaf, mode)) {
    fail("create the folder", relative, error);
  }
}

void ProjectFolder::move(std::string_view from, std::string_view to, bool replace) const {
  moveTo(from, *this, to, replace);
}

void ProjectFolder::moveTo(std::string_view from, const ProjectFolder& destination, std::string_view to,
                           bool replace) const {
  renameTo(from, destination, to, "move", [&](Handle sourceFolder, std::string_view sourceName, Handle targetFolder,
                                              std::string_view targetName) {
    return fileSystem_->rename(sourceFolder, sourceName, targetFolder, targetName, replace);
  });
}

void ProjectFolder::exchange(std::string_view from, const ProjectFolder& destination, std::string_view to) const {
  renameTo(from, destination, to, "exchange", [&](Handle sourceFolder, std::string_view sourceName,
                                                  Handle targetFolder, std::string_view targetName) {
    return fileSystem_->exchange(sourceFolder, sourceName, targetFolder, targetName);
  });
}

void ProjectFolder::renameTo(
    std::string_view from, const ProjectFolder& destination, std::string_view to, std::string_view operation,
    const std::function<int(Handle, std::string_view, Handle, std::string_view)>& rename) const {
  const auto failMove = [&](int code) {
    pollwick::fail(FileSystemError{std::string(operation), locationOf(from).string(), code,
                                   destination.locationOf(to).string(), std::nullopt});
  };
  const ParentOf source = parentOf(from);
  const ParentOf target = parentOf(to);
  HandleGuard sourceGuard(*fileSystem_);
  HandleGuard targetGuard(*fileSystem_);
  Handle sourceFolder;
  Handle targetFolder;
  if (const int error = openHolder(*fileSystem_, handle_, source.folder, sourceGuard, sourceFolder)) failMove(error);
  if (const int error = openHolder(*fileSystem_, destination.handle_, target.folder, targetGuard, targetFolder)) {
    failMove(error);
  }
  if (const int error = rename(sourceFolder, source.leaf, targetFolder, target.leaf)) failMove(error);
}

void ProjectFolder::removeFile(std::string_view relative) const {
  const ParentOf parent = parentOf(relative);
  HandleGuard folderGuard(*fileSystem_);
  Handle folder;
  if (const int error = openHolder(*fileSystem_, handle_, parent.folder, folderGuard, folder)) {
    fail("remove", relative, error);
  }
  if (const int error = fileSystem_->removeFile(folder, parent.leaf)) fail("remove", relative, error);
}

void ProjectFolder::removeEmptyFolder(std::string_view relative) const {
  const ParentOf parent = parentOf(relative);
  HandleGuard folderGuard(*fileSystem_);
  Handle folder;
  if (const int error = openHolder(*fileSystem_, handle_, parent.folder, folderGuard, folder)) {
    fail("remove", relative, error);
  }
  if (const int error = fileSystem_->removeFolder(folder, parent.leaf)) fail("remove", relative, error);
}

void ProjectFolder::removeTree(std::string_view relative) const {
  // Depth first without recursion: a folder is removed once everything in it
  // is. Each folder is opened beneath this one, so a link met on the way is
  // removed as a file, never entered.
  struct Pending {
    std::string path;
    bool emptied = false;
  };
  std::vector<Pending> pending{{std::string(relative), false}};
  while (!pending.empty()) {
    Pending current = std::move(pending.back());
    pending.pop_back();
    if (current.emptied) {
      removeEmptyFolder(current.path);
      continue;
    }
    HandleGuard folder(*fileSystem_);
    if (const int error = fileSystem_->openBeneath(handle_, current.path, OpenAs::folder, folder.slot())) {
      fail("remove", current.path, error);
    }
    std::vector<Entry> entries;
    if (const int error = fileSystem_->list(folder.get(), entries)) fail("remove", current.path, error);
    pending.push_back({current.path, true});
    for (const Entry& entry : entries) {
      if (entry.type == EntryType::folder) {
        pending.push_back({current.path + "/" + entry.name, false});
      } else if (const int error = fileSystem_->removeFile(folder.get(), entry.name)) {
        fail("remove", current.path + "/" + entry.name, error);
      }
    }
  }
}

ProjectFolder::ExclusiveUse::ExclusiveUse(const ProjectFolder& folder)
    : folder_(&folder), held_(folder.fileSystem_->lockFolder(folder.handle_) == 0) {}

ProjectFolder::ExclusiveUse::~ExclusiveUse() {
  if (held_) (void)folder_->fileSystem_->unlockFolder(folder_->handle_);
}

bool ProjectFolder::tryHold() const { return fileSystem_->tryLockFolder(handle_) == 0; }

FileDigest ProjectFolder::copyFile(std::string_view relative, const ProjectFolder& destination, std::string_view to,
                                   bool withDigest) const {
  const auto failCopy = [&](int code) {
    pollwick::fail(FileSystemError{"copy", locationOf(relative).string(), code, destination.locationOf(to).string(),
                                   std::nullopt});
  };
  HandleGuard source(*fileSystem_);
  Status status;
  if (const int error = openRegularFile(*fileSystem_, handle_, relative, source, status)) failCopy(error);

  const ParentOf target = parentOf(to);
  HandleGuard folderGuard(*fileSystem_);
  Handle folder;
  if (const int error = openHolder(*fileSystem_, destination.handle_, target.folder, folderGuard, folder)) {
    failCopy(error);
  }
  HandleGuard copy(*fileSystem_);
  if (const int error = fileSystem_->createFile(folder, target.leaf, newFileMode, false, copy.slot())) {
    failCopy(error);
  }
  std::optional<Integrity::Sha256> hasher;
  FileDigest digest;
  std::size_t length = 0;
  const auto piece = pieceBuffer(status.size, length);
  int error = 0;
  try {
    if (withDigest) hasher.emplace();
    for (;;) {
      std::size_t count = 0;
      error = fileSystem_->read(source.get(), std::span(piece.get(), length), count);
      if (error != 0 || count == 0) break;
      error = fileSystem_->write(copy.get(), ByteSpan(piece.get(), count));
      if (error != 0) break;
      if (hasher) hasher->update(ByteSpan(piece.get(), count));
      digest.byteCount += count;
    }
    if (error == 0 && hasher) digest.sha256 = hasher->finalHex();
  } catch (...) {
    (void)copy.closeNow();
    (void)fileSystem_->removeFile(folder, target.leaf);
    throw;
  }
  if (error == 0) error = fileSystem_->sync(copy.get());
  const int closeError = copy.closeNow();
  if (error == 0) error = closeError;
  if (error != 0) {
    (void)fileSystem_->removeFile(folder, target.leaf);
    failCopy(error);
  }
  return digest;
}

}  // namespace pollwick
