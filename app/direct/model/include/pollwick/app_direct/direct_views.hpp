#pragma once

// The rest of the direct-analysis workspace without its widgets: the
// activity list and the detailed log (which entries, in which order, the
// counts), the activity row's symbol, colour and IOReturn text, the LED
// observations' texts and notice, the command information (matching
// profiles, source counts, the cards) and the detail pane (the blob shown,
// the step looked up, the transfer texts, what the hex tab shows).
// Pure functions of the Lab's records; the widgets only bind them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_direct/direct_rules.hpp"
#include "pollwick/app_ui_kit/fact.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/direct_analysis_session.hpp"
#include "pollwick/probe_records/probe_records.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick::direct_pane {

// ---- Activity list and detailed log ----
inline constexpr std::string_view noActivityTitle = "No Activity Yet";
inline constexpr std::string_view noActivitySymbol = "waveform.path";
inline constexpr std::string_view noActivityMessage =
    "Start Analysis to see each step: connection, enumeration, interface access, read attempts, responses and "
    "timeouts.";
inline constexpr std::string_view logTitle = "Detailed Log";
inline constexpr std::string_view problemsOnlyTitle = "Warnings and Errors Only";
inline constexpr int activitySymbolWidth = 16;

// The probe's live entries and the session they belong to.
struct LiveActivity {
  bool running = false;
  std::optional<UUID> sessionID;  // Lab.probeSessionID
  const std::vector<ActivityEntry>* entries = nullptr;

  // The live entries while `session` is the one being probed, else none.
  const std::vector<ActivityEntry>* of(const DirectAnalysisSession& session) const;
};

// timeout, disconnected, skipped; accessDenied, requestFailed.
bool isWarning(ActivityKind kind);
bool isError(ActivityKind kind);
inline bool isProblem(ActivityKind kind) { return isWarning(kind) || isError(kind); }

struct KindLook {
  std::string_view symbol;
  Tone tone = Tone::secondary;
};
KindLook kindLook(ActivityKind kind);
// The result a row shows: only a code that is present and not 0, by Linux's
// name for it ("LIBUSB_ERROR_IO", else an errno name), or "0x%08X" of its 32
// bits when Linux has none.
std::optional<std::string> rowIOReturnText(const ActivityEntry& entry);

// The live entries of the session's probe (else its last run's activity)
// and its connection log, oldest first; equal dates keep that order.
std::vector<ActivityEntry> activityEntries(const DirectAnalysisSession& session, const LiveActivity& live);

struct DetailedLog {
  std::vector<ActivityEntry> entries;  // newest first; only problems when asked
  std::int64_t warnings = 0;           // over every entry, whatever was asked
  std::int64_t errors = 0;
};
// The session's probe's live entries, every run's activity in stored order
// and the connection log, newest first (stable); none without a session.
DetailedLog detailedLog(const DirectAnalysisSession* session, const LiveActivity& live, bool problemsOnly);
// "%lld warnings · %lld errors", plural for every count.
std::string logCounts(std::int64_t warnings, std::int64_t errors);

// ---- LED observations ----
inline constexpr std::string_view ledInstruction =
    "Record what you see on the device. Pollwick can't see the LED; it only keeps the time you mark.";
inline constexpr std::string_view causeTitle = "Possible cause";
inline constexpr std::string_view notePlaceholder = "Note (optional)";
inline constexpr std::string_view ledCaution =
    "An LED change near a USB transfer isn't proof the transfer caused it. USB power, the device's own behaviour "
    "and initialization also change LEDs.";
inline constexpr std::string_view ledOwnRequestsNote =
    "The only transfers in this session are Pollwick's own read-only requests. They can't be the LED command, so "
    "no candidate is proposed.";
inline constexpr std::string_view noObservationsText = "No observations yet.";
inline constexpr std::string_view deleteObservationName = "Delete observation";
inline constexpr int ledButtonMinimumWidth = 170;
inline constexpr int causePickerMaximumWidth = 280;

std::string_view ledSymbol(LEDState state);
// At least one conclusive observation, and only the system's own requests
// (or no transfer at all).
bool showsInsufficientData(const DirectAnalysisSession& session);

struct ObservationRow {
  UUID id;
  std::string_view symbol;
  Date date;
  std::string state;                // "LED On Confirmed"
  std::string cause;                // "· USB Power / Connection"
  std::optional<std::string> note;  // "— <note>", only for a note
  bool operator==(const ObservationRow&) const = default;
};
std::vector<ObservationRow> observationRows(const DirectAnalysisSession& session);

