#include "pollwick/remote_lzfse/lzfse.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace pollwick::lzfse {

namespace {

// Symbol and state counts of the four entropy-coded streams of a block.
constexpr int lSymbols = 20;
constexpr int mSymbols = 20;
constexpr int dSymbols = 64;
constexpr int literalSymbols = 256;
constexpr int lStates = 64;
constexpr int mStates = 64;
constexpr int dStates = 256;
constexpr int literalStates = 1024;
constexpr int frequencyCount = lSymbols + mSymbols + dSymbols + literalSymbols;

// Most matches and literals one block may carry.
constexpr std::uint32_t matchesPerBlock = 10'000;
constexpr std::uint32_t literalsPerBlock = 4 * matchesPerBlock;

// Literal length (L) and match length (M) symbols: symbol i stands for base[i]
// plus `extra[i]` further bits.
constexpr std::array<std::uint8_t, lSymbols> lExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<std::uint8_t, mSymbols> mExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 3, 5, 8, 11};

// Each symbol's base follows the previous one's range.
template <std::size_t N>
constexpr std::array<std::int32_t, N> basesOf(const std::array<std::uint8_t, N>& extra) {
  std::array<std::int32_t, N> base{};
  for (std::size_t i = 1; i < N; ++i) base[i] = base[i - 1] + (std::int32_t{1} << extra[i - 1]);
  return base;
}

// Distance symbols: four per extra-bit count, 0 to 15 bits.
constexpr std::array<std::uint8_t, dSymbols> dExtraBitsTable() {
  std::array<std::uint8_t, dSymbols> extra{};
  for (int i = 0; i < dSymbols; ++i) extra[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i / 4);
  return extra;
}
constexpr auto dExtraBits = dExtraBitsTable();
constexpr auto lBase = basesOf(lExtraBits);
constexpr auto mBase = basesOf(mExtraBits);
constexpr auto dBase = basesOf(dExtraBits);
static_assert(lBase[19] == 60 && mBase[19] == 312 && dBase[63] == 229'372);

std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Thrown inside the decoder and turned into a status at its edge.
struct Malformed {};
struct OverLimit {};

// Where decoded bytes go: a buffer that grows block by block, never beyond
// the caller's limit. Matches may reach back into earlier blocks.
class Output {
 public:
  explicit Output(std::size_t limit) : limit_(limit) {}

  std::size_t size() const { return size_; }
  // Room for a block of `n` bytes; returns where it starts.
  std::uint8_t* open(std::uint32_t n) {
    if (n > limit_ - size_) throw OverLimit{};
    const std::size_t needed = size_ + n;
    if (needed > bytes_.size()) bytes_.resize(std::max<std::size_t>(needed, std::min(limit_, bytes_.size() * 2)));
    std::uint8_t* start = bytes_.data() + size_;
    size_ = needed;
    return start;
  }
  std::uint8_t* data() { return bytes_.data(); }
  Bytes take() {
    bytes_.resize(size_);
    return std::move(bytes_);
  }

 private:
  Bytes bytes_;
  std::size_t size_ = 0;
  std::size_t limit_;
};

// memcpy of `n` bytes; nothing for 0, where either pointer may be null
// (an empty output has no storage yet).
void copyBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  if (n > 0) std::memcpy(dst, src, n);
}

// Copies a match of `length` bytes from `distance` bytes back; the ranges may
// overlap (a distance below the length repeats the last `distance` bytes).
void copyMatch(std::uint8_t* dst, std::size_t distance, std::size_t length) {
  const std::uint8_t* src = dst - distance;
  if (distance >= length) {
    std::memcpy(dst, src, length);
    return;
  }
  if (distance == 1) {
    std::memset(dst, *src, length);
    return;
  }
  // [src, dst) repeats with period `distance`; each copy doubles it.
  std::size_t period = distance;
  while (length > 0) {
    const std::size_t n = std::min(period, length);
    std::memcpy(dst, src, n);
    dst += n;
    length -= n;
    period += n;
  }
}

// ---------------------------------------------------------------- LZVN

