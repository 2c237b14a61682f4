// The JSON form of DataSource lives apart so that code using the values alone
// does not pull in the JSON codec.
#include <nlohmann/json.hpp>

#include "pollwick/core/data_source.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick::json {

nlohmann::json toJSON(DataSource source) { return std::string(rawValue(source)); }

DataSource readDataSource(const In& in) {
  const std::size_t index = in.oneOfTexts({rawValue(allDataSources[0]), rawValue(allDataSources[1]),
                                           rawValue(allDataSources[2]), rawValue(allDataSources[3]),
                                           rawValue(allDataSources[4])});
  return allDataSources[index];
}

}  // namespace pollwick::json
