#pragma once

// Shared by the fuzz targets of JSON records: a record that reads from
// arbitrary JSON must write, read back equal and hash alike.

#include <cstdlib>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"

namespace pollwick::fuzzing {

// Reads a record from `value`, writes it, reads it back: the same record,
// the same hash. A value that does not read is no fault.
template <class Record, class Read, class Write>
void roundTrip(const json::Value& value, Read&& read, Write&& write) {
  Record record;
  try {
    record = read(json::In(value));
  } catch (const json::JSONFailure&) {
    return;
  }
  json::Value rewritten;
  try {
    rewritten = json::parse(json::write(write(record), {.pretty = false}));
  } catch (const json::JSONFailure&) {
    std::abort();  // a record that reads must write
  }
  const Record again = read(json::In(rewritten));
  if (!(again == record)) std::abort();
  if (hashValue(again) != hashValue(record)) std::abort();
}

}  // namespace pollwick::fuzzing
