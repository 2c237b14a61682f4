#include "pollwick/core/markup_escaping.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/core/white_space.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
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

TEST(VisibleText, LineBreakingAndReorderingCharactersBecomeReplacements) {
  const std::string r = "\uFFFD";
  const Utf8Case cases[] = {
      {"", ""},
      {"Widget \u00A0\u00E9 \u200B\u200D \u202F\u2065 \U0001F600 ~",
       "Widget \u00A0\u00E9 \u200B\u200D \u202F\u2065 \U0001F600 ~"},
      {"\u061B\u061C\u200E\u200F\u2010", "\u061B" + r + r + r + "\u2010"},  // the bidi marks
      {std::string("a\0b\tc\nd\re\x1F" "f\x7F" "g", 13),
       "a" + r + "b" + r + "c" + r + "d" + r + "e" + r + "f" + r + "g"},
      {"\xC2\x80\xC2\x85\xC2\x9F\xC2\xA0", r + r + r + "\u00A0"},  // C1 controls, then a no-break space
      {"\u2027\u2028\u2029\u202A\u202E\u202F", "\u2027" + r + r + r + r + "\u202F"},
      {"\u2066\u2067\u2068\u2069\u206A", r + r + r + r + "\u206A"},
      {"x\xFF\xE2\x80y", "x" + r + r + "y"},  // ill-formed, as validUTF8 has it
  };
  for (const auto& c : cases) EXPECT_EQ(visibleText(c.input), c.expected) << c.input;
  EXPECT_TRUE(needsMakingVisible(U'\u202E'));
  EXPECT_FALSE(needsMakingVisible(U' '));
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

namespace pollwick::utf8_test {

// Texts whose user-perceived characters span several bytes or code points.
struct GraphemeCase {
  const char* name;
  std::string text;
  std::size_t count;
  std::size_t firstTwoBytes;  // bytes of the first two characters
};

TEST(UTF8, GraphemeClustersCountAndCutWholeCharacters) {
  const GraphemeCase cases[] = {
      {"empty", "", 0, 0},
      {"ASCII", "abc", 3, 2},
      {"CR LF is one", "\r\nx\r", 3, 3},
      {"combining mark", "e\xCC\x81" "x" "y", 3, 4},
      {"flag of two regional indicators", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" "a" "b", 3, 9},
      {"emoji with skin tone and joiner",
       "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x92\xBB" "ab", 3, 16},
      {"Hangul jamo", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8" "z", 2, 10},
      {"ill-formed bytes count as their replacements", "\xFF\xC3" "a", 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(graphemeCount(c.text), c.count);
    EXPECT_EQ(firstGraphemes(c.text, 2), std::string_view(c.text).substr(0, c.firstTwoBytes));
    EXPECT_EQ(firstGraphemes(c.text, 0), "");
    EXPECT_EQ(firstGraphemes(c.text, 100), c.text);
    // The byte bound keeps whole characters only: one byte short of two
    // characters keeps at most one.
    EXPECT_EQ(graphemesWithin(c.text, c.firstTwoBytes), std::string_view(c.text).substr(0, c.firstTwoBytes));
    if (c.count >= 2) {
      EXPECT_LT(graphemesWithin(c.text, c.firstTwoBytes - 1).size(), c.firstTwoBytes - 1 + 1);
      EXPECT_EQ(graphemeCount(graphemesWithin(c.text, c.firstTwoBytes - 1)), 1u);
    }
  }
  // A cut byte bound inside a multi-byte character drops the whole of it.
  EXPECT_EQ(graphemesWithin("a\xC3\xA9", 2), "a");
  EXPECT_EQ(graphemesWithin("e\xCC\x81", 2), "");
}

}  // namespace pollwick::utf8_test

namespace pollwick::utf8_xml_test {

// What XML 1.0 cannot hold becomes the replacement (here dropped or U+FFFD);
// ill-formed UTF-8 becomes U+FFFD; tab, line breaks and markup stay as they are.
TEST(XMLCharacters, ForbiddenCharactersReplaced) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"a\x01\x1B" "b\tc\nd\re", "", "ab\tc\nd\re"},
      {"x\xEF\xBF\xBE\xEF\xBF\xBFy\xEF\xBF\xBDz", "", "xy\xEF\xBF\xBDz"},
      {"\x01<&>", "\xEF\xBF\xBD", "\xEF\xBF\xBD<&>"},
      {"\xFF", "", "\xEF\xBF\xBD"},
      {"", "?", ""},
  };
  for (const auto& [text, replacement, expected] : cases) {
    EXPECT_EQ(Markup::xmlCharacters(text, replacement), expected);
  }
}

}  // namespace pollwick::utf8_xml_test
