// The JSON readers of dates live apart from the date arithmetic so that code
// using dates alone does not pull in the JSON codec.
#include <cmath>

#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"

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

}  // namespace pollwick::json
