#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "comma_locale.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/observed_json.hpp"
#include "test_paths.hpp"

namespace pollwick::json {
namespace {

JSONError readError(const std::function<void()>& read) {
  try {
    read();
  } catch (const JSONFailure& f) {
    return f.error;
  }
  ADD_FAILURE() << "the read did not fail";
  return {};
}

TEST(JSONCodec, IntegersAreCheckedForTypeAndRange) {
  struct Case {
    const char* text;
    bool fitsUInt8;
    bool fitsInt64;
  };
  const Case cases[] = {
      {"255", true, true},
      {"0", true, true},
      {"256", false, true},  // would silently wrap to 0 with a plain get<uint8_t>()
      {"300", false, true},
      {"-1", false, true},
      {"1.5", false, false},  // never truncated
      {"1.0", false, false},  // a fraction token is not an integer
      {"1e2", false, false},
      {"\"7\"", false, false},
      {"true", false, false},
      {"9223372036854775807", false, true},
      {"9223372036854775808", false, false},
      {"-9223372036854775808", false, true},
      {"18446744073709551616", false, false},  // beyond 64 bits: read as a float
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Value v = parse(c.text);
    const In in(v);
    if (c.fitsUInt8) {
      EXPECT_NO_THROW(in.integer<std::uint8_t>());
    } else {
      EXPECT_EQ(readError([&] { in.integer<std::uint8_t>(); }).kind, JSONError::Kind::typeMismatch);
    }
    if (c.fitsInt64) {
      EXPECT_NO_THROW(in.int64());
    } else {
      EXPECT_EQ(readError([&] { in.int64(); }).kind, JSONError::Kind::typeMismatch);
    }
  }
  const Value widest = parse("18446744073709551615");
  EXPECT_EQ(In(widest).uint64(), std::numeric_limits<std::uint64_t>::max());
  const Value lowest = parse("-128");
  EXPECT_EQ(In(lowest).integer<std::int8_t>(), -128);
}

// A helper that hands back a view several steps below its own local views:
// the view must not depend on them.
In setupOf(const Value& document) {
  const In root(document);
  return root["events"].at(0)["setup"];
}

// Scribbles over the stack where the helper's frame was.
[[gnu::noinline]] std::string overwriteStack() {
  volatile char scratch[4096];
  for (std::size_t i = 0; i < sizeof scratch; ++i) scratch[i] = static_cast<char>(0xA5);
  return std::string(1, scratch[17]);
}

TEST(JSONCodec, ViewsOutliveTheViewsTheyCameFrom) {
  static_assert(!std::is_constructible_v<In, Value&&> && !std::is_constructible_v<In, const Value&&>,
                "a view is never made from a temporary");
  const Value document = parse(R"({"events": [{"setup": {"value": 300, "name": "x"}}]})");
  const In setup = setupOf(document);
  (void)overwriteStack();
  EXPECT_EQ(setup["name"].string(), "x");
  const auto error = readError([&] { setup["value"].integer<std::uint8_t>(); });
  EXPECT_EQ(error.path, "events[0].setup.value");
  EXPECT_EQ(error.detail, "300 does not fit in 0 to 255");
  EXPECT_EQ(setup.path(), "events[0].setup");

  // Views of values inside a view's value, and single-key cases, name the
  // whole path from the view they were made from.
  const Value tree = parse(R"({"a": [[0, {"b": {"withheld": {"n": 1.5}}}]]})");
  const std::pair<std::size_t, In> withheld = In(tree)["a"].at(0).at(1)["b"].singleKey({"captured", "withheld"});
  EXPECT_EQ(withheld.first, 1u);
  EXPECT_EQ(readError([&] { withheld.second["n"].int64(); }).path, "a[0][1].b.withheld.n");
  // A view made from a value inside a document counts paths from that value.
  EXPECT_EQ(readError([&] { In(tree["a"][0]).at(1)["b"].string(); }).path, "[1].b");
}

TEST(JSONCodec, RequiredOptionalAndNullMembers) {
  const Value v = parse(R"({"a": 1, "n": null, "list": [true, {"deep": "x"}]})");
  const In in(v);
  EXPECT_EQ(in["a"].int64(), 1);
  EXPECT_FALSE(in.optional("n").has_value());
  EXPECT_FALSE(in.optional("missing").has_value());
  EXPECT_EQ(in.optional("a")->int64(), 1);

  const auto missing = readError([&] { in["missing"]; });
  EXPECT_EQ(missing.kind, JSONError::Kind::keyNotFound);
  EXPECT_EQ(missing.detail, "missing");

  const auto null = readError([&] { in["n"]; });
  EXPECT_EQ(null.kind, JSONError::Kind::valueNotFound);
  EXPECT_EQ(null.path, "n");

  // Errors name the key path that led to the value.
  const auto deep = readError([&] {
    const In list = in["list"];
    const In element = list.at(1);
    element["deep"].int64();
  });
  EXPECT_EQ(deep.path, "list[1].deep");
  EXPECT_EQ(deep.kind, JSONError::Kind::typeMismatch);
  EXPECT_NE(JSONFailure(deep).what(), std::string());
  EXPECT_NE(deep.message().find("list[1].deep"), std::string::npos);

  EXPECT_EQ(readError([&] { in["list"].at(2); }).kind, JSONError::Kind::valueNotFound);
  EXPECT_EQ(readError([&] { in["a"]["x"]; }).kind, JSONError::Kind::typeMismatch);
}

TEST(JSONCodec, SingleKeyEnumerationForm) {
  const std::initializer_list<std::string_view> cases = {"captured", "withheld", "unavailable"};
  const Value one = parse(R"({"withheld": {"reason": "r"}, "other": 1})");
  const In in(one);
  const auto [index, value] = in.singleKey(cases);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(value["reason"].string(), "r");
  EXPECT_EQ(value.path(), "withheld");

  for (const char* text : {R"({})", R"({"captured": {}, "withheld": {}})", R"({"other": {}})"}) {
    SCOPED_TRACE(text);
    const Value v = parse(text);
    const auto error = readError([&] { In(v).singleKey(cases); });
    EXPECT_EQ(error.kind, JSONError::Kind::typeMismatch);
    EXPECT_EQ(error.detail, "Invalid number of keys found, expected one");
  }
}

TEST(JSONCodec, EnumerationTextsAreExact) {
  const Value v = parse(R"(["in", "IN", 1])");
  const In in(v);
  EXPECT_EQ(in.at(0).oneOfTexts({"out", "in"}), 1u);
  EXPECT_EQ(readError([&] { in.at(1).oneOfTexts({"out", "in"}); }).kind, JSONError::Kind::dataCorrupted);
  EXPECT_EQ(readError([&] { in.at(2).oneOfTexts({"out", "in"}); }).kind, JSONError::Kind::typeMismatch);
}

TEST(JSONCodec, WritesSortedKeysInByteOrderAndRefusesNonFinite) {
  Value v = Value::object();
  v["b"] = 1;
  v["B"] = 2;
  v["a"] = 3;
  v["\xC3\xA9"] = 4;  // é sorts after every ASCII key by bytes
  v["path"] = "a/b";
  EXPECT_EQ(write(v, {.pretty = false}), R"({"B":2,"a":3,"b":1,"path":"a/b","é":4})");
  EXPECT_EQ(write(v, {.pretty = false, .escapeSlashes = true}), R"({"B":2,"a":3,"b":1,"path":"a\/b","é":4})");
  EXPECT_EQ(write(parse(R"({"k":[1,2]})"), {.pretty = true}), "{\n  \"k\": [\n    1,\n    2\n  ]\n}");

  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    Value nested = Value::object();
    nested["list"] = Value::array({1, Value::object({{"x", bad}})});
    EXPECT_EQ(readError([&] { write(nested); }).kind, JSONError::Kind::invalidValue);
  }

