#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "comma_locale.hpp"
#include "pollwick/core/bytes/byte_interpreter.hpp"
#include "pollwick/core/json.hpp"
#include "test_paths.hpp"

namespace pollwick {
namespace {

using BI = ByteInterpretation;

TEST(ByteInterpretation, Tables) {
  struct Row {
    BI interpretation;
    const char* raw;
    const char* title;
    std::optional<int> width;
    bool usesOrder;
  };
  const Row rows[] = {
      {BI::uint8, "uint8", "UInt8", 1, false},     {BI::uint16, "uint16", "UInt16", 2, true},
      {BI::uint32, "uint32", "UInt32", 4, true},   {BI::uint64, "uint64", "UInt64", 8, true},
      {BI::int8, "int8", "Int8", 1, false},        {BI::int16, "int16", "Int16", 2, true},
      {BI::int32, "int32", "Int32", 4, true},      {BI::int64, "int64", "Int64", 8, true},
      {BI::ascii, "ascii", "ASCII", {}, false},    {BI::utf8, "utf8", "UTF-8", {}, false},
      {BI::bitField, "bitField", "Bit Field", {}, false},
  };
  ASSERT_EQ(std::size(rows), allByteInterpretations.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.raw);
    EXPECT_EQ(allByteInterpretations[i], r.interpretation);
    EXPECT_EQ(rawValue(r.interpretation), r.raw);
    EXPECT_EQ(title(r.interpretation), r.title);
    EXPECT_EQ(byteWidth(r.interpretation), r.width);
    EXPECT_EQ(usesByteOrder(r.interpretation), r.usesOrder);
    EXPECT_EQ(byteInterpretationFromRaw(r.raw), r.interpretation);
  }
  for (const char* raw : {"", "UInt8", "Uint8", "bitfield", "uint8 ", "utf-8"}) {
    EXPECT_EQ(byteInterpretationFromRaw(raw), std::nullopt) << raw;
  }

