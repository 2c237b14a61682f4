#include "pollwick/core/data_source.hpp"

#include "pollwick/core/platform_texts.hpp"

namespace pollwick {

std::string_view rawValue(DataSource source) {
  switch (source) {
    case DataSource::ioRegistry: return "ioRegistry";
    case DataSource::osCachedDescriptor: return "osCachedDescriptor";
    case DataSource::deviceRequest: return "deviceRequest";
    case DataSource::importedFile: return "importedFile";
    case DataSource::externalHardware: return "externalHardware";
  }
  return "ioRegistry";
}

std::optional<DataSource> dataSourceFromRaw(std::string_view raw) {
  for (DataSource source : allDataSources) {
    if (rawValue(source) == raw) return source;
  }
  return std::nullopt;
}

std::string_view title(DataSource source) {
  switch (source) {
    case DataSource::ioRegistry: return PlatformTexts::text(PlatformTexts::Key::dataSourceIORegistryTitle);
    case DataSource::osCachedDescriptor: return PlatformTexts::text(PlatformTexts::Key::dataSourceOSCachedDescriptorTitle);
    case DataSource::deviceRequest: return "Read from device (GET_DESCRIPTOR)";
    case DataSource::importedFile: return "Imported file";
    case DataSource::externalHardware: return "External hardware";
  }
  return PlatformTexts::text(PlatformTexts::Key::dataSourceIORegistryTitle);
}

}  // namespace pollwick
