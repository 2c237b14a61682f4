#include "pollwick/app_shell/shell_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>

#include <fmt/format.h>

#include "pollwick/app_shell/device_fact_texts.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::shell {

using Kind = WorkspaceSelection::Kind;

namespace route_table {
struct Row {
  Kind kind;
  Pane pane;
  std::string_view title;
};

// Every case without a value; `device` is routed by whether it is listed.
constexpr std::array<Row, 21> rows{{
    {Kind::devices, Pane::deviceTable, "Device Explorer"},
    {Kind::topology, Pane::topology, "Bus Topology"},
    {Kind::descriptorFile, Pane::descriptorFile, "Descriptor Analyzer"},
    {Kind::features, Pane::featureStatus, "Feature Status"},
    {Kind::monitor, Pane::liveSignalMonitor, "Live Signal Monitor"},
    {Kind::captureStatus, Pane::captureStatus, "Capture Status"},
    {Kind::analyzer, Pane::signalAnalyzer, "Signal Analyzer"},
    {Kind::inspector, Pane::protocolInspector, "Protocol Inspector"},
    {Kind::discovery, Pane::commandDiscovery, "Command Discovery"},
    {Kind::directAnalysis, Pane::directAnalysis, "Direct Device Analysis"},
    {Kind::control, Pane::deviceControlStudio, "Device Control Studio"},
    {Kind::profiles, Pane::deviceProfiles, "Device Profiles"},
    {Kind::sequences, Pane::testSequences, "Test Sequences"},
    {Kind::sdk, Pane::sdkGenerator, "SDK Generator"},
    {Kind::reports, Pane::reportStudio, "Report Studio"},
    {Kind::extensions, Pane::extensions, "Extensions"},
    {Kind::biometric, Pane::biometricToolkit, "Biometric Device Toolkit"},
    {Kind::projects, Pane::projects, "Research Projects"},
    {Kind::researchNotes, Pane::researchNotes, "Research Notes"},
    {Kind::annotations, Pane::annotations, "Annotations"},
    {Kind::remoteLab, Pane::remoteLab, "Remote Lab"},
}};
}  // namespace route_table

Route route(const std::optional<WorkspaceSelection>& selection, const USBDevice* device) {
  const WorkspaceSelection shown = selection.value_or(WorkspaceSelection::of(Kind::devices));
  if (shown.kind == Kind::device) {
    if (device != nullptr && device->id == shown.registryID) return {Pane::deviceDetail, device->displayName(), device->id};
    return {Pane::deviceDisconnected, std::string(productName), 0};
  }
  for (const auto& row : route_table::rows) {
    if (row.kind == shown.kind) return {row.pane, std::string(row.title), 0};
  }
  return {Pane::deviceTable, "Device Explorer", 0};
}

std::string speedName(const Observed<USBSpeed>& speed) { return device_texts::speedTitle(speed); }

std::string windowSubtitle(const std::optional<WorkspaceSelection>& selection, const USBDevice* device,
                           std::size_t deviceCount) {
  if (selection && selection->kind == Kind::device && device != nullptr && device->id == selection->registryID) {
    return fmt::format("{} \u00B7 {}", device->vidPidText(), speedName(device->speed));
  }
  return countedText(static_cast<std::int64_t>(deviceCount), "device", "devices") + " connected";
}

// ---- Side columns ----

namespace column_rules {
bool isOneOf(const std::optional<WorkspaceSelection>& selection, std::initializer_list<Kind> kinds) {
  return selection && std::find(kinds.begin(), kinds.end(), selection->kind) != kinds.end();
}
}  // namespace column_rules

bool hidesInspector(const std::optional<WorkspaceSelection>& selection) {
  return column_rules::isOneOf(selection, {Kind::inspector, Kind::discovery, Kind::directAnalysis, Kind::projects,
                             Kind::researchNotes, Kind::annotations});
}

bool hidesConsole(const std::optional<WorkspaceSelection>& selection) {
  return column_rules::isOneOf(selection, {Kind::discovery, Kind::directAnalysis});
}

bool inspectorPresented(bool showInspector, const std::optional<WorkspaceSelection>& selection) {
  return showInspector && !hidesInspector(selection);
}

