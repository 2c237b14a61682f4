#pragma once

// The files this computer offers a connected iPad: the catalogue entries,
// the file ids they carry and how an id is read back, what is withheld
// from a copy before it leaves (payload bytes, device responses), and the
// capture status document. Pure rules over values: the host model looks
// the objects up and writes the files.
//
// File ids are a kind word, a colon and a key: "capture:", "profile:",
// "discovery:", "direct:" and "result:" followed by the object's UUID in
// upper case; "project:" followed by the project folder's name; "status:"
// followed by the device's registry ID in decimal.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "pollwick/app_research/research_types.hpp"
#include "pollwick/automation/test_result_file.hpp"
#include "pollwick/capture/capture_document.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/discovery_sessions/direct_analysis_session.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/remote_wire/file_lists.hpp"
#include "pollwick/usb_access/capture_diagnosis.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick::remote_host {

// ---- Failures of an export, shown on the iPad as they are ----
inline constexpr std::string_view unknownFileText = "Unknown file.";
inline constexpr std::string_view captureGoneText = "The capture isn't on the computer any more.";
inline constexpr std::string_view profileGoneText = "The profile isn't on the computer any more.";
inline constexpr std::string_view sessionGoneText = "The session isn't on the computer any more.";
inline constexpr std::string_view deviceGoneText = "The device isn't connected any more.";
inline constexpr std::string_view resultGoneText = "The result isn't on the computer any more.";
inline constexpr std::string_view projectsNeedPayloadsText =
    "Projects are sent as they are, payload bytes included. The computer's user has to turn on Send Payload Bytes "
    "to share projects.";
inline constexpr std::string_view projectNotInLibraryText = "The project isn't in the computer's library.";
inline constexpr std::string_view couldNotReadProjectPrefix = "The computer couldn't read the project: ";
inline constexpr std::string_view couldNotEncodeText = "The computer couldn't encode the file.";
inline constexpr std::string_view couldNotWriteCopyPrefix = "The computer couldn't write a temporary copy: ";
// "The project is damaged on the computer (<n> problems). Open it on the
// computer to repair it first."
std::string damagedProjectText(std::size_t problems);
// "The project has an unsafe path: <path>."
std::string unsafeProjectPathText(std::string_view path);

// ---- What withholding writes ----
inline constexpr std::string_view notSharedReason = "not shared over Remote Lab";
inline constexpr std::string_view biometricReason = "biometric device";
inline constexpr std::string_view payloadsWithheldNote = "Payload bytes withheld.";
inline constexpr std::string_view responsesWithheldNote = "Device responses withheld.";
inline constexpr std::string_view payloadsWithheldNotesLine =
    "Payload bytes were withheld when sent over Remote Lab (Send Payload Bytes is off on the computer).";

// ---- Console lines ----
std::string captureDownloadLine(std::string_view client, std::string_view capture);
std::string projectDownloadLine(std::string_view client, std::string_view project);

// ---- File ids ----
// The seven kinds the catalogue offers, in the catalogue's order.
const std::array<RemoteFileKind, 7>& offeredFileKinds();
// "capture", "profile", "discovery", "direct", "project", "status",
// "result"; empty for a kind that is never offered.
std::string_view fileIDWord(RemoteFileKind kind);
std::string fileID(RemoteFileKind kind, std::string_view key);

// An id read back: colons at the very start are skipped, the kind word
// runs to the next colon, the key is everything after it (colons
// included). None when no colon follows the word, the key is empty, or the
// word is not one of the seven (compared exactly).
struct FileIDParts {
  RemoteFileKind kind = RemoteFileKind::capture;
  std::string key;
  friend bool operator==(const FileIDParts&, const FileIDParts&) = default;
};
std::optional<FileIDParts> parseFileID(std::string_view id);
// A status key: a plain decimal registry ID (digits only, fits 64 bits).
std::optional<std::uint64_t> registryIDFromKey(std::string_view key);

// ---- Catalogue entries ----
// Texts join with " · "; counts are plain decimal.
RemoteFileEntry captureEntry(const CaptureDocument& capture, bool payloadsShared);
RemoteFileEntry profileEntry(const DeviceProfile& profile);
RemoteFileEntry discoveryEntry(const DiscoverySession& session);
RemoteFileEntry directEntry(const DirectAnalysisSession& session);
// Without payload sharing a project is listed but can't be downloaded;
// with it, a listing whose manifest can't be read says so.
RemoteFileEntry projectEntry(const ProjectListing& listing, bool payloadsShared);
// "Capture Status — <display name>", detail the VID:PID text, dated `now`.
RemoteFileEntry captureStatusEntry(const USBDevice& device, Date now);
RemoteFileEntry resultEntry(const TestRunResult& result);
// The catalogue lists capture status for every device but a hub (a device
// class reported as 9); one without a reported class is listed.
bool offersCaptureStatus(const USBDevice& device);

// ---- Withholding ----
// Which capture keys belong to a biometric device, judged by the identity
// before the key's "@": an identity the user marked biometric, or one whose
// VID:PID a biometric profile names (the marks and profiles of the Lab's
// biometric rules; a device's name is not in the key).
struct BiometricIdentities {
  std::set<std::string> marked;
  std::set<std::pair<std::uint16_t, std::uint16_t>> profiles;  // (VID, PID)
  bool contains(std::string_view captureKey) const;
};

// A capture as it leaves: without payload sharing every captured payload
// becomes withheld ("not shared over Remote Lab") and the notes gain the
// line saying so; whatever the sharing, a biometric device's captured
// payloads become withheld ("biometric device"). Other fields, the lengths
// included, stay. `withheld` says whether the note "Payload bytes
// withheld." goes with it. Events not changed stay shared.
struct OutgoingCapture {
  CaptureDocument document;
  bool withheld = false;
};
OutgoingCapture outgoingCapture(const CaptureDocument& capture, bool payloadsShared,
                                const BiometricIdentities& biometric);

// Every probe step with bytes loses them and carries `reason`; every
// captured transfer of a run becomes withheld with `reason`.
DirectAnalysisSession withholdSessionPayloads(DirectAnalysisSession session, std::string_view reason);

// Every " response XX( XX)*" (upper-case hex pairs, matched greedily)
// becomes " response withheld"; the rest of the message stays.
std::string maskResponseBytes(std::string_view message);
// The result without the device's answers: each command result's response
// dropped, each log message masked.
TestResultFile withholdDeviceResponses(TestResultFile file);

// ---- Capture status ----
// "capture-status-" + the VID:PID text with ":" as "-" + ".md".
std::string captureStatusFileName(const USBDevice& device);
// "Capture Status — " + the display name.
std::string captureStatusTitle(const USBDevice& device);
// The Markdown document of the device's capture status, generated by this
// program's version at `now` (ISO 8601, whole seconds, "Z"). Lines end in
// LF alone.
std::string captureStatusMarkdown(const USBDevice& device, const DeviceCaptureDiagnosis& diagnosis, Date now);

}  // namespace pollwick::remote_host
