// json::parse reads every text as nlohmann-json's parser under the same
// checks does (json::parseWithNlohmann): the same values, type for type and
// bit for bit, and errors of the same kind and key path.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "comma_locale.hpp"
#include "json_reading.hpp"
#include "pollwick/core/json.hpp"
#include "test_paths.hpp"

namespace pollwick::json_reader_test {

using namespace std::string_literals;
using json::maxParseDepth;
using testing::readingDifference;

void expectSameReading(std::string_view text) {
  const std::string difference = readingDifference(text);
  EXPECT_EQ(difference, "") << "text: " << ::testing::PrintToString(std::string(text));
}

// The text, and texts close to it: cuts and single bytes replaced by the
// ones JSON turns on, spread over the text (fewer in long texts).
void expectSameReadingNearby(const std::string& text) {
  expectSameReading(text);
  if (text.empty()) return;
  static constexpr char replacements[] = {'"', '\\', ',', ':', '}', ']', '{', '[', '0',
                                          '-', 'e', '.', ' ', '\0', '\x01', '\xC3', '\xFF'};
  const std::size_t variants = std::clamp<std::size_t>((std::size_t{1} << 15) / text.size(), 16, 150);
  const std::size_t cutStep = std::max<std::size_t>(1, text.size() / (variants / 3));
  for (std::size_t cut = 0; cut < text.size(); cut += cutStep) expectSameReading(std::string_view(text).substr(0, cut));
  const std::size_t spots = std::max<std::size_t>(1, 2 * variants / 3 / std::size(replacements));
  const std::size_t spotStep = std::max<std::size_t>(1, text.size() / spots);
  for (std::size_t at = 0; at < text.size(); at += spotStep) {
    for (char c : replacements) {
      std::string changed = text;
      changed[at] = c;
      expectSameReading(changed);
    }
  }
}

std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JSONReader, ReadsTrickyTextsAsTheReferenceDoes) {
  const std::vector<std::string> texts = {
      // Numbers: which are unsigned, signed or doubles, and how they round.
      "0", "-0", "0.0", "-0.0", "1", "-1", "1.0", "10", "1e0", "1E0", "1e+0", "1e-0", "-1e5", "0e0", "-0e-0",
      "0.5", "1.5e300", "123.456e-7", "9007199254740993", "9007199254740993.0", "2.2250738585072011e-308",
      "2.2250738585072014e-308", "4.9e-324", "2.4e-324", "2.5e-324", "1e-400", "-1e-400", "1e308",
      "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "1e309", "-1e400",
      "9223372036854775807", "9223372036854775808", "-9223372036854775807", "-9223372036854775808",
      "-9223372036854775809", "18446744073709551615", "18446744073709551616", "99999999999999999999",
      "1000000000000000000000", "-18446744073709551616", "-99999999999999999999", "12345678901234567890123",
      "0.1000000000000000055511151231257827021181583404541015625", "3.14159265358979323846264338327950288",
      "1" + std::string(400, '0'), "-1" + std::string(400, '0'), "0." + std::string(400, '0') + "1",
      "1" + std::string(400, '0') + "e-400", "123456789012345678901234567890e-10",
      // Numbers that are not.
      "00", "01", "-01", "-", "-a", "--1", "+1", ".5", "5.", "5.e3", "1e", "1e+", "1e-", "1ee", "0x10", "1_0",
      "1.0e", "1.5.5", "-.5", "1e5.5", "[1e]", "[-]", "[0.]", "[01]", "[1 2]", "Infinity", "NaN", "-Infinity",
      // Literals and white space.
      "true", "false", "null", "tru", "nul", "fals", "True", "nulll", "true false", "[true,false,null]",
      " \t\r\n1 \t\r\n", "\f1", "\v1", "1\f", " ", "", "\n", "\xC2\xA0" "1",
      // Byte order marks.
      "\xEF\xBB\xBF" "1", "\xEF\xBB\xBF", "\xEF\xBB\xBF ", "\xEF\xBB" "1", "\xEF" "1", " \xEF\xBB\xBF" "1",
      "[\xEF\xBB\xBF]", "\xEF\xBB\xBF\xEF\xBB\xBF" "1", "\xEF\xBB\xBF{\"a\":1}",
      // Strings.
      R"("")", R"("a")", R"("\"\\\/\b\f\n\r\t")", R"("\u0041")", R"("\u00e9\u00E9")", R"("\u20AC")",
      R"("\uD83D\uDE00")", R"("\ud83d\ude00")", R"("\uD83D")", R"("\uDE00")", R"("\uDFFF")", R"("\uDC00")", R"("\uD83D\u0041")", R"("\uD83Dx")",
      R"("\uD83D\")", R"("\uD83D\uD83D")", R"("\uDBFF\uDFFF")", R"("\uD800\uDC00")", R"("\uD83D\u")",
      R"("\uD83D\uDE0")", R"("\u12")", R"("\u12G4")", R"("\u")", R"("\x41")", R"("\'")", R"("\")", R"("\u0000")",
      R"("a\u0000b")", R"("\uFFFF")", R"("\uFEFF")", "\"\x01\"", "\"\x1F\"", "\"\x7F\"", "\"\t\"", "\"\n\"",
      "\"\xC3\xA9\"", "\"\xC0\x80\"", "\"\xC1\xBF\"", "\"\xC2\x80\"", "\"\xDF\xBF\"", "\"\xE0\x80\x80\"",
      "\"\xE0\x9F\xBF\"", "\"\xE0\xA0\x80\"", "\"\xED\xA0\x80\"", "\"\xED\x9F\xBF\"", "\"\xEE\x80\x80\"",
      "\"\xEF\xBF\xBF\"", "\"\xF0\x8F\xBF\xBF\"", "\"\xF0\x90\x80\x80\"", "\"\xF4\x8F\xBF\xBF\"",
      "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xF8\x88\x80\x80\x80\"", "\"\xFE\"", "\"\xFF\"", "\"\x80\"",
      "\"\xBF\"", "\"\xE2\x82\"", "\"\xE2\x82", "\"\xE2\x82\xAC", "\"\xF0\x9F\x98\"", "\"\xC3\"", "\"\xC3\x28\"",
      "\"abc", "\"abc\\", "\"abc\\u00", "\"", "'a'", "\"a\"\"b\"",
      // Arrays.
      "[]", "[ ]", "[1]", "[1,2]", "[1,]", "[,1]", "[,]", "[", "]", "[[]]", "[[]", "[]]", "[1,[2,[3]]]",
      R"(["a",{"b":[]}])", "[\n  1,\n  2\n]", "[1\n,\n2]", "[1,\n", "[\"a\" \"b\"]", "[1:2]",
      // Objects and their keys.
      "{}", "{ }", R"({"a":1})", R"({ "a" : 1 })", R"({"a":1,})", "{,}", R"({"a"})", R"({"a":})", "{1:2}",
      "{a:1}", "{'a':1}", R"({"a":1 "b":2})", R"({"a":1;"b":2})", R"({"a"=1})", R"({"b":1,"a":2})",
      R"({"c":1,"a":2,"b":3})", R"({"a":1,"b":2,"a":3})", R"({"b":1,"a":2,"a":3})", R"({"a":1,"a")",
      R"({"a":1,"a":)", R"({"a":1,"a" 1})", R"({"a":1,"a":2})", R"({"a":1,"a":2)", R"([{"x":{"y":1,"y":2}}])",
      R"({"x":[0,{"k":1,"j":2,"k":{}}]})", R"({"\u0061":1,"a":2})", R"({"a\u0000":1,"a":2})", R"({"":1,"":2})",
      R"({"":1})", "{\"\xC3\xA9\":1,\"z\":2}", "{\"z\":1,\"\xC3\xA9\":2}", R"({"ab":1,"a":2})", R"({"a":1,"ab":2})",
      R"({"A":1,"a":2,"B":3})", R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}]})", R"({"a":[1,2,{"b":null}],"c":"d"})",
      "{\"\xC3\xA9\xFF\":1}", R"({"a":1}{"b":2})", R"({"a":1}})", "{\"a\":1\n,\"a\":2}", R"({"a":1,"b":{"c":2,"c":3}})",
      // NUL bytes, wherever they stand, and after other faults.
      "\0"s, "1\0"s, "{\"a\":1}\0garbage"s, "[1,\0 2]"s, "\"a\0b\""s, "\"a\\\0\""s, "[1,,\0]"s,
      "{\"a\":1,\"a\":2}\0"s, "{\"a\":1,\"a\":2\0"s, "\0{\"a\":1,\"a\":2}"s, "\xEF\xBB\xBF\0"s,
      // Trailing text.
      "1 2", "{} x", "[]]", "{}}", "\"a\" \"b\"", "null,", "1 /* c */", "// c\n1", "[1] // c",
  };
  for (const std::string& text : texts) expectSameReading(text);

  // Nesting: at the limit, past it, past it only after another fault, past
  // it only inside a string, and after a repeated key.
  for (std::size_t depth : {maxParseDepth - 1, maxParseDepth, maxParseDepth + 1, std::size_t{2000}}) {
    expectSameReading(nested(depth, "[", "", "]"));
    expectSameReading(nested(depth, "[", "1", "]"));
    expectSameReading(nested(depth, "{\"a\":", "{}", "}"));
    expectSameReading(nested(depth, "[{\"a\":", "null", "}]"));
    expectSameReading(nested(depth, "[", "", ""));
    expectSameReading("[1,,]" + nested(depth, "[", "", "]"));
    expectSameReading("{\"a\":1,\"a\":" + nested(depth, "[", "", "]") + "}");
    expectSameReading("[{\"a\":1,\"a\":2}," + nested(depth, "[", "", "]") + "]");
    expectSameReading("[\"" + std::string(depth, '[') + "\"]");
    expectSameReading("[\"\\\"" + std::string(depth, '{') + "\"]");
  }

  // Strings whose special bytes fall at every place of an eight-byte word.
  for (std::size_t before = 0; before < 20; ++before) {
    for (std::string_view special : {"\\n", "\\u00e9", "\\uD83D\\uDE00", "\x01", "\xC3\xA9", "\xE2\x82\xAC",
                                     "\xF0\x9F\x98\x80", "\xFF", "\xED\xA0\x80", "\x7F", "\\"}) {
      for (std::size_t after : {0, 1, 7, 8, 9}) {
        const std::string inner = std::string(before, 'a') + std::string(special) + std::string(after, 'b');
        expectSameReading("\"" + inner + "\"");
        expectSameReading("\"" + inner);
        expectSameReading("{\"" + inner + "\":\"" + inner + "\"}");
      }
    }
  }
}

