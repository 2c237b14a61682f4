#pragma once

// Direct Analysis driven from a client: the replies' fixed texts, the
// question put to the computer's user, which of the workspace's sessions a
// device belongs to (by known vendor and product ID, the current session
// first) and the snapshot of a device's analysis that each reply carries,
// cut for sending. The requests are the host model's
// (`RemoteLabModel::directAnalysis`). The withheld reasons are those of
// the downloads (remote_files.hpp). Where the design names the host
// "Mac", the texts say "computer"; the iPad keeps its name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/uuid.hpp"
#include "pollwick/app_remote_host/remote_files.hpp"
#include "pollwick/discovery_sessions/direct_analysis_session.hpp"
#include "pollwick/remote_wire/direct_analysis.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

class Lab;

namespace remote_host {

// An observation's note keeps at most this many user-perceived characters
// of what the client sent.
inline constexpr std::size_t maxObservationNoteGraphemes = 500;

inline constexpr std::string_view noSessionYetText = "No Direct Analysis session for this device on the computer yet.";
inline constexpr std::string_view noSessionText = "No Direct Analysis session for this device on the computer.";
inline constexpr std::string_view analysisRunningText = "A Direct Analysis is already running on the computer.";
inline constexpr std::string_view analysisNotAllowedText =
    "The computer's user didn't allow Direct Analysis of this device.";
inline constexpr std::string_view analysisUnavailableText =
    "The device or the computer's analysis isn't available any more.";
inline constexpr std::string_view analysisDidNotStartText = "The analysis didn't start on the computer.";
inline constexpr std::string_view runningOnComputerText = "Running on the computer.";
inline constexpr std::string_view noAnalysisResultText = "No result was recorded.";
inline constexpr std::string_view stoppingText = "Stopping.";
inline constexpr std::string_view noAnalysisRunningText =
    "No Direct Analysis of this device is running on the computer.";
inline constexpr std::string_view sentToDiscoveryText =
    "Sent to Command Discovery on the computer; the analysis runs there.";
inline constexpr std::string_view notAnalysedText = "Not analysed yet.";

// The question: title, message, detail lines (the third only for a
// biometric device).
std::string analysisQuestionTitle(std::string_view client);
std::string analysisQuestionMessage(std::string_view client);
std::vector<std::string> analysisQuestionDetails(const USBDevice& device, bool biometric);

// "Finished: <n> steps, <m> transfers by Pollwick." and "Stopped before the
// end: <n> steps."
std::string finishedText(std::size_t steps, std::size_t transfers);
std::string stoppedBeforeEndText(std::size_t steps);
// "Observation added to <session>."
std::string observationAddedText(std::string_view session);
// The answer when the session holding a client's observation couldn't be
// written: it is not told "added".
inline constexpr std::string_view observationNotStoredText =
    "The computer couldn't save the observation to disk. It is kept there until Pollwick quits, unless it is saved "
    "then.";
// "<client> (iPad)", then ": " and the sent note cut to its first 500
// user-perceived characters and trimmed, when anything is left.
std::string observationNote(std::string_view client, std::string_view note);

// The console lines.
std::string analysisStartedLine(std::string_view client, std::string_view device);
std::string analysisStoppedLine(std::string_view client, std::string_view device);

// The device's session: the current one when it matches, else the first
// listed that matches; null for none. Valid until the list changes.
const DirectAnalysisSession* directSessionOf(const Lab& lab, const USBDevice& device);
// The same, made (saved and selected) when there is none.
DirectAnalysisSession directSessionMade(Lab& lab, const USBDevice& device);

// The snapshot of the device's analysis as a reply carries it: the session's
// state (or the empty ladder without a session), its newest 500 activity
// entries and steps, and payload bytes only when `payloadsShared` and the
// device isn't biometric (else each step's bytes are withheld with the
// reason); the run's counts are of the whole run.
DirectAnalysisSnapshot directSnapshot(const Lab& lab, const USBDevice& device, bool payloadsShared);

}  // namespace remote_host
}  // namespace pollwick