// Decodes one LZVN payload into exactly `rawCount` bytes at `dst`.
void decodeLZVN(const std::uint8_t* src, std::size_t srcCount, std::uint8_t* blockStart, std::uint32_t rawCount,
                std::size_t priorOutput) {
  const std::uint8_t* const srcEnd = src + srcCount;
  std::uint8_t* dst = blockStart;
  std::uint8_t* const dstEnd = blockStart + rawCount;
  std::size_t lastDistance = 0;

  for (;;) {
    if (src == srcEnd) throw Malformed{};
    const std::uint8_t op = src[0];
    const auto available = static_cast<std::size_t>(srcEnd - src);
    std::size_t literals = 0;
    std::size_t match = 0;
    std::size_t distance = lastDistance;
    std::size_t opLength = 1;

    if ((op & 0xF0) == 0x70) throw Malformed{};  // undefined
    if (op >= 0xA0 && op <= 0xBF) {
      // 101LLMMM DDDDDDMM DDDDDDDD: medium distance
      if (available < 3) throw Malformed{};
      opLength = 3;
      literals = (op >> 3) & 3;
      match = (static_cast<std::size_t>(op & 7) << 2 | (src[1] & 3)) + 3;
      distance = static_cast<std::size_t>(src[1] >> 2) | static_cast<std::size_t>(src[2]) << 6;
      if (distance == 0) throw Malformed{};
    } else if (op == 0xE0) {
      // 11100000 LLLLLLLL: long literal run
      if (available < 2) throw Malformed{};
      opLength = 2;
      literals = static_cast<std::size_t>(src[1]) + 16;
    } else if (op > 0xE0 && op < 0xF0) {
      literals = op & 0x0F;  // 1110LLLL
    } else if (op == 0xF0) {
      // 11110000 MMMMMMMM: long match at the previous distance
      if (available < 2) throw Malformed{};
      opLength = 2;
      match = static_cast<std::size_t>(src[1]) + 16;
    } else if (op > 0xF0) {
      match = op & 0x0F;  // 1111MMMM
    } else if ((op & 7) == 6) {
      if (op == 0x06) {
        // End of stream: the opcode and seven more bytes.
        if (available < 8) throw Malformed{};
        if (dst != dstEnd) throw Malformed{};
        return;
      }
      if (op == 0x0E || op == 0x16) {  // no operation
        ++src;
        continue;
      }
      if (op < 0x40) throw Malformed{};  // undefined
      // LLMMM110: match at the previous distance
      literals = op >> 6;
      match = ((op >> 3) & 7) + 3;
    } else if ((op & 7) == 7) {
      // LLMMM111 DDDDDDDD DDDDDDDD: large distance
      if (available < 3) throw Malformed{};
      opLength = 3;
      literals = op >> 6;
      match = ((op >> 3) & 7) + 3;
      distance = static_cast<std::size_t>(src[1]) | static_cast<std::size_t>(src[2]) << 8;
      if (distance == 0) throw Malformed{};
    } else {
      // LLMMMDDD DDDDDDDD: small distance
      if (available < 2) throw Malformed{};
      opLength = 2;
      literals = op >> 6;
      match = ((op >> 3) & 7) + 3;
      distance = static_cast<std::size_t>(op & 7) << 8 | src[1];
      if (distance == 0) throw Malformed{};
    }

    if (literals > available - opLength) throw Malformed{};
    src += opLength;
    const auto room = static_cast<std::size_t>(dstEnd - dst);
    if (literals > room || match > room - literals) throw Malformed{};
    copyBytes(dst, src, literals);
    src += literals;
    dst += literals;
    if (match > 0) {
      if (distance == 0 || distance > priorOutput + static_cast<std::size_t>(dst - blockStart)) throw Malformed{};
      copyMatch(dst, distance, match);
      dst += match;
      lastDistance = distance;
    }
  }
}

// ---------------------------------------------------------------- LZFSE

