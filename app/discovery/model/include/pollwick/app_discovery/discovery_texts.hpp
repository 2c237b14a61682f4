#pragma once

// The command discovery workspace's texts and sizes, Qt-free: the empty
// state, the toolbar's items and menus, the LED warning, the panes still to
// come, the console's header, and the sizes of the columns and the console.

#include <string_view>

namespace pollwick::discovery_texts {

// ---- Empty state ----
inline constexpr std::string_view emptyTitle = "No Analysis Session";
inline constexpr std::string_view emptySymbol = "magnifyingglass.circle";
inline constexpr std::string_view emptyMessage =
    "A session collects captures of one device and the moments you saw it do something (LED on, LED off…). "
    "Pollwick then looks for transfers that consistently occur around those moments. It proposes candidates with "
    "their evidence; it doesn't send anything to the device.";
inline constexpr std::string_view newSessionEllipsis = "New Session…";

// ---- Toolbar ----
inline constexpr std::string_view switcherHelp = "Switch session";
inline constexpr std::string_view newSessionTitle = "New Session";
inline constexpr std::string_view importTitle = "Import Capture";
inline constexpr std::string_view importExperiment = "Experiment Capture…";
inline constexpr std::string_view importBaseline = "Baseline Capture…";
inline constexpr std::string_view addLoadedCapture = "Add Loaded Capture";
inline constexpr std::string_view compareTitle = "Compare";
inline constexpr std::string_view compareHelp = "Compare two captures";
inline constexpr std::string_view stopTitle = "Stop Analysis";
inline constexpr std::string_view runTitle = "Run Analysis";
inline constexpr std::string_view sessionMenuTitle = "Session";
inline constexpr std::string_view sessionSettingsItem = "Session Settings…";
inline constexpr std::string_view saveSessionFileItem = "Save Session File…";
inline constexpr std::string_view trashSessionItem = "Move Session to Trash";
inline constexpr std::string_view analysisProgressName = "Analysis progress";
inline constexpr std::string_view addEventTitle = "Add Event";
inline constexpr std::string_view addEventHelp = "Record what you saw the device do, at a time in a capture";
inline constexpr std::string_view exportReportHelp =
    "Export the last analysis. Payload bytes are left out unless you choose otherwise.";
inline constexpr int toolbarProgressWidth = 90;

// ---- Centre column ----
inline constexpr std::string_view tabPickerName = "View";
inline constexpr std::string_view ledWarning = "Not enough communication data to identify the LED control command.";
inline constexpr std::string_view ledWarningHelp =
    "LED changes were recorded, but no host-to-device transfer correlates with them. Record the vendor's software "
    "or another source of the command, then analyse again.";
inline constexpr std::string_view sidebarTitle = "Sidebar";
inline constexpr std::string_view candidateInspectorTitle = "Candidate Inspector";

// ---- Sizes (points) ----
inline constexpr int sidebarMinimumWidth = 200;
inline constexpr int sidebarIdealWidth = 240;
inline constexpr int sidebarMaximumWidth = 300;
inline constexpr int centreMinimumWidth = 480;
inline constexpr int inspectorMinimumWidth = 280;
inline constexpr int inspectorIdealWidth = 360;
inline constexpr int inspectorMaximumWidth = 520;
inline constexpr int resultsMinimumHeight = 300;
inline constexpr int consoleMinimumHeight = 60;
inline constexpr int consoleIdealHeight = 110;
inline constexpr int consoleMaximumHeight = 300;

// ---- Session settings sheet ----
inline constexpr int sheetWidth = 520;
inline constexpr std::string_view sessionNameLabel = "Session Name";
inline constexpr std::string_view sessionNamePlaceholder = "e.g. LED command investigation";
inline constexpr std::string_view deviceLabel = "Device";
inline constexpr std::string_view deviceCaption =
    "The USB configuration is taken from the device's descriptors (or the reference profile), never guessed.";
inline constexpr std::string_view purposeLabel = "Purpose";
inline constexpr std::string_view purposePlaceholder = "e.g. Find the LED on/off commands";
inline constexpr std::string_view notesLabel = "Notes";
inline constexpr std::string_view biometricToggle =
    "Biometric device (exclude payloads from reports, don't store large IN payloads)";
inline constexpr std::string_view cancelTitle = "Cancel";

// ---- Analysis console ----
inline constexpr std::string_view consoleTitle = "Analysis Console";
inline constexpr std::string_view clearTitle = "Clear";
inline constexpr int consoleProgressWidth = 120;
inline constexpr int consoleTagWidth = 64;
inline constexpr int consoleFontSize = 11;

// `text` without the spaces and tabs at either end (line breaks stay).
std::string_view trimmedSpacesAndTabs(std::string_view text);

}  // namespace pollwick::discovery_texts
