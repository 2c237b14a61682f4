#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pollwick {

// Where a value or a block of descriptor bytes came from.
enum class DataSource { ioRegistry, osCachedDescriptor, deviceRequest, importedFile, externalHardware };

// Every case, in display order.
inline constexpr std::array<DataSource, 5> allDataSources{
    DataSource::ioRegistry, DataSource::osCachedDescriptor, DataSource::deviceRequest,
    DataSource::importedFile, DataSource::externalHardware};

// The case name ("ioRegistry").
std::string_view rawValue(DataSource source);
// The case whose raw value equals `raw` exactly; nothing for any other text.
std::optional<DataSource> dataSourceFromRaw(std::string_view raw);
// The display text ("I/O Registry").
std::string_view title(DataSource source);
// True for `deviceRequest` alone.
inline bool isDeviceRequest(DataSource source) { return source == DataSource::deviceRequest; }

namespace json {
class In;
// The raw value as a JSON string.
nlohmann::json toJSON(DataSource source);
// One of the five raw values; anything else fails with dataCorrupted.
DataSource readDataSource(const In& in);
}  // namespace json

}  // namespace pollwick
