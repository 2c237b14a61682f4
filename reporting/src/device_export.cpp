#include "pollwick/reporting/device_export.hpp"

#include <sys/utsname.h>

#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/files.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick {

namespace device_export_detail {

nlohmann::json payloadJSON(const USBDevice& device) { return device.toJSON(DateForm::iso8601); }

nlohmann::json payloadJSON(const std::vector<USBDevice>& devices) {
  nlohmann::json list = nlohmann::json::array();
  for (const USBDevice& d : devices) list.push_back(d.toJSON(DateForm::iso8601));
  return list;
}

// The export's dates have whole seconds; the envelope holds what it writes.
Date wholeSeconds(Date date) { return Date::fromUnixSeconds(std::floor(date.unixSeconds())); }

// The file's contents as read so far; nothing when they are not an export of
// this kind (the caller then tries the next form), with the reader's reason
// in `reason`.
template <class ReadPayload>
std::optional<DeviceExportFile> readEnvelope(const json::In& in, ReadPayload readPayload, std::string& reason) {
  try {
    (void)in["format"].string();
    (void)in["formatVersion"].int64();
    (void)in["hostArchitecture"].string();
    DeviceExportFile file;
    file.generator = in["generator"].string();
    file.generatedAt = json::readISODate(in["generatedAt"]);
    file.operatingSystem = in["operatingSystem"].string();
    file.source = in["source"].string();
    const json::In limitations = in["limitations"];
    if (!limitations.isArray()) limitations.typeMismatch("an array");
    for (std::size_t i = 0; i < limitations.size(); ++i) file.limitations.push_back(limitations.at(i).string());
    file.devices = readPayload(in["payload"]);
    return file;
  } catch (const json::JSONFailure& failure) {
    reason = failure.error.message();
    return std::nullopt;
  }
}

}  // namespace device_export_detail

template <class Payload>
ExportEnvelope<Payload>::ExportEnvelope(std::string generator, std::string source, std::vector<std::string> limitations,
                                        Payload payload)
    : generator(std::move(generator)),
      generatedAt(device_export_detail::wholeSeconds(Date::now())),
      operatingSystem(Exporters::operatingSystem()),
      hostArchitecture(Exporters::hostArchitecture()),
      source(std::move(source)),
      limitations(std::move(limitations)),
      payload(std::move(payload)) {}

template <class Payload>
nlohmann::json ExportEnvelope<Payload>::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  out["format"] = format;
  out["formatVersion"] = formatVersion;
  out["generator"] = validUTF8(generator);
  out["generatedAt"] = iso8601(generatedAt);
  out["operatingSystem"] = validUTF8(operatingSystem);
  out["hostArchitecture"] = hostArchitecture;
  out["source"] = validUTF8(source);
  nlohmann::json notes = nlohmann::json::array();
  for (const std::string& note : limitations) notes.push_back(validUTF8(note));
  out["limitations"] = std::move(notes);
  out["payload"] = device_export_detail::payloadJSON(payload);
  return out;
}

template struct ExportEnvelope<USBDevice>;
template struct ExportEnvelope<std::vector<USBDevice>>;

namespace Exporters {

const std::vector<std::string>& deviceExportLimitations() {
  static const std::vector<std::string> notes{
      std::string(PlatformTexts::text(PlatformTexts::Key::exportLimitationRegistry)),
      std::string(PlatformTexts::text(PlatformTexts::Key::exportLimitationUnavailable)),
      "bcdDevice is the vendor's device release number, not necessarily the firmware version.",
      "firstSeen is when Pollwick first saw the device, not when it was plugged in.",
  };
  return notes;
}

std::string_view deviceListSource() { return PlatformTexts::text(PlatformTexts::Key::exportSourceDeviceList); }
std::string_view deviceSource() { return PlatformTexts::text(PlatformTexts::Key::exportSourceDevice); }

std::string encodeJSON(const nlohmann::json& value) {
  return json::write(value, json::WriteOptions{.pretty = true, .escapeSlashes = false});
}

std::string deviceListJSON(std::string generator, std::vector<USBDevice> devices) {
  return encodeJSON(ExportEnvelope<std::vector<USBDevice>>(std::move(generator), std::string(deviceListSource()),
                                                           deviceExportLimitations(), std::move(devices)));
}

std::string deviceSnapshotJSON(std::string generator, USBDevice device) {
  return encodeJSON(ExportEnvelope<USBDevice>(std::move(generator), std::string(deviceSource()),
                                              deviceExportLimitations(), std::move(device)));
}

std::string operatingSystemText(std::string_view osRelease, std::string_view kernelRelease) {
  // os-release: KEY=value lines; the value may be quoted with " or ', with
  // backslash escapes inside double quotes.
  std::string name;
  while (!osRelease.empty()) {
    const auto end = osRelease.find('\n');
    std::string_view line = osRelease.substr(0, end);
    osRelease = end == std::string_view::npos ? std::string_view{} : osRelease.substr(end + 1);
    constexpr std::string_view key = "PRETTY_NAME=";
    if (line.substr(0, key.size()) != key) continue;
    std::string_view value = line.substr(key.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    name.clear();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      const char quote = value.front();
      value = value.substr(1, value.size() - 2);
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
        name += value[i];
      }
    } else {
      name = std::string(value);
    }
  }
  std::string out = validUTF8(name.empty() ? std::string_view("Linux") : std::string_view(name));
  if (!kernelRelease.empty()) out += " (kernel " + validUTF8(kernelRelease) + ")";
  return out;
}