  EXPECT_EQ(allByteOrders[0], ByteOrder::little);
  EXPECT_EQ(allByteOrders[1], ByteOrder::big);
  EXPECT_EQ(rawValue(ByteOrder::little), "little");
  EXPECT_EQ(rawValue(ByteOrder::big), "big");
  EXPECT_EQ(title(ByteOrder::little), "Little Endian");
  EXPECT_EQ(title(ByteOrder::big), "Big Endian");
  EXPECT_EQ(byteOrderFromRaw("big"), ByteOrder::big);
  EXPECT_EQ(byteOrderFromRaw("little"), ByteOrder::little);
  EXPECT_EQ(byteOrderFromRaw("Big"), std::nullopt);
}

// Stored settings carry the raw values; a text that is none of them fails.
TEST(ByteInterpretation, JSONFormReadsOnlyTheRawValues) {
  for (const BI as : allByteInterpretations) {
    const nlohmann::json value = json::toJSON(as);
    EXPECT_EQ(value, nlohmann::json(std::string(rawValue(as))));
    EXPECT_EQ(json::readByteInterpretation(json::In(value)), as);
  }
  for (const ByteOrder order : allByteOrders) {
    const nlohmann::json value = json::toJSON(order);
    EXPECT_EQ(value, nlohmann::json(std::string(rawValue(order))));
    EXPECT_EQ(json::readByteOrder(json::In(value)), order);
  }

  const auto settings = json::parse(R"({"hexInterpretation":"UInt8","hexByteOrder":"Little","other":1})");
  const json::In in(settings);
  try {
    json::readByteInterpretation(in["hexInterpretation"]);
    ADD_FAILURE() << "read succeeded";
  } catch (const json::JSONFailure& f) {
    EXPECT_EQ(f.error, (json::JSONError{json::JSONError::Kind::dataCorrupted, "hexInterpretation",
                                        "“UInt8” is not one of the allowed values"}));
  }
  EXPECT_THROW(json::readByteOrder(in["hexByteOrder"]), json::JSONFailure);
  EXPECT_THROW(json::readByteOrder(in["other"]), json::JSONFailure);
  EXPECT_THROW(json::readByteInterpretation(in["other"]), json::JSONFailure);
}

struct Case {
  const char* name;
  Bytes bytes;
  std::int64_t lower;
  std::int64_t upper;
  BI as;
  ByteOrder order;
  InterpretedValue expected;
};

constexpr const char* kNothing = "—";
constexpr const char* kNonPrintable = "Contains non-printable bytes (shown as \".\"); this may not be text.";
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

std::vector<Case> cases() {
  const auto L = ByteOrder::little;
  const auto B = ByteOrder::big;
  const Bytes pair = {0x34, 0x12};
  const Bytes six = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  return {
      // Selections.
      {"beyond the payload", pair, 5, 9, BI::uint8, L, {kNothing, "", "No bytes selected."}},
      {"empty range", pair, 1, 1, BI::ascii, L, {kNothing, "", "No bytes selected."}},
      {"lower above upper", six, 4, 2, BI::uint8, L, {kNothing, "", "No bytes selected."}},
      {"empty payload", {}, 0, 4, BI::bitField, L, {kNothing, "", "No bytes selected."}},
      {"whole 64-bit range", pair, kInt64Min, kInt64Max, BI::uint16, L, {"4660", "0x1234", std::nullopt}},
      {"negative lower clamps", pair, -3, 1, BI::uint8, L, {"52", "0x34", std::nullopt}},
      // Integers.
      {"uint16 over one byte", pair, 0, 1, BI::uint16, L, {kNothing, "", "UInt16 needs 2 bytes; 1 selected."}},
      {"uint32 over three", six, 0, 3, BI::uint32, B, {kNothing, "", "UInt32 needs 4 bytes; 3 selected."}},
      {"int64 over six", six, 0, 6, BI::int64, L, {kNothing, "", "Int64 needs 8 bytes; 6 selected."}},
      {"uint16 little", pair, 0, 2, BI::uint16, L, {"4660", "0x1234", std::nullopt}},
      {"uint16 big", pair, 0, 2, BI::uint16, B, {"13330", "0x3412", std::nullopt}},
      {"uint16 255", {0xFF, 0x00}, 0, 2, BI::uint16, L, {"255", "0x00FF", std::nullopt}},
      {"int8 0x80", {0x80}, 0, 1, BI::int8, B, {"-128", "0x80", std::nullopt}},
      {"uint8 0x80", {0x80}, 0, 1, BI::uint8, L, {"128", "0x80", std::nullopt}},
      {"int8 0xFF", {0xFF}, 0, 1, BI::int8, L, {"-1", "0xFF", std::nullopt}},
      {"int8 0x7F", {0x7F}, 0, 1, BI::int8, L, {"127", "0x7F", std::nullopt}},
      {"int16 -2", {0xFE, 0xFF}, 0, 2, BI::int16, L, {"-2", "0xFFFE", std::nullopt}},
      {"int16 big", {0xFE, 0xFF}, 0, 2, BI::int16, B, {"-257", "0xFEFF", std::nullopt}},
      {"int32 min", {0x00, 0x00, 0x00, 0x80}, 0, 4, BI::int32, L, {"-2147483648", "0x80000000", std::nullopt}},
      {"uint32 six", six, 0, 6, BI::uint32, L,
       {"67305985", "0x04030201", "Read the first 4 of 6 selected bytes."}},
      {"uint32 offset big", six, 2, 6, BI::uint32, B, {"50595078", "0x03040506", std::nullopt}},
      {"uint64 max", Bytes(8, 0xFF), 0, 8, BI::uint64, L,
       {"18446744073709551615", "0xFFFFFFFFFFFFFFFF", std::nullopt}},
      {"int64 -1", Bytes(8, 0xFF), 0, 8, BI::int64, B, {"-1", "0xFFFFFFFFFFFFFFFF", std::nullopt}},
      {"int64 min", {0x80, 0, 0, 0, 0, 0, 0, 0}, 0, 8, BI::int64, B,
       {"-9223372036854775808", "0x8000000000000000", std::nullopt}},
      {"uint64 big", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 9, BI::uint64, B,
       {"72623859790382856", "0x0102030405060708", "Read the first 8 of 9 selected bytes."}},
      {"uint8 ignores order", {0x80, 0x01}, 0, 2, BI::uint8, B,
       {"128", "0x80", "Read the first 1 of 2 selected bytes."}},
      // ASCII.
      {"ascii line feed", {'A', 'B', 0x0A}, 0, 3, BI::ascii, L, {"AB.", "3 bytes", std::nullopt}},
      {"ascii tab and return", {0x09, 'x', 0x0D}, 0, 3, BI::ascii, L, {".x.", "3 bytes", std::nullopt}},
      {"ascii nul", {0x41, 0x00}, 0, 2, BI::ascii, L, {"A.", "2 bytes", kNonPrintable}},
      {"ascii delete", {0x7F}, 0, 1, BI::ascii, L, {".", "1 bytes", kNonPrintable}},
      {"ascii high byte", {0xC3, 0xA9}, 0, 2, BI::ascii, L, {"..", "2 bytes", kNonPrintable}},
      {"ascii edges", {0x20, 0x7E}, 0, 2, BI::ascii, L, {" ~", "2 bytes", std::nullopt}},
      // UTF-8.
      {"utf8 e-acute", {0xC3, 0xA9}, 0, 2, BI::utf8, L, {"é", "1 character", std::nullopt}},
      {"utf8 cut", {0xC3}, 0, 1, BI::utf8, L, {kNothing, "", "Not valid UTF-8."}},
      {"utf8 cut by the range", {0xC3, 0xA9}, 0, 1, BI::utf8, L, {kNothing, "", "Not valid UTF-8."}},
      {"utf8 ascii", {'h', 'i', 0x0A}, 0, 3, BI::utf8, L, {"hi\n", "3 characters", std::nullopt}},
      {"utf8 combining mark", {'e', 0xCC, 0x81}, 0, 3, BI::utf8, L, {"e\xCC\x81", "1 character", std::nullopt}},
      {"utf8 crlf", {0x0D, 0x0A}, 0, 2, BI::utf8, L, {"\r\n", "1 character", std::nullopt}},
      {"utf8 flag", {0xF0, 0x9F, 0x87, 0xA9, 0xF0, 0x9F, 0x87, 0xAA}, 0, 8, BI::utf8, L,
       {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "1 character", std::nullopt}},
      {"utf8 nul", {0x41, 0x00}, 0, 2, BI::utf8, L, {std::string("A\0", 2), "2 characters", std::nullopt}},
      {"utf8 overlong", {0xC0, 0xAF}, 0, 2, BI::utf8, L, {kNothing, "", "Not valid UTF-8."}},
      {"utf8 overlong three", {0xE0, 0x80, 0xAF}, 0, 3, BI::utf8, L, {kNothing, "", "Not valid UTF-8."}},
      {"utf8 surrogate", {0xED, 0xA0, 0x80}, 0, 3, BI::utf8, L, {kNothing, "", "Not valid UTF-8."}},
      {"utf8 above 10FFFF", {0xF4, 0x90, 0x80, 0x80}, 0, 4, BI::utf8, L, {kNothing, "", "Not valid UTF-8."}},
      {"utf8 lone continuation", {0x80}, 0, 1, BI::utf8, L, {kNothing, "", "Not valid UTF-8."}},
      {"utf8 U+10FFFF", {0xF4, 0x8F, 0xBF, 0xBF}, 0, 4, BI::utf8, L,
       {"\xF4\x8F\xBF\xBF", "1 character", std::nullopt}},
      // Bits.
      {"bits none", {0x00}, 0, 1, BI::bitField, B, {"00000000", "No bits set", std::nullopt}},
      {"bits two bytes", {0x05, 0x80}, 0, 2, BI::bitField, L,
       {"00000101 10000000", "Set: byte 0 bit 0, byte 0 bit 2, byte 1 bit 7", std::nullopt}},
      {"bits offset in payload", {0x00, 0x00, 0x00, 0x40}, 3, 4, BI::bitField, L,
       {"01000000", "Set: byte 3 bit 6", std::nullopt}},
  };
}

TEST(ByteInterpreter, Cases) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ByteInterpreter::interpret(c.bytes, c.lower, c.upper, c.as, c.order), c.expected);
  }
}

