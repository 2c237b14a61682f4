#include "pollwick/core/data_source.hpp"

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick {
namespace {

using PlatformTexts::Key;

// Titles that state a platform fact come from PlatformTexts.
struct DataSourceRow {
  DataSource value;
  std::string_view raw;
  std::string_view title;
  std::optional<Key> platformTitle;  // shown instead of `title`
};

constexpr auto dataSources = enumTable<DataSourceRow>({
    {DataSource::ioRegistry, "ioRegistry", {}, Key::dataSourceIORegistryTitle},
    {DataSource::osCachedDescriptor, "osCachedDescriptor", {}, Key::dataSourceOSCachedDescriptorTitle},
    {DataSource::deviceRequest, "deviceRequest", "Read from device (GET_DESCRIPTOR)", std::nullopt},
    {DataSource::importedFile, "importedFile", "Imported file", std::nullopt},
    {DataSource::externalHardware, "externalHardware", "External hardware", std::nullopt},
});
static_assert(dataSources.cases() == allDataSources, "display order is the table's order");

}  // namespace

std::string_view rawValue(DataSource source) { return dataSources.rawValue(source); }

std::optional<DataSource> dataSourceFromRaw(std::string_view raw) { return dataSources.fromRaw(raw); }

std::string_view title(DataSource source) {
  const auto& row = dataSources.row(source);
  return row.platformTitle ? PlatformTexts::text(*row.platformTitle) : row.title;
}

DataSource json::readDataSource(const In& in) { return dataSources.read(in); }

}  // namespace pollwick
