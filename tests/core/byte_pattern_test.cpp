#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/bytes/byte_pattern.hpp"

namespace pollwick {
namespace {

using Elements = std::vector<std::optional<std::uint8_t>>;
constexpr std::nullopt_t any = std::nullopt;

TEST(BytePattern, Parse) {
  struct Case {
    const char* text;
    std::optional<Elements> elements;
  };
  const Elements deadEf = {0xDE, 0xAD, any, 0xEF};
  const Case cases[] = {
      {"DE AD ?? EF", deadEf},
      {"dead??ef", deadEf},
      {"DE,AD,??,EF", deadEf},
      {"  de\tad\n??,,ef  ", deadEf},
      {"??", Elements{any}},
      {"????", Elements{any, any}},
      {"00 ff Ff", Elements{0x00, 0xFF, 0xFF}},
      {"?", std::nullopt},
      {"A??B", std::nullopt},  // "??" counts only on a pair boundary
      {"?A", std::nullopt},
      {"0x12", std::nullopt},
      {"123", std::nullopt},
      {"12 3", std::nullopt},
      {"GG", std::nullopt},
      {"", std::nullopt},
      {" ,\n\t", std::nullopt},
      {"12\r\n34", std::nullopt},  // the carriage return stays in the token
      {"12;34", std::nullopt},
      {"+F", std::nullopt},  // signs are not read
      {"-0", std::nullopt},
      {"12 +F", std::nullopt},
      {"\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = BytePattern::parse(c.text);
    ASSERT_EQ(p.has_value(), c.elements.has_value());
    if (p) {
      EXPECT_EQ(p->elements, *c.elements);
    }
  }
  // A NUL inside the text is an ordinary character of its token.
  EXPECT_EQ(BytePattern::parse(std::string_view("1\0", 2)), std::nullopt);
}

TEST(BytePattern, FromText) {
  EXPECT_EQ(BytePattern::fromText("é").elements, (Elements{0xC3, 0xA9}));
  EXPECT_EQ(BytePattern::fromText("A?").elements, (Elements{0x41, 0x3F}));
  EXPECT_TRUE(BytePattern::fromText("").elements.empty());
}

TEST(BytePattern, EqualityAndHash) {
  const auto a = *BytePattern::parse("00 ??");
  const auto b = *BytePattern::parse("00??");
  const auto c = *BytePattern::parse("00 00");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);  // a wildcard equals only a wildcard
  EXPECT_NE(BytePattern::fromText("A"), BytePattern::fromText("AA"));
  std::unordered_set<BytePattern> set{a, b, c};
  EXPECT_EQ(set.size(), 2u);
}

// The plain definition: every start whose present elements all match.
std::vector<std::int64_t> naiveOffsets(const BytePattern& p, const Bytes& bytes, std::int64_t limit) {
  std::vector<std::int64_t> out;
  if (p.elements.empty() || p.elements.size() > bytes.size() || limit <= 0) return out;
  for (std::size_t s = 0; s + p.elements.size() <= bytes.size(); ++s) {
    bool match = true;
    for (std::size_t i = 0; i < p.elements.size(); ++i) {
      if (p.elements[i] && *p.elements[i] != bytes[s + i]) match = false;
    }
    if (match) out.push_back(static_cast<std::int64_t>(s));
    if (static_cast<std::int64_t>(out.size()) == limit) break;
  }
  return out;
}

TEST(BytePattern, Offsets) {
  struct Case {
    const char* pattern;
    Bytes bytes;
    std::int64_t limit;
    std::vector<std::int64_t> offsets;
  };
  const Case cases[] = {
      {"AA AA", {0xAA, 0xAA, 0xAA}, 10, {0, 1}},
      {"AA AA", {0xAA, 0xAA, 0xAA}, 1, {0}},
      {"AA AA", {0xAA, 0xAA, 0xAA}, 0, {}},
      {"AA AA", {0xAA, 0xAA, 0xAA}, -1, {}},
      {"DE AD ?? EF", {0x00, 0xDE, 0xAD, 0x55, 0xEF, 0xDE, 0xAD, 0xEF}, 10, {1}},
      {"DE AD ?? EF", {0xDE, 0xAD, 0x00}, 10, {}},  // one byte longer than the payload
      {"01 02", {0x01, 0x02}, 5, {0}},              // exactly the payload
      {"02", {0x01, 0x02, 0x03, 0x02}, 5, {1, 3}},
      {"?? 02", {0x02, 0x02, 0x01, 0x02}, 5, {0, 2}},  // anchor not at the start
      {"?? 02", {0x02}, 5, {}},
      {"?? ?? 03", {0x03, 0x03, 0x03, 0x03}, 5, {0, 1}},
      {"?? ??", {1, 2, 3, 4}, 10, {0, 1, 2}},
      {"?? ??", {1, 2, 3, 4}, 2, {0, 1}},
      {"??", {}, 10, {}},
      {"01 ?? ??", {0x01, 0x01, 0x01}, 10, {0}},  // trailing wildcards bound the last start
      {"01 ?? 01", {0x01, 0x05, 0x01, 0x05, 0x01}, 10, {0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto p = BytePattern::parse(c.pattern);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->offsets(c.bytes, c.limit), c.offsets);
  }
  EXPECT_TRUE(BytePattern{}.offsets(Bytes{1, 2}, 5).empty());
  EXPECT_TRUE(BytePattern::fromText("").offsets(Bytes{}, 5).empty());
  EXPECT_EQ(BytePattern::fromText("ab").offsets(Bytes{'x', 'a', 'b', 'a', 'b'}, 5),
            (std::vector<std::int64_t>{1, 3}));
}

// Searching agrees with the plain definition over many small patterns and
// payloads built from a narrow alphabet (so that matches are frequent).
TEST(BytePattern, OffsetsAgreeWithTheDefinition) {
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 16;
  };
  for (int round = 0; round < 3000; ++round) {
    Bytes payload(next() % 40);
    for (auto& b : payload) b = static_cast<std::uint8_t>(next() % 3);
    BytePattern p;
    p.elements.resize(1 + next() % 5);
    for (auto& e : p.elements) {
      if (next() % 3 == 0) {
        e = std::nullopt;
      } else {
        e = static_cast<std::uint8_t>(next() % 3);
      }
    }
    const std::int64_t limit = static_cast<std::int64_t>(next() % 6) - 1;
    ASSERT_EQ(p.offsets(payload, limit), naiveOffsets(p, payload, limit)) << "round " << round;
  }
}

}  // namespace
}  // namespace pollwick