// Only the first 16 set bits are listed, with offsets in the whole payload.
TEST(ByteInterpreter, BitFieldListsSixteenEntries) {
  Bytes payload(10, 0x00);
  payload.insert(payload.end(), {0xFF, 0xFF, 0xFF});
  const auto v = ByteInterpreter::interpret(payload, 10, 13, BI::bitField, ByteOrder::little);
  EXPECT_EQ(v.text, "11111111 11111111 11111111");
  std::string expected = "Set: ";
  for (int i = 0; i < 16; ++i) {
    if (i != 0) expected += ", ";
    expected += "byte " + std::to_string(10 + i / 8) + " bit " + std::to_string(i % 8);
  }
  EXPECT_EQ(v.detail, expected);
  EXPECT_TRUE(v.detail.starts_with("Set: byte 10 bit 0, "));
  EXPECT_TRUE(v.detail.ends_with(", byte 11 bit 7"));
  EXPECT_EQ(v.problem, std::nullopt);
}

// A large selection in every reading stays linear and never fails.
TEST(ByteInterpreter, LargeSelections) {
  Bytes payload(100000, 0x61);
  for (const BI as : allByteInterpretations) {
    const auto v = ByteInterpreter::interpret(payload, 0, static_cast<std::int64_t>(payload.size()), as,
                                              ByteOrder::big);
    SCOPED_TRACE(std::string(rawValue(as)));
    EXPECT_FALSE(v.text.empty());
  }
  EXPECT_EQ(ByteInterpreter::interpret(payload, 0, 100000, BI::utf8, ByteOrder::little).detail,
            "100000 characters");
  EXPECT_EQ(ByteInterpreter::interpret(payload, 0, 100000, BI::ascii, ByteOrder::little).detail, "100000 bytes");
}

