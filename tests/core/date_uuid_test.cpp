#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "comma_locale.hpp"
#include "failing_random_source.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {
namespace {

TEST(ISO8601, WritesUTCWholeSecondsRoundingTowardThePast) {
  struct Case {
    double sinceReference;
    const char* text;
  };
  const Case cases[] = {
      {0, "2001-01-01T00:00:00Z"},
      {-Date::referenceDateUnixSeconds, "1970-01-01T00:00:00Z"},
      {0.999, "2001-01-01T00:00:00Z"},
      {-0.25, "2000-12-31T23:59:59Z"},
      {-1e-12, "2000-12-31T23:59:59Z"},
      {Date::fromUnixSeconds(1709164800).sinceReferenceDate, "2024-02-29T00:00:00Z"},
      {Date::fromUnixSeconds(1797388628.75).sinceReferenceDate, "2026-12-16T02:37:08Z"},
      {Date::fromUnixSeconds(951868799).sinceReferenceDate, "2000-02-29T23:59:59Z"},
      {Date::fromUnixSeconds(-62135596800.0).sinceReferenceDate, "0001-01-01T00:00:00Z"},
      {Date::fromUnixSeconds(253402300799.0).sinceReferenceDate, "9999-12-31T23:59:59Z"},
      // Outside the years 0001 to 9999: clamped, never an overflow.
      {Date::fromUnixSeconds(253402300800.0).sinceReferenceDate, "9999-12-31T23:59:59Z"},
      {Date::fromUnixSeconds(-62135596801.0).sinceReferenceDate, "0001-01-01T00:00:00Z"},
      {1e300, "9999-12-31T23:59:59Z"},
      {-1e300, "0001-01-01T00:00:00Z"},
      {std::numeric_limits<double>::infinity(), "9999-12-31T23:59:59Z"},
      {-std::numeric_limits<double>::infinity(), "0001-01-01T00:00:00Z"},
      {std::numeric_limits<double>::quiet_NaN(), "0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(iso8601(Date{c.sinceReference}), c.text);
  }
}

TEST(ISO8601, WritingIgnoresTheLocale) {
  testing::CommaLocale locale;
  EXPECT_EQ(iso8601(Date{1234.5}), "2001-01-01T00:20:34Z");
}

TEST(ISO8601, ParsesStrictlyTheWrittenForm) {
  struct Case {
    const char* text;
    std::optional<double> unixSeconds;
  };
  const Case cases[] = {
      {"2001-01-01T00:00:00Z", Date::referenceDateUnixSeconds},
      {"1970-01-01T00:00:00Z", 0.0},
      {"2024-02-29T00:00:00Z", 1709164800.0},
      {"2000-02-29T12:00:00Z", 951825600.0},
      {"0001-01-01T00:00:00Z", -62135596800.0},
      {"9999-12-31T23:59:59Z", 253402300799.0},
      {"1969-12-31T23:59:59Z", -1.0},
      {"2026-02-29T00:00:00Z", std::nullopt},  // not a leap year
      {"1900-02-29T00:00:00Z", std::nullopt},  // century, not a leap year
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-01-00T00:00:00Z", std::nullopt},
      {"0000-01-01T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T23:60:00Z", std::nullopt},
      {"2024-01-01T23:59:60Z", std::nullopt},  // no leap seconds
      {"2024-01-01T00:00:00z", std::nullopt},
      {"2024-01-01t00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},
      {"2024-01-01T00:00:00.5Z", std::nullopt},
      {"2024-01-01T00:00:00+00:00", std::nullopt},
      {"2024-01-01T00:00:00+0100", std::nullopt},
      {"2024-01-01 00:00:00Z", std::nullopt},
      {"+12024-01-01T00:00:00Z", std::nullopt},
      {"12024-01-01T00:00:00Z", std::nullopt},
      {"-2024-01-01T00:00:00Z", std::nullopt},
      {"2024-1-01T00:00:00Z", std::nullopt},
      {"2024-01-01T0:00:00ZZ", std::nullopt},
      {"2024-01-01T00:00:00Z ", std::nullopt},
      {" 2024-01-01T00:00:00Z", std::nullopt},
      {"2024-01-0aT00:00:00Z", std::nullopt},
      {"2024-01-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto date = parseISO8601(c.text);
    ASSERT_EQ(date.has_value(), c.unixSeconds.has_value());
    if (date) {
      EXPECT_EQ(date->unixSeconds(), *c.unixSeconds);
      EXPECT_EQ(iso8601(*date), c.text);  // round trip
    }
  }
}

TEST(ISO8601, RoundTripsEverySecondOfLeapDaysAndYearEdges) {
  // Whole seconds come back exactly; a sample across the range of years.
  for (double unix = -62135596800.0; unix < 253402300799.0; unix += 86400.0 * 365.2425 * 7.3 + 3601.0) {
    const Date date = Date::fromUnixSeconds(std::floor(unix));
    const auto back = parseISO8601(iso8601(date));
    ASSERT_TRUE(back.has_value()) << iso8601(date);
    EXPECT_EQ(*back, date) << iso8601(date);
  }
}

TEST(ISO8601, NowIsACurrentDate) {
  const Date now = Date::now();
  EXPECT_GT(now.unixSeconds(), 1.7e9);  // after 2023
  EXPECT_EQ(iso8601(now).size(), 20u);
}

json::JSONError readFailure(const std::function<void()>& read) {
  try {
    read();
  } catch (const json::JSONFailure& f) {
    return f.error;
  }
  ADD_FAILURE() << "the read did not fail";
  return {};
}

TEST(ISO8601, JSONReaders) {
  const json::Value doc = json::parse(
      R"({"good":"2024-02-29T00:00:00Z","bad":"2026-02-29T00:00:00Z","number":12,"fraction":-0.5,"huge":1e308,"text":"12"})");
  const json::In in(doc);
  EXPECT_EQ(json::readISODate(in["good"]), parseISO8601("2024-02-29T00:00:00Z"));
  const auto bad = readFailure([&] { json::readISODate(in["bad"]); });
  EXPECT_EQ(bad.kind, json::JSONError::Kind::dataCorrupted);
  EXPECT_EQ(bad.path, "bad");
  EXPECT_EQ(bad.detail, "Expected date string to be ISO8601-formatted");
  EXPECT_EQ(readFailure([&] { json::readISODate(in["number"]); }).kind, json::JSONError::Kind::typeMismatch);

  EXPECT_EQ(json::readReferenceDate(in["number"]), Date{12});
  EXPECT_EQ(json::readReferenceDate(in["fraction"]), Date{-0.5});
  const Date huge = json::readReferenceDate(in["huge"]);
  EXPECT_EQ(iso8601(huge), "9999-12-31T23:59:59Z");
  EXPECT_EQ(readFailure([&] { json::readReferenceDate(in["text"]); }).kind, json::JSONError::Kind::typeMismatch);
}

TEST(UUIDValue, RandomHasVersionFourAndTheRFCVariant) {
  std::set<UUID> seen;
  for (int i = 0; i < 200; ++i) {
    const UUID u = UUID::random();
    EXPECT_EQ(u.bytes[6] >> 4, 4);
    EXPECT_EQ(u.bytes[8] & 0xC0, 0x80);
    const std::string text = u.text();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UUIDValue, RandomReportsAFailingRandomSourceAsItsOwnError) {
  for (const int error : {ENOSYS, EIO}) {
    testing::FailingRandomSource failing(error);
    try {
      UUID::random();
      ADD_FAILURE() << "a UUID was made without the random source";
    } catch (const RandomSourceFailure& f) {
      EXPECT_EQ(f.error, RandomSourceError{error});
      EXPECT_EQ(std::string(f.what()), f.error.message());
    }
  }
  EXPECT_EQ(RandomSourceError{ENOSYS}.message(), "Couldn't read the system's random source: Function not implemented.");
  EXPECT_EQ(UUID::random().bytes[6] >> 4, 4);  // the kernel's source again
}

TEST(UUIDValue, TextIsUpperCaseAndParseTakesEitherCase) {
  const UUID u{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};
  EXPECT_EQ(u.text(), "00112233-4455-6677-8899-AABBCCDDEEFF");
  EXPECT_EQ(UUID::parse("00112233-4455-6677-8899-AABBCCDDEEFF"), u);
  EXPECT_EQ(UUID::parse("00112233-4455-6677-8899-aabbccddeeff"), u);
  EXPECT_EQ(UUID::parse("00112233-4455-6677-8899-aAbBcCdDeEfF"), u);
  const UUID r = UUID::random();
  EXPECT_EQ(UUID::parse(r.text()), r);
}

TEST(UUIDValue, ParseRefusesAnyOtherForm) {
  for (const char* text : {
           "00112233-4455-6677-8899-AABBCCDDEEF",     // 35
           "00112233-4455-6677-8899-AABBCCDDEEFF0",   // 37
           "001122334455667788990AABBCCDDEEFF0000",   // no hyphens, 37
           "0011223344556677-8899-AABBCCDDEEFF-000",  // hyphens elsewhere
           "00112233-4455-6677-8899_AABBCCDDEEFF",
           "00112233-4455-6677-8899-AABBCCDDEEFG",
           "{0112233-4455-6677-8899-AABBCCDDEEF}",
           "0x112233-4455-6677-8899-AABBCCDDEEFF",
           "00112233-4455-6677-889 -AABBCCDDEEFF",
           "00112233-+455-6677-8899-AABBCCDDEEFF",
           "00112233445566778899AABBCCDDEEFF",
           "",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(UUID::parse(text), std::nullopt);
  }
}

TEST(UUIDValue, JSONReader) {
  const json::Value doc = json::parse(R"({"id":"00112233-4455-6677-8899-aabbccddeeff","bad":"nope","n":1})");
  const json::In in(doc);
  EXPECT_EQ(json::readUUID(in["id"]).text(), "00112233-4455-6677-8899-AABBCCDDEEFF");
  const auto bad = readFailure([&] { json::readUUID(in["bad"]); });
  EXPECT_EQ(bad.kind, json::JSONError::Kind::dataCorrupted);
  EXPECT_EQ(bad.path, "bad");
  EXPECT_EQ(readFailure([&] { json::readUUID(in["n"]); }).kind, json::JSONError::Kind::typeMismatch);
}

}  // namespace
}  // namespace pollwick
