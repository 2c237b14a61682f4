#include <cfloat>
#include <charconv>
#include <functional>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "comma_locale.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"

namespace pollwick::json {
namespace {

JSONError writerError(const std::function<void(Writer&)>& f) {
  std::string out;
  TextWriter w(out);
  try {
    f(w);
  } catch (const JSONFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "no error";
  return {};
}

// Text written token by token has nlohmann-json's own layout, byte for byte.
TEST(JSONWriter, LaysOutTextAsTheTreeWriterDoes) {
  const Value sample = parse(R"({
    "empty": {}, "none": [], "nested": {"a": [1, [], {}, [2, {"b": null}]], "z": true},
    "text": "quote \" slash / back \\ tab \t nl \n cr \r bell \u0007 del \u007f é 😀",
    "numbers": [0, -1, 18446744073709551615, -9223372036854775808, 1.5, -0.0, 100.0, 1e-5, 0.000125,
                1e16, 1.234e15, 0.1, 5e-324, 1.7976931348623157e308, 123456789.125],
    "b": false, "é": 1, "B": 2
  })");
  for (const bool pretty : {false, true}) {
    SCOPED_TRACE(pretty);
    std::string out;
    TextWriter w(out, {.pretty = pretty});
    w.value(sample);
    EXPECT_EQ(out, sample.dump(pretty ? 2 : -1));
    EXPECT_EQ(write(sample, {.pretty = pretty}), out);
  }
  std::string slashes;
  TextWriter w(slashes, {.pretty = false, .escapeSlashes = true});
  w.beginObject();
  w.key("a/b");
  w.string("</script>");
  w.endObject();
  EXPECT_EQ(slashes, R"({"a\/b":"<\/script>"})");
}

TEST(JSONWriter, NumbersReadBackExactlyAndIgnoreTheLocale) {
  testing::CommaLocale comma;
  const double values[] = {1.5, 0.1, 1.0 / 3, 1e300, 5e-324, DBL_MIN, 2.5e-5, 123456.789, -7.25e20, 0.001};
  for (const double v : values) {
    const std::string text = numberText(v);
    EXPECT_EQ(text, Value(v).dump()) << v;
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, v) << text;
    EXPECT_EQ(text.find(','), std::string::npos);
  }
  EXPECT_EQ(numberText(100), "100.0");
  EXPECT_EQ(numberText(-0.0), "-0.0");
  EXPECT_EQ(numberText(1e-5), "1e-05");
  EXPECT_EQ(numberText(1e16), "1e+16");
}

TEST(JSONWriter, RefusesWhatHasNoJSONTextNamingThePath) {
  struct Case {
    const char* name;
    std::function<void(Writer&)> write;
    const char* path;
    const char* detail;
  };
  const Case cases[] = {
      {"NaN",
       [](Writer& w) {
         w.beginObject();
         w.key("list");
         w.beginArray();
         w.integer(1);
         w.number(std::nan(""));
       },
       "list[1]", "it is not a finite number"},
      {"infinity at the top", [](Writer& w) { w.number(-std::numeric_limits<double>::infinity()); }, "",
       "it is not a finite number"},
      {"text", [](Writer& w) {
         w.beginObject();
         w.key("label");
         w.string("Pad \xFF");
       },
       "label", "it holds text that is not valid UTF-8"},
      {"key", [](Writer& w) {
         w.beginArray();
         w.beginObject();
         w.key("bad\xC0");
       },
       "[0].bad\xEF\xBF\xBD", "it holds text that is not valid UTF-8"},
      {"keys out of order", [](Writer& w) {
         w.beginObject();
         w.key("b");
         w.integer(1);
         w.key("a");
       },
       "a", "it follows the key “b”; keys are written once each, in byte order"},
      {"key twice", [](Writer& w) {
         w.beginObject();
         w.key("a");
         w.integer(1);
         w.key("a");
       },
       "a", "it follows the key “a”; keys are written once each, in byte order"},
      {"value without key", [](Writer& w) {
         w.beginObject();
         w.integer(1);
       },
       "", "an object member needs a key before its value"},
      {"second value", [](Writer& w) {
         w.integer(1);
         w.integer(2);
       },
       "", "a second value follows the first"},
      {"unclosed key", [](Writer& w) {
         w.beginObject();
         w.key("k");
         w.endObject();
       },
       "k", "the key has no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = writerError(c.write);
    EXPECT_EQ(error.kind, JSONError::Kind::invalidValue);
    EXPECT_EQ(error.path, c.path);
    EXPECT_EQ(error.detail, c.detail);
  }
  // Byte order: "B" < "a" < "é".
  std::string out;
  TextWriter w(out, {.pretty = false});
  w.beginObject();
  for (const char* k : {"B", "a", "\xC3\xA9"}) {
    w.key(k);
    w.null();
  }
  w.endObject();
  EXPECT_EQ(out, "{\"B\":null,\"a\":null,\"\xC3\xA9\":null}");
}

TEST(JSONWriter, NestingIsLimitedToWhatParseReads) {
  std::string out;
  TextWriter w(out, {.pretty = false});
  for (std::size_t i = 0; i < maxParseDepth; ++i) w.beginArray();
  EXPECT_THROW(w.beginArray(), JSONFailure);
  EXPECT_THROW(w.beginObject(), JSONFailure);
  for (std::size_t i = 0; i < maxParseDepth; ++i) w.endArray();
  EXPECT_NO_THROW(parse(out));
}

TEST(JSONWriter, ValueBuilderAndSinkGiveTheSameDocument) {
  const auto writeSample = [](Writer& w) {
    w.beginObject();
    w.key("bytes");
    w.bytes(std::vector<std::uint8_t>{0, 9, 10, 99, 100, 255});
    w.key("n");
    w.integer(std::uint8_t{200});
    w.key("s");
    w.validText("ok \xFF");
    w.key("x");
    w.number(2.5);
    w.endObject();
  };
  ValueBuilder builder;
  writeSample(builder);
  const Value built = builder.take();

  std::string text;
  TextWriter direct(text, {.pretty = false});
  writeSample(direct);
  EXPECT_EQ(text, R"({"bytes":[0,9,10,99,100,255],"n":200,"s":"ok �","x":2.5})");
  EXPECT_EQ(parse(text), built);
  EXPECT_EQ(In(built)["bytes"].at(5).integer<std::uint8_t>(), 255);

  for (const bool pretty : {false, true}) {
    std::string pieces;
    int calls = 0;
    TextWriter sink(
        [&](std::string_view piece) {
          pieces += piece;
          ++calls;
        },
        {.pretty = pretty});
    writeSample(sink);
    sink.finish();
    EXPECT_EQ(pieces, write(built, {.pretty = pretty}));
    EXPECT_GE(calls, 1);
  }

  ValueBuilder unfinished;
  unfinished.beginArray();
  EXPECT_THROW(unfinished.take(), JSONFailure);
}

}  // namespace
}  // namespace pollwick::json