  // Whatever is written can be read back: no deeper nesting than parse accepts.
  Value deep = Value::array();
  for (std::size_t i = 1; i < maxParseDepth; ++i) deep = Value::array({std::move(deep)});
  EXPECT_NO_THROW(parse(write(deep)));
  deep = Value::array({std::move(deep)});
  EXPECT_EQ(readError([&] { write(deep); }).kind, JSONError::Kind::invalidValue);
}

TEST(JSONCodec, WriteRefusesTextThatIsNotUTF8) {
  struct Case {
    Value value;
    const char* path;
  };
  const Case cases[] = {
      {Value::object({{"device", {{"label", "Pad \xFF"}}}}), "device.label"},
      {Value::object({{"list", Value::array({"ok", "\xC0\xAF"})}}), "list[1]"},  // overlong "/"
      {Value::object({{"ok", 1}, {"bad\xED\xA0\x80", 2}}), "bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate in a key
      {Value("\xF4\x90\x80\x80"), ""},                                      // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (bool pretty : {false, true}) {
      const auto error = readError([&] { write(c.value, {.pretty = pretty}); });
      EXPECT_EQ(error.kind, JSONError::Kind::invalidValue);
      EXPECT_EQ(error.path, c.path);
      EXPECT_EQ(error.detail, "it holds text that is not valid UTF-8");
    }
  }
}

TEST(JSONCodec, ParseIsStrict) {
  using namespace std::string_literals;
  // A NUL byte ends nothing: text after it is not ignored.
  for (const std::string& text : {"{\"a\":1}\0garbage"s, "{\"a\":1}\0"s, "\0"s, "[1,\0 2]"s, "\"a\0b\""s,
                                  "\"a\\\0\""s}) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(readError([&] { parse(text); }).kind, JSONError::Kind::syntax);
  }
  EXPECT_EQ(readError([] { parse("{\"a\":1}\0garbage"s); }).detail, "it holds a NUL byte at offset 7");
  const Value escapedNul = parse(R"("a\u0000b")");
  EXPECT_EQ(In(escapedNul).string(), "a\0b"s);  // the escaped form is text like any other

