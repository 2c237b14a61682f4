#pragma once

// The Device Control Studio's own texts, and the lines its gate summary, LED
// test status and control log show, worked out from the profile, the device
// and the log entry. Names, messages and bytes from data are shown as they
// are.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_control/control_studio.hpp"
#include "pollwick/app_lab/lab.hpp"

namespace pollwick::control_texts {

inline constexpr std::string_view deviceLabel = "Device";
inline constexpr std::string_view profileLabel = "Profile";
inline constexpr std::string_view noDeviceRow = "No device";
inline constexpr std::string_view chooseDeviceRow = "Choose a device";
inline constexpr std::string_view notConfiguredRow = "Not Configured";
inline constexpr std::string_view stopTest = "Stop Test";

inline constexpr std::string_view noDevicesTitle = "No USB Devices";
inline constexpr std::string_view noDevicesMessage = "Connect the device you want to control.";
inline constexpr std::string_view disconnectedTitle = "Device Disconnected";
inline constexpr std::string_view disconnectedMessage =
    "The device you chose was disconnected. Nothing is sent until you choose a device.";
inline constexpr std::string_view notConfiguredTitle = "Not Configured";
inline constexpr std::string_view createProfile = "Create Profile from Device";
inline constexpr std::string_view noFeatures =
    "This profile has no features yet. Add LED, buzzer or monitor features in Device Profiles \u2192 Features and map "
    "them to commands.";
inline constexpr std::string_view featuresTitle = "Features";
inline constexpr std::string_view diagnosticsTitle = "Diagnostics";

inline constexpr std::string_view send = "Send";
inline constexpr std::string_view cancel = "Cancel";

inline constexpr std::string_view resultsTitle = "Results";
inline constexpr std::string_view clear = "Clear";
inline constexpr std::string_view noCommandsTitle = "No Commands Sent";
inline constexpr std::string_view noCommandsMessage = "Results and your observations appear here.";
inline constexpr std::string_view question = "Did the device do it?";
inline constexpr std::string_view yes = "Yes";
inline constexpr std::string_view noEffect = "No Effect";
inline constexpr std::string_view different = "Different";

inline constexpr std::string_view openDirectAnalysis = "Open Direct Device Analysis";
inline constexpr std::string_view ledTestTitle = "LED test commands";
inline constexpr std::string_view ledTestUnavailableTitle = "LED test isn't available";

inline constexpr std::string_view testStopped = "Test stopped.";
inline constexpr std::string_view blinkMarkerLabel = "LED BLINK";

// "No profile for <VID:PID>. …"
std::string notConfiguredMessage(const USBDevice& device);
// A picker row: the display name and VID:PID; "<name> rev <revision>".
std::string deviceRow(const USBDevice& device);
std::string profileRow(const DeviceProfile& profile);

// The gate summary.
struct GateSummary {
  bool allowed = false;      // the shield row: allowed (green) or off (orange)
  std::string headline;      // "Commands allowed by the profile" / "Commands are off …"
  std::string biometric;     // "· Biometric device: …" or empty
  std::string counts;        // "Sendable commands: N of M. Minimum interval <ms> ms."
  std::string whyZero;       // the "Why 0: …" explanation or empty
};
GateSummary gateSummary(const DeviceProfile& profile);

// The LED test status from Lab::indicatorCommands.
struct LEDTestStatus {
  bool available = false;
  std::string title;
  std::vector<std::string> commands;  // "<name> · <status> · <source>"
  std::string caption;
};
LEDTestStatus ledTestStatus(const std::vector<Lab::ProfileCommand>& commands, const USBDevice& device);

// The lines of one log row, in order; absent lines are empty.
struct LogRow {
  std::string name;
  std::string status;   // "Success", "Timeout", …
  bool passed = false;  // green, else red
  std::string duration;  // "12.34 ms"
  std::string response;  // "Response 01 02 (matches)"
  std::string message;
  std::string observed;  // "Observed: Confirmed"
  bool asks = false;     // shows the question and its three buttons
};
LogRow logRow(const ControlLogEntry& entry, bool editable);

// "Check of <command name>: <title>".
std::string checkNote(std::string_view commandName, VerificationRecord::Outcome outcome);

}  // namespace pollwick::control_texts
