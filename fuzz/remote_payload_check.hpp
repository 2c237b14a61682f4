#pragma once

// Shared by the fuzz targets of Remote Lab JSON payloads: arbitrary bytes
// read as one record either fail with the malformed-message error alone, or
// read, write, read back equal and hash alike, both as a payload and as a
// parsed value.

#include <cstdlib>
#include <string>
#include <string_view>

#include "json_round_trip.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/remote_wire/json_payload.hpp"

namespace pollwick::fuzzing {

template <class R>
void checkPayload(ByteSpan payload) {
  R record;
  try {
    record = fromJSONPayload<R>(payload);
  } catch (const MessageFailure& f) {
    if (!(f.error == MessageError::malformed(std::string(malformedJSONDetail)))) std::abort();
    return;
  }
  const Bytes written = jsonPayload(record);
  const R again = fromJSONPayload<R>(written);
  if (!(again == record) || hashValue(again) != hashValue(record)) std::abort();
  if (!(jsonPayload(again) == written)) std::abort();

  // The same through the parsed value, as every JSON record is checked.
  json::Value value;
  try {
    value = json::parse(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  } catch (const json::JSONFailure&) {
    return;
  }
  roundTrip<R>(
      value, [](const json::In& in) { return R::readJSON(in); },
      [](const R& r) {
        json::ValueBuilder builder;
        r.writeJSON(builder);
        return builder.take();
      });
}

}  // namespace pollwick::fuzzing