// The decoded fields of a `bvx1` or `bvx2` header.
struct BlockHeader {
  std::uint32_t rawCount = 0;
  std::uint32_t literalCount = 0;
  std::uint32_t matchCount = 0;
  std::uint32_t literalPayloadCount = 0;
  std::uint32_t lmdPayloadCount = 0;
  std::int32_t literalBits = 0;
  std::array<std::uint16_t, 4> literalState{};
  std::int32_t lmdBits = 0;
  std::uint16_t lState = 0;
  std::uint16_t mState = 0;
  std::uint16_t dState = 0;
  std::array<std::uint16_t, frequencyCount> frequencies{};  // L, M, D, literal
};

// One frequency from the low bits of `bits`: a prefix code of 2 to 14 bits
// for values 0 to 1047. Sets `width` to the code's length.
std::uint16_t frequencyValue(std::uint32_t bits, int& width) {
  switch (bits & 3) {
    case 0: width = 2; return 0;
    case 2: width = 2; return 1;
    default: break;
  }
  switch (bits & 7) {
    case 1: width = 3; return 2;
    case 5: width = 3; return 3;
    case 3: width = 5; return static_cast<std::uint16_t>(4 + ((bits >> 3) & 3));
    default: break;
  }
  if ((bits & 15) == 7) {
    width = 8;
    return static_cast<std::uint16_t>(8 + ((bits >> 4) & 15));
  }
  width = 14;
  return static_cast<std::uint16_t>(24 + ((bits >> 4) & 0x3FF));
}

std::uint64_t field(std::uint64_t word, int shift, int width) {
  return (word >> shift) & ((std::uint64_t{1} << width) - 1);
}

