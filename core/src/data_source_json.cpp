// Writing the JSON form needs nlohmann; it lives apart so that code using the
// values alone is not compiled against it.
#include <string>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/data_source.hpp"

namespace pollwick::json {

nlohmann::json toJSON(DataSource source) { return std::string(rawValue(source)); }

}  // namespace pollwick::json
