#pragma once
// A direct-analysis session: the saved record of the read-only analysis of
// one device model (probe runs, connection notes, LED observations, notes),
// its document "pollwick.direct" (no version; every date, the embedded runs'
// included, as seconds since 2001), and its conversion into one capture of a
// discovery session on a time axis measured from the session's creation.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/discovery_sessions/session_records.hpp"
#include "pollwick/probe_records/probe_records.hpp"
#include "pollwick/probe_records/probe_run_record.hpp"

namespace pollwick {

// What the researcher saw the device's LED do.
enum class LEDState : std::uint8_t { off, on, blinking, noChange, undetermined };
std::string_view rawValue(LEDState v);
std::string_view title(LEDState v);
std::span<const LEDState> allLEDStates();
std::optional<LEDState> ledStateFromRaw(std::string_view raw);  // exact case names only
bool isConclusive(LEDState v);                                    // off, on, blinking
ObservationKind observationKind(LEDState v);

struct LEDObservation {
  UUID id;
  Date date;  // when the researcher marked it
  LEDState state = LEDState::undetermined;
  ObservationCause cause = ObservationCause::unknown;
  std::string note;

  // "cause", "date" (in `dates`), "id", "note", "state": every key required,
  // the enumerations by their exact case names; fails with the JSON reader's
  // error naming the key.
  void write(json::Writer& writer, DateForm dates) const;
  static LEDObservation fromJSON(const json::In& in, DateForm dates);

  friend bool operator==(const LEDObservation&, const LEDObservation&) = default;
};

struct DirectAnalysisSession {
  static constexpr std::string_view formatTag = "pollwick.direct";
  static constexpr std::string_view fileExtension = "pollwickdirect";
  // Documents come from files and peers: a larger one is refused unread.
  static constexpr std::uint64_t maxFileBytes = 256ull * 1024 * 1024;

  std::string format{formatTag};
  UUID id;
  std::string name;
  Date createdAt;
  Date modifiedAt;
  std::uint16_t vendorID = 0;
  std::uint16_t productID = 0;
  std::string deviceName;
  bool isBiometricDevice = false;
  std::vector<DirectProbeRun> runs;
  std::vector<ActivityEntry> connection;
  std::vector<LEDObservation> observations;
  std::string notes;
  std::optional<UUID> discoverySessionID;
  UUID discoveryCaptureID;

  // A new session; its capture identity is a new random UUID (throws
  // RandomSourceFailure when the system's random source fails).
  static DirectAnalysisSession make(UUID id, std::string name, std::uint16_t vendorID, std::uint16_t productID,
                                    std::string deviceName, bool isBiometricDevice, Date date);

  // Pretty JSON, keys sorted at every level, "\/". Throws the JSON writer's failure.
  std::string encoded() const;
  // Decodes the whole document, then checks the tag (CaptureFileError
  // notACapture); every other failure is the JSON reader's, naming the key.
  static DirectAnalysisSession decode(std::string_view text);
  static DirectAnalysisSession decode(ByteSpan bytes);
  // Refuses a file over maxFileBytes before reading it.
  static DirectAnalysisSession load(const std::filesystem::path& path);

  std::string vidPidText() const;
  const DirectProbeRun* lastRun() const;
  bool onlyOwnRequests() const;
  std::vector<LEDObservation> conclusiveObservations() const;
  double secondsSinceCreation(Date date) const;

  // Every transfer of every run, numbered 1 to n in run order, timed from
  // createdAt (a transfer without a wall-clock time at its run's start),
  // then stably sorted by time.
  std::vector<TransferEvent> transferTimeline() const;
  std::vector<ObservationEvent> observationEvents(const UUID& captureID) const;
  SessionCapture sessionCapture(std::string label, Date importedAt = Date::now()) const;

  friend bool operator==(const DirectAnalysisSession&, const DirectAnalysisSession&) = default;
};

// Puts the direct-analysis session's capture and observation events into a
// discovery session, replacing what an earlier hand-off of the same session
// put there (both carry its `discoveryCaptureID`): the capture keeps the
// label it had (else it takes the next free one) and moves to the end, and
// the observation events are those of the session now. `importedAt` dates
// the capture.
void attachDirectAnalysis(const DirectAnalysisSession& direct, DiscoverySession& session, Date importedAt);

std::size_t hashValue(const LEDObservation& v);
std::size_t hashValue(const DirectAnalysisSession& v);

}  // namespace pollwick

template <>
struct std::hash<pollwick::LEDObservation> {
  std::size_t operator()(const pollwick::LEDObservation& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::DirectAnalysisSession> {
  std::size_t operator()(const pollwick::DirectAnalysisSession& v) const { return pollwick::hashValue(v); }
};
