// The JSON form of FeatureStatus lives apart so that code using the catalogue
// alone does not pull in the JSON codec.
#include <nlohmann/json.hpp>

#include "pollwick/core/feature_catalog.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick::json {

nlohmann::json toJSON(FeatureStatus status) { return std::string(rawValue(status)); }

FeatureStatus readFeatureStatus(const In& in) {
  const auto& all = allFeatureStatuses;
  const std::size_t index = in.oneOfTexts({rawValue(all[0]), rawValue(all[1]), rawValue(all[2]), rawValue(all[3]),
                                           rawValue(all[4]), rawValue(all[5]), rawValue(all[6])});
  return all[index];
}

}  // namespace pollwick::json