// A packed header; sets `headerSize` to its length.
BlockHeader readPackedHeader(const std::uint8_t* p, std::size_t available, std::size_t& headerSize) {
  constexpr std::size_t fixedSize = 32;
  if (available < fixedSize) throw Malformed{};
  BlockHeader h;
  h.rawCount = load32(p + 4);
  const std::uint64_t w0 = load64(p + 8);
  const std::uint64_t w1 = load64(p + 16);
  const std::uint64_t w2 = load64(p + 24);
  h.literalCount = static_cast<std::uint32_t>(field(w0, 0, 20));
  h.literalPayloadCount = static_cast<std::uint32_t>(field(w0, 20, 20));
  h.matchCount = static_cast<std::uint32_t>(field(w0, 40, 20));
  h.literalBits = static_cast<std::int32_t>(field(w0, 60, 3)) - 7;
  for (int i = 0; i < 4; ++i) h.literalState[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(field(w1, 10 * i, 10));
  h.lmdPayloadCount = static_cast<std::uint32_t>(field(w1, 40, 20));
  h.lmdBits = static_cast<std::int32_t>(field(w1, 60, 3)) - 7;
  headerSize = static_cast<std::size_t>(field(w2, 0, 32));
  h.lState = static_cast<std::uint16_t>(field(w2, 32, 10));
  h.mState = static_cast<std::uint16_t>(field(w2, 42, 10));
  h.dState = static_cast<std::uint16_t>(field(w2, 52, 10));
  if (headerSize < fixedSize || headerSize > available) throw Malformed{};

  // The frequencies, read least significant bit first up to the header's
  // end; nothing but fewer than 8 bits may be left over.
  const std::uint8_t* src = p + fixedSize;
  const std::uint8_t* const end = p + headerSize;
  if (src != end) {
    std::uint32_t accum = 0;
    int accumBits = 0;
    for (std::uint16_t& f : h.frequencies) {
      while (src < end && accumBits + 8 <= 32) {
        accum |= std::uint32_t{*src++} << accumBits;
        accumBits += 8;
      }
      int width = 0;
      f = frequencyValue(accum, width);
      if (width > accumBits) throw Malformed{};
      accum >>= width;
      accumBits -= width;
    }
    if (accumBits >= 8 || src != end) throw Malformed{};
  }
  return h;
}

BlockHeader readPlainHeader(const std::uint8_t* p, std::size_t available) {
  if (available < plainHeaderSize) throw Malformed{};
  BlockHeader h;
  h.rawCount = load32(p + 4);
  const std::uint32_t payloadCount = load32(p + 8);
  h.literalCount = load32(p + 12);
  h.matchCount = load32(p + 16);
  h.literalPayloadCount = load32(p + 20);
  h.lmdPayloadCount = load32(p + 24);
  h.literalBits = static_cast<std::int32_t>(load32(p + 28));
  for (std::size_t i = 0; i < 4; ++i) h.literalState[i] = load16(p + 32 + 2 * i);
  h.lmdBits = static_cast<std::int32_t>(load32(p + 40));
  h.lState = load16(p + 44);
  h.mState = load16(p + 46);
  h.dState = load16(p + 48);
  for (std::size_t i = 0; i < h.frequencies.size(); ++i) h.frequencies[i] = load16(p + 50 + 2 * i);
  if (std::uint64_t{h.literalPayloadCount} + h.lmdPayloadCount != payloadCount) throw Malformed{};
  return h;
}

// A decoding table entry: read `bits` bits, the next state is `delta` plus
// them. Value entries read `valueBits` more bits below the state bits and
// add them to `base`.
struct LiteralEntry {
  std::int16_t delta;
  std::uint8_t bits;
  std::uint8_t symbol;
};
struct ValueEntry {
  std::int16_t delta;
  std::uint8_t totalBits;  // state bits + value bits
  std::uint8_t valueBits;
  std::int32_t base;
};

// Calls `emit(symbol, stateBits, delta)` for each state in order. The states
// of a symbol are consecutive; a used table must fill every state.
template <class Emit>
void buildTable(const std::uint16_t* freq, int symbols, int states, Emit emit) {
  int sum = 0;
  for (int i = 0; i < symbols; ++i) sum += freq[i];
  if (sum == 0) return;  // an unused stream: it must decode no symbol
  if (sum != states) throw Malformed{};
  const int stateWidth = std::countl_zero(static_cast<std::uint32_t>(states));
  for (int s = 0; s < symbols; ++s) {
    const int f = freq[s];
    if (f == 0) continue;
    const int k = std::countl_zero(static_cast<std::uint32_t>(f)) - stateWidth;
    const int j0 = ((2 * states) >> k) - f;
    for (int j = 0; j < f; ++j) {
      if (j < j0) {
        emit(s, k, ((f + j) << k) - states);
      } else {
        emit(s, k - 1, (j - j0) << (k - 1));
      }
    }
  }
}

void buildLiteralTable(const std::uint16_t* freq, std::array<LiteralEntry, literalStates>& table) {
  std::size_t n = 0;
  buildTable(freq, literalSymbols, literalStates, [&](int symbol, int bits, int delta) {
    table[n++] = {static_cast<std::int16_t>(delta), static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(symbol)};
  });
}

template <std::size_t States, std::size_t Symbols>
void buildValueTable(const std::uint16_t* freq, const std::array<std::uint8_t, Symbols>& extra,
                     const std::array<std::int32_t, Symbols>& base, std::array<ValueEntry, States>& table) {
  std::size_t n = 0;
  buildTable(freq, static_cast<int>(Symbols), static_cast<int>(States), [&](int symbol, int bits, int delta) {
    const auto s = static_cast<std::size_t>(symbol);
    table[n++] = {static_cast<std::int16_t>(delta), static_cast<std::uint8_t>(bits + extra[s]), extra[s], base[s]};
  });
}

// A bit stream read backwards from the end of its bytes: the last byte's
// high bits first, less its top unused bits. Refills bring the
// accumulator to 56 to 63 bits, in whole bytes. Past the first byte a refill
// shifts in zeros and counts them; consuming any of them makes the stream
// malformed (checked by `finish`).
class BackwardBits {
 public:
  // `topUnused`: 0 to 7 bits of the last byte that carry nothing (a header
  // gives them as a negative count); any set one is malformed.
  BackwardBits(const std::uint8_t* start, const std::uint8_t* end, std::int32_t initialBits)
      : start_(start), cursor_(end) {
    const std::int64_t bits = std::int64_t{initialBits} + (initialBits != 0 ? 64 : 56);
    if (bits < 56 || bits >= 64) throw Malformed{};
    refillBytes(initialBits != 0 ? 8 : 7);
    accumBits_ = static_cast<int>(bits);
    if ((accum_ >> accumBits_) != 0) throw Malformed{};
  }

  void refill() { refillBytes(static_cast<std::size_t>((63 - accumBits_) >> 3)); }

  std::uint32_t take(int n) {
    // n <= accumBits_ holds: refills keep at least 56 bits for at most 56 read.
    accumBits_ -= n;
    return static_cast<std::uint32_t>((accum_ >> accumBits_) & ((std::uint64_t{1} << n) - 1));
  }

  // No zero filled in past the first byte was consumed.
  void finish() const {
    if (accumBits_ < padding_) throw Malformed{};
  }

 private:
  void refillBytes(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t b = 0;
      if (cursor_ > start_) {
        b = *--cursor_;
      } else {
        padding_ += 8;
      }
      accum_ = (accum_ << 8) | b;
    }
    accumBits_ += static_cast<int>(8 * n);
  }

  const std::uint8_t* start_;
  const std::uint8_t* cursor_;
  std::uint64_t accum_ = 0;
  int accumBits_ = 0;
  int padding_ = 0;
};

