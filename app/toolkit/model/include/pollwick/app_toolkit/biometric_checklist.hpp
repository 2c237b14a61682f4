#pragma once

// The biometric device toolkit's rules, Qt-free: the device picker, what the
// checklist derives from the application model for one device (descriptor
// set, endpoints, HID report descriptors, the matching profile), the eleven
// information rows, the LED on and off commands, the device's analysis
// sessions, the text report that holds no biometric data, and the page's
// actions. Nothing here sends anything to the device.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/profiles/target_device_facts.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {
class AppModel;
class Lab;
}  // namespace pollwick

namespace pollwick::toolkit {

// ---- Device picker ----
struct DevicePickerEntry {
  std::optional<std::uint64_t> id;  // none for "No device"
  std::string text;                 // the capture label, " · biometric" when so
};
std::vector<DevicePickerEntry> devicePickerEntries(const AppModel& model);
// The listed device with the picked ID, else the Lab's suggested device.
std::optional<USBDevice> selectedDevice(const AppModel& model, const std::optional<std::uint64_t>& deviceID);

// ---- What the checklist derives ----
struct BiometricFacts {
  bool deviceDescriptorRead = false;          // a blob of kind `device`
  std::vector<Bytes> configurationBlobs;      // in stored order
  std::optional<std::int64_t> interfaceCount;  // of the first blob; none when nothing parsed
  std::vector<TargetDeviceFacts::Endpoint> endpoints;  // of every configuration blob, in blob order
  std::vector<Bytes> hidReportDescriptors;    // of the device's interfaces, in order
  std::optional<DeviceProfile> profile;       // the first profile for the device
};
BiometricFacts biometricFacts(const AppModel& model, const USBDevice& device);

// One checklist row: a value reads, a hint says how to read it, neither is
// unavailable.
struct ChecklistRow {
  enum class State { read, notReadYet, unavailable };

  std::string label;
  std::optional<std::string> value;
  std::optional<std::string> hint;

  State state() const;
  // The value, "Not read yet · <hint>" or "Unavailable".
  std::string valueText() const;
};
std::vector<ChecklistRow> informationRows(const USBDevice& device, const BiometricFacts& facts);
// "Descriptors tab → Read from Device", and the cached descriptors' hint.
inline constexpr std::string_view readFromDeviceHint = "Descriptors tab → Read from Device";
std::string_view cachedDescriptorsHint();

// ---- LED / status indicator ----
// The profile's first LED or indicator feature.
std::optional<ProfileFeature> indicatorFeature(const std::optional<DeviceProfile>& profile);
// The documented or verified commands its on and then off actions name.
std::vector<CommandDefinition> onOffCommands(const std::optional<DeviceProfile>& profile);
// The section's line: ready (two commands), or why not.
struct IndicatorStatus {
  bool ready = false;
  std::string text;
};
IndicatorStatus indicatorStatus(const std::optional<DeviceProfile>& profile);
inline constexpr std::string_view indicatorSteps =
    "Steps: 1. Look for the command in the vendor's SDK or documentation (then mark it Documented with the source). "
    "2. Or record the vendor software switching the LED (Windows USBPcap / Wireshark), import the file into Command "
    "Discovery with a baseline, mark each LED on / LED off you saw, and run the analysis. Repeat at least three "
    "times. Pollwick won't send a command that is only a candidate.";

// ---- Manufacturer SDK research ----
struct ResearchRow {
  std::string label;
  std::string value;
};
std::vector<ResearchRow> sdkResearchRows(const DeviceProfile& profile);

// ---- Privacy ----
inline constexpr std::string_view payloadOff = "Payload recording is off for this device.";
inline constexpr std::string_view payloadOn = "Payload recording is ON for this device.";
inline constexpr std::string_view privacyNote =
    "Pollwick doesn't read, store or decode vein images, templates or identity data. Enrollment, authentication and "
    "template commands aren't offered. Bypassing authentication, extracting enrolled data and faking authentication "
    "state are out of scope.";
// Whether the Lab withholds the device's payloads.
bool payloadWithheld(const Lab& lab, const USBDevice& device);

// ---- Command discovery ----
// The sessions whose vendor and product ID equal the device's; an ID the
// device doesn't report is absent, and absent equals absent.
std::vector<DiscoverySession> deviceSessions(const std::vector<DiscoverySession>& sessions, const USBDevice& device);
// "<n> analysis sessions for this device."
std::string sessionCountText(std::size_t count);
struct RetentionNote {
  std::string_view symbol;
  std::string_view text;
};
std::vector<RetentionNote> retentionNotes();
// "Delete the analysis data for <VID:PID>?"
std::string deleteDialogTitle(const USBDevice& device);
inline constexpr std::string_view deleteDialogMessage =
    "The sessions and the captures they use move to the Trash. Empty the Trash to remove them for good.";

// ---- Report ----
// The text report: identification, descriptor structure, drivers and the
// profile's summary; no descriptor bytes, payloads or serial number. Lines
// end with LF; `dateText` is the current date in the user's locale form.
std::string deviceReportText(const USBDevice& device, const BiometricFacts& facts, std::string_view version,
                             std::string_view dateText);
// "<VID>-<PID>-biometric-device.txt", "????" for a half not reported.
std::string reportFileName(const USBDevice& device);

// ---- Actions ----
// Marks the device biometric, drafts its profile, gives it the biometric
// policy, saves it ("Created (biometric)") and shows Device Profiles.
void createBiometricProfile(AppModel& model, const USBDevice& device);
// Creates "<name> analysis" for the device, marks it biometric and shows
// Command Discovery.
void startAnalysisSession(AppModel& model, const USBDevice& device);
// Moves the device's sessions and their captures to the Trash and says so
// on the console; a device without a vendor or product ID moves nothing
// (0 would name another device's sessions). Gives the number moved.
std::int64_t moveAnalysisDataToTrash(Lab& lab, const USBDevice& device);

}  // namespace pollwick::toolkit
