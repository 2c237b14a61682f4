#pragma once

// A one-shot decoder of LZFSE streams: a run of blocks, each opened by a
// four-byte magic, ended by `bvx$`. It reads uncompressed blocks (`bvx-`),
// LZVN blocks (`bvxn`) and LZFSE blocks with their header in plain
// (`bvx1`) or packed (`bvx2`) form.
//
// The stream comes from a peer and is hostile until decoded: every length,
// count, table and distance is checked before it is used, nothing is written
// beyond `maxOutput` bytes, and the work is linear in the output and input.
// There is no encoder.

#include <cstddef>
#include <cstdint>

#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick::lzfse {

enum class DecodeStatus {
  ok,           // the whole stream decoded, `bytes` holds the output
  malformed,    // not a valid stream: a bad magic or header, a cut block,
                // an impossible distance, bytes after the end marker...
  outputLimit,  // a valid-looking stream that decodes to more than maxOutput
};

struct DecodeResult {
  DecodeStatus status = DecodeStatus::malformed;
  Bytes bytes;  // the output when status is ok, empty otherwise
};

// The four-byte block magics as little-endian words.
inline constexpr std::uint32_t endOfStreamMagic = 0x24787662;    // "bvx$"
inline constexpr std::uint32_t uncompressedMagic = 0x2d787662;   // "bvx-"
inline constexpr std::uint32_t lzvnMagic = 0x6e787662;           // "bvxn"
inline constexpr std::uint32_t plainHeaderMagic = 0x31787662;    // "bvx1"
inline constexpr std::uint32_t packedHeaderMagic = 0x32787662;   // "bvx2"

// The size of a `bvx1` block header: the fields below in this order, all
// little-endian, then two bytes of padding.
//   u32 magic, n_raw_bytes, n_payload_bytes, n_literals, n_matches,
//       n_literal_payload_bytes, n_lmd_payload_bytes;
//   i32 literal_bits; u16 literal_state[4]; i32 lmd_bits;
//   u16 l_state, m_state, d_state;
//   u16 l_freq[20], m_freq[20], d_freq[64], literal_freq[256]
inline constexpr std::size_t plainHeaderSize = 772;

// Decodes a whole stream, which must end with `bvx$` and nothing after it.
DecodeResult decode(ByteSpan stream, std::size_t maxOutput);

}  // namespace pollwick::lzfse
