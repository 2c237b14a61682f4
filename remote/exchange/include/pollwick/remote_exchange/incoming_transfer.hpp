#pragma once

// The receiving half of the file exchange: owns one folder and a manifest,
// accepts the chunks of the transfer strictly in order, writes each file in
// place under its manifest path and checks its SHA-256 the moment its last
// byte is written. Everything received stays on disk, so a new receiver (or
// `resumePoint`) finds where the sender must continue: each complete file
// whose hash matches is trusted, the one file being written gives the
// offset, anything else at a manifest path is removed.
//
// Files are opened beneath the folder without following a symbolic link
// anywhere on the way: a link planted in a reused folder cannot redirect a
// write or a hash. Anything but a regular file with one name at a manifest
// path (a link, a FIFO, a hard link to a file elsewhere) is a wrong file,
// removed when the folder is looked at and replaced when written.
// New folders get 0700, new files 0600. Not locked: its owner calls it from
// one serial queue.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "pollwick/remote_wire/transfer_chunk.hpp"
#include "pollwick/remote_wire/transfer_manifest.hpp"

namespace pollwick {

class IncomingTransfer {
 public:
  struct Position {
    std::int64_t fileIndex = 0;
    std::int64_t offset = 0;
    friend bool operator==(const Position&, const Position&) = default;
  };

  // Checks the manifest (`validate(maxTotal, limits)`, its TransferFailure
  // thrown before anything is made), creates the folder and looks at what it
  // holds. Throws TransferFailure.
  IncomingTransfer(TransferManifest manifest, std::filesystem::path directory, std::int64_t maxTotal,
                   const TransferLimits& limits);
  ~IncomingTransfer();
  IncomingTransfer(const IncomingTransfer&) = delete;
  IncomingTransfer& operator=(const IncomingTransfer&) = delete;

  // Takes one chunk; true when every file has been received and verified.
  // Every check comes before anything is written; a refused chunk changes
  // nothing. A complete file with the wrong SHA-256 is removed and expected
  // again from byte 0. Throws TransferFailure.
  bool accept(const TransferChunk& chunk);

  // Closes the open file, looks at the folder again and gives the position
  // the sender continues from. Throws TransferFailure.
  Position resumePoint();

  // Closes the open file; used when the owner parks or ends the transfer.
  void suspend();

  // What flushes a file whose last byte was written before it is checked:
  // gives 0 or an errno value. fsync, retried when interrupted, unless
  // replaced (a test's failing one). A file whose flush fails is removed and
  // expected again from byte 0, and its chunk fails as a write does.
  using SyncFile = std::function<int(int fd)>;
  void setSyncFile(SyncFile sync) { sync_ = std::move(sync); }

  const TransferManifest& manifest() const { return manifest_; }
  const std::filesystem::path& directory() const { return directory_; }
  std::int64_t fileIndex() const { return static_cast<std::int64_t>(fileIndex_); }
  std::int64_t offset() const { return offset_; }
  std::int64_t receivedBytes() const { return receivedBytes_; }
  bool isComplete() const { return fileIndex_ >= manifest_.files.size(); }
  std::int64_t totalBytes() const { return manifest_.totalBytes(); }

  // Where file `index` lands (its path resolved lexically in the folder).
  // Throws TransferFailure for an index out of range.
  std::filesystem::path url(std::size_t index) const;

 private:
  struct Disk;

  void lookAtFolder();
  void createEmptyFilesInLine();
  void closeHandle();
  int syncFile(int fd) const;

  TransferManifest manifest_;
  std::filesystem::path directory_;
  std::size_t fileIndex_ = 0;
  std::int64_t offset_ = 0;
  std::int64_t receivedBytes_ = 0;
  int handle_ = -1;
  std::int64_t handleIndex_ = -1;
  std::unique_ptr<Disk> disk_;
  SyncFile sync_;
};

}  // namespace pollwick
