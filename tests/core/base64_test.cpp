#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/base64.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick {
namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

Base64::Base64Error decodeFailure(std::string_view text) {
  try {
    (void)Base64::decode(text);
  } catch (const Base64::Base64Failure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "“" << text << "” decoded";
  return {};
}

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  // RFC 4648, section 10.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64::encode(bytesOf(plain)), encoded);
    EXPECT_EQ(Base64::decode(encoded), bytesOf(plain)) << encoded;
  }
  // Both characters beyond the letters and digits, and every byte value.
  EXPECT_EQ(Base64::encode(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  for (std::size_t length = 0; length <= all.size(); length += 85) {
    const Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(Base64::decode(Base64::encode(part)), part);
  }
}

TEST(Base64, RefusesEverythingButCanonicalText) {
  using Kind = Base64::Base64Error::Kind;
  const struct {
    std::string text;
    Base64::Base64Error error;
  } cases[] = {
      {"Zm9v\nYmFy", {Kind::badCharacter, 4}},  // line breaks
      {"Zm9v YmFy", {Kind::badCharacter, 4}},
      {" Zm9v", {Kind::badCharacter, 0}},
      {"Zm9-", {Kind::badCharacter, 3}},  // the URL-safe alphabet
      {"Zm9_", {Kind::badCharacter, 3}},
      {"Zm\xC3\xA9v", {Kind::badCharacter, 2}},
      {std::string("Zm\0v", 4), {Kind::badCharacter, 2}},
      {"Zm8", {Kind::badLength, 3}},  // padding left out
      {"Zg=", {Kind::badLength, 3}},
      {"Zg===", {Kind::badLength, 5}},
      {"====", {Kind::badPadding, 0}},
      {"Z===", {Kind::badPadding, 1}},
      {"Zg=A", {Kind::badPadding, 2}},
      {"Zg==Zm9v", {Kind::badPadding, 2}},  // padding in the middle
      {"Zh==", {Kind::nonZeroBits, 1}},   // stray bits: "f" is Zg==
      {"Zm9=", {Kind::nonZeroBits, 2}},   // "fo" is Zm8=
  };
  for (const auto& c : cases) EXPECT_EQ(decodeFailure(c.text), c.error) << c.text;
  EXPECT_EQ(Base64::Base64Error({Kind::badCharacter, 4}).message(),
            "The text isn't valid Base64: the character at offset 4 is outside the Base64 alphabet.");
  EXPECT_EQ(Base64::Base64Error({Kind::badLength, 3}).message(),
            "The text isn't valid Base64: its length, 3 characters, is not a multiple of 4.");
}

TEST(Base64, JSONReaderNamesTheKeyAndTheFault) {
  const json::Value document = json::parse(R"({"data": "Zm9v", "bad": "Zm 9v", "number": 3})");
  const json::In in(document);
  EXPECT_EQ(json::readBase64(in["data"]), bytesOf("foo"));
  try {
    (void)json::readBase64(in["bad"]);
    FAIL() << "bad Base64 read";
  } catch (const json::JSONFailure& failure) {
    EXPECT_EQ(failure.error.kind, json::JSONError::Kind::dataCorrupted);
    EXPECT_EQ(failure.error.path, "bad");
    EXPECT_EQ(failure.error.detail, "the text isn't valid Base64: the character at offset 2 is outside the Base64 alphabet");
  }
  EXPECT_THROW((void)json::readBase64(in["number"]), json::JSONFailure);
}

}  // namespace
}  // namespace pollwick
