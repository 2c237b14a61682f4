#include "pollwick/app_reports/report_sources_section.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pollwick/discovery_sessions/session_records.hpp"
#include "pollwick/usb_access/capture_diagnosis.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::ReportSources {
namespace {

constexpr std::string_view dot = " \u00B7 ";

std::string deviceLabel(const USBDevice& device) { return device.displayName() + std::string(dot) + device.vidPidText(); }

template <class T>
std::optional<std::size_t> rowOf(const std::vector<Row>& rows, const T& value) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].heading) continue;
    if (const auto* v = std::get_if<T>(&rows[i].value); v && *v == value) return i;
  }
  return std::nullopt;
}

Note tray(std::string_view text) { return {std::string(text), "tray"}; }

void deviceAnalysis(std::vector<Item>& items, const AppModel& model, const ReportStudioState& state) {
  const auto& devices = model.devices();
  const auto& snapshots = state.snapshots();
  if (!devices.empty() || !snapshots.empty()) {
    Picker picker{"Device", Field::deviceSource, {}, std::nullopt};
    if (!devices.empty()) {
      picker.rows.push_back({"Connected", true, DeviceAnalysisSource::connected(0)});
      for (const auto& d : devices) picker.rows.push_back({deviceLabel(d), false, DeviceAnalysisSource::connected(d.id)});
    }
    if (!snapshots.empty()) {
      picker.rows.push_back({"Snapshots", true, DeviceAnalysisSource::connected(0)});
      for (const auto& s : snapshots) {
        picker.rows.push_back(
            {s.device.displayName() + std::string(dot) + s.fileName, false, DeviceAnalysisSource::snapshot(s.id)});
      }
    }
    if (const auto resolved = ReportMaker::resolveDeviceSource(model, state)) picker.selected = rowOf(picker.rows, *resolved);
    items.emplace_back(std::move(picker));
  } else {
    items.emplace_back(tray("No device is connected and no snapshot is open."));
  }
  items.emplace_back(OpenSnapshots{});
}

void descriptor(std::vector<Item>& items, const AppModel& model, const ReportStudioState& state) {
  Picker picker{"Bytes", Field::descriptorSource, {}, std::nullopt};
  const auto& fileBlob = model.fileBlob();
  picker.rows.push_back({fileBlob ? "Descriptor Analyzer" + std::string(dot) + fileBlob->title
                                  : std::string("Descriptor Analyzer (empty)"),
                         false, DescriptorSource::analyzer()});
  const auto& loaded = model.descriptors();
  for (const auto& device : model.devices()) {
    const auto found = loaded.find(device.id);
    if (found == loaded.end() || found->second.blobs.empty()) continue;
    picker.rows.push_back({device.displayName(), true, DescriptorSource::analyzer()});
    for (const auto& blob : found->second.blobs) {
      picker.rows.push_back({fmt::format("{}{}{} B{}{}", blob.title, dot, blob.bytes.size(), dot, title(blob.source)),
                             false, DescriptorSource::ofDevice(device.id, blob.id())});
    }
  }
  picker.selected = rowOf(picker.rows, state.descriptorSource());
  items.emplace_back(std::move(picker));
  if (!ReportMaker::resolveDescriptor(model, state)) {
    items.emplace_back(tray("No descriptor bytes. Open or paste them in Descriptor Analyzer, or load a connected "
                            "device's descriptors in its Descriptors tab."));
  }
}

