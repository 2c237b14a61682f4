// The JSON forms of dates live apart from the date arithmetic so that code
// using dates alone does not pull in the JSON codec.
#include <cmath>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"

namespace pollwick::json {

Date readISODate(const In& in) {
  if (auto date = parseISO8601(in.string())) return *date;
  in.fail(JSONError::Kind::dataCorrupted, "Expected date string to be ISO8601-formatted");
}

Date readReferenceDate(const In& in) {
  const double seconds = in.number();
  if (!std::isfinite(seconds)) {
    in.fail(JSONError::Kind::dataCorrupted, "Expected a finite number of seconds for a date");
  }
  return Date{seconds};
}

nlohmann::json writeDate(Date date, DateForm form) {
  switch (form) {
    case DateForm::iso8601: return iso8601(date);
    case DateForm::secondsSinceReferenceDate: return date.sinceReferenceDate;
  }
  return iso8601(date);
}

void writeDate(Writer& writer, Date date, DateForm form) {
  if (!std::isfinite(date.sinceReferenceDate)) writer.fail("it is not a finite number");
  switch (form) {
    case DateForm::iso8601: writer.string(iso8601(date)); return;
    case DateForm::secondsSinceReferenceDate: writer.number(date.sinceReferenceDate); return;
  }
}

Date readDate(const In& in, DateForm form) {
  switch (form) {
    case DateForm::iso8601: return readISODate(in);
    case DateForm::secondsSinceReferenceDate: return readReferenceDate(in);
  }
  return readISODate(in);
}

}  // namespace pollwick::json