std::optional<bool> inspectorSetting(const std::optional<WorkspaceSelection>& selection, bool value) {
  if (hidesInspector(selection)) return std::nullopt;
  return value;
}

bool showsConsole(bool showConsole, const std::optional<WorkspaceSelection>& selection) {
  return showConsole && !hidesConsole(selection);
}

std::optional<double> consoleHeightToStore(double stored, double laidOut) {
  if (!(laidOut >= consoleMinimumHeight)) return std::nullopt;
  if (!(std::abs(laidOut - stored) >= 1.0)) return std::nullopt;
  return std::round(laidOut);
}

double consoleIdealHeight(std::optional<double> stored) {
  if (!stored || !std::isfinite(*stored)) return consoleDefaultHeight;
  return std::clamp(*stored, consoleMinimumHeight, consoleMaximumHeight);
}

// ---- Navigator ----

namespace navigator_table {
constexpr std::array<NavigatorRow, 3> devices{{
    {"Device Explorer", "list.bullet.rectangle", Kind::devices},
    {"Bus Topology", "point.3.connected.trianglepath.dotted", Kind::topology},
    {"Descriptor Analyzer", "doc.text.magnifyingglass", Kind::descriptorFile},
}};
constexpr std::array<NavigatorRow, 6> capture{{
    {"Live Signal Monitor", "waveform.path.ecg", Kind::monitor, Indicator::capture},
    {"Capture Status", "stethoscope", Kind::captureStatus},
    {"Signal Analyzer", "square.split.bottomrightquarter", Kind::analyzer},
    {"Protocol Inspector", "list.bullet.below.rectangle", Kind::inspector},
    {"Command Discovery", "magnifyingglass.circle", Kind::discovery},
    {"Direct Device Analysis", "cable.connector", Kind::directAnalysis},
}};
constexpr std::array<NavigatorRow, 5> control{{
    {"Device Control Studio", "slider.horizontal.3", Kind::control},
    {"Device Profiles", "books.vertical", Kind::profiles},
    {"Test Sequences", "list.number", Kind::sequences},
    {"SDK Generator", "chevron.left.forwardslash.chevron.right", Kind::sdk},
    {"Report Studio", "doc.richtext", Kind::reports},
}};
constexpr std::array<NavigatorRow, 3> research{{
    {"Projects", "shippingbox", Kind::projects, Indicator::project},
    {"Research Notes", "note.text", Kind::researchNotes},
    {"Annotations", "text.bubble", Kind::annotations},
}};
constexpr std::array<NavigatorRow, 1> toolkits{{
    {"Biometric Device Toolkit", "hand.raised", Kind::biometric},
}};
constexpr std::array<NavigatorRow, 3> product{{
    {"Remote Lab", "ipad.and.arrow.forward", Kind::remoteLab, Indicator::remoteLab},
    {"Extensions", "puzzlepiece.extension", Kind::extensions},
    {"Feature Status", "checklist", Kind::features},
}};
constexpr std::array<NavigatorSection, 6> sections{{
    {"Devices", devices},
    {"Capture & Analysis", capture},
    {"Control", control},
    {"Research", research},
    {"Toolkits", toolkits},
    {"Pollwick", product},
}};
}  // namespace navigator_table

std::span<const NavigatorSection> navigatorSections() { return navigator_table::sections; }

