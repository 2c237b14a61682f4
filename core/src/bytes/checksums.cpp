#include "pollwick/core/bytes/checksums.hpp"

#include <array>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define POLLWICK_CRC32_CLMUL 1
#endif

namespace pollwick::Checksums {
namespace {

// Tables for the slicing method: table[0] is the classic byte-at-a-time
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

constexpr auto kCrc32Tables = makeTables<std::uint32_t, 16>(0xEDB88320u);
constexpr auto kCrc16Tables = makeTables<std::uint16_t, 8>(0xA001u);

std::uint64_t loadLE64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];  // compiles to one load on little-endian hosts
  return v;
}

// Folds `n` bytes (a multiple of 16) into the running (non-inverted) CRC
// register, sixteen bytes at a time.
std::uint32_t crc32Slicing(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  const auto& t = kCrc32Tables;
  while (n >= 16) {
    const std::uint64_t a = loadLE64(p) ^ crc;
    const std::uint64_t b = loadLE64(p + 8);
    crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][(a >> 24) & 0xFF] ^
          t[11][(a >> 32) & 0xFF] ^ t[10][(a >> 40) & 0xFF] ^ t[9][(a >> 48) & 0xFF] ^ t[8][a >> 56] ^
          t[7][b & 0xFF] ^ t[6][(b >> 8) & 0xFF] ^ t[5][(b >> 16) & 0xFF] ^ t[4][(b >> 24) & 0xFF] ^
          t[3][(b >> 32) & 0xFF] ^ t[2][(b >> 40) & 0xFF] ^ t[1][(b >> 48) & 0xFF] ^ t[0][b >> 56];
    p += 16;
    n -= 16;
  }
  return crc;
}

#ifdef POLLWICK_CRC32_CLMUL
// Carry-less multiplication folding (four 16-byte lanes folded 64 bytes
// ahead, then into one lane, then a Barrett reduction to 32 bits). The
// constants are powers of x modulo the bit-reflected CRC-32 polynomial:
// x^(4*128+32), x^(4*128-32) for the 64-byte fold, x^(128+32), x^(128-32) for
// the 16-byte fold, x^64 for the last step, then P(x) and floor(x^64 / P(x)).
// `n` is a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse2"), always_inline)) inline __m128i load(const std::uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x (128 bits) carried 128 or 512 bits further by the pair of constants k,
// plus the next data.
__attribute__((target("pclmul,sse2"), always_inline)) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

__attribute__((target("pclmul,sse2"))) std::uint32_t crc32Clmul(std::uint32_t crc, const std::uint8_t* p,
                                                              std::size_t n) {
  const __m128i fold64 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i fold16 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i last = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x1 = fold(x1, fold64, load(p));
    x2 = fold(x2, fold64, load(p + 16));
    x3 = fold(x3, fold64, load(p + 32));
    x4 = fold(x4, fold64, load(p + 48));
    p += 64;
    n -= 64;
  }
  x1 = fold(x1, fold16, x2);
  x1 = fold(x1, fold16, x3);
  x1 = fold(x1, fold16, x4);
  while (n >= 16) {
    x1 = fold(x1, fold16, load(p));
    p += 16;
    n -= 16;
  }

  // 128 bits to 64.
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, fold16, 0x10));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), last, 0x00));
  // Barrett reduction to 32 bits.
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  x = _mm_xor_si128(x, t);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
}

bool hasClmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
}
#endif

}  // namespace

std::uint32_t crc32(ByteSpan bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  const std::size_t blocks = n & ~std::size_t{15};
#ifdef POLLWICK_CRC32_CLMUL
  if (blocks >= 64 && hasClmul()) {
    crc = crc32Clmul(crc, p, blocks);
  } else {
    crc = crc32Slicing(crc, p, blocks);
  }
#else
  crc = crc32Slicing(crc, p, blocks);
#endif
  p += blocks;
  n -= blocks;
  const auto& t0 = kCrc32Tables[0];
  while (n-- > 0) crc = (crc >> 8) ^ t0[(crc ^ *p++) & 0xFF];
  return crc ^ 0xFFFFFFFFu;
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
