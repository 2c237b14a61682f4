#pragma once

// The direct-analysis workspace without its widgets: its texts, the
// toolbar's enabling, the export names, the sidebar's rows, the session
// header, the stage ladder's cells and the probe results (the step table's
// cells, the interface blocks and the sentences of what is still unknown and
// what to check next). Pure functions of the Lab's records; the widgets only
// bind them to their controls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/date.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/direct_analysis_session.hpp"
#include "pollwick/probe_records/probe_records.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick::direct_pane {

// The colour a text or symbol carries; secondary is the neutral one.
enum class Tone : std::uint8_t { primary, secondary, green, orange, red };

// ---- Workspace ----
inline constexpr std::string_view emptyTitle = "No Direct Analysis Session";
inline constexpr std::string_view emptySymbol = "cable.connector";
// The empty state's explanation (adapted: "this computer").
std::string_view emptyMessage();
inline constexpr std::string_view tabPickerName = "View";

inline constexpr std::string_view startTitle = "Start Analysis";
inline constexpr std::string_view startHelp =
    "Read descriptors, send standard GET requests and read IN pipes once. Nothing is written.";
inline constexpr std::string_view stopTitle = "Stop";
inline constexpr std::string_view stopHelp = "Stop the analysis after the current request";
inline constexpr std::string_view progressName = "Analysis running";
inline constexpr std::string_view optionsTitle = "Probe Options";
inline constexpr std::string_view sendTitle = "Send to Command Discovery";
inline constexpr std::string_view sendHelp =
    "Send Pollwick's transfers and the LED observations to Command Discovery and analyse them";
inline constexpr std::string_view exportTitle = "Export";
inline constexpr std::string_view exportHelp = "The Markdown report leaves out received payload bytes.";
inline constexpr std::string_view exportMarkdownItem = "Report (Markdown)…";
inline constexpr std::string_view exportJSONItem = "Session (JSON)…";
inline constexpr std::string_view exportInspectorItem = "Open Transfers in Protocol Inspector";
inline constexpr std::string_view saveTitle = "Save Session";

inline constexpr std::string_view trashTitle = "Move this Direct Analysis session to the Trash?";
inline constexpr std::string_view trashConfirm = "Move to Trash";
inline constexpr std::string_view trashCancel = "Cancel";
// "<name>: its runs and LED observations are removed. Command Discovery
// sessions it fed are kept."
std::string trashMessage(std::string_view sessionName);

// What the toolbar reads, and what it offers.
struct ToolbarInputs {
  bool hasSession = false;
  bool deviceConnected = false;  // Lab.directTargetDevice finds the session's device
  bool hasRuns = false;
  bool running = false;          // Lab.probeRunning
};
struct ToolbarState {
  bool showsStart = true;  // else the progress and "Stop"
  bool startEnabled = false;
  bool optionsEnabled = false;
  bool sendEnabled = false;
  bool exportEnabled = false;
  bool saveEnabled = false;
  bool operator==(const ToolbarState&) const = default;
};
ToolbarState toolbarState(const ToolbarInputs& inputs);

// "direct-analysis-1A2B-3C4D.md": the session's VID:PID with "-" for ":".
std::string markdownFileName(const DirectAnalysisSession& session);
// "direct-analysis.pollwickdirect".
std::string sessionFileName();

// The console line of "Save Session": "Saved <name>." once the file was
// written, else "Couldn't save <name>: <reason>" (the error line).
struct ConsoleLine {
  bool failed = false;
  std::string text;
  bool operator==(const ConsoleLine&) const = default;
};
ConsoleLine saveLine(std::string_view sessionName, const std::optional<std::string>& failure);

// ---- Sidebar ----
inline constexpr std::string_view devicesSection = "Connected Devices";
inline constexpr std::string_view sessionsSection = "Sessions";
inline constexpr std::string_view noDeviceText = "No USB device connected.";
inline constexpr std::string_view newSessionHelp = "New Direct Analysis session for this device";
inline constexpr std::string_view trashItem = "Move to Trash…";

