#include "pollwick/remote_exchange/outgoing_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "pollwick/core/bytes/file_hashing.hpp"
#include "pollwick/remote_wire/transfer_error.hpp"
#include "pollwick/remote_wire/transfer_path.hpp"

namespace pollwick {

OutgoingTransfer OutgoingTransfer::prepare(const UUID& transferID, RemoteFileKind kind, std::string name,
                                           std::string note, const std::vector<LocalFile>& files,
                                           std::int64_t chunkSize) {
  TransferManifest manifest;
  manifest.transferID = transferID;
  manifest.kind = kind;
  manifest.name = std::move(name);
  manifest.note = std::move(note);
  std::vector<std::filesystem::path> urls;
  manifest.files.reserve(files.size());
  urls.reserve(files.size());
  for (const LocalFile& file : files) {
    if (!TransferPath::isSafe(file.path)) fail(TransferError::unsafePath(file.path));
    const std::optional<FileHashing::SizedDigest> described = FileHashing::sizeAndSha256(file.url);
    if (!described) fail(TransferError::io("Can't read " + file.path + "."));
    manifest.files.push_back(TransferFile{file.path, described->size, described->sha256});
    urls.push_back(file.url);
  }
  return OutgoingTransfer(std::move(manifest), std::move(urls), chunkSize);
}

OutgoingTransfer::OutgoingTransfer(TransferManifest manifest, std::vector<std::filesystem::path> urls,
                                   std::int64_t chunkSize)
    : manifest_(std::move(manifest)), urls_(std::move(urls)) {
  if (urls_.size() != manifest_.files.size()) fail(TransferError::invalid("manifest and files differ"));
  chunkSize_ = std::clamp<std::int64_t>(chunkSize, 1, TransferLimits::maxChunk);
  while (fileIndex_ < manifest_.files.size() && manifest_.files[fileIndex_].byteCount <= 0) ++fileIndex_;
}

OutgoingTransfer::~OutgoingTransfer() { closeHandle(); }

OutgoingTransfer::OutgoingTransfer(OutgoingTransfer&& other) noexcept
    : manifest_(std::move(other.manifest_)),
      urls_(std::move(other.urls_)),
      fileIndex_(other.fileIndex_),
      offset_(other.offset_),
      credit_(other.credit_),
      sentBytes_(other.sentBytes_),
      handle_(std::exchange(other.handle_, -1)),
      handleIndex_(std::exchange(other.handleIndex_, -1)),
      chunkSize_(other.chunkSize_) {}

OutgoingTransfer& OutgoingTransfer::operator=(OutgoingTransfer&& other) noexcept {
  if (this != &other) {
    closeHandle();
    manifest_ = std::move(other.manifest_);
    urls_ = std::move(other.urls_);
    fileIndex_ = other.fileIndex_;
    offset_ = other.offset_;
    credit_ = other.credit_;
    sentBytes_ = other.sentBytes_;
    handle_ = std::exchange(other.handle_, -1);
    handleIndex_ = std::exchange(other.handleIndex_, -1);
    chunkSize_ = other.chunkSize_;
  }
  return *this;
}

std::int64_t OutgoingTransfer::position() const {
  std::int64_t before = 0;
  for (std::size_t i = 0; i < fileIndex_ && i < manifest_.files.size(); ++i) {
    before += std::max<std::int64_t>(manifest_.files[i].byteCount, 0);
  }
  return before + offset_;
}

void OutgoingTransfer::grant(std::uint32_t chunks) {
  const std::uint64_t sum = std::uint64_t{credit_} + chunks;
  credit_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, maxCredit));
}

void OutgoingTransfer::seek(std::int64_t fileIndex, std::int64_t offset) {
  const auto count = static_cast<std::int64_t>(manifest_.files.size());
  if (fileIndex < 0 || fileIndex > count) fail(TransferError::invalid("resume file index"));
  const bool inRange = fileIndex == count
                           ? offset == 0
                           : offset >= 0 && offset <= manifest_.files[static_cast<std::size_t>(fileIndex)].byteCount;
  if (!inRange) fail(TransferError::invalid("resume offset"));
  fileIndex_ = static_cast<std::size_t>(fileIndex);
  offset_ = offset;
  credit_ = 0;
  closeHandle();
  sentBytes_ = position();
  skipFinishedFiles();
}

void OutgoingTransfer::skipFinishedFiles() {
  while (fileIndex_ < manifest_.files.size() && offset_ >= manifest_.files[fileIndex_].byteCount) {
    ++fileIndex_;
    offset_ = 0;
  }
}

void OutgoingTransfer::closeHandle() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
  handleIndex_ = -1;
}

std::optional<TransferChunk> OutgoingTransfer::nextChunk() {
  if (credit_ == 0 || isFinished()) return std::nullopt;
  const TransferFile& file = manifest_.files[fileIndex_];
  if (handleIndex_ != static_cast<std::int64_t>(fileIndex_)) {
    closeHandle();
    // Without waiting, and only a regular file: a FIFO put in a file's place
    // must not hang the sender's queue.
    int fd = -1;
    do {
      fd = ::open(urls_[fileIndex_].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) fail(TransferError::io("Can't open " + file.path + "."));
    handle_ = fd;
    handleIndex_ = static_cast<std::int64_t>(fileIndex_);
  }
  const std::int64_t wanted = std::min(file.byteCount - offset_, chunkSize_);
  TransferChunk chunk;
  chunk.transferID = manifest_.transferID;
  chunk.fileIndex = static_cast<std::uint32_t>(fileIndex_);
  chunk.offset = static_cast<std::uint64_t>(offset_);
  chunk.data.resize(static_cast<std::size_t>(wanted));
  std::size_t got = 0;
  while (got < chunk.data.size()) {
    const ssize_t n = ::pread(handle_, chunk.data.data() + got, chunk.data.size() - got,
                              static_cast<off_t>(offset_ + static_cast<std::int64_t>(got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(TransferError::io("Can't read " + file.path + "."));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != chunk.data.size()) fail(TransferError::io(file.path + " is shorter than when the transfer started."));
  offset_ += wanted;
  sentBytes_ += wanted;
  --credit_;
  if (offset_ >= file.byteCount) {
    closeHandle();
    ++fileIndex_;
    offset_ = 0;
    while (fileIndex_ < manifest_.files.size() && manifest_.files[fileIndex_].byteCount <= 0) ++fileIndex_;
  }
  return chunk;
}

}  // namespace pollwick
