#pragma once

// The saved record of one command-discovery investigation of one device: the
// target, its captures and the observations marked on them, annotations and
// pinned evidence, the researcher's decisions and notes on candidates, the
// analysis settings, and the numbers that keep a candidate's id stable from
// one analysis to the next. A plain value; equality and hashing cover every
// field in declaration order.
//
// Its document is "pollwick.discovery" version 1 (files "*.pollwickdiscovery"):
// pretty-printed JSON, keys sorted in byte order at every level, "/" written
// as "\/", dates as ISO-8601 text with whole seconds, UUIDs in upper case.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_decoders/discovery_defaults.hpp"
#include "pollwick/discovery_sessions/discovery_parameters.hpp"
#include "pollwick/discovery_sessions/discovery_report.hpp"
#include "pollwick/discovery_sessions/session_records.hpp"
#include "pollwick/profiles/profile_parts.hpp"

namespace pollwick {

// Why DiscoverySession::setDecision refused a decision.
struct DecisionError {
  enum class Kind { noteRequired, basisRequired, analysisCannotVerify };
  Kind kind = Kind::noteRequired;

  // "Write what was checked and what happened.", "Choose how the command was
  // verified.", "Only a person can mark a candidate as Manually Verified.".
  std::string message() const;
  bool operator==(const DecisionError&) const = default;
};

using DecisionFailure = Failure<DecisionError>;

struct DiscoverySession {
  static constexpr std::string_view formatTag = DiscoveryDefaults::sessionFormat;
  static constexpr std::int64_t currentVersion = DiscoveryDefaults::sessionFormatVersion;
  // Without the leading dot.
  static constexpr std::string_view fileExtension = "pollwickdiscovery";
  // The largest session file a caller reads (64 MiB); `load` refuses a larger
  // one before reading it.
  static constexpr std::uint64_t maxFileBytes = 64ull * 1024 * 1024;

  std::string format{formatTag};
  std::int64_t formatVersion = currentVersion;
  UUID id;
  std::string name;
  std::string deviceName;    // empty without a target device
  std::string manufacturer;  // may be empty
  std::optional<std::uint16_t> vendorID;
  std::optional<std::uint16_t> productID;
  std::string usbVersion;  // "2.00"; may be empty
  std::string speed;       // may be empty
  std::vector<InterfaceDefinition> interfaces;
  std::string purpose;
  std::string notes;
  Date createdAt;
  Date modifiedAt;
  bool isBiometricDevice = false;
  std::vector<SessionCapture> captures;
  std::vector<ObservationEvent> events;
  std::vector<TransferAnnotation> annotations;
  std::vector<EvidenceReference> pinned;
  std::map<std::string, CandidateDecision> decisions;  // by candidate fingerprint
  // By candidate fingerprint; each 1 to maxCandidateNumber (others fail to
  // read and to write).
  std::map<std::string, std::int64_t> candidateNumbers;
  DiscoveryParameters parameters;
  std::optional<Date> lastAnalyzedAt;
  // By candidate fingerprint; an entry only for a non-empty note.
  std::optional<std::map<std::string, std::string>> candidateNotes;

  // A new session: tag and version 1, modifiedAt = createdAt, no captures,
  // observations, annotations, pins, decisions or numbers, default
  // parameters, no lastAnalyzedAt and no candidateNotes.
  static DiscoverySession make(UUID id, std::string name, std::string deviceName, std::string manufacturer,
                               std::optional<std::uint16_t> vendorID, std::optional<std::uint16_t> productID,
                               std::string usbVersion, std::string speed, std::vector<InterfaceDefinition> interfaces,
                               std::string purpose, std::string notes, bool isBiometricDevice, Date createdAt);

  // The document's text. Throws JSONFailure only when a real is not finite or
  // a candidate number is outside 1 to maxCandidateNumber.
  std::string encoded() const;
  // Reads a whole session (every required key, every nested record), then
  // checks the tag (CaptureFileFailure notACapture) and then the version (2 or
  // more: CaptureFileFailure newerFormat). Throws JSONFailure, naming the key,
  // for anything the document's form does not allow.
  static DiscoverySession decode(std::string_view text);
  static DiscoverySession decode(ByteSpan bytes);
  // Reads a session file of at most maxFileBytes (a larger one, or one that
  // is not a regular file, fails with FileSystemFailure before it is read),
  // then as `decode`.
  static DiscoverySession load(const std::filesystem::path& path);

  // "Capture A" to "Capture Z", the first not taken (exact comparison); with
  // all 26 taken, "Capture " and the number of captures plus one.
  std::string nextCaptureLabel() const;
  // The first capture with that id.
  std::optional<SessionCapture> capture(const UUID& captureID) const;
  // When an observation counts: its timestamp plus its correction, plus its
  // capture's eventTimeOffset while that capture is in the session.
  double observationTime(const ObservationEvent& event) const;
  // "%04X:%04X" of the two IDs when both are present, else "—".
  std::string vidPidText() const;

  // Records (manuallyVerified, rejected) or clears (any analysis status) the
  // decision for a candidate fingerprint. The note is trimmed of white space
  // at both ends; the reference is kept as given. A verification without a
  // basis fails with basisRequired (before the note is looked at), an empty
  // note with noteRequired; on failure the session is unchanged. On success
  // modifiedAt becomes `now`, and a recorded decision is dated `now`.
  void setDecision(std::string_view fingerprint, CandidateStatus status, std::string_view note,
                   std::optional<VerificationBasis> basis, std::string_view reference, Date now = Date::now());

  // Takes the numbers of a finished analysis' candidates (their ids read by
  // candidateNumber; an id that does not read changes nothing) and its time
  // as lastAnalyzedAt.
  void recordAnalysis(const DiscoveryReport& report);

  // Stores the note for a fingerprint, or removes it when the note is empty;
  // the map is made with the first note.
  void setCandidateNote(const std::string& fingerprint, std::string note);
  // Pins a reference unless one for the same capture and transfer is pinned;
  // true when it was added.
  bool pin(EvidenceReference reference);

  friend bool operator==(const DiscoverySession&, const DiscoverySession&) = default;
};

std::size_t hashValue(const DecisionError& e);
std::size_t hashValue(const DiscoverySession& s);

}  // namespace pollwick

template <>
struct std::hash<pollwick::DiscoverySession> {
  std::size_t operator()(const pollwick::DiscoverySession& s) const { return pollwick::hashValue(s); }
};
