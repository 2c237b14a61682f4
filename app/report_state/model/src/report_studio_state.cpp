#include "pollwick/app_report_state/report_studio_state.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>

#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/reporting/device_export.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

void ReportStudioState::discardReport() {
  report.set(std::nullopt);
  pdf.set(std::nullopt);
  buildError.set(std::nullopt);
}

void ReportStudioState::apply(const ReportSourceRequest& request) {
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, ReportSourceRequest::TestRun>) {
          choice.set(ReportChoice::testExecution);
          runID.set(r.runID);
        } else if constexpr (std::is_same_v<R, ReportSourceRequest::Capture>) {
          choice.set(ReportChoice::communication);
          captureSource.set(CaptureSource::session(r.captureID));
          captureDevice.set(std::nullopt);
        } else if constexpr (std::is_same_v<R, ReportSourceRequest::Discovery>) {
          choice.set(ReportChoice::experiment);
          discoveryID.set(r.sessionID);
        } else if constexpr (std::is_same_v<R, ReportSourceRequest::Profile>) {
          choice.set(ReportChoice::commandVerification);
          profileID.set(r.profileID);
        } else {
          choice.set(ReportChoice::deviceAnalysis);
          deviceSource.set(DeviceAnalysisSource::connected(r.registryID));
        }
      },
      request.value);
  discardReport();
}

