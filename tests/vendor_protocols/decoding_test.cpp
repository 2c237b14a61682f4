#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/vendor_protocols/vendor_protocol_engine.hpp"
#include "vendor_test_support.hpp"

namespace pollwick {
namespace {

using testing::Definition;
using testing::FieldType;
using Field = Definition::Field;

Field field(FieldType type, std::int64_t offset, std::optional<std::int64_t> length) {
  Field f;
  f.name = "f";
  f.type = type;
  f.offset = offset;
  f.length = length;
  return f;
}

VendorDecodedField decoded(const Field& f, const Bytes& payload) { return VendorProtocolEngine::decodeField(f, ByteSpan(payload)); }

TEST(VendorDecoding, UnreadableFields) {
  const VendorDecodedField withheld = VendorProtocolEngine::decodeField(field(FieldType::uint, 0, 1), std::nullopt);
  EXPECT_EQ(withheld, (VendorDecodedField{"f", {0, 0}, "", "Missing", "The payload bytes weren't recorded."}));

  struct Case {
    std::int64_t offset;
    std::optional<std::int64_t> length;
    const char* problem;
  };
  const Case cases[] = {
      {2, 4, "The payload has 3 bytes; the field needs bytes 2–5."},
      {7, std::nullopt, "The payload has 3 bytes; the field needs bytes 7–7."},
      {3, 1, "The payload has 3 bytes; the field needs bytes 3–3."},
      {-1, 1, "The payload has 3 bytes; the field needs bytes -1–-1."},
      {std::numeric_limits<std::int64_t>::max(), 2,
       "The payload has 3 bytes; the field needs bytes 9223372036854775807–9223372036854775807."},
  };
  for (const Case& c : cases) {
    const VendorDecodedField f = decoded(field(FieldType::bytes, c.offset, c.length), {1, 2, 3});
    EXPECT_EQ(f.range, (VendorDecodedField::Range{0, 0}));
    EXPECT_EQ(f.raw, "");
    EXPECT_EQ(f.value, "Missing");
    EXPECT_EQ(f.problem, std::string(c.problem));
  }
  // Without a length a field may start at the very end and be empty.
  EXPECT_EQ(decoded(field(FieldType::bytes, 3, std::nullopt), {1, 2, 3}),
            (VendorDecodedField{"f", {3, 3}, "", "", std::nullopt}));
}

TEST(VendorDecoding, Numbers) {
  struct Case {
    const char* name;
    FieldType type;
    Bytes payload;
    std::optional<Definition::Endianness> endian;
    std::optional<Definition::BitRange> bits;
    const char* value;
  };
  const auto big = Definition::Endianness::big;
  const Case cases[] = {
      {"little by default", FieldType::uint, {0x34, 0x12}, {}, {}, "4660"},
      {"big", FieldType::uint, {0x34, 0x12}, big, {}, "13330"},
      {"int -1", FieldType::int_, {0xFF}, {}, {}, "-1"},
      {"uint 255", FieldType::uint, {0xFF}, {}, {}, "255"},
      {"int bits", FieldType::int_, {0xFF}, {}, Definition::BitRange{4, 4}, "-1"},
      {"uint bits", FieldType::uint, {0xFF}, {}, Definition::BitRange{4, 4}, "15"},
      {"int positive", FieldType::int_, {0xFF, 0x7F}, {}, {}, "32767"},
      {"int 64 bits", FieldType::int_, Bytes(8, 0xFF), {}, {}, "-1"},
      {"uint 64 bits", FieldType::uint, Bytes(8, 0xFF), {}, {}, "18446744073709551615"},
      {"int big-endian 3 bytes", FieldType::int_, {0x80, 0x00, 0x01}, big, {}, "-8388607"},
      {"bits past 64", FieldType::uint, Bytes(8, 0xFF), {}, Definition::BitRange{64, 4}, "0"},
      {"whole 64-bit run", FieldType::int_, Bytes(8, 0x80), {}, Definition::BitRange{0, 64}, "-9187201950435737472"},
  };
  for (const Case& c : cases) {
    Field f = field(c.type, 0, static_cast<std::int64_t>(c.payload.size()));
    f.endian = c.endian;
    f.bits = c.bits;
    const VendorDecodedField d = decoded(f, c.payload);
    EXPECT_EQ(d.value, c.value) << c.name;
    EXPECT_EQ(d.problem, std::nullopt) << c.name;
    EXPECT_EQ(d.range, (VendorDecodedField::Range{0, static_cast<std::int64_t>(c.payload.size())})) << c.name;
  }
}

TEST(VendorDecoding, ScaleAndUnit) {
  Field f = field(FieldType::uint, 1, 1);
  f.unit = "°C";
  f.scale = 0.1;
  EXPECT_EQ(decoded(f, {0, 125}).value, "12.5 °C (raw 125)");
  f.scale = 1;
  EXPECT_EQ(decoded(f, {0, 125}).value, "125 °C");
  f.scale.reset();
  f.unit = "";
  EXPECT_EQ(decoded(f, {0, 125}).value, "125");
  f.type = FieldType::int_;
  f.scale = 1e-7;
  f.unit = "V";
  EXPECT_EQ(decoded(f, {0, 0xFE}).value, "-2e-07 V (raw -2)");
  EXPECT_EQ(VendorProtocolEngine::displayNumber("1234567", f, 1234567.0 / 1e-7 * 1e-7 * 1e7), "1.23457e+06 V (raw 1234567)");
  // Enums and flags take neither.
  f.type = FieldType::enum_;
  f.values = std::map<std::string, std::string>{{"0x7E", "Ready"}};
  EXPECT_EQ(decoded(f, {0, 0x7E}).value, "Ready (126)");
}

TEST(VendorDecoding, EnumsAndFlags) {
  Field e = field(FieldType::enum_, 0, 1);
  e.values = std::map<std::string, std::string>{{"0x03", "Three"}, {"ten", "Ten"}};
  EXPECT_EQ(decoded(e, {3}), (VendorDecodedField{"f", {0, 1}, "03", "Three (3)", std::nullopt}));
  e.values = std::map<std::string, std::string>{{" 3 ", "Three"}};
  EXPECT_EQ(decoded(e, {3}).value, "Three (3)") << "keys read with the number text rule";
  e.values = std::map<std::string, std::string>{{"4", "Four"}};
  EXPECT_EQ(decoded(e, {3}), (VendorDecodedField{"f", {0, 1}, "03", "Unknown (3)", "No name for 3 in the definition."}));
  e.values.reset();
  EXPECT_EQ(decoded(e, {3}).value, "Unknown (3)");

  Field f = field(FieldType::flags, 0, 1);
  f.flags = std::map<std::string, std::string>{{"0", "Ready"}, {"02", "Not bit 2"}};
  EXPECT_EQ(decoded(f, {0x05}), (VendorDecodedField{"f", {0, 1}, "05", "Ready, bit 2", std::nullopt}));
  EXPECT_EQ(decoded(f, {0x00}).value, "None");
  f.flags = std::map<std::string, std::string>{{"1", ""}, {"3", "Three"}};
  EXPECT_EQ(decoded(f, {0x0A}).value, ", Three") << "an empty name still takes its place";
  f.bits = Definition::BitRange{1, 2};
  f.flags.reset();
  EXPECT_EQ(decoded(f, {0xFF}).value, "bit 0, bit 1");
}

TEST(VendorDecoding, DataFields) {
  EXPECT_EQ(decoded(field(FieldType::ascii, 0, std::nullopt), {0x41, 0x42, 0x0A}),
            (VendorDecodedField{"f", {0, 3}, "41 42 0A", "AB.", "Non-printable bytes shown as \".\"."}));
  EXPECT_EQ(decoded(field(FieldType::ascii, 1, 2), {0, 0x7E, 0x20}).value, "~ ");
  EXPECT_EQ(decoded(field(FieldType::ascii, 1, 2), {0, 0x7E, 0x20}).problem, std::nullopt);

  EXPECT_EQ(decoded(field(FieldType::utf8, 0, std::nullopt), {0xC3, 0xA9}),
            (VendorDecodedField{"f", {0, 2}, "C3 A9", "é", std::nullopt}));
  EXPECT_EQ(decoded(field(FieldType::utf8, 0, std::nullopt), {0x41, 0xC3}),
            (VendorDecodedField{"f", {0, 2}, "41 C3", "A\uFFFD", "Not valid UTF-8; invalid bytes shown as U+FFFD."}));

  Bytes long300(300);
  for (std::size_t i = 0; i < long300.size(); ++i) long300[i] = static_cast<std::uint8_t>(i);
  const VendorDecodedField b = decoded(field(FieldType::bytes, 0, 300), long300);
  const std::string shown = Hex::string(ByteSpan(long300).first(256), " ") + " …";
  EXPECT_EQ(b.raw, shown);
  EXPECT_EQ(b.value, shown);
  EXPECT_EQ(b.range, (VendorDecodedField::Range{0, 300}));
  // Text fields show every byte, whatever the length.
  EXPECT_EQ(decoded(field(FieldType::ascii, 0, std::nullopt), Bytes(300, 0x41)).value, std::string(300, 'A'));
}

TEST(VendorDecoding, Messages) {
  Definition::Message m = testing::vendorMessage("status", {.prefix = "A5"});
  m.fields = {field(FieldType::uint, 0, 1), field(FieldType::uint, 1, 2), field(FieldType::ascii, 3, std::nullopt)};
  m.fields[1].name = "g";
  const VendorProtocolEngine engine(testing::vendorDefinition({testing::vendorMessage("other", {.prefix = "00"}), m}));

  const VendorDecodedMessage d = *engine.decode(testing::vendorTransfer(1, 0, {0xA5, 0x01, 0x02, 0x41}));
  EXPECT_EQ(d.messageIndex, 1);
  EXPECT_EQ(d.messageID, "status");
  EXPECT_EQ(d.name, "Message status");
  ASSERT_EQ(d.fields.size(), 3u);
  EXPECT_EQ(d.fields[0].value, "165");
  EXPECT_EQ(d.fields[1].value, "513");
  EXPECT_EQ(d.fields[1].id(), "1:g");
  EXPECT_EQ(d.fields[2].value, "A");

  // Short payload: the fields that fit still decode.
  const VendorDecodedMessage shortOne = *engine.decode(testing::vendorTransfer(1, 0, {0xA5, 0x01}));
  EXPECT_EQ(shortOne.fields[0].value, "165");
  EXPECT_EQ(shortOne.fields[1].problem, "The payload has 2 bytes; the field needs bytes 1–2.");
  EXPECT_EQ(shortOne.fields[2].problem, "The payload has 2 bytes; the field needs bytes 3–3.");

  EXPECT_EQ(engine.decode(testing::vendorTransfer(1, 0, {0x11})), std::nullopt);

  TransferEvent withheld = testing::vendorTransfer(1, 0);
  withheld.payload = PayloadState::withheld("Biometric device");
  const VendorDecodedMessage missing = engine.decodeMessage(withheld, 1);
  for (const auto& f : missing.fields) {
    EXPECT_EQ(f.value, "Missing");
    EXPECT_EQ(f.problem, "The payload bytes weren't recorded.");
  }
  EXPECT_EQ(hashValue(missing), hashValue(engine.decodeMessage(withheld, 1)));
}

}  // namespace
}  // namespace pollwick
