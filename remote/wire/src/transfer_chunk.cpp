#include "pollwick/remote_wire/transfer_chunk.hpp"

#include <cstring>

#include "pollwick/core/hasher.hpp"
#include "pollwick/remote_wire/frame.hpp"
#include "pollwick/remote_wire/json_payload.hpp"
#include "wire_hash.hpp"

namespace pollwick {

namespace {

template <class T>
void putBigEndian(std::uint8_t* out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out[sizeof(T) - 1 - i] = static_cast<std::uint8_t>(value & 0xFF);
    value = static_cast<T>(value >> 8);
  }
}

template <class T>
T getBigEndian(const std::uint8_t* in) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | in[i]);
  return value;
}

}  // namespace

Bytes TransferChunk::encoded() const {
  if (data.size() > maxData) fail(FrameError::tooLarge(static_cast<std::int64_t>(data.size())));
  // The header is written in place (g++ 12 at -O3 takes an insert of it
  // into the reserved, empty buffer for an overflow), then the data follows.
  Bytes out;
  out.reserve(headerSize + data.size());
  out.resize(headerSize);
  std::memcpy(out.data(), transferID.bytes.data(), 16);
  putBigEndian(out.data() + 16, fileIndex);
  putBigEndian(out.data() + 20, offset);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

TransferChunk TransferChunk::decode(ByteSpan payload) {
  if (payload.size() < headerSize) fail(MessageError::malformed("chunk header"));
  if (payload.size() > maxPayload) fail(MessageError::malformed("chunk too large"));
  TransferChunk chunk;
  std::memcpy(chunk.transferID.bytes.data(), payload.data(), 16);
  chunk.fileIndex = getBigEndian<std::uint32_t>(payload.data() + 16);
  chunk.offset = getBigEndian<std::uint64_t>(payload.data() + 20);
  chunk.data.assign(payload.begin() + headerSize, payload.end());
  return chunk;
}

std::size_t hashValue(const TransferChunk& chunk) {
  Hasher h;
  h.add(hashValue(chunk.transferID));
  h.add(chunk.fileIndex);
  h.add(chunk.offset);
  remote_wire::addBytes(h, chunk.data);
  return h.value();
}

}  // namespace pollwick