TEST(JSONReader, NumbersAreReadTheSameInAnyLocale) {
  ::pollwick::testing::CommaLocale comma;
  if (!comma.active()) POLLWICK_SKIP_FOR_WANT("the de_DE.UTF-8 locale is not installed");
  for (const char* text : {"2.25", "-0.5", "1e-400", "1e400", "1" "0000000000000000000000.5", "[0.1,1e2,-3.5E-3]"}) {
    expectSameReading(text);
  }
}

// Random texts from a small grammar that leans on the hard parts (numbers
// at the edges of their types, escapes, UTF-8, repeated and unsorted keys),
// some of them damaged by a byte.
class TextMaker {
 public:
  explicit TextMaker(std::uint64_t seed) : random_(seed) {}

  std::string document() {
    std::string text;
    value(text, 0);
    switch (pick(6)) {
      case 0: text.insert(pick(text.size() + 1), 1, static_cast<char>(pick(256))); break;
      case 1:
        if (!text.empty()) text.erase(pick(text.size()), 1);
        break;
      case 2:
        if (!text.empty()) text[pick(text.size())] = static_cast<char>(pick(256));
        break;
      default: break;
    }
    return text;
  }

 private:
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

  void space(std::string& out) {
    static constexpr std::string_view spaces[] = {"", "", "", " ", "\n  ", "\t", "\r\n"};
    out += spaces[pick(std::size(spaces))];
  }