std::pair<bool, std::string> ReportStudioState::openDeviceSnapshots(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  DeviceExportFile export_;
  std::string digest;
  try {
    // As DeviceExportReader::readFile reads, keeping the bytes for the digest.
    const Bytes bytes = readFileLimited(file, DeviceExportReader::maxFileBytes);
    export_ = DeviceExportReader::read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    digest = Integrity::sha256Hex(bytes);
  } catch (const DeviceExportReader::ReadFailure& failure) {
    return {false, fmt::format("{}: {}", name, failure.error.message())};
  } catch (const std::exception& failure) {
    return {false, fmt::format("Couldn't read {}: {}", name, failure.what())};
  }
  std::vector<MacDeviceSnapshot> added;
  added.reserve(export_.devices.size());
  for (USBDevice& device : export_.devices) {
    added.push_back({UUID::random(), std::move(device), name, digest, export_.generator, export_.generatedAt,
                     export_.operatingSystem, export_.source});
  }
  if (!added.empty()) {
    const UUID first = added.front().id;
    snapshots.update([&](std::vector<MacDeviceSnapshot>& list) {
      list.insert(list.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    });
    deviceSource.set(DeviceAnalysisSource::snapshot(first));
  }
  return {true, fmt::format("Opened {}: {}.", name, countedText(static_cast<std::int64_t>(added.size()), "device", "devices"))};
}

std::string reportErrorMessage(const ReportValidationError& error) {
  if (const auto* missing = std::get_if<ReportValidationError::Missing>(&error.value)) {
    if (missing->name == "hypothesis") return "The report needs a hypothesis. Write what you expected to see.";
    if (missing->name == "procedure") return "The report needs a procedure: the session has no captures.";
    if (missing->name == "data sources") return "Choose a source for the report first.";
    return fmt::format("The report is missing a required field: {}.", missing->name);
  }
  if (const auto* invalid = std::get_if<ReportValidationError::Invalid>(&error.value)) {
    return fmt::format("The report is invalid: {}.", invalid->message);
  }
  const auto& unsupported = std::get<ReportValidationError::UnsupportedFormat>(error.value);
  return fmt::format("Not a Pollwick report this version can read (format {}, version {}).", unsupported.format,
                     unsupported.version);
}

std::optional<DeviceDescriptorIDs> deviceDescriptorIDs(const DescriptorAnalysis& analysis) {
  const auto all = analysis.allDescriptors();
  const auto device = std::find_if(all.begin(), all.end(),
                                   [](const ParsedDescriptor* d) { return d->kind == DescriptorKind::device; });
  if (device == all.end()) return std::nullopt;
  const auto low16 = [&](std::string_view name) -> std::optional<std::uint16_t> {
    if (const auto value = (*device)->fieldValue(name)) return static_cast<std::uint16_t>(*value & 0xFFFF);
    return std::nullopt;
  };
  return DeviceDescriptorIDs{low16("idVendor"), low16("idProduct"), low16("bcdUSB"), low16("bcdDevice")};
}

namespace {

constexpr std::size_t deviceDescriptorLength = 18;

// A standard device-to-host GET_DESCRIPTOR(device) whose payload holds at
// least a device descriptor's length.
const CapturedPayload* deviceDescriptorPayload(const TransferEvent& event) {
  if (!event.setup) return nullptr;
  const SetupPacket& setup = *event.setup;
  if ((setup.bmRequestType & 0xE0) != 0x80) return nullptr;
  if (setup.bRequest != 6 || (setup.wValue >> 8) != 1) return nullptr;
  const CapturedPayload* payload = event.payload.capturedPayload();
  if (payload == nullptr || payload->bytes.size() < deviceDescriptorLength) return nullptr;
  return payload;
}

void readDeviceDescriptor(CaptureDeviceIdentity& identity, const CapturedPayload& payload) {
  const auto ids = deviceDescriptorIDs(DescriptorParser::parse(payload.bytes, DescriptorBufferKind::device));
  if (!ids) return;
  identity.vendorID = ids->vendorID;
  identity.productID = ids->productID;
  identity.bcdUSB = ids->bcdUSB;
  identity.bcdDevice = ids->bcdDevice;
}

}  // namespace

std::vector<CaptureDeviceIdentity> captureDeviceIdentities(const CaptureDocument& document) {
  struct Group {
    CaptureDeviceIdentity identity;
    bool descriptorDecided = false;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string_view, std::size_t> byKey;
  // A device's transfers mostly share one copy of their key's text: its
  // address finds the group without hashing the text.
  std::unordered_map<const char*, std::size_t> bySharedCopy;
  const auto groupOf = [&](const TransferEvent& event) {
    const std::string_view key = event.deviceKey.view();
    if (event.deviceKey.isShared()) {
      if (const auto same = bySharedCopy.find(key.data()); same != bySharedCopy.end()) return same->second;
    }
    auto found = byKey.find(key);
    if (found == byKey.end()) {
      Group group;
      group.identity.deviceKey = std::string(key);
      const auto label = document.devices.find(group.identity.deviceKey);
      group.identity.label = label != document.devices.end() ? label->second : event.deviceLabel.str();
      groups.push_back(std::move(group));
      // The key's text lives in the event, which the document holds.
      found = byKey.emplace(key, groups.size() - 1).first;
    }
    // Bounded: texts not shared between transfers would each add one.
    if (event.deviceKey.isShared() && bySharedCopy.size() < 1024) bySharedCopy.emplace(key.data(), found->second);
    return found->second;
  };
  const std::size_t count = document.events.size();
  for (std::size_t i = 0; i < count; ++i) {
    // The walk waits on memory: ask for the records a few steps ahead.
    if (i + 8 < count) {
      const TransferEvent* ahead = document.events[i + 8].get();
      __builtin_prefetch(ahead);
      __builtin_prefetch(&ahead->deviceKey);
      __builtin_prefetch(&ahead->setup);
    }
    const TransferEvent& event = *document.events[i];
    Group& group = groups[groupOf(event)];
    ++group.identity.transferCount;
    if (group.descriptorDecided) continue;
    if (const CapturedPayload* payload = deviceDescriptorPayload(event)) {
      group.descriptorDecided = true;  // the first qualifying transfer decides, parsed or not
      readDeviceDescriptor(group.identity, *payload);
    }
  }
  std::vector<CaptureDeviceIdentity> out;
  out.reserve(groups.size());
  for (Group& group : groups) out.push_back(std::move(group.identity));
  std::sort(out.begin(), out.end(), [](const CaptureDeviceIdentity& a, const CaptureDeviceIdentity& b) {
    if (a.transferCount != b.transferCount) return a.transferCount > b.transferCount;
    return a.deviceKey < b.deviceKey;
  });
  return out;
}

}  // namespace pollwick