// ---- Command information ----
inline constexpr std::string_view sourcesTitle = "Where Information Comes From";
inline constexpr std::string_view knownCommandsTitle = "Known Commands for This Device";
inline constexpr std::string_view openProfilesTitle = "Open Device Profiles";

struct SourceRow {
  std::string title;
  std::string_view detail;
  std::int64_t count = 0;
  std::string_view icon;
  bool operator==(const SourceRow&) const = default;
};

struct CommandCard {
  UUID commandID;
  std::string name;
  std::string badge;  // the verification status's title
  std::string profileName;
  std::vector<device_texts::Fact> rows;  // Device, Transport, Payload, Expected response, Source, Safety
  bool operator==(const CommandCard&) const = default;
};

struct CommandInformation {
  std::vector<SourceRow> sources;  // read here, built-in reference, external documents
  std::vector<CommandCard> cards;
  std::optional<std::string> emptyText;  // exactly when no command is known
};
// The user's profiles in their order, then the built-in ones, each kept when
// its VID:PID is the session's (both lists as they are: a profile in both
// counts twice); every command of each, whatever its status.
CommandInformation commandInformation(const DirectAnalysisSession& session,
                                      const std::vector<DeviceProfile>& userProfiles,
                                      const std::vector<DeviceProfile>& builtInProfiles);
CommandCard commandCard(const DeviceProfile& profile, const CommandDefinition& command);

// ---- Detail pane ----
inline constexpr std::string_view detailTabs[] = {"USB Descriptors", "Transfer", "Hex"};
inline constexpr std::string_view detailPickerName = "Pane";
inline constexpr std::string_view noDescriptorsTitle = "No Descriptors";
inline constexpr std::string_view noDescriptorsSymbol = "doc.text.magnifyingglass";
inline constexpr std::string_view noDescriptorsMessage = "Start Analysis to read them.";
inline constexpr std::string_view noStepTitle = "No Step Selected";
inline constexpr std::string_view noStepSymbol = "cursorarrow.click";
inline constexpr std::string_view noStepMessage = "Select a step in Results.";
inline constexpr std::string_view bytesNotKeptTitle = "Bytes Not Kept";
inline constexpr std::string_view bytesNotKeptSymbol = "eye.slash";
inline constexpr std::string_view noBytesTitle = "No Bytes";
inline constexpr std::string_view noBytesSymbol = "number";
inline constexpr std::string_view noBytesMessage = "Select a step that received data. A timeout has no bytes.";
inline constexpr std::string_view requestSection = "Request";
inline constexpr std::string_view resultSection = "Result";
inline constexpr std::string_view decodedSection = "Decoded";
inline constexpr int fieldNameWidth = 130;

// The first blob whose id is `blobID`, else the first; null for none.
const DescriptorBlob* shownBlob(const std::vector<DescriptorBlob>& blobs, const std::optional<std::string>& blobID);
// The picker's text: the title, then " · <note>" for a note.
std::string blobEntryText(const DescriptorBlob& blob);
// The step of the session's last run with that id; null otherwise.
const ProbeStep* selectedStep(const DirectAnalysisSession& session, const std::optional<UUID>& stepID);

struct TransferTexts {
  std::string name;
  std::string kind;                        // "Kernel Cache", "Control (EP0)", ...
  std::optional<std::string> setupBytes;   // "SETUP 80 06 00 01 00 00 12 00"
  std::optional<std::string> setupLine;    // "GET_DESCRIPTOR · Device · wValue 0x0100 · ..."
  std::optional<std::string> endpoint;     // "Endpoint 0x81", without a setup packet
  std::string outcome;
  std::string ioReturn;                    // "Result LIBUSB_SUCCESS", as a row names it
  std::string received;                    // "Received 0 of 8 bytes"
  std::optional<std::string> duration;     // "1.250 ms"
  std::optional<std::string> reason;
  std::optional<std::string> withheld;     // drawn orange
  std::vector<std::string> decoded;
  bool operator==(const TransferTexts&) const = default;
};
TransferTexts transferTexts(const ProbeStep& step);

// What the hex tab shows for the step (null: none).
enum class HexContent { bytes, bytesNotKept, noBytes };
HexContent hexContent(const ProbeStep* step);

}  // namespace pollwick::direct_pane