  // A key may appear once in an object.
  const std::pair<const char*, const char*> duplicates[] = {
      {R"({"a": 1, "a": 1})", "a"},
      {R"({"x": [{"k": 1, "j": 2, "k": {}}]})", "x[0].k"},
      {R"({"o": {"": 1, "": 2}})", "o."},
  };
  for (const auto& duplicate : duplicates) {
    SCOPED_TRACE(duplicate.first);
    const auto error = readError([&] { parse(duplicate.first); });
    EXPECT_EQ(error.kind, JSONError::Kind::dataCorrupted);
    EXPECT_EQ(error.path, duplicate.second);
    EXPECT_EQ(error.detail, "the key appears more than once");
  }
  EXPECT_NO_THROW(parse(R"({"a": {"a": 1}, "b": [{"a": 1}, {"a": 2}]})"));

  // Integer tokens beyond 64 bits are out of range, not fractions; they still
  // read as numbers.
  const struct {
    const char* text;
    const char* uint8Detail;
    const char* int64Detail;
  } wide[] = {
      {"18446744073709551616", "a number beyond 64 bits does not fit in 0 to 255",
       "a number beyond 64 bits does not fit in -9223372036854775808 to 9223372036854775807"},
      {"-9223372036854775809", "a number beyond 64 bits does not fit in 0 to 255",
       "a number beyond 64 bits does not fit in -9223372036854775808 to 9223372036854775807"},
      {"123456789012345678901234567890", "a number beyond 64 bits does not fit in 0 to 255",
       "a number beyond 64 bits does not fit in -9223372036854775808 to 9223372036854775807"},
      {"2.5", "expected an integer, found a number with a fraction",
       "expected an integer, found a number with a fraction"},
  };
  for (const auto& c : wide) {
    SCOPED_TRACE(c.text);
    const Value v = parse(c.text);
    const auto narrow = readError([&] { In(v).integer<std::uint8_t>(); });
    EXPECT_EQ(narrow.kind, JSONError::Kind::typeMismatch);
    EXPECT_EQ(narrow.detail, c.uint8Detail);
    EXPECT_EQ(readError([&] { In(v).int64(); }).detail, c.int64Detail);
    EXPECT_EQ(In(v).number(), std::stod(c.text));
  }
  EXPECT_EQ(readError([] {
              const Value v = parse("18446744073709551616");
              In(v).uint64();
            }).detail,
            "a number beyond 64 bits does not fit in 0 to 18446744073709551615");
  // Numbers too large for a double are refused as text.
  EXPECT_EQ(readError([] { parse("1e400"); }).kind, JSONError::Kind::syntax);
}