struct SidebarDevice {
  USBDevice device;
  std::string title;     // the display name
  std::string subtitle;  // "1A2B:3C4D", then " · Biometric" for a biometric device
  bool operator==(const SidebarDevice&) const = default;
};
// The listed devices but hubs, in list order; `isBiometric` judges each.
template <class IsBiometric>
std::vector<SidebarDevice> sidebarDevices(const std::vector<USBDevice>& devices, const IsBiometric& isBiometric) {
  std::vector<SidebarDevice> out;
  for (const USBDevice& d : devices) {
    if (d.isHub()) continue;
    std::string subtitle = d.vidPidText();
    if (isBiometric(d)) subtitle += " · Biometric";
    out.push_back(SidebarDevice{d, d.displayName(), std::move(subtitle)});
  }
  return out;
}

struct SidebarSession {
  UUID id;
  std::string title;     // the session's name
  std::string subtitle;  // "<VID:PID> · <runs> runs · <observations> observations"
  bool operator==(const SidebarSession&) const = default;
};
std::vector<SidebarSession> sidebarSessions(const std::vector<DirectAnalysisSession>& sessions);

// ---- Session header ----
struct HeaderState {
  std::string symbol;  // "cable.connector" or "cable.connector.slash"
  Tone symbolTone = Tone::secondary;
  std::string title;     // the device name, unchanged
  std::string subtitle;  // "<VID:PID> · Connected" or "… · Not connected"
  bool biometric = false;
  std::optional<Date> lastRun;  // the newest run's start
  bool operator==(const HeaderState&) const = default;
};
HeaderState headerState(const DirectAnalysisSession& session, bool connected);
inline constexpr std::string_view biometricBadge = "Biometric";
// "Last run <date>".
std::string lastRunText(std::string_view date);

// ---- Stage ladder ----
struct LadderCell {
  std::string symbol;
  Tone tone = Tone::secondary;
  std::string title;
  std::string detail;  // the tooltip
  bool operator==(const LadderCell&) const = default;
};
// One cell per result, in the order given; vendorProtocolUnknown reads
// inverted (its "yes" is the warning).
std::vector<LadderCell> ladderCells(const std::vector<StageResult>& stages);
inline constexpr int ladderColumnMinimumWidth = 200;
inline constexpr int ladderSpacing = 6;

// ---- Probe results ----
inline constexpr std::string_view noResultsTitle = "No Results Yet";
inline constexpr std::string_view noResultsSymbol = "list.bullet.rectangle";
inline constexpr std::string_view noResultsMessage = "Start Analysis to read the device.";
inline constexpr std::string_view interfacesTitle = "Interfaces";
inline constexpr std::string_view unknownTitle = "What Is Still Unknown";
// "What This Computer Can Check Next".
std::string_view checkNextTitle();
inline constexpr std::string_view noInterfacesText = "No interface access was attempted.";

struct StepColumn {
  std::string_view title;
  int minimumWidth;
  int idealWidth;
};
inline constexpr StepColumn stepColumns[] = {
    {"Step", 160, 210}, {"Method", 90, 120}, {"Result", 90, 130}, {"Bytes", 60, 70}, {"Status", 80, 200}};

struct StepRow {
  UUID id;
  std::string step;
  std::string method;
  std::string result;
  Tone resultTone = Tone::primary;
  std::string bytes;     // "18" for a cached descriptor, else "2 / 2"
  std::string status;  // what a failure's status code means; empty on success
  bool operator==(const StepRow&) const = default;
};
std::vector<StepRow> stepRows(const DirectProbeRun& run);
Tone outcomeTone(ProbeStepOutcome outcome);

struct InterfaceBlock {
  std::string title;  // "Interface 0 · Class 0x03"
  bool opened = false;  // "lock.open" in green, else "hand.raised" in orange
  std::string reason;
  std::optional<std::string> owners;  // "Kernel driver: usbhid, x"
  std::optional<std::string> pipes;   // "0x81 Interrupt 8 · 0x02 Bulk 64"
  bool operator==(const InterfaceBlock&) const = default;
};
std::vector<InterfaceBlock> interfaceBlocks(const DirectProbeRun& run);
// The lines of "What Is Still Unknown" and of what to check next, in order.
std::vector<std::string> unknownSentences(const DirectProbeRun& run);
std::vector<std::string> checkNextSentences(const DirectProbeRun& run);

}  // namespace pollwick::direct_pane
