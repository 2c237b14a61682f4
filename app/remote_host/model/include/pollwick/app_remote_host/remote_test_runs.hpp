#pragma once

// Test runs for a client: the list of saved sequences as a client sees it,
// the checks a start request passes before the user is asked, the consent
// request's texts, and the copy of a finished run's result that goes back
// (responses withheld when payloads aren't shared or the device is
// biometric, shortened when very large). The runs themselves are the
// workspace's (Lab::runSequence); RemoteLabModel's sequences, runTest,
// stopTest and sessionEnded (remote_test_runs.cpp) put these together.
// Texts sent to a client are plain; where the design names the host "Mac",
// these say "computer".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/automation/test_result_file.hpp"
#include "pollwick/automation/test_sequence.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/remote_wire/test_runs.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {
class Lab;
struct PendingConfirmation;
struct ReportDeviceInfo;
struct StoredTestRun;
struct WorkspaceSelection;
}  // namespace pollwick

namespace pollwick::remote_host {

// ---- Texts sent to the client ----
inline constexpr std::string_view sequenceNotHereText = "The sequence isn't on the computer.";
inline constexpr std::string_view profileNotHereText = "The sequence's profile isn't in this computer's library.";
inline constexpr std::string_view alreadyRunningText = "A test sequence is already running on the computer.";
inline constexpr std::string_view awaitingConfirmationText = "Waiting for the computer's user to confirm the run.";
inline constexpr std::string_view notConfirmedText = "The computer's user didn't confirm the run.";
inline constexpr std::string_view runnerGoneText = "The device or the test runner isn't available any more.";
inline constexpr std::string_view noRunResultText = "The run didn't produce a result.";
inline constexpr std::string_view noRunOfYoursText = "No run from this iPad is running on the computer.";
inline constexpr std::string_view stoppedOnComputerText = "Emergency Stop on the computer.";
inline constexpr std::string_view shortenedNote = " (shortened for Remote Lab; the full result is on the computer)";
inline constexpr std::string_view runAllowTitle = "Run";

// The run-confirmation sheet.
inline constexpr std::string_view runSheetHeading = "Test sequence started from an iPad";
inline constexpr std::string_view emergencyStopTitle = "Emergency Stop";
inline constexpr std::string_view noTitle = "No";
inline constexpr std::string_view yesTitle = "Yes";

// A result whose encoding is larger than this is shortened for a client.
inline constexpr std::size_t maxRemoteResultBytes = 3'145'728;
inline constexpr std::size_t keptLogEntries = 1000;
inline constexpr std::size_t keptCommandResults = 500;

// "The sequence's profile is for <profile VID:PID>, not <device VID:PID>."
std::string profileMismatchText(const DeviceProfile& profile, const USBDevice& device);
// "The sequence's profile is for <profile VID:PID>, not this device."
std::string notThisDeviceText(const DeviceProfile& profile);

// Whether the device reports both IDs and they are the profile's.
bool deviceMatches(const DeviceProfile& profile, const USBDevice& device);

// Every saved sequence in stored order, judged against `device` when one is
// given (a sequence without its profile is marked whatever the device).
std::vector<RemoteSequenceSummary> sequenceSummaries(const Lab& lab, const std::optional<USBDevice>& device);

// The consent request for a run.
struct RunRequestTexts {
  std::string title;
  std::string message;
  std::vector<std::string> details;
};
RunRequestTexts runRequestTexts(std::string_view client, const TestSequence& sequence, const DeviceProfile& profile,
                                const USBDevice& device);

// Console lines.
std::string runStartedLine(std::string_view client, std::string_view sequence, std::string_view device);
std::string remoteStopLine(std::string_view client);
std::string ownerDisconnectedLine(std::string_view client);

// What a client copy of the run's result becomes: when its encoding passes
// maxRemoteResultBytes, the newest log entries and command results only and
// the note after the generator. A file that can't be encoded stays whole.
void shortenForRemote(TestResultFile& file);

// A stored run's device as the run recorded it, with what the biometric
// rules weigh: its name (as the product name), manufacturer, IDs and serial
// number.
USBDevice recordedDevice(const ReportDeviceInfo& device);
// Whether a client's copy of a stored run goes without the device's
// responses: by the rule of the live run (payloads not shared, the
// sequence's profile, when found, says biometric, or the Lab judges the
// run's recorded device biometric), and whenever the run recorded no
// device to judge.
bool withholdsStoredResponses(const Lab& lab, const StoredTestRun& run, bool payloadsShared);

// Whether the main window counts the question of a client's run among the
// waiting requests: the run is a client's, it waits on a question, and the
// test sequence pane (which shows the question itself) isn't selected.
bool countsRunQuestion(const std::optional<std::string>& owner, const std::optional<PendingConfirmation>& pending,
                       const std::optional<WorkspaceSelection>& selection);

}  // namespace pollwick::remote_host
