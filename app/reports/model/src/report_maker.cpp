#include "pollwick/app_reports/report_maker.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pollwick/app_shell/generated_files.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/reporting/device_export.hpp"
#include "pollwick/reporting/report_builder.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"

namespace pollwick {

ReportMaking ReportMaking::forThisMachine(std::string generator) {
  ReportMaking making;
  making.generator = std::move(generator);
  making.hardwareModel = pollwick::hardwareModel();
  making.machine = machineDescription(making.hardwareModel, Exporters::operatingSystem());
  return making;
}

std::string ReportMaking::documentVersion() const {
  constexpr std::string_view name = "Pollwick ";
  const std::string_view text = generator;
  if (text.size() > name.size() && text.starts_with(name)) return std::string(text.substr(name.size()));
  return generator;
}

namespace ReportMaker {
namespace {

bool hasDevice(const AppModel& model, std::uint64_t registryID) {
  const auto& devices = model.devices();
  return std::any_of(devices.begin(), devices.end(), [&](const USBDevice& d) { return d.id == registryID; });
}

std::optional<std::uint64_t> sidebarDevice(const AppModel& model) {
  const auto& selection = model.selection();
  if (selection && selection->kind == WorkspaceSelection::Kind::device && hasDevice(model, selection->registryID)) {
    return selection->registryID;
  }
  return std::nullopt;
}

// The text's lines split at line feeds, empty ones dropped.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::vector<DeviceProfile> reportProfiles(const AppModel& model) { return model.lab().profilesOnOffer(); }

std::optional<DeviceAnalysisSource> resolveDeviceSource(const AppModel& model, const ReportStudioState& state) {
  if (const auto& chosen = state.deviceSource()) {
    if (const auto* connected = chosen->connectedDevice(); connected && hasDevice(model, connected->registryID)) {
      return chosen;
    }
    if (const auto* snapshot = chosen->snapshotDevice()) {
      const auto& snapshots = state.snapshots();
      if (std::any_of(snapshots.begin(), snapshots.end(), [&](const auto& s) { return s.id == snapshot->id; })) {
        return chosen;
      }
    }
  }
  if (const auto sidebar = sidebarDevice(model)) return DeviceAnalysisSource::connected(*sidebar);
  if (!model.devices().empty()) return DeviceAnalysisSource::connected(model.devices().front().id);
  if (!state.snapshots().empty()) return DeviceAnalysisSource::snapshot(state.snapshots().front().id);
  return std::nullopt;
}

std::optional<ResolvedDescriptor> resolveDescriptor(const AppModel& model, const ReportStudioState& state) {
  const DescriptorSource& source = state.descriptorSource();
  if (source.isAnalyzer()) {
    if (const auto& blob = model.fileBlob()) return ResolvedDescriptor{*blob, std::nullopt};
    return std::nullopt;
  }
  auto device = model.deviceWithRegistryID(source.device->registryID);
  if (!device) return std::nullopt;
  const std::vector<DescriptorBlob>* blobs = model.descriptors(source.device->registryID);
  if (blobs == nullptr) return std::nullopt;
  const auto blob = std::find_if(blobs->begin(), blobs->end(),
                                 [&](const DescriptorBlob& b) { return b.id() == source.device->descriptorID; });
  if (blob == blobs->end()) return std::nullopt;
  return ResolvedDescriptor{*blob, std::move(device)};
}

std::shared_ptr<const CaptureDocument> resolveCapture(const CaptureSource& source, const AppModel& model,
                                                      std::string_view generator) {
  Lab& lab = model.lab();
  if (source.sessionID) {
    for (const auto& capture : lab.sessions()) {
      if (capture->id == *source.sessionID) return capture;
    }
    return nullptr;
  }
  const CaptureStore& live = lab.live();
  if (live.totalCount() == 0 && live.droppedCount() == 0) return nullptr;
  std::vector<std::string> notes;
  for (const USBDevice& device : model.devices()) {
    if (const auto reason = lab.payloadWithheldReason(device)) {
      notes.push_back(fmt::format("Payloads withheld for {} ({}).", device.vidPidText(), *reason));
    }
  }
  return std::make_shared<const CaptureDocument>(CaptureDocument::snapshot(
      live, "Live capture", CaptureDocument::Role::live, std::string(generator), std::move(notes)));
}

std::optional<USBDevice> resolveDiagnosticDevice(const AppModel& model, const ReportStudioState& state) {
  if (const auto chosen = state.diagnosticDevice()) {
    if (auto device = model.deviceWithRegistryID(*chosen)) return device;
  }
  if (const auto sidebar = sidebarDevice(model)) return model.deviceWithRegistryID(*sidebar);
  if (!model.devices().empty()) return model.devices().front();
  return std::nullopt;
}

std::optional<DiscoverySession> resolveDiscoverySession(const AppModel& model, const ReportStudioState& state) {
  const Lab& lab = model.lab();
  const auto& sessions = lab.discoverySessions();
  const auto byID = [&](const UUID& id) -> std::optional<DiscoverySession> {
    const auto it = std::find_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == id; });
    if (it == sessions.end()) return std::nullopt;
    return *it;
  };
  if (const auto chosen = state.discoveryID()) return byID(*chosen);
  if (const auto current = lab.currentDiscoveryID()) {
    if (auto session = byID(*current)) return session;
  }
  if (!sessions.empty()) return sessions.front();
  return std::nullopt;
}

std::optional<DeviceProfile> resolveProfile(const AppModel& model, const ReportStudioState& state) {
  auto profiles = reportProfiles(model);
  if (const auto chosen = state.profileID()) {
    const auto it = std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.id == *chosen; });
    if (it == profiles.end()) return std::nullopt;
    return std::move(*it);
  }
  if (profiles.empty()) return std::nullopt;
  return std::move(profiles.front());
}