// Numbers never pick up the process locale's digit grouping or decimal comma.
TEST(ByteInterpreter, TextsIgnoreACommaLocale) {
  testing::CommaLocale locale;
  if (!locale.active()) POLLWICK_SKIP_FOR_WANT("The de_DE.UTF-8 locale is not installed.");
  const Bytes big(8, 0xFF);
  EXPECT_EQ(ByteInterpreter::interpret(big, 0, 8, BI::uint64, ByteOrder::little),
            (InterpretedValue{"18446744073709551615", "0xFFFFFFFFFFFFFFFF", std::nullopt}));
  EXPECT_EQ(ByteInterpreter::interpret(big, 0, 4, BI::int32, ByteOrder::little).text, "-1");
  const Bytes many(1234, 0x30);
  EXPECT_EQ(ByteInterpreter::interpret(many, 0, 1234, BI::ascii, ByteOrder::little).detail, "1234 bytes");
  EXPECT_EQ(ByteInterpreter::interpret(many, 0, 1234, BI::utf8, ByteOrder::little).detail, "1234 characters");
  EXPECT_EQ(ByteInterpreter::interpret(many, 0, 1234, BI::uint16, ByteOrder::little).problem,
            "Read the first 2 of 1234 selected bytes.");
  Bytes bits(2000, 0x00);
  bits[1500] = 0x01;
  EXPECT_EQ(ByteInterpreter::interpret(bits, 1000, 2000, BI::bitField, ByteOrder::little).detail,
            "Set: byte 1500 bit 0");
}

TEST(InterpretedValue, EqualityAndHash) {
  const InterpretedValue a{"1", "0x01", std::nullopt};
  const InterpretedValue b{"1", "0x01", std::string()};
  EXPECT_NE(a, b);
  std::unordered_set<InterpretedValue> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace pollwick
