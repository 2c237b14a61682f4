// Writing the JSON form needs nlohmann; it lives apart so that code using the
// catalogue alone is not compiled against it.
#include <string>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/feature_catalog.hpp"

namespace pollwick::json {

nlohmann::json toJSON(FeatureStatus status) { return std::string(rawValue(status)); }

}  // namespace pollwick::json