std::optional<StoredTestRun> resolveTestRun(const AppModel& model, const ReportStudioState& state) {
  const auto& runs = model.lab().runs();
  if (const auto chosen = state.runID()) {
    const auto it = std::find_if(runs.begin(), runs.end(), [&](const auto& r) { return r.result.id == *chosen; });
    if (it == runs.end()) return std::nullopt;
    return *it;
  }
  if (runs.empty()) return std::nullopt;
  return runs.front();
}

bool hasSource(const AppModel& model, const ReportStudioState& state, std::string_view generator) {
  switch (state.choice()) {
    case ReportChoice::deviceAnalysis:
      return resolveDeviceSource(model, state).has_value();
    case ReportChoice::descriptor:
      return resolveDescriptor(model, state).has_value();
    case ReportChoice::communication:
    case ReportChoice::performance:
      if (state.captureSource().isLive()) {
        // What resolving asks first, without copying the live store.
        const CaptureStore& live = model.lab().live();
        return live.totalCount() != 0 || live.droppedCount() != 0;
      }
      return resolveCapture(state.captureSource(), model, generator) != nullptr;
    case ReportChoice::diagnostic:
      return resolveDiagnosticDevice(model, state).has_value();
    case ReportChoice::experiment:
      return resolveDiscoverySession(model, state).has_value();
    case ReportChoice::commandVerification:
      return resolveProfile(model, state).has_value();
    case ReportChoice::testExecution:
      return resolveTestRun(model, state).has_value();
  }
  return false;
}

std::vector<ReportFact> madeFacts(const ReportMaking& making) {
  return {{"Report made with", making.generator},
          {"Report made on", making.machine},
          {"Report made at", iso8601(making.now())}};
}

std::optional<ReportFact> parseCondition(std::string_view line) {
  const auto start = line.find_first_not_of(':');
  if (start == std::string_view::npos) return std::nullopt;
  line.remove_prefix(start);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view label = trimBlanks(line.substr(0, colon));
  const std::string_view value = trimBlanks(line.substr(colon + 1));
  if (label.empty() || value.empty()) return std::nullopt;
  return ReportFact{std::string(label), std::string(value) + " (entered by the author)"};
}

std::vector<ReportFact> extraConditions(const ReportStudioState& state) {
  std::vector<ReportFact> facts;
  for (const std::string_view line : nonEmptyLines(state.extraConditions())) {
    if (auto fact = parseCondition(line)) facts.push_back(std::move(*fact));
  }
  return facts;
}

std::vector<std::string> extraLimitations(const ReportStudioState& state) {
  std::vector<std::string> out;
  for (const std::string_view line : nonEmptyLines(state.extraLimitations())) {
    if (const auto trimmed = trimBlanks(line); !trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

ReportDeviceInfo captureDeviceInfo(const CaptureDeviceIdentity& identity, const AppModel& model) {
  const std::string transfers = std::to_string(identity.transferCount);
  for (const USBDevice& device : model.devices()) {
    if (device.captureKey() != identity.deviceKey) continue;
    ReportDeviceInfo info = ReportBuilder::deviceInfo(device);
    info.facts.push_back({"Device facts from", std::string(PlatformTexts::text(PlatformTexts::Key::reportDeviceFactsFrom))});
    info.facts.push_back({"Transfers of this device", transfers});
    return info;
  }
  ReportDeviceInfo info;
  info.name = identity.label;
  info.vendorID = identity.vendorID;
  info.productID = identity.productID;
  if (identity.bcdDevice) info.revision = USBCodes::bcdVersion(*identity.bcdDevice);
  info.facts = {{"Device key in capture", identity.deviceKey},
                {"Transfers of this device", transfers},
                {"USB version (bcdUSB)", identity.bcdUSB ? USBCodes::bcdVersion(*identity.bcdUSB) : "not observed"}};
  return info;
}

}  // namespace ReportMaker
}  // namespace pollwick
