#pragma once

// The device export file: what the system knew about one USB device or about
// the whole device list at one moment, as a self-describing JSON document
// ("pollwick.export" version 1), and its reader. Pure functions and plain
// values, callable from any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/core/date.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

// The envelope around an export's payload. `Payload` is `USBDevice` (one
// device) or `std::vector<USBDevice>` (the device list).
template <class Payload>
struct ExportEnvelope {
  static constexpr std::string_view formatTag = "pollwick.export";
  static constexpr std::int64_t currentVersion = 1;

  std::string format{formatTag};
  std::int64_t formatVersion = currentVersion;
  std::string generator;  // "Pollwick " and the version text
  Date generatedAt;       // whole seconds, as written
  std::string operatingSystem;
  std::string hostArchitecture;
  std::string source;
  std::vector<std::string> limitations;
  Payload payload;

  ExportEnvelope() = default;
  // Fills format, formatVersion, generatedAt (now, to the whole second),
  // operatingSystem and hostArchitecture itself.
  ExportEnvelope(std::string generator, std::string source, std::vector<std::string> limitations, Payload payload);

  // Every field under its own name; dates as ISO 8601 text.
  nlohmann::json toJSON() const;

  friend bool operator==(const ExportEnvelope&, const ExportEnvelope&) = default;
};

extern template struct ExportEnvelope<USBDevice>;
extern template struct ExportEnvelope<std::vector<USBDevice>>;

namespace Exporters {

// The four notes every device export carries, in order.
const std::vector<std::string>& deviceExportLimitations();
// Where a device list and a single device come from.
std::string_view deviceListSource();
std::string_view deviceSource();

// A value as export JSON: pretty-printed, keys sorted at every level, "/"
// not escaped. Throws json::JSONFailure (invalidValue) for a value JSON
// cannot hold (a number that is not finite, text that is not UTF-8).
std::string encodeJSON(const nlohmann::json& value);
template <class Payload>
std::string encodeJSON(const ExportEnvelope<Payload>& envelope) {
  return encodeJSON(envelope.toJSON());
}

// The device-list envelope of `devices`, encoded.
std::string deviceListJSON(std::string generator, std::vector<USBDevice> devices);
// The single-device envelope of `device`, encoded.
std::string deviceSnapshotJSON(std::string generator, USBDevice device);

// The running system's human-readable version: the PRETTY_NAME of
// /etc/os-release (else /usr/lib/os-release, else "Linux"), then " (kernel ",
// the kernel release and ")" when uname gives one.
std::string operatingSystem();
// The same from the texts given: an os-release file's contents (may be
// empty) and a kernel release (may be empty).
std::string operatingSystemText(std::string_view osRelease, std::string_view kernelRelease);
// The processor architecture this program was built for: "x86_64",
// "aarch64", "armv7l", "i686", "riscv64", ...; "unknown" for one not known.
std::string_view hostArchitecture();

}  // namespace Exporters

// What the reader gives: the devices (one for a single-device export) and
// the envelope's descriptive fields.
struct DeviceExportFile {
  std::vector<USBDevice> devices;
  std::string generator;
  Date generatedAt;
  std::string operatingSystem;
  std::string source;
  std::vector<std::string> limitations;

  friend bool operator==(const DeviceExportFile&, const DeviceExportFile&) = default;
};

namespace DeviceExportReader {

struct ReadError {
  enum class Kind { unsupportedVersion, notAPollwickExport };
  Kind kind = Kind::notAPollwickExport;
  std::int64_t version = 0;  // unsupportedVersion: the version found
  // notAPollwickExport: what the reader found (a sentence), or empty.
  std::string reason;

  static ReadError unsupportedVersion(std::int64_t version) { return {Kind::unsupportedVersion, version, {}}; }
  static ReadError notAPollwickExport(std::string reason = {}) {
    return {Kind::notAPollwickExport, 0, std::move(reason)};
  }

  std::string message() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

using ReadFailure = Failure<ReadError>;

// The largest export file `readFile` reads.
inline constexpr std::uint64_t maxFileBytes = 64ull * 1024 * 1024;

// Reads an export: the header first (a format other than "pollwick.export"
// is notAPollwickExport, a version above 1 unsupportedVersion), then the
// envelope of one device, then the envelope of a device list. Every field of
// the envelope is required. Throws ReadFailure and nothing else for any
// content; a JSON error becomes the reason of notAPollwickExport (that of
// the device list's envelope when the payload is an array).
DeviceExportFile read(std::string_view bytes);
// The same for a file of at most `maxFileBytes`, refused before reading when
// larger. A file that cannot be read throws FileSystemFailure.
DeviceExportFile readFile(const std::filesystem::path& path);

}  // namespace DeviceExportReader

}  // namespace pollwick
