#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/bytes/hex.hpp"

namespace pollwick {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

const Bytes kFive = {0x01, 0x02, 0x03, 0x04, 0x05};

// A reader views bytes it does not own. Made from a temporary container it
// would read freed memory, so that does not compile; containers that outlive
// the reader, and spans, are taken.
static_assert(!std::is_constructible_v<ByteReader, Bytes&&>);
static_assert(!std::is_constructible_v<ByteReader, const Bytes&&>);
static_assert(!std::is_constructible_v<ByteReader, std::array<std::uint8_t, 4>&&>);
static_assert(std::is_constructible_v<ByteReader, Bytes&>);
static_assert(std::is_constructible_v<ByteReader, const Bytes&>);
static_assert(std::is_constructible_v<ByteReader, const std::array<std::uint8_t, 4>&>);
static_assert(std::is_constructible_v<ByteReader, ByteSpan>);
static_assert(std::is_copy_constructible_v<ByteReader> && std::is_move_constructible_v<ByteReader>);

TEST(ByteReader, FixedWidthReadsStopAtTheEdges) {
  const ByteReader r(kFive);
  EXPECT_EQ(r.count(), 5);
  EXPECT_EQ(r.uint8(-1), std::nullopt);
  EXPECT_EQ(r.uint8(5), std::nullopt);
  EXPECT_EQ(r.uint8(4), 0x05);
  EXPECT_EQ(r.uint16(4), std::nullopt);
  EXPECT_EQ(r.uint16(3), 0x0504);
  EXPECT_EQ(r.uint32(2), std::nullopt);
  EXPECT_EQ(r.uint32(1), 0x05040302u);
  EXPECT_EQ(r.uint32(-1), std::nullopt);
}

TEST(ByteReader, UnsignedLittleEndianSizes) {
  const Bytes pair = {0x34, 0x12};
  EXPECT_EQ(ByteReader(pair).unsignedLE(0, 2), 0x1234u);
  EXPECT_EQ(ByteReader(pair).unsignedLE(0, 1), 0x34u);
  EXPECT_EQ(ByteReader(pair).unsignedLE(1, 2), std::nullopt);

  const Bytes ff(9, 0xFF);
  const ByteReader r(ff);
  EXPECT_EQ(r.unsignedLE(0, 0), std::nullopt);
  EXPECT_EQ(r.unsignedLE(0, 9), std::nullopt);
  EXPECT_EQ(r.unsignedLE(0, -1), std::nullopt);
  EXPECT_EQ(r.unsignedLE(0, 8), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(r.unsignedLE(1, 8), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(r.unsignedLE(2, 8), std::nullopt);
}

TEST(ByteReader, RunsOfBytes) {
  const ByteReader r(kFive);
  EXPECT_EQ(r.bytesUpTo(2, 100), (Bytes{0x03, 0x04, 0x05}));
  EXPECT_EQ(r.bytesUpTo(5, 1), Bytes{});
  EXPECT_EQ(r.bytesUpTo(0, 0), Bytes{});
  EXPECT_EQ(r.bytesUpTo(0, -3), Bytes{});
  EXPECT_EQ(r.bytesUpTo(-1, 3), Bytes{});
  EXPECT_EQ(r.bytes(5, 0), Bytes{});
  EXPECT_EQ(r.bytes(5, 1), std::nullopt);
  EXPECT_EQ(r.bytes(1, 3), (Bytes{0x02, 0x03, 0x04}));
  EXPECT_EQ(r.bytes(0, 5), kFive);
  EXPECT_EQ(r.bytes(0, 6), std::nullopt);
  EXPECT_EQ(r.bytes(-1, 1), std::nullopt);
  EXPECT_EQ(r.bytes(1, -1), std::nullopt);
}

// Offsets and counts at the ends of the 64-bit range must give nothing, never
// wrap around into a read (run under UBSan, which traps on signed overflow).
TEST(ByteReader, OffsetsNearTheIntegerLimitsAreAbsent) {
  const ByteReader r(kFive);
  const std::int64_t offsets[] = {kMax, kMax - 1, kMax - 7, kMin, kMin + 1, 4, 5, 6};
  const std::int64_t counts[] = {kMax, kMax - 1, kMax - 3, kMin, 2, 8};
  for (const std::int64_t o : offsets) {
    SCOPED_TRACE(o);
    EXPECT_EQ(r.uint8(o), o == 4 ? std::optional<std::uint8_t>(0x05) : std::nullopt);
    EXPECT_EQ(r.uint16(o), std::nullopt);
    EXPECT_EQ(r.uint32(o), std::nullopt);
    for (std::int64_t size = 1; size <= 8; ++size) {
      if (o == 4 && size == 1) continue;
      EXPECT_EQ(r.unsignedLE(o, size), std::nullopt);
    }
    for (const std::int64_t n : counts) {
      EXPECT_EQ(r.bytes(o, n), std::nullopt);
      if (o == 4 && n > 0) {
        EXPECT_EQ(r.bytesUpTo(o, n), Bytes{0x05});
      } else {
        EXPECT_EQ(r.bytesUpTo(o, n), Bytes{});
      }
    }
  }
  EXPECT_EQ(r.unsignedLE(0, kMax), std::nullopt);
  EXPECT_EQ(r.unsignedLE(0, kMin), std::nullopt);
  EXPECT_EQ(r.bytesUpTo(0, kMax), kFive);
  EXPECT_EQ(r.bytesUpTo(3, kMax), (Bytes{0x04, 0x05}));
  EXPECT_FALSE(r.contains(1, kMax));
  EXPECT_FALSE(r.contains(kMax, 1));
  EXPECT_FALSE(r.contains(5, kMax));
  EXPECT_TRUE(r.contains(5, 0));
}

TEST(ByteReader, EmptyData) {
  const ByteReader r;
  EXPECT_EQ(r.count(), 0);
  EXPECT_EQ(r.uint8(0), std::nullopt);
  EXPECT_EQ(r.bytes(0, 0), Bytes{});
  EXPECT_EQ(r.bytes(0, 1), std::nullopt);
  EXPECT_EQ(r.bytesUpTo(0, 1), Bytes{});
}

TEST(Hex, StringAndCArray) {
  const Bytes b = {0x01, 0xAB, 0x00, 0xFF};
  EXPECT_EQ(Hex::string(b, " "), "01 AB 00 FF");
  EXPECT_EQ(Hex::string(b, ""), "01AB00FF");
  EXPECT_EQ(Hex::string(b, ", "), "01, AB, 00, FF");
  EXPECT_EQ(Hex::string({}, " "), "");
  EXPECT_EQ(Hex::cArrayText(Bytes{0x01, 0xAB}), "0x01, 0xAB");
  EXPECT_EQ(Hex::cArrayText(Bytes{0x7F}), "0x7F");
  EXPECT_EQ(Hex::cArrayText({}), "");
}

TEST(Hex, Prefixed) {
  struct Case {
    std::uint64_t value;
    int digits;
    const char* text;
  };
  const Case cases[] = {
      {2, 2, "0x02"},
      {0x409, 4, "0x0409"},
      {0x1234, 2, "0x1234"},
      {0, 4, "0x0000"},
      {0, 0, "0x0"},
      {0xAB, -3, "0xAB"},
      {std::numeric_limits<std::uint64_t>::max(), 2, "0xFFFFFFFFFFFFFFFF"},
      {0xABCDEF, 8, "0x00ABCDEF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex::prefixed(c.value, c.digits), c.text) << c.value;
}

TEST(Hex, Parse) {
  struct Case {
    const char* text;
    std::optional<Bytes> bytes;
  };
  const Case cases[] = {
      {"0x12, 0xab:CD-ef", Bytes{0x12, 0xAB, 0xCD, 0xEF}},
      {"0X12 0x34", Bytes{0x12, 0x34}},
      {"de\tad\r\nbe;ef", Bytes{0xDE, 0xAD, 0xBE, 0xEF}},
      {"00ff", Bytes{0x00, 0xFF}},
      {"1 2", Bytes{0x12}},  // separators go before pairs are taken
      {"123", std::nullopt},
      {"1g", std::nullopt},
      {"zz", std::nullopt},
      {"+F", std::nullopt},  // no signs
      {"-0F", Bytes{0x0F}},  // a minus is a separator
      {"0x", Bytes{}},
      {"", Bytes{}},
      {" ,;:-\t\r\n", Bytes{}},
      {"12 34 5", std::nullopt},
      {"\xC3\xA9", std::nullopt},
      // Prefixes go before separators, wherever a "0x" stands.
      {"10x2", Bytes{0x12}},     // the 0 of "0x" is never a digit
      {"00x12", std::nullopt},   // leaves the odd "012"
      {"0-x12", std::nullopt},   // the removed "-" does not make a prefix
      {"0X0x0xAB", Bytes{0xAB}},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex::parse(c.text), c.bytes) << c.text;
}

// The steps as written, one after the other: every "0x" becomes a space,
// then every "0X"; the separators go; the rest is read two characters at a time.
std::optional<Bytes> literalParse(std::string text) {
  for (const char* prefix : {"0x", "0X"}) {
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
      text.replace(at, 2, " ");
    }
  }
  std::erase_if(text, [](char c) { return std::string_view(" ,;\n\r\t:-").find(c) != std::string_view::npos; });
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const std::string pair = text.substr(i, 2);
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(std::stoi(pair, nullptr, 16)));
  }
  return out;
}

// The one-pass reading agrees with the steps on texts rich in prefixes and separators.
TEST(Hex, ParseAgreesWithTheStepsInOrder) {
  const std::string_view alphabet = "00xX1aF- :,g";
  std::uint32_t seed = 2024;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 16;
  };
  for (int round = 0; round < 5000; ++round) {
    std::string text(next() % 12, ' ');
    for (char& c : text) c = alphabet[next() % alphabet.size()];
    ASSERT_EQ(Hex::parse(text), literalParse(text)) << '"' << text << '"';
  }
}

TEST(Hex, DumpAlignsTheTextColumn) {
  Bytes b;
  for (int i = 0; i < 20; ++i) b.push_back(static_cast<std::uint8_t>(0x41 + i));
  b[1] = 0x00;
  b[2] = 0x7F;
  const std::string dump = Hex::dump(b, 16);
  EXPECT_EQ(dump,
            "00000000  41 00 7F 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  A..DEFGHIJKLMNOP\n"
            "00000010  51 52 53 54                                      QRST");
  const auto lineBreak = dump.find('\n');
  ASSERT_NE(lineBreak, std::string::npos);
  EXPECT_EQ(dump.find("  A"), dump.find("  Q", lineBreak) - lineBreak - 1);
  EXPECT_EQ(Hex::dump({}, 16), "");
}

// A run that ends exactly at a line's end leaves no empty line and no final line feed.
TEST(Hex, DumpOfWholeLines) {
  const Bytes b = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};
  EXPECT_EQ(Hex::dump(b, 4),
            "00000000  30 31 32 33  0123\n"
            "00000004  34 35 36 37  4567");
  EXPECT_EQ(Hex::dump(b, 8), "00000000  30 31 32 33 34 35 36 37  01234567");
  EXPECT_EQ(Hex::dump(ByteSpan(b).first(1), 3), "00000000  30        0");
}

// A width below 1 counts as 1, so the dump ends instead of looping forever.
TEST(Hex, DumpWithZeroOrNegativeWidthUsesOneBytePerLine) {
  const Bytes b = {0x41, 0x00};
  const std::string expected =
      "00000000  41  A\n"
      "00000001  00  .";
  EXPECT_EQ(Hex::dump(b, 0), expected);
  EXPECT_EQ(Hex::dump(b, -5), expected);
  EXPECT_EQ(Hex::dump(b, 1), expected);
}

}  // namespace
}  // namespace pollwick