namespace primary_action_table {
constexpr std::array<std::string_view, 2> topology{"topologyRefresh", "topologyExport"};
constexpr std::array<std::string_view, 2> descriptorFile{"openDescriptorFile", "analyzeHex"};
constexpr std::array<std::string_view, 2> monitor{"captureButton", "exportButton"};
constexpr std::array<std::string_view, 1> analyzer{"analyzeButton"};
constexpr std::array<std::string_view, 1> inspector{"emptyImportCapture"};
constexpr std::array<std::string_view, 2> discovery{"importCaptureButton", "runAnalysisAction"};
constexpr std::array<std::string_view, 3> directAnalysis{"startAnalysisAction", "directExportButton",
                                                         "saveSessionAction"};
constexpr std::array<std::string_view, 6> profiles{"newProfile", "importProfile", "save",
                                                   "revert",     "importCommands", "exportCommands"};
constexpr std::array<std::string_view, 9> sequences{"importSequence", "emergencyStop", "runSequence",
                                                    "sequenceFileMenu", "newSequence", "deleteItem",
                                                    "addStep", "duplicateStep", "removeStep"};
constexpr std::array<std::string_view, 2> sdk{"copy", "save"};
constexpr std::array<std::string_view, 6> reports{"buildReport", "exportPDF", "exportHTML", "exportMarkdown",
                                                  "exportJSON", "exportAll"};
constexpr std::array<std::string_view, 4> projects{"newProjectButton", "openMenuButton", "addMenuButton",
                                                   "projectMenuButton"};
constexpr std::array<std::string_view, 2> extensions{"reload", "import"};
constexpr std::array<std::string_view, 1> control{"clearLog"};
constexpr std::array<std::string_view, 1> researchNotes{"newNoteButton"};
constexpr std::array<std::string_view, 1> annotations{"newProjectNoteButton"};
constexpr std::array<std::string_view, 1> remoteLab{"serverSwitch"};
}  // namespace primary_action_table

std::span<const std::string_view> primaryActions(Kind kind) {
  namespace t = primary_action_table;
  switch (kind) {
    case Kind::topology: return t::topology;
    case Kind::descriptorFile: return t::descriptorFile;
    case Kind::monitor: return t::monitor;
    case Kind::analyzer: return t::analyzer;
    case Kind::inspector: return t::inspector;
    case Kind::discovery: return t::discovery;
    case Kind::directAnalysis: return t::directAnalysis;
    case Kind::profiles: return t::profiles;
    case Kind::sequences: return t::sequences;
    case Kind::sdk: return t::sdk;
    case Kind::reports: return t::reports;
    case Kind::projects: return t::projects;
    case Kind::extensions: return t::extensions;
    case Kind::control: return t::control;
    case Kind::researchNotes: return t::researchNotes;
    case Kind::annotations: return t::annotations;
    case Kind::remoteLab: return t::remoteLab;
    default: return {};
  }
}

std::string_view indicatorSymbol(Indicator indicator) {
  switch (indicator) {
    case Indicator::none: return {};
    case Indicator::capture: return "record.circle";
    case Indicator::project: return "circle.fill";
    case Indicator::remoteLab: return "dot.radiowaves.left.and.right";
  }
  return {};
}

std::string_view indicatorLabel(Indicator indicator) {
  switch (indicator) {
    case Indicator::none: return {};
    case Indicator::capture: return "Capturing";
    case Indicator::project: return "A project is open";
    case Indicator::remoteLab: return "Remote Lab is on";
  }
  return {};
}

std::vector<const ConnectionRecord*> recentlySeen(const std::vector<ConnectionRecord>& history,
                                                  const std::vector<USBDevice>& connected) {
  // Every start records the devices already there again, so one device has
  // many records: the newest stands for it.
  std::set<std::string> passed;
  for (const USBDevice& device : connected) passed.insert(device.identityKey());
  std::vector<const ConnectionRecord*> rows;
  for (auto record = history.rbegin(); record != history.rend() && rows.size() < recentlySeenLimit; ++record) {
    if (passed.insert(record->identityKey()).second) rows.push_back(&*record);
  }
  return rows;
}

std::string historyDetail(const ConnectionRecord& record, std::string_view time) {
  return fmt::format("{} \u00B7 {}", record.vidPid, time);
}

std::string_view favoriteMenuTitle(bool isFavorite) {
  return isFavorite ? "Remove from Favorites" : "Add to Favorites";
}

// ---- Status bar ----

std::string deviceCountText(std::int64_t count) { return countedText(count, "device", "devices"); }

std::string capturingText(std::int64_t count) { return "Capturing: " + countedText(count, "source", "sources"); }

std::string_view passiveHelp() { return PlatformTexts::text(PlatformTexts::Key::statusBarPassiveHelp); }

std::string requestsSentText(std::int64_t count) {
  return countedText(count, "request", "requests") + " sent to devices";
}

}  // namespace pollwick::shell