  void digits(std::string& out, std::size_t most) {
    const std::size_t count = 1 + pick(most);
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<char>('0' + pick(10)));
  }

  void number(std::string& out) {
    static constexpr std::string_view edges[] = {
        "0", "-0", "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "18446744073709551615", "18446744073709551616", "4.9e-324", "1e-400", "1.7976931348623157e308", "1e309",
        "0.1", "-0.0", "1E+2"};
    if (pick(4) == 0) {
      out += edges[pick(std::size(edges))];
      return;
    }
    if (pick(3) == 0) out.push_back('-');
    if (pick(4) == 0) {
      out.push_back('0');
    } else {
      out.push_back(static_cast<char>('1' + pick(9)));
      if (pick(2) == 0) digits(out, 24);
    }
    if (pick(3) == 0) {
      out.push_back('.');
      digits(out, 20);
    }
    if (pick(4) == 0) {
      out.push_back(pick(2) == 0 ? 'e' : 'E');
      if (pick(2) == 0) out.push_back(pick(2) == 0 ? '+' : '-');
      digits(out, 3);
    }
  }

  void string(std::string& out, bool key) {
    static constexpr std::string_view keys[] = {"a", "b", "ab", "", "\\u0061", "a\\u0000", "\xC3\xA9", "z", "B"};
    static constexpr std::string_view pieces[] = {
        "x", "hello world", "abcdefghijklmnop", "\\\"", "\\\\", "\\/", "\\b\\f\\n\\r\\t", "\\u00e9", "\\u0000",
        "\\uD83D\\uDE00", "\\uDBFF\\uDFFF", "\\uD800", "\\uDC00", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "\xED\xA0\x80", "\xC0\x80", "\x7F", "\x1F", "[{", "]}"};
    out.push_back('"');
    if (key && pick(3) != 0) {
      out += keys[pick(std::size(keys))];
    } else {
      const std::size_t count = pick(6);
      for (std::size_t i = 0; i < count; ++i) out += pieces[pick(std::size(pieces))];
    }
    out.push_back('"');
  }

  void value(std::string& out, int depth) {
    space(out);
    switch (pick(depth > 5 ? 4 : 6)) {
      case 0: number(out); break;
      case 1: string(out, false); break;
      case 2: {
        static constexpr std::string_view words[] = {"true", "false", "null"};
        out += words[pick(3)];
        break;
      }
      case 3: number(out); break;
      case 4: {
        out.push_back('[');
        const std::size_t count = pick(5);
        for (std::size_t i = 0; i < count; ++i) {
          if (i > 0) out.push_back(',');
          value(out, depth + 1);
        }
        space(out);
        out.push_back(']');
        break;
      }
      default: {
        out.push_back('{');
        const std::size_t count = pick(5);
        for (std::size_t i = 0; i < count; ++i) {
          if (i > 0) out.push_back(',');
          space(out);
          string(out, true);
          space(out);
          out.push_back(':');
          value(out, depth + 1);
        }
        space(out);
        out.push_back('}');
        break;
      }
    }
    space(out);
  }

  std::mt19937_64 random_;
};