TEST(JSONCodec, NumbersIgnoreTheLocale) {
  testing::CommaLocale comma;
  if (!comma.active()) POLLWICK_SKIP_FOR_WANT("the de_DE.UTF-8 locale is not installed");
  Value v = Value::object();
  v["x"] = 1.5;
  EXPECT_EQ(write(v, {.pretty = false}), R"({"x":1.5})");
  const Value parsed = parse("2.25");
  EXPECT_DOUBLE_EQ(In(parsed).number(), 2.25);
}

TEST(JSONCodec, ParseRefusesMalformedAndTooDeepText) {
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "nul", "\"unterminated"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(readError([&] { parse(text); }).kind, JSONError::Kind::syntax);
  }
  const std::string deep(maxParseDepth + 1, '[');
  EXPECT_EQ(readError([&] { parse(deep + std::string(maxParseDepth + 1, ']')); }).kind, JSONError::Kind::syntax);
  const std::string ok(maxParseDepth, '[');
  EXPECT_NO_THROW(parse(ok + std::string(maxParseDepth, ']')));
  // Brackets inside strings don't count toward the depth.
  EXPECT_NO_THROW(parse("\"" + std::string(10000, '[') + "\""));
  // A million opening brackets are refused before anything is built.
  EXPECT_EQ(readError([&] { parse(std::string(1000000, '[')); }).kind, JSONError::Kind::syntax);
}

TEST(JSONCodec, DocumentHeader) {
  struct Case {
    const char* text;
    std::optional<HeaderProblem> expected;
  };
  const Case cases[] = {
      {R"({"format":"pollwick.capture","formatVersion":1})", std::nullopt},
      {R"({"format":"pollwick.capture","formatVersion":0})", std::nullopt},
      {R"({"format":"pollwick.capture","formatVersion":2})",
       HeaderProblem{HeaderProblem::Kind::newerVersion, "pollwick.capture", 2}},
      // The format is checked before the version.
      {R"({"format":"pollwick.report","formatVersion":9})",
       HeaderProblem{HeaderProblem::Kind::wrongFormat, "pollwick.report", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Value v = parse(c.text);
    EXPECT_EQ(checkHeader(In(v), "pollwick.capture", 1), c.expected);
  }
  const Value noVersion = parse(R"({"format":"pollwick.capture"})");
  EXPECT_EQ(readError([&] { checkHeader(In(noVersion), "pollwick.capture", 1); }).kind,
            JSONError::Kind::keyNotFound);
}

TEST(ObservedJSON, SingleValueForm) {
  EXPECT_EQ(writeObserved(Observed<std::int64_t>(2)), Value(2));
  EXPECT_EQ(writeObserved(Observed<std::int64_t>::unavailable()), Value("unavailable"));
  EXPECT_EQ(writeObserved(Observed<std::int64_t>::notSupported()), Value("notSupported"));

  // A text equal to one of the two tags reads back as the missing case.
  const std::pair<const char*, Observed<std::string>> tags[] = {
      {"unavailable", Observed<std::string>::unavailable()},
      {"notSupported", Observed<std::string>::notSupported()},
  };
  for (const auto& [tag, missing] : tags) {
    const Value written = writeObserved(Observed<std::string>(std::string(tag)));
    EXPECT_EQ(written, Value(tag));
    EXPECT_EQ(readObservedString(In(written)), missing) << tag;
  }
  const Value notSupported("notSupported");
  EXPECT_TRUE(readObservedString(In(notSupported)).isNotSupported());

  // Other capitals are no tag: a value for text, the integer reader's error for numbers.
  const Value capital("Unavailable");
  EXPECT_EQ(readObservedString(In(capital)), Observed<std::string>(std::string("Unavailable")));
  EXPECT_EQ(readError([&] { readObservedInteger<std::int64_t>(In(capital)); }).kind, JSONError::Kind::typeMismatch);
  // Null is read as the value type, which refuses it.
  const Value null(nullptr);
  EXPECT_EQ(readError([&] { readObservedInteger<std::int64_t>(In(null)); }).kind, JSONError::Kind::typeMismatch);
  const Value byte(255);
  EXPECT_EQ(readObservedInteger<std::uint8_t>(In(byte)), Observed<std::uint8_t>(255));
  const Value wide(256);
  EXPECT_EQ(readError([&] { readObservedInteger<std::uint8_t>(In(wide)); }).kind, JSONError::Kind::typeMismatch);
}

}  // namespace
}  // namespace pollwick::json
