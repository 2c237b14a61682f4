#pragma once

// The sending half of the file exchange: cuts the files of a manifest into
// chunks, strictly in manifest order and in byte order within each file, one
// per call and only while the receiver has granted credit. It survives an
// interrupted connection and continues from the position the receiver names
// (`seek`). Not locked: its owner calls it from one serial queue.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/remote_wire/transfer_chunk.hpp"
#include "pollwick/remote_wire/transfer_manifest.hpp"

namespace pollwick {

class OutgoingTransfer {
 public:
  // Credit is counted in chunks and never exceeds this.
  static constexpr std::uint32_t maxCredit = 1024;

  struct LocalFile {
    std::string path;           // the relative path in the transfer
    std::filesystem::path url;  // the local file that is read and sent
  };

  // Builds the manifest from local files, each taken once: its size, then
  // its SHA-256. Throws TransferFailure (unsafe path; "Can't read <path>."
  // when the size is unreadable) and the hashing's FileSystemFailure as it
  // comes. No limit is applied here: the receiver checks the manifest.
  static OutgoingTransfer prepare(const UUID& transferID, RemoteFileKind kind, std::string name, std::string note,
                                  const std::vector<LocalFile>& files, std::int64_t chunkSize);

  // A sender for an existing manifest; `urls` in the manifest's order.
  // `chunkSize` is clamped to 1...TransferLimits::maxChunk. Throws
  // TransferFailure when the counts differ.
  OutgoingTransfer(TransferManifest manifest, std::vector<std::filesystem::path> urls, std::int64_t chunkSize);
  ~OutgoingTransfer();
  OutgoingTransfer(OutgoingTransfer&& other) noexcept;
  OutgoingTransfer& operator=(OutgoingTransfer&& other) noexcept;
  OutgoingTransfer(const OutgoingTransfer&) = delete;
  OutgoingTransfer& operator=(const OutgoingTransfer&) = delete;

  const TransferManifest& manifest() const { return manifest_; }
  std::size_t fileIndex() const { return fileIndex_; }
  std::int64_t offset() const { return offset_; }
  std::uint32_t credit() const { return credit_; }
  std::int64_t sentBytes() const { return sentBytes_; }
  std::int64_t chunkSize() const { return chunkSize_; }

  bool isFinished() const { return fileIndex_ >= manifest_.files.size(); }
  std::int64_t totalBytes() const { return manifest_.totalBytes(); }
  // The bytes of the whole transfer before the next chunk.
  std::int64_t position() const;

  // Adds chunks of credit, saturating at maxCredit.
  void grant(std::uint32_t chunks);

  // Moves to the position the receiver names (a file index up to the number
  // of files; an offset up to that file's byte count, 0 past the last file),
  // forgets the credit and counts `position()` as sent. Throws
  // TransferFailure ("resume file index", "resume offset").
  void seek(std::int64_t fileIndex, std::int64_t offset);

  // The next chunk, or nothing without credit or when everything is sent.
  // A failure (TransferFailure, io) leaves the position and credit as they
  // were, so the same chunk is tried again on the next call.
  std::optional<TransferChunk> nextChunk();

 private:
  void closeHandle();
  void skipFinishedFiles();

  TransferManifest manifest_;
  std::vector<std::filesystem::path> urls_;
  std::size_t fileIndex_ = 0;
  std::int64_t offset_ = 0;
  std::uint32_t credit_ = 0;
  std::int64_t sentBytes_ = 0;
  int handle_ = -1;
  std::int64_t handleIndex_ = -1;
  std::int64_t chunkSize_ = 1;
};

}  // namespace pollwick
