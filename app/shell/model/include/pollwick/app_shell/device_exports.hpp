#pragma once

// The rules of the main window's device exports, Qt-free: the Export menu's
// texts and file names, when its "This Device" section shows, the help texts
// of the two panel switches, and the export documents themselves.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_shell/workspace_selection.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {
class AppModel;
}

namespace pollwick::device_exports {

inline constexpr std::string_view exportTitle = "Export";
inline constexpr std::string_view exportHelp = "Export device information";
inline constexpr std::string_view allDevicesTitle = "All Devices";
inline constexpr std::string_view thisDeviceTitle = "This Device";
inline constexpr std::string_view jsonEntry = "JSON\u2026";
inline constexpr std::string_view csvEntry = "CSV\u2026";
inline constexpr std::string_view textEntry = "Text\u2026";
inline constexpr std::string_view snapshotEntry = "Snapshot (JSON)\u2026";
inline constexpr std::string_view copyDetailsEntry = "Copy Details";

inline constexpr std::string_view devicesJSONName = "usb-devices.json";
inline constexpr std::string_view devicesCSVName = "usb-devices.csv";
inline constexpr std::string_view devicesTextName = "usb-devices.txt";

inline constexpr std::string_view bottomPanelTitle = "Bottom Panel";
inline constexpr std::string_view inspectorTitle = "Inspector";
inline constexpr std::string_view inspectorHelp = "Show or hide the right pane (Ctrl+Alt+0)";

// "Show or hide the log at the bottom (Ctrl+Shift+Y)" in Command Discovery
// and Direct Device Analysis, "Show or hide the Event Console
// (Ctrl+Shift+Y)" everywhere else.
std::string_view bottomPanelHelp(const std::optional<WorkspaceSelection>& selection);

// The device the "This Device" section acts on: the selected device while
// the selection is a device that the list still holds; nothing otherwise
// (and the section is left out).
std::optional<USBDevice> thisDevice(const AppModel& model);

// The device's VID:PID with ":" as "-", then `suffix`:
// "05AC-12A8-snapshot.json", "????-0001-registry.json".
std::string vidPidFileName(const USBDevice& device, std::string_view suffix);
inline std::string snapshotFileName(const USBDevice& device) { return vidPidFileName(device, "-snapshot.json"); }
inline std::string registryFileName(const USBDevice& device) { return vidPidFileName(device, "-registry.json"); }

// The envelopes, with "Pollwick <version>" as generator. Throw
// json::JSONFailure when a value cannot be written (the export then stops).
std::string devicesJSON(std::vector<USBDevice> devices);
std::string snapshotJSON(const USBDevice& device);

}  // namespace pollwick::device_exports
