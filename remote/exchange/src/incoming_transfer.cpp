#include "pollwick/remote_exchange/incoming_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "pollwick/core/bytes/file_hashing.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/open_beneath.hpp"
#include "pollwick/remote_wire/transfer_error.hpp"
#include "pollwick/remote_wire/transfer_path.hpp"

namespace pollwick {

namespace incoming_disk {

constexpr std::uint32_t folderMode = 0700;
constexpr std::uint32_t fileMode = 0600;

std::string_view leafOf(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

std::string_view parentOf(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash);
}

// An open descriptor, closed when dropped.
class OwnedFD {
 public:
  OwnedFD() = default;
  explicit OwnedFD(int fd) : fd_(fd) {}
  ~OwnedFD() { reset(); }
  OwnedFD(const OwnedFD&) = delete;
  OwnedFD& operator=(const OwnedFD&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Only a regular file with one name is a file of the transfer: a link, a
// FIFO or a device is never read or written through, nor a second name (a
// hard link) of a file elsewhere, which a write would change there too.
bool isOwnFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

int openRetrying(int base, const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::openat(base, path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// A new file `name` (the last component of a checked manifest path) in
// `folder`, 0600 less the umask, for writing and reading back; refused
// (EEXIST) when anything, a link included, has that name. Gives 0 or an
// errno value.
int createFile(int folder, std::string_view name, OwnedFD& file) {
  const std::string fileName(name);
  const int fd =
      openRetrying(folder, fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode);
  if (fd < 0) return errno;
  file.reset(fd);
  return 0;
}

// Creates the folder and its missing parents, each new one 0700. Gives 0
// or an errno value.
int makeFolders(const std::filesystem::path& folder) {
  // Most often only the folder itself is missing: the parents are walked
  // only when it cannot be made.
  if (::mkdir(folder.c_str(), folderMode) != 0 && errno != EEXIST) {
    if (errno != ENOENT) return errno;
    std::filesystem::path built;
    for (const std::filesystem::path& part : folder) {
      built /= part;
      if (::mkdir(built.c_str(), folderMode) != 0 && errno != EEXIST) return errno;
    }
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace incoming_disk

using namespace incoming_disk;

// The transfer's folder, open, and every file-system step beneath it: no
// path is resolved twice and no link is followed on the way.
struct IncomingTransfer::Disk {
  OwnedFD root;

  // The folder holding `relative`, opened beneath the root: `folder` is the
  // root itself, or a folder below it that `holding` keeps open. With
  // `create`, missing folders on the way are made. A link or a file on the
  // way fails.
  int openHolding(std::string_view relative, bool create, OwnedFD& holding, int& folder) {
    folder = root.get();
    std::string_view rest = parentOf(relative);
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string_view component = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
      int next = -1;
      int error = openBeneath(folder, component, BeneathOpen::folder, BeneathLinks::refused, next);
      if (error == ENOENT && create) {
        // The component passed the open's path check: one plain name.
        const std::string name(component);
        error = ::mkdirat(folder, name.c_str(), folderMode) == 0 ? 0 : errno;
        if (error == 0 || error == EEXIST) {
          error = openBeneath(folder, component, BeneathOpen::folder, BeneathLinks::refused, next);
        }
      }
      if (error != 0) return error;
      holding.reset(next);
      folder = holding.get();
    }
    return 0;
  }

  // Removes whatever has the name `relative` (a file, a link, a FIFO, an
  // empty folder); a failure is ignored.
  void remove(std::string_view relative) {
    OwnedFD holding;
    int folder = -1;
    if (openHolding(relative, false, holding, folder) != 0) return;
    removeIn(folder, leafOf(relative));
  }

  static void removeIn(int holding, std::string_view leaf) {
    const std::string name(leaf);
    if (::unlinkat(holding, name.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(holding, name.c_str(), AT_REMOVEDIR);
  }

  // What has the name `relative`, the last component not followed. Gives 0
  // or an errno value (a link or a file on the way gives ELOOP or ENOTDIR).
  int lookAt(std::string_view relative, struct stat& st) {
    OwnedFD holding;
    int folder = -1;
    if (const int error = openHolding(relative, false, holding, folder)) return error;
    const std::string name(leafOf(relative));
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  }

  // The SHA-256 of the regular file at `relative`; throws on any failure.
  std::string hash(std::string_view relative, const std::filesystem::path& shown) {
    int opened = -1;
    if (const int error = openBeneath(root.get(), relative, BeneathOpen::readFile, BeneathLinks::refused, opened)) {
      FileSystemError failure;
      failure.operation = "read";
      failure.path = shown.string();
      failure.code = error;
      fail(std::move(failure));
    }
    OwnedFD file(opened);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      FileSystemError failure;
      failure.operation = "read";
      failure.path = shown.string();
      failure.code = ENOTSUP;
      failure.notRegularFile = true;
      fail(std::move(failure));
    }
    return FileHashing::sha256(file.get(), shown);
  }

  // Whether the file on disk hashes to the manifest's value; a file that
  // cannot be read does not.
  bool matches(const TransferFile& file, const std::filesystem::path& shown) {
    try {
      return hash(file.path, shown) == file.sha256;
    } catch (const std::exception&) {
      return false;
    }
  }

  // The same for the file open as `fd` (for reading, at its start), read
  // back from disk through it.
  static bool matchesOpen(int fd, const TransferFile& file) {
    try {
      return FileHashing::sha256(fd, file.path) == file.sha256;
    } catch (const std::exception&) {
      return false;
    }
  }
};

IncomingTransfer::IncomingTransfer(TransferManifest manifest, std::filesystem::path directory, std::int64_t maxTotal,
                                   const TransferLimits& limits)
    : disk_(std::make_unique<Disk>()) {
  manifest.validate(maxTotal, limits);
  manifest_ = std::move(manifest);
  directory_ = std::move(directory);
  const int root = makeFolders(directory_) != 0
                       ? -1
                       : openRetrying(AT_FDCWD, directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) fail(TransferError::io("Can't create the folder for the transfer."));
  disk_->root.reset(root);
  lookAtFolder();
}

IncomingTransfer::~IncomingTransfer() { closeHandle(); }

int IncomingTransfer::syncFile(int fd) const {
  if (sync_) return sync_(fd);
  for (;;) {
    if (::fsync(fd) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

std::filesystem::path IncomingTransfer::url(std::size_t index) const {
  if (index >= manifest_.files.size()) fail(TransferError::invalid("file index"));
  return TransferPath::resolve(manifest_.files[index].path, directory_);
}

void IncomingTransfer::closeHandle() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
  handleIndex_ = -1;
}

void IncomingTransfer::suspend() { closeHandle(); }

IncomingTransfer::Position IncomingTransfer::resumePoint() {
  closeHandle();
  lookAtFolder();
  return {static_cast<std::int64_t>(fileIndex_), offset_};
}

void IncomingTransfer::lookAtFolder() {
  fileIndex_ = 0;
  offset_ = 0;
  receivedBytes_ = 0;
  while (fileIndex_ < manifest_.files.size()) {
    const TransferFile& file = manifest_.files[fileIndex_];
    const std::filesystem::path location = url(fileIndex_);
    struct stat st {};
    if (disk_->lookAt(file.path, st) != 0) break;  // missing, or a link or a file on the way: the file starts at 0
    if (!isOwnFile(st)) {
      disk_->remove(file.path);
      break;
    }
    const auto size = static_cast<std::int64_t>(st.st_size);
    if (size == file.byteCount) {
      if (!disk_->matches(file, location)) {
        disk_->remove(file.path);
        break;
      }
      receivedBytes_ += file.byteCount;
      ++fileIndex_;
      continue;
    }
    if (size > file.byteCount) {
      disk_->remove(file.path);
      break;
    }
    if (size > 0) {
      offset_ = size;
      receivedBytes_ += size;
    }
    break;
  }
  createEmptyFilesInLine();
}

void IncomingTransfer::createEmptyFilesInLine() {
  static const std::string emptyHash = FileHashing::sha256(ByteSpan{});
  while (fileIndex_ < manifest_.files.size() && manifest_.files[fileIndex_].byteCount == 0) {
    const TransferFile& file = manifest_.files[fileIndex_];
    OwnedFD holding;
    int folder = -1;
    if (disk_->openHolding(file.path, true, holding, folder) != 0) {
      fail(TransferError::io("Can't create a folder for " + std::string(leafOf(file.path)) + "."));
    }
    // Whatever has the name is removed first; what cannot be (a folder that
    // holds other files of the transfer) leaves the file unmade, and the
    // transfer fails rather than list a file that is not there.
    Disk::removeIn(folder, leafOf(file.path));
    OwnedFD created;
    if (createFile(folder, leafOf(file.path), created) != 0) {
      fail(TransferError::io("Can't write " + file.path + "."));
    }
    created.reset();
    if (file.sha256 != emptyHash) fail(TransferError::hashMismatch(file.path));
    ++fileIndex_;
    offset_ = 0;
  }
}

bool IncomingTransfer::accept(const TransferChunk& chunk) {
  if (chunk.transferID != manifest_.transferID) fail(TransferError::unknownTransfer());
  if (isComplete()) fail(TransferError::invalid("chunk after the end"));
  constexpr auto maxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (chunk.fileIndex != fileIndex_ || chunk.offset > maxOffset ||
      static_cast<std::int64_t>(chunk.offset) != offset_) {
    fail(TransferError::outOfOrder(static_cast<std::int64_t>(fileIndex_), offset_, chunk.fileIndex,
                                   static_cast<std::int64_t>(std::min(chunk.offset, maxOffset))));
  }
  if (chunk.data.empty()) fail(TransferError::invalid("empty chunk"));
  const TransferFile& file = manifest_.files[fileIndex_];
  const auto length = static_cast<std::int64_t>(chunk.data.size());
  if (length > file.byteCount - offset_) fail(TransferError::sizeMismatch(file.path));
  // The manifest's paths were checked with it: each is plain names only,
  // so it lands beneath the folder, and its last one names the file.
  const std::string_view leaf = leafOf(file.path);
  const auto cannotWrite = [&] { fail(TransferError::io("Can't write " + file.path + ".")); };

  // Whether the file was made empty for this chunk, so it ends at `offset_`
  // (0) without being cut.
  bool created = false;
  if (handleIndex_ != static_cast<std::int64_t>(fileIndex_)) {
    closeHandle();
    OwnedFD holding;
    int folder = -1;
    if (disk_->openHolding(file.path, true, holding, folder) != 0) {
      fail(TransferError::io("Can't create a folder for " + std::string(leaf) + "."));
    }
    OwnedFD opened;
    if (offset_ == 0) {
      // A new empty file, never one found there: a link, a FIFO or a second
      // name in its place is removed, not written through.
      int error = createFile(folder, leaf, opened);
      if (error == EEXIST) {
        Disk::removeIn(folder, leaf);
        error = createFile(folder, leaf, opened);
      }
      if (error != 0) cannotWrite();
      created = true;
    } else {
      const std::string leafName(leaf);
      struct stat st {};
      const bool present = ::fstatat(folder, leafName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (!present || !isOwnFile(st)) {
        if (present) Disk::removeIn(folder, leaf);
        if (createFile(folder, leaf, opened) != 0) cannotWrite();
      } else {
        const int fd =
            openRetrying(folder, leafName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) cannotWrite();
        opened.reset(fd);
        if (::fstat(opened.get(), &st) != 0 || !isOwnFile(st)) cannotWrite();
      }
    }
    handle_ = opened.release();
    handleIndex_ = static_cast<std::int64_t>(fileIndex_);
  }

  if (!created && ::ftruncate(handle_, static_cast<off_t>(offset_)) != 0) cannotWrite();
  std::size_t written = 0;
  while (written < chunk.data.size()) {
    const ssize_t n = ::pwrite(handle_, chunk.data.data() + written, chunk.data.size() - written,
                               static_cast<off_t>(offset_ + static_cast<std::int64_t>(written)));
    if (n < 0) {
      if (errno == EINTR) continue;
      cannotWrite();
    }
    written += static_cast<std::size_t>(n);
  }
  offset_ += length;
  receivedBytes_ += length;
  if (offset_ < file.byteCount) return false;

  if (syncFile(handle_) != 0) {
    closeHandle();
    disk_->remove(file.path);
    receivedBytes_ -= file.byteCount;
    offset_ = 0;
    cannotWrite();
  }
  // Read back through the handle, which only ever wrote with pwrite and so
  // still stands at the file's start.
  const bool verified = Disk::matchesOpen(handle_, file);
  closeHandle();
  if (!verified) {
    disk_->remove(file.path);
    receivedBytes_ -= file.byteCount;
    offset_ = 0;
    fail(TransferError::hashMismatch(file.path));
  }
  ++fileIndex_;
  offset_ = 0;
  createEmptyFilesInLine();
  return isComplete();
}

}  // namespace pollwick
