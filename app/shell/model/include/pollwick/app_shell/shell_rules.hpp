#pragma once

// The main window's rules, without Qt: which pane and title each workspace
// selection gets, the subtitle, when the inspector column and the event
// console are in the layout, which console heights are kept, the
// navigator's sections and its Recently Seen rows, and the status bar's
// texts. The widgets only draw what these say.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_shell/connection_history.hpp"
#include "pollwick/app_shell/workspace_selection.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick::shell {

// ---- Detail router ----

// The pane the middle column shows.
enum class Pane {
  deviceTable, deviceDetail, deviceDisconnected, topology, descriptorFile, featureStatus, liveSignalMonitor,
  captureStatus, signalAnalyzer, protocolInspector, commandDiscovery, directAnalysis, deviceControlStudio,
  deviceProfiles, testSequences, sdkGenerator, reportStudio, extensions, biometricToolkit, projects,
  researchNotes, annotations, remoteLab,
};

struct Route {
  Pane pane = Pane::deviceTable;
  std::string title;  // the window title
  // The detail pane's identity: the registry ID of a shown device, else 0.
  std::uint64_t registryID = 0;
  bool operator==(const Route&) const = default;
};

// The pane for `selection`; `device` is the listed device a `device`
// selection names (null when it is not in the list, and for every other
// selection). An absent selection shows the device list.
Route route(const std::optional<WorkspaceSelection>& selection, const USBDevice* device);

// The product name, the title of the "Device Disconnected" pane.
inline constexpr std::string_view productName = "Pollwick";
inline constexpr std::string_view disconnectedTitle = "Device Disconnected";
inline constexpr std::string_view disconnectedMessage = "The device is no longer connected.";
inline constexpr std::string_view disconnectedSymbol = "cable.connector.slash";
// What a pane that is not built yet says under its title.
inline constexpr std::string_view notBuiltMessage = "Not built yet.";

// "High Speed", "SuperSpeed+ Gen 2x2", "Unavailable", "Not Supported".
std::string speedName(const Observed<USBSpeed>& speed);
// For a shown device: its VID:PID, " · " and its speed name; otherwise
// "<n> devices connected" with every listed device counted.
std::string windowSubtitle(const std::optional<WorkspaceSelection>& selection, const USBDevice* device,
                           std::size_t deviceCount);

// ---- Side columns ----

// Panes without the application inspector: the protocol inspector, command
// discovery, direct analysis, projects, research notes, annotations.
bool hidesInspector(const std::optional<WorkspaceSelection>& selection);
// Panes that draw their own log instead of the event console: command
// discovery and direct analysis.
bool hidesConsole(const std::optional<WorkspaceSelection>& selection);
// Whether the inspector column shows.
bool inspectorPresented(bool showInspector, const std::optional<WorkspaceSelection>& selection);
// What the column's switch stores in `showInspector` when set to `value`:
// nothing on a pane without the inspector (the user's choice is kept).
std::optional<bool> inspectorSetting(const std::optional<WorkspaceSelection>& selection, bool value);
// Whether the event console is in the layout.
bool showsConsole(bool showConsole, const std::optional<WorkspaceSelection>& selection);
// The tooltip of an inspector switch whose column has no room beside the
// pane (the switch is disabled and keeps the user's choice).
inline constexpr std::string_view inspectorNeedsRoomHelp = "Widen the window to show the inspector";

struct ColumnLimits {
  int minimum;
  int ideal;
  int maximum;
};
inline constexpr ColumnLimits sidebarWidth{200, 240, 360};
inline constexpr ColumnLimits inspectorWidth{220, 280, 420};
inline constexpr int paneMinimumHeight = 260;
inline constexpr double consoleMinimumHeight = 70;
inline constexpr double consoleDefaultHeight = 120;
inline constexpr double consoleMaximumHeight = 400;
inline constexpr std::string_view consoleHeightSetting = "consoleHeight";

// The console height to store after the console was laid out `laidOut`
// high: nothing below 70 or within 1 point of `stored`, else `laidOut`
// rounded to the nearest whole point (halves away from zero).
std::optional<double> consoleHeightToStore(double stored, double laidOut);
// A stored height as the console's ideal height: the default when missing
// or not finite, else clamped to the console's limits.
double consoleIdealHeight(std::optional<double> stored);

// ---- Navigator ----

enum class Indicator { none, capture, project, remoteLab };

struct NavigatorRow {
  std::string_view title;
  std::string_view symbol;
  WorkspaceSelection::Kind kind;
  Indicator indicator = Indicator::none;
};

struct NavigatorSection {
  std::string_view header;
  std::span<const NavigatorRow> rows;
};

// The fixed sections, top to bottom: every case but `device`, once.
std::span<const NavigatorSection> navigatorSections();
// The object names of the pane's primary actions (its Save, Run, Emergency
// Stop, Export and the like, each a widget of that name or a toolbar
// button's action): every one the pane can show, whatever its state; empty
// for a pane with none. At the smallest window each one shown must be whole
// inside the window without scrolling.
std::span<const std::string_view> primaryActions(WorkspaceSelection::Kind kind);
inline constexpr std::string_view connectedDevicesHeader = "Connected Devices";
inline constexpr std::string_view noDevicesText = "None";
inline constexpr std::string_view recentlySeenHeader = "Recently Seen";
inline constexpr std::string_view favoriteLabel = "Favorite";
inline constexpr std::size_t recentlySeenLimit = 8;

// The indicator's symbol and its accessibility label.
std::string_view indicatorSymbol(Indicator indicator);
std::string_view indicatorLabel(Indicator indicator);

// The devices seen lately: from `history` (oldest first), the newest record
// of each device (by its identity key, as the device list keys devices),
// newest first, at most eight, none for a device in `connected`. Reads from
// the newest back only until it has eight.
std::vector<const ConnectionRecord*> recentlySeen(const std::vector<ConnectionRecord>& history,
                                                  const std::vector<USBDevice>& connected);
// A history row's second line: the VID:PID, " · " and `time` (the
// connection's time of day as the locale writes hours and minutes).
std::string historyDetail(const ConnectionRecord& record, std::string_view time);
// "Add to Favorites" or "Remove from Favorites".
std::string_view favoriteMenuTitle(bool isFavorite);

// ---- Status bar ----

// "<n> devices".
std::string deviceCountText(std::int64_t count);
// "Capturing: <n> sources".
std::string capturingText(std::int64_t count);
inline constexpr std::string_view passiveText = "Passive: no requests sent to devices";
inline constexpr std::string_view capturingHelp = "Capture sources are running. See Capture Status.";
// The passive label's help text (what the system publishes, and when
// requests reach a device).
std::string_view passiveHelp();
// Once requests were sent and no capture source runs, the passive label
// would say what is no longer so: "<n> requests sent to devices" instead,
// with this help text.
std::string requestsSentText(std::int64_t count);
inline constexpr std::string_view requestsSentHelp =
    "No capture source is running. Pollwick has sent requests to devices since it started: Read from Device, "
    "Direct Analysis, commands, test runs and capture sources send them.";

}  // namespace pollwick::shell
