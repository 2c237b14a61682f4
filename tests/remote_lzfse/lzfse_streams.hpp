#pragma once

// Small LZFSE streams built by hand for the decoder's tests, fuzz seeds and
// the event batch tests, and the rewriting of a packed (`bvx2`) block header
// into its plain (`bvx1`) form, which no encoder writes.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick::lzfse_streams {

inline void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes endMarker() { return {'b', 'v', 'x', '$'}; }

// A `bvx-` block holding `bytes` as they are.
inline Bytes rawBlock(const Bytes& bytes) {
  Bytes out = {'b', 'v', 'x', '-'};
  put32(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// A `bvxn` block announcing `rawCount` output bytes with `payload` as its
// LZVN opcodes.
inline Bytes lzvnBlock(std::uint32_t rawCount, const Bytes& payload) {
  Bytes out = {'b', 'v', 'x', 'n'};
  put32(out, rawCount);
  put32(out, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A whole stream of raw blocks: `bytes` cut into blocks of `blockSize`.
inline Bytes rawStream(const Bytes& bytes, std::size_t blockSize) {
  Bytes out;
  for (std::size_t at = 0; at < bytes.size(); at += blockSize) {
    const std::size_t n = std::min(blockSize, bytes.size() - at);
    const Bytes block = rawBlock(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
    out.insert(out.end(), block.begin(), block.end());
  }
  const Bytes end = endMarker();
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// `stream` with its first block, which must be `bvx2`, rewritten with a
// plain header; empty when the first block is not `bvx2` or is damaged.
inline Bytes withPlainHeader(const Bytes& stream) {
  if (stream.size() < 32 || stream[0] != 'b' || stream[1] != 'v' || stream[2] != 'x' || stream[3] != '2') return {};
  const auto u64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | stream[at + static_cast<std::size_t>(i)];
    return v;
  };
  const auto bits = [](std::uint64_t word, int shift, int width) {
    return static_cast<std::uint32_t>((word >> shift) & ((std::uint64_t{1} << width) - 1));
  };
  const std::uint64_t w0 = u64(8), w1 = u64(16), w2 = u64(24);
  const std::uint32_t headerSize = bits(w2, 0, 32);
  if (headerSize < 32 || headerSize > stream.size()) return {};

  // The frequency tables: a prefix code read from the low bits up.
  std::vector<std::uint16_t> freq;
  std::uint64_t accum = 0;
  int accumBits = 0;
  std::size_t at = 32;
  while (freq.size() < 360 && headerSize > 32) {
    while (at < headerSize && accumBits <= 56) {
      accum |= std::uint64_t{stream[at++]} << accumBits;
      accumBits += 8;
    }
    int width = 0;
    std::uint16_t value = 0;
    if ((accum & 3) == 0) {
      width = 2;
    } else if ((accum & 3) == 2) {
      width = 2, value = 1;
    } else if ((accum & 7) == 1) {
      width = 3, value = 2;
    } else if ((accum & 7) == 5) {
      width = 3, value = 3;
    } else if ((accum & 7) == 3) {
      width = 5, value = static_cast<std::uint16_t>(4 + ((accum >> 3) & 3));
    } else if ((accum & 15) == 7) {
      width = 8, value = static_cast<std::uint16_t>(8 + ((accum >> 4) & 15));
    } else {
      width = 14, value = static_cast<std::uint16_t>(24 + ((accum >> 4) & 0x3FF));
    }
    if (width > accumBits) return {};
    freq.push_back(value);
    accum >>= width;
    accumBits -= width;
  }
  freq.resize(360);

  const std::uint32_t literalPayload = bits(w0, 20, 20);
  const std::uint32_t lmdPayload = bits(w1, 40, 20);
  Bytes out = {'b', 'v', 'x', '1'};
  put32(out, static_cast<std::uint32_t>(stream[4] | stream[5] << 8 | stream[6] << 16 | stream[7] << 24));
  put32(out, literalPayload + lmdPayload);
  put32(out, bits(w0, 0, 20));   // literals
  put32(out, bits(w0, 40, 20));  // matches
  put32(out, literalPayload);
  put32(out, lmdPayload);
  put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(bits(w0, 60, 3)) - 7));
  for (int i = 0; i < 4; ++i) put16(out, static_cast<std::uint16_t>(bits(w1, 10 * i, 10)));
  put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(bits(w1, 60, 3)) - 7));
  put16(out, static_cast<std::uint16_t>(bits(w2, 32, 10)));
  put16(out, static_cast<std::uint16_t>(bits(w2, 42, 10)));
  put16(out, static_cast<std::uint16_t>(bits(w2, 52, 10)));
  for (const std::uint16_t f : freq) put16(out, f);
  put16(out, 0);  // padding to the header's 772 bytes
  out.insert(out.end(), stream.begin() + headerSize, stream.end());
  return out;
}

}  // namespace pollwick::lzfse_streams
