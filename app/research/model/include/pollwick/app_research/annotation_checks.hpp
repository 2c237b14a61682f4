#pragma once

// What checking annotations against the captures in memory keeps between
// checks: per capture document, its transfers by ID (built once, so a
// check finds its transfer without a scan), and per transfer, the SHA-256
// of its captured payload. Transfers and documents are immutable once
// shared, so an entry stays right while its object lives; entries are held
// by weak references and dropped once their object is gone. Main-thread
// only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "pollwick/capture/capture_document.hpp"

namespace pollwick {

class AnnotationCheckCache {
 public:
  // The document's first transfer with `id`; null when it has none.
  TransferPointer transfer(const std::shared_ptr<const CaptureDocument>& document, std::uint64_t id);
  // The lower-case hex SHA-256 of the transfer's captured payload (hashed
  // on the first call for that transfer only); none when it holds no
  // captured payload.
  const std::string* payloadDigest(const TransferPointer& transfer);

  std::size_t indexedDocuments() const { return indexes_.size(); }
  std::size_t digestCount() const { return digests_.size(); }

 private:
  struct Index {
    std::weak_ptr<const CaptureDocument> document;
    std::unordered_map<std::uint64_t, std::size_t> positions;  // first position of each ID
  };
  struct Digest {
    std::weak_ptr<const TransferEvent> transfer;
    std::string hex;
  };
  void dropExpiredDigests();

  std::unordered_map<const CaptureDocument*, Index> indexes_;
  std::unordered_map<const TransferEvent*, Digest> digests_;
  std::size_t digestsAfterLastSweep_ = 0;
};

}  // namespace pollwick
