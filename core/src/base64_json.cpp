// The JSON reader of Base64 data lives apart from the codec so that code
// using Base64 alone does not pull in the JSON codec.
#include "pollwick/core/base64.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick::json {

Bytes readBase64(const In& in) {
  const std::string text = in.string();
  try {
    return Base64::decode(text);
  } catch (const Base64::Base64Failure& failure) {
    in.fail(JSONError::Kind::dataCorrupted, "the text isn't valid Base64: " + failure.error.reason());
  }
}

}  // namespace pollwick::json