// Decodes one LZFSE block whose header is `h` and whose payloads follow at
// `payload` into `dst` (exactly h.rawCount bytes).
void decodeLZFSEBlock(const BlockHeader& h, const std::uint8_t* payload, std::uint8_t* blockStart,
                      std::size_t priorOutput) {
  if (h.literalCount > literalsPerBlock || h.matchCount > matchesPerBlock) throw Malformed{};
  for (const std::uint16_t s : h.literalState) {
    if (s >= literalStates) throw Malformed{};
  }
  if (h.lState >= lStates || h.mState >= mStates || h.dState >= dStates) throw Malformed{};

  const std::uint16_t* freq = h.frequencies.data();
  const std::uint16_t* literalFreq = freq + lSymbols + mSymbols + dSymbols;
  std::array<LiteralEntry, literalStates> literalTable{};
  std::array<ValueEntry, lStates> lTable{};
  std::array<ValueEntry, mStates> mTable{};
  std::array<ValueEntry, dStates> dTable{};
  buildLiteralTable(literalFreq, literalTable);
  buildValueTable(freq, lExtraBits, lBase, lTable);
  buildValueTable(freq + lSymbols, mExtraBits, mBase, mTable);
  buildValueTable(freq + lSymbols + mSymbols, dExtraBits, dBase, dTable);
  const auto sumOf = [](const std::uint16_t* f, int n) {
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += f[i];
    return sum;
  };
  if (h.literalCount > 0 && sumOf(literalFreq, literalSymbols) == 0) throw Malformed{};
  if (h.matchCount > 0 && (sumOf(freq, lSymbols) == 0 || sumOf(freq + lSymbols, mSymbols) == 0 ||
                           sumOf(freq + lSymbols + mSymbols, dSymbols) == 0)) {
    throw Malformed{};
  }

  // Literals: four interleaved states, decoded four at a time.
  const std::uint32_t paddedLiterals = (h.literalCount + 3) & ~std::uint32_t{3};
  Bytes literals(paddedLiterals);
  {
    BackwardBits in(payload, payload + h.literalPayloadCount, h.literalBits);
    std::array<std::uint32_t, 4> state = {h.literalState[0], h.literalState[1], h.literalState[2], h.literalState[3]};
    for (std::uint32_t i = 0; i < paddedLiterals; i += 4) {
      in.refill();
      for (std::size_t j = 0; j < 4; ++j) {
        const LiteralEntry e = literalTable[state[j]];
        literals[i + j] = e.symbol;
        state[j] = static_cast<std::uint32_t>(e.delta + static_cast<std::int32_t>(in.take(e.bits)));
      }
    }
    in.finish();
  }

  // Matches: literal length, match length, distance (0: the previous one).
  const std::uint8_t* lmd = payload + h.literalPayloadCount;
  BackwardBits in(lmd, lmd + h.lmdPayloadCount, h.lmdBits);
  std::uint32_t states[3] = {h.lState, h.mState, h.dState};
  const auto value = [&](const ValueEntry* table, std::uint32_t& state) {
    const ValueEntry e = table[state];
    const std::uint32_t bits = in.take(e.totalBits);
    state = static_cast<std::uint32_t>(e.delta + static_cast<std::int32_t>(bits >> e.valueBits));
    return static_cast<std::size_t>(e.base) + (bits & ((std::uint32_t{1} << e.valueBits) - 1));
  };
  std::uint8_t* dst = blockStart;
  std::uint8_t* const dstEnd = blockStart + h.rawCount;
  const std::uint8_t* literal = literals.data();
  const std::uint8_t* const literalEnd = literals.data() + h.literalCount;
  std::int64_t distance = -1;
  for (std::uint32_t n = 0; n < h.matchCount; ++n) {
    in.refill();
    const std::size_t l = value(lTable.data(), states[0]);
    const std::size_t m = value(mTable.data(), states[1]);
    const std::size_t d = value(dTable.data(), states[2]);
    if (d != 0) distance = static_cast<std::int64_t>(d);
    if (l > static_cast<std::size_t>(literalEnd - literal)) throw Malformed{};
    const auto room = static_cast<std::size_t>(dstEnd - dst);
    if (l > room || m > room - l) throw Malformed{};
    const std::size_t behind = priorOutput + static_cast<std::size_t>(dst - blockStart) + l;
    if (distance <= 0 || static_cast<std::size_t>(distance) > behind) throw Malformed{};
    copyBytes(dst, literal, l);
    literal += l;
    dst += l;
    copyMatch(dst, static_cast<std::size_t>(distance), m);
    dst += m;
  }
  in.finish();
  if (dst != dstEnd) throw Malformed{};
}