void capture(std::vector<Item>& items, const AppModel& model, const ReportStudioState& state,
             std::string_view generator, const DateText& dateText) {
  const Lab& lab = model.lab();
  Picker picker{"Capture", Field::captureSource, {}, std::nullopt};
  picker.rows.push_back({fmt::format("Live capture ({})", countedText(lab.live().totalCount(), "event", "events")), false, CaptureSource::live()});
  for (const auto& saved : lab.sessions()) {
    picker.rows.push_back({fmt::format("{}{}{}{}{}", saved->name, dot, saved->events.size(), dot, dateText(saved->createdAt)),
                           false, CaptureSource::session(saved->id)});
  }
  picker.selected = rowOf(picker.rows, state.captureSource());
  items.emplace_back(std::move(picker));

  const auto document = ReportMaker::resolveCapture(state.captureSource(), model, generator);
  if (!document) {
    items.emplace_back(tray("The live capture is empty. Start a capture source in Live Signal Monitor, or choose a "
                            "saved capture."));
    return;
  }
  const auto identities = captureDeviceIdentities(*document);
  if (identities.size() >= 2) {
    Picker devices{"Device", Field::captureDevice, {}, std::nullopt};
    devices.rows.push_back({"All devices in the capture", false, std::optional<std::string>{}});
    for (const auto& identity : identities) {
      devices.rows.push_back({fmt::format("{}{}{}{}{}", identity.label, dot, identity.vidPidText(), dot,
                                          identity.transferCount),
                              false, std::optional<std::string>{identity.deviceKey}});
    }
    devices.selected = rowOf(devices.rows, state.captureDevice());
    items.emplace_back(std::move(devices));
  }
  const auto& notes = document->notes;
  if (std::any_of(notes.begin(), notes.end(), [](const std::string& n) { return containsIgnoringCase(n, "synthetic", ""); })) {
    items.emplace_back(Note{"This capture is marked as synthetic test data. The report will say so.", "flask"});
  }
}

void diagnostic(std::vector<Item>& items, const AppModel& model, const ReportStudioState& state) {
  const auto& devices = model.devices();
  if (devices.empty()) {
    items.emplace_back(
        Note{"No device is connected. Diagnostics run on a connected device.", "cable.connector.slash"});
    return;
  }
  Picker picker{"Device", Field::diagnosticDevice, {}, std::nullopt};
  for (const auto& d : devices) picker.rows.push_back({deviceLabel(d), false, std::uint64_t{d.id}});
  const auto device = ReportMaker::resolveDiagnosticDevice(model, state);
  if (device) picker.selected = rowOf(picker.rows, std::uint64_t{device->id});
  items.emplace_back(std::move(picker));
  if (!device) return;
  const auto diagnosis = CaptureDiagnostics::diagnose(*device, model.lab().captureStatus(*device));
  items.emplace_back(Fact{"Capture condition", std::string(title(diagnosis.condition))});
  const auto* blobs = model.descriptors(device->id);
  if (!blobs || blobs->empty()) {
    items.emplace_back(Note{"Descriptors aren't loaded for this device, so descriptor checks won't be in the report.",
                            "info.circle"});
  }
}

void experiment(std::vector<Item>& items, const AppModel& model, const ReportStudioState& state) {
  const auto& sessions = model.lab().discoverySessions();
  if (sessions.empty()) {
    items.emplace_back(tray("No Command Discovery sessions."));
    return;
  }
  Picker picker{"Session", Field::discoveryID, {}, std::nullopt};
  for (const auto& s : sessions) picker.rows.push_back({s.name, false, s.id});
  const auto session = ReportMaker::resolveDiscoverySession(model, state);
  if (session) picker.selected = rowOf(picker.rows, session->id);
  items.emplace_back(std::move(picker));
  items.emplace_back(ExperimentFields{});
  if (session && !model.lab().discoveryReports().contains(session->id)) {
    items.emplace_back(Note{"The analysis hasn't been run for this session, so the report lists no candidates.",
                            "info.circle"});
  }
}

void commandVerification(std::vector<Item>& items, const AppModel& model, const ReportStudioState& state) {
  const auto profiles = ReportMaker::reportProfiles(model);
  if (profiles.empty()) {
    items.emplace_back(tray("No device profiles."));
    return;
  }
  Picker picker{"Profile", Field::profileID, {}, std::nullopt};
  for (const auto& p : profiles) picker.rows.push_back({p.name + std::string(dot) + p.vidPidText(), false, p.id});
  if (const auto profile = ReportMaker::resolveProfile(model, state)) picker.selected = rowOf(picker.rows, profile->id);
  items.emplace_back(std::move(picker));
}