std::string operatingSystem() {
  static const std::string text = [] {
    std::string osRelease;
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
      try {
        const Bytes bytes = readFileLimited(path, 64 * 1024);
        osRelease.assign(bytes.begin(), bytes.end());
        break;
      } catch (const FileSystemFailure&) {
        // Not there or not readable: the next place, else the plain name.
      }
    }
    struct utsname names {};
    const std::string kernel = ::uname(&names) == 0 ? std::string(names.release) : std::string();
    return operatingSystemText(osRelease, kernel);
  }();
  return text;
}

std::string_view hostArchitecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7l";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__powerpc64__)
  return "ppc64";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__loongarch64)
  return "loongarch64";
#else
  return "unknown";
#endif
}

}  // namespace Exporters

namespace DeviceExportReader {

std::string ReadError::message() const {
  switch (kind) {
    case Kind::unsupportedVersion:
      return "Export format version " + std::to_string(version) + " is newer than this version of Pollwick.";
    case Kind::notAPollwickExport:
      break;
  }
  if (reason.empty()) return "The file isn't a Pollwick device export (JSON).";
  return "The file isn't a Pollwick device export (JSON). " + reason;
}

DeviceExportFile read(std::string_view bytes) {
  const json::Tree document = [&] {
    try {
      return json::parseTree(bytes);
    } catch (const json::JSONFailure& failure) {
      fail(ReadError::notAPollwickExport(failure.error.message()));
    }
  }();
  const json::In in(document);
  if (!in.isObject()) fail(ReadError::notAPollwickExport("It isn't a JSON object."));

  // The header: format and formatVersion, each optional but typed.
  std::optional<std::string> format;
  std::optional<std::int64_t> version;
  try {
    if (const auto f = in.optional("format")) format = f->string();
    if (const auto v = in.optional("formatVersion")) version = v->int64();
  } catch (const json::JSONFailure& failure) {
    fail(ReadError::notAPollwickExport(failure.error.message()));
  }
  if (!format) fail(ReadError::notAPollwickExport("It has no “format”."));
  if (*format != ExportEnvelope<USBDevice>::formatTag) {
    fail(ReadError::notAPollwickExport(fmt::format("Its format is “{}”, not “{}”.", validUTF8(*format),
                                                   ExportEnvelope<USBDevice>::formatTag)));
  }
  if (version && *version > ExportEnvelope<USBDevice>::currentVersion) fail(ReadError::unsupportedVersion(*version));

  std::string oneReason;
  std::string listReason;
  if (auto one = device_export_detail::readEnvelope(
          in, [](const json::In& payload) { return std::vector<USBDevice>{USBDevice::fromJSON(payload, DateForm::iso8601)}; },
          oneReason)) {
    return std::move(*one);
  }
  if (auto list = device_export_detail::readEnvelope(in, [](const json::In& payload) {
        if (!payload.isArray()) payload.typeMismatch("an array");
        std::vector<USBDevice> devices;
        devices.reserve(payload.size());
        for (std::size_t i = 0; i < payload.size(); ++i) {
          devices.push_back(USBDevice::fromJSON(payload.at(i), DateForm::iso8601));
        }
        return devices;
      }, listReason)) {
    return std::move(*list);
  }
  const std::optional<json::In> payload = in.optional("payload");
  fail(ReadError::notAPollwickExport(payload && payload->isArray() ? listReason : oneReason));
}

DeviceExportFile readFile(const std::filesystem::path& path) {
  const Bytes bytes = readFileLimited(path, maxFileBytes);
  return read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace DeviceExportReader

}  // namespace pollwick