Bytes decodeStream(ByteSpan stream, std::size_t maxOutput) {
  Output out(maxOutput);
  const std::uint8_t* p = stream.data();
  std::size_t left = stream.size();
  const auto advance = [&](std::size_t n) {
    p += n;
    left -= n;
  };
  for (;;) {
    if (left < 4) throw Malformed{};
    const std::uint32_t magic = load32(p);
    switch (magic) {
      case endOfStreamMagic:
        if (left != 4) throw Malformed{};
        return out.take();
      case uncompressedMagic: {
        if (left < 8) throw Malformed{};
        const std::uint32_t n = load32(p + 4);
        if (n > left - 8) throw Malformed{};
        std::uint8_t* dst = out.open(n);
        copyBytes(dst, p + 8, n);
        advance(8 + std::size_t{n});
        break;
      }
      case lzvnMagic: {
        if (left < 12) throw Malformed{};
        const std::uint32_t raw = load32(p + 4);
        const std::uint32_t payload = load32(p + 8);
        if (payload > left - 12) throw Malformed{};
        const std::size_t prior = out.size();
        std::uint8_t* dst = out.open(raw);
        decodeLZVN(p + 12, payload, dst, raw, prior);
        advance(12 + std::size_t{payload});
        break;
      }
      case plainHeaderMagic:
      case packedHeaderMagic: {
        std::size_t headerSize = plainHeaderSize;
        const BlockHeader h =
            magic == plainHeaderMagic ? readPlainHeader(p, left) : readPackedHeader(p, left, headerSize);
        const std::uint64_t payload = std::uint64_t{h.literalPayloadCount} + h.lmdPayloadCount;
        if (payload > left - headerSize) throw Malformed{};
        const std::size_t prior = out.size();
        std::uint8_t* dst = out.open(h.rawCount);
        decodeLZFSEBlock(h, p + headerSize, dst, prior);
        advance(headerSize + static_cast<std::size_t>(payload));
        break;
      }
      default: throw Malformed{};
    }
  }
}

}  // namespace

DecodeResult decode(ByteSpan stream, std::size_t maxOutput) {
  try {
    return {DecodeStatus::ok, decodeStream(stream, maxOutput)};
  } catch (const Malformed&) {
    return {DecodeStatus::malformed, {}};
  } catch (const OverLimit&) {
    return {DecodeStatus::outputLimit, {}};
  }
}

}  // namespace pollwick::lzfse
