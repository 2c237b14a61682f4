// The JSON reader of UUIDs lives apart from the UUID itself so that code
// using UUIDs alone does not pull in the JSON codec.
#include "pollwick/core/json.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick::json {

UUID readUUID(const In& in) {
  if (auto uuid = UUID::parse(in.string())) return *uuid;
  in.fail(JSONError::Kind::dataCorrupted, "Attempted to decode UUID from invalid UUID string");
}

}  // namespace pollwick::json