TEST(JSONReader, ReadsGeneratedTextsAsTheReferenceDoes) {
  TextMaker maker(20261216);
  for (int i = 0; i < 10000; ++i) {
    expectSameReading(maker.document());
    if (HasFailure()) break;  // one text is enough to show a fault
  }
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> filesUnder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every seed of every fuzz target (JSON documents of every kind, and bytes
// that are not JSON), and texts near each.
TEST(JSONReader, ReadsTheFuzzSeedsAsTheReferenceDoes) {
  const auto files = filesUnder(::pollwick::testing::sourceDir() / "fuzz" / "corpus");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const std::string text = fileText(file);
    if (file.extension() == ".json" || file.parent_path().filename() == "json_parse_differential") {
      expectSameReadingNearby(text);
    } else {
      expectSameReading(text);
    }
    if (HasFailure()) break;
  }
}

TEST(JSONReader, ReadsTheSharedFixturesAsTheReferenceDoes) {
  POLLWICK_REQUIRE_FIXTURES();
  for (const auto& file : filesUnder(::pollwick::testing::fixturesDir())) {
    SCOPED_TRACE(file.string());
    const std::string text = fileText(file);
    expectSameReading(text);
    if (file.extension() == ".json") expectSameReadingNearby(text);
  }
}

}  // namespace pollwick::json_reader_test
