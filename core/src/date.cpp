#include "pollwick/core/date.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace pollwick {
namespace {

constexpr std::int64_t secondsPerDay = 86400;
constexpr std::int64_t referenceDateUnix = 978307200;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Civil{static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// The first second of 0001-01-01 and the last of 9999-12-31, in seconds since
// the reference date.
constexpr std::int64_t earliestWritten = daysFromCivil(1, 1, 1) * secondsPerDay - referenceDateUnix;
constexpr std::int64_t latestWritten =
    daysFromCivil(9999, 12, 31) * secondsPerDay + secondsPerDay - 1 - referenceDateUnix;

static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(daysFromCivil(2001, 1, 1) * secondsPerDay == referenceDateUnix);

constexpr bool isLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned daysInMonth(std::int64_t y, unsigned m) {
  constexpr unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// The value of `count` decimal digits at `offset`, or -1 when any is not a digit.
int digits(std::string_view text, std::size_t offset, std::size_t count) {
  int value = 0;
  for (std::size_t i = offset; i < offset + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

Date Date::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const double sinceReference =
      static_cast<double>(static_cast<std::int64_t>(ts.tv_sec) - referenceDateUnix) +
      static_cast<double>(ts.tv_nsec) / 1e9;
  return Date{sinceReference};
}

std::string iso8601(Date date) {
  // Whole seconds toward the past, clamped to the years 0001 to 9999 before
  // converting, so no date (however large, or NaN) overflows an integer.
  const double floored = std::floor(date.sinceReferenceDate);
  std::int64_t seconds;
  if (!(floored >= static_cast<double>(earliestWritten))) {
    seconds = earliestWritten;
  } else if (floored > static_cast<double>(latestWritten)) {
    seconds = latestWritten;
  } else {
    seconds = static_cast<std::int64_t>(floored);
  }
  const std::int64_t unix = seconds + referenceDateUnix;
  std::int64_t days = unix / secondsPerDay;
  std::int64_t secondOfDay = unix % secondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += secondsPerDay;
    days -= 1;
  }
  const Civil civil = civilFromDays(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", civil.year, civil.month, civil.day,
                     secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
}

std::int64_t iso8601DroppedNanoseconds(Date date) {
  const double floored = std::floor(date.sinceReferenceDate);
  if (!(floored >= static_cast<double>(earliestWritten) && floored <= static_cast<double>(latestWritten))) return 0;
  // Exact: a date and its whole seconds are doubles of the same magnitude.
  const double fraction = date.sinceReferenceDate - floored;
  constexpr std::int64_t mostNanoseconds = 999'999'999;
  return std::min(static_cast<std::int64_t>(std::llround(fraction * 1e9)), mostNanoseconds);
}

std::optional<Date> parseISO8601(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  const int year = digits(text, 0, 4);
  const int month = digits(text, 5, 2);
  const int day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2);
  const int minute = digits(text, 14, 2);
  const int second = digits(text, 17, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  if (static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month))) {
    return std::nullopt;
  }
  const std::int64_t unix = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * secondsPerDay +
                            hour * 3600 + minute * 60 + second;
  return Date{static_cast<double>(unix - referenceDateUnix)};
}

}  // namespace pollwick
