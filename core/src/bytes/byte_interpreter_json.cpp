// Writing the JSON forms needs nlohmann; it lives apart so that code using the
// byte interpreter alone is not compiled against it.
#include <string>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/bytes/byte_interpreter.hpp"

namespace pollwick::json {

nlohmann::json toJSON(ByteInterpretation interpretation) { return std::string(rawValue(interpretation)); }
nlohmann::json toJSON(ByteOrder order) { return std::string(rawValue(order)); }

}  // namespace pollwick::json
