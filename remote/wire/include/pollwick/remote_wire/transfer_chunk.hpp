#pragma once

// One piece of one file of a transfer, as the `chunk` frame carries it in
// either direction. The one binary payload of the file exchange: a 28-byte
// big-endian header (the transfer's UUID as its 16 bytes in text order, the
// file index in 4 bytes, the offset in 8) and then the data, whose length is
// what the frame's length leaves.

#include <cstddef>
#include <cstdint>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

struct TransferChunk {
  static constexpr std::size_t headerSize = 28;
  // The most data bytes (TransferLimits::maxChunk) and the largest payload.
  static constexpr std::size_t maxData = 1'048'576;
  static constexpr std::size_t maxPayload = headerSize + maxData;

  UUID transferID;
  std::uint32_t fileIndex = 0;  // in the manifest's list, from 0
  std::uint64_t offset = 0;     // where `data` starts in that file
  Bytes data;

  // The payload, built in one buffer of exactly 28 + n bytes (the data copied
  // once). Throws FrameFailure (tooLarge, the data's byte count) for more
  // than 1 MiB of data.
  Bytes encoded() const;

  // The chunk a payload holds; the data is every byte after the header,
  // possibly none, copied once. Throws MessageFailure (malformed) with
  // "chunk header" below 28 bytes and "chunk too large" over 1,048,604, before
  // anything is allocated. Whether the file index, the offset and the length
  // fit the transfer is the receiver's business.
  static TransferChunk decode(ByteSpan payload);

  friend bool operator==(const TransferChunk&, const TransferChunk&) = default;
};

std::size_t hashValue(const TransferChunk& chunk);

}  // namespace pollwick

template <>
struct std::hash<pollwick::TransferChunk> {
  std::size_t operator()(const pollwick::TransferChunk& v) const { return pollwick::hashValue(v); }
};
