#include "pollwick/core/bytes/checksums.hpp"

#include <array>
#include <cstddef>
#include <cstring>

#include <zlib.h>

namespace pollwick::Checksums {
namespace {

// Tables for CRC-16/USB by slicing: table[0] is the classic byte-at-a-time
// table; table[k][b] is the CRC of byte b followed by k zero bytes, so k + 1
// bytes can be folded in with independent lookups.
template <class T, std::size_t Slices>
constexpr std::array<std::array<T, 256>, Slices> makeTables(T polynomial) {
  std::array<std::array<T, 256>, Slices> tables{};
  for (unsigned b = 0; b < 256; ++b) {
    T crc = static_cast<T>(b);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<T>((crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1);
    tables[0][b] = crc;
  }
  for (std::size_t k = 1; k < Slices; ++k) {
    for (unsigned b = 0; b < 256; ++b) {
      const T previous = tables[k - 1][b];
      tables[k][b] = static_cast<T>((previous >> 8) ^ tables[0][previous & 0xFF]);
    }
  }
  return tables;
}

constexpr auto kCrc16Tables = makeTables<std::uint16_t, 8>(0xA001u);

std::uint64_t loadLE64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];  // compiles to one load on little-endian hosts
  return v;
}

}  // namespace

std::uint32_t crc32(ByteSpan bytes) {
  // zlib's CRC is CRC-32/ISO-HDLC; crc32_z takes a size_t length.
  return static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

std::uint16_t crc16(ByteSpan bytes) {
  const auto& t = kCrc16Tables;
  std::uint16_t crc = 0xFFFF;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();

  while (n >= 8) {
    const std::uint64_t a = loadLE64(p) ^ crc;
    crc = static_cast<std::uint16_t>(t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^
                                     t[4][(a >> 24) & 0xFF] ^ t[3][(a >> 32) & 0xFF] ^
                                     t[2][(a >> 40) & 0xFF] ^ t[1][(a >> 48) & 0xFF] ^ t[0][a >> 56]);
    p += 8;
    n -= 8;
  }
  while (n-- > 0) crc = static_cast<std::uint16_t>((crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF]);
  return static_cast<std::uint16_t>(crc ^ 0xFFFF);
}

std::uint8_t sum8(ByteSpan bytes) {
  std::uint8_t sum = 0;
  for (const std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  return sum;
}

}  // namespace pollwick::Checksums
