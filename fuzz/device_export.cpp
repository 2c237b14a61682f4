// Reads arbitrary bytes as a device export file. The reader may only fail
// with its own two errors; what it reads must write again as a device list
// that reads back equal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pollwick/reporting/device_export.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pollwick;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  DeviceExportFile file;
  try {
    file = DeviceExportReader::read(text);
  } catch (const DeviceExportReader::ReadFailure& failure) {
    if (failure.error.kind == DeviceExportReader::ReadError::Kind::unsupportedVersion &&
        failure.error.version <= 1) {
      std::abort();
    }
    return 0;
  }
  ExportEnvelope<std::vector<USBDevice>> envelope(file.generator, file.source, file.limitations, file.devices);
  envelope.generatedAt = file.generatedAt;
  envelope.operatingSystem = file.operatingSystem;
  const DeviceExportFile again = DeviceExportReader::read(Exporters::encodeJSON(envelope));
  if (again.devices != file.devices || again.generatedAt != file.generatedAt || again.source != file.source ||
      again.limitations != file.limitations || again.generator != file.generator) {
    std::abort();
  }
  return 0;
}