void testExecution(std::vector<Item>& items, const AppModel& model, const ReportStudioState& state,
                   const DateText& dateText) {
  const auto& runs = model.lab().runs();
  if (runs.empty()) {
    items.emplace_back(tray("No test runs yet. Run a sequence in Test Sequences."));
    return;
  }
  Picker picker{"Run", Field::runID, {}, std::nullopt};
  picker.rows.reserve(runs.size());
  for (const auto& run : runs) {
    const auto& r = run.result;
    picker.rows.push_back(
        {fmt::format("{}{}{}{}{}", r.sequenceName, dot, title(r.outcome), dot, dateText(r.startedAt)), false, r.id});
  }
  const auto run = ReportMaker::resolveTestRun(model, state);
  if (run) picker.selected = rowOf(picker.rows, run->result.id);
  items.emplace_back(std::move(picker));
  if (run && run->isLegacy()) {
    items.emplace_back(Note{"This run was saved before result files existed; its sequence wasn't stored with it. The "
                            "report says so.",
                            "info.circle"});
  }
}

}  // namespace

std::vector<Item> section(const AppModel& model, const ReportStudioState& state, std::string_view generator,
                          const DateText& dateText) {
  std::vector<Item> items;
  switch (state.choice()) {
    case ReportChoice::deviceAnalysis: deviceAnalysis(items, model, state); break;
    case ReportChoice::descriptor: descriptor(items, model, state); break;
    case ReportChoice::communication:
    case ReportChoice::performance: capture(items, model, state, generator, dateText); break;
    case ReportChoice::diagnostic: diagnostic(items, model, state); break;
    case ReportChoice::experiment: experiment(items, model, state); break;
    case ReportChoice::commandVerification: commandVerification(items, model, state); break;
    case ReportChoice::testExecution: testExecution(items, model, state, dateText); break;
  }
  return items;
}

void choose(ReportStudioState& state, Field field, const Value& value) {
  switch (field) {
    case Field::deviceSource:
      if (const auto* v = std::get_if<DeviceAnalysisSource>(&value)) state.deviceSource.set(*v);
      break;
    case Field::descriptorSource:
      if (const auto* v = std::get_if<DescriptorSource>(&value)) state.descriptorSource.set(*v);
      break;
    case Field::captureSource:
      if (const auto* v = std::get_if<CaptureSource>(&value)) {
        state.captureSource.set(*v);
        state.captureDevice.set(std::nullopt);
      }
      break;
    case Field::captureDevice:
      if (const auto* v = std::get_if<std::optional<std::string>>(&value)) state.captureDevice.set(*v);
      break;
    case Field::diagnosticDevice:
      if (const auto* v = std::get_if<std::uint64_t>(&value)) state.diagnosticDevice.set(*v);
      break;
    case Field::discoveryID:
      if (const auto* v = std::get_if<UUID>(&value)) {
        state.discoveryID.set(*v);
        state.hypothesis.set("");
      }
      break;
    case Field::profileID:
      if (const auto* v = std::get_if<UUID>(&value)) state.profileID.set(*v);
      break;
    case Field::runID:
      if (const auto* v = std::get_if<UUID>(&value)) state.runID.set(*v);
      break;
  }
  state.discardReport();
}

void openSnapshots(AppModel& model, ReportStudioState& state, const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return;
  for (const auto& file : files) {
    const auto [opened, line] = state.openDeviceSnapshots(file);
    model.appendConsole(opened ? ConsoleEntry::Level::info : ConsoleEntry::Level::error, line);
  }
  state.discardReport();
}

}  // namespace pollwick::ReportSources
