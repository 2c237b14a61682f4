#include "pollwick/core/utf8.hpp"
#include "pollwick/core/white_space.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pollwick {
namespace {

struct Utf8Case {
  std::string input;
  std::string expected;
};

TEST(UTF8, IllFormedSequencesBecomeOneReplacementPerMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  const Utf8Case cases[] = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {"Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC0\xAF", r + r},                      // overlong: C0 never starts a sequence
      {"\xE0\x80\x80", r + r + r},              // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},              // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},      // above U+10FFFF
      {"\xE2\x82", r},                          // cut at the end: one maximal subpart
      {"\xF0\x9F\x98" "x", r + "x"},            // cut before an ASCII byte
      {"\xE2\x28\xA1", r + "(" + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is valid UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validUTF8(c.input), c.expected) << ::testing::PrintToString(c.input);
    EXPECT_EQ(isValidUTF8(c.input), c.input == c.expected);
    EXPECT_TRUE(isValidUTF8(validUTF8(c.input)));
  }
}

TEST(UTF8, TrimmedWhiteSpaceRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},
      {" \t\n\r", ""},
      {"\tnote\n", "note"},
      {"\u3000\u00A0a b\u2028", "a b"},  // ideographic and no-break spaces, line separator
      {"  two  words  ", "two  words"},
      {"\xFF ", "\xFF"},                 // ill-formed bytes are content, kept as they are
      {" \xE2\x82", "\xE2\x82"},
      {"\u200Bx", "\u200Bx"},             // zero width space is not white space
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimmedWhiteSpace(text), trimmed) << text;
}

}  // namespace
}  // namespace pollwick
