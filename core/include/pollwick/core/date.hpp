#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pollwick {

// A calendar moment: seconds since 2001-01-01T00:00:00Z (the reference date
// some formats count from), as a 64-bit float.
struct Date {
  double sinceReferenceDate = 0;

  // Seconds between 1970-01-01 and 2001-01-01.
  static constexpr double referenceDateUnixSeconds = 978307200.0;

  static Date fromUnixSeconds(double seconds) { return Date{seconds - referenceDateUnixSeconds}; }
  double unixSeconds() const { return sinceReferenceDate + referenceDateUnixSeconds; }
  // The system's calendar clock (CLOCK_REALTIME).
  static Date now();

  friend bool operator==(const Date&, const Date&) = default;
  friend auto operator<=>(const Date&, const Date&) = default;
};

// "2026-12-16T02:37:08Z": UTC, whole seconds (the fraction is dropped, rounding
// toward the past). Dates outside the years 0001 to 9999 are clamped to them.
std::string iso8601(Date date);
// Reads exactly the form `iso8601` writes (YYYY-MM-DDTHH:MM:SSZ) with a valid
// calendar date and time; anything else gives nothing.
std::optional<Date> parseISO8601(std::string_view text);

// The part of a second that `iso8601` drops, in nanoseconds (0 to
// 999,999,999, to the nearest): with it, the text gives the date back. 0 for
// a date the text clamps or that is not finite.
std::int64_t iso8601DroppedNanoseconds(Date date);
// `whole` (a date `parseISO8601` read) `nanoseconds` later.
inline Date withNanoseconds(Date whole, std::int64_t nanoseconds) {
  return Date{whole.sinceReferenceDate + static_cast<double>(nanoseconds) / 1e9};
}

// How a document writes its dates.
enum class DateForm {
  iso8601,                    // text as `iso8601` writes it (whole seconds)
  secondsSinceReferenceDate,  // a number of seconds since 2001-01-01, with fractions
};

namespace json {
class In;
class Writer;
// A date written as ISO-8601 text (saved documents); fails with dataCorrupted.
Date readISODate(const In& in);
// A date written as a number of seconds since 2001-01-01.
Date readReferenceDate(const In& in);
// A date in `form`. Writing a date that is not finite as seconds gives a
// value `json::write` refuses.
nlohmann::json writeDate(Date date, DateForm form);
Date readDate(const In& in, DateForm form);
// The same to a streaming writer; a date that is not finite fails in either
// form (JSONFailure, invalidValue, at the writer's key path).
void writeDate(Writer& writer, Date date, DateForm form);
}  // namespace json

}  // namespace pollwick
