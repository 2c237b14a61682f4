#pragma once

// What a researcher contributes to a discovery session besides the session's
// own facts: the captures it refers to (with their role and where their
// transfers came from), the observations marked on their timelines, the
// transfers pinned as evidence, notes on single transfers, and the decisions
// on command candidates. Plain values; equality and hashing cover every field
// in declaration order (reals by value, so 0.0 and -0.0 alike).
//
// JSON: each record is one object keyed by its field names, written in byte
// order. Dates follow the enclosing document's form (ISO-8601 text with whole
// seconds in a saved session, seconds since 2001 in direct-analysis documents
// and Remote Lab messages). Optional fields are left out when absent and read
// as absent when missing or null; every other key is required.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

// What a capture is for in the comparison.
enum class SessionCaptureRole : std::uint8_t { baseline, experiment };
// Where a capture's transfers came from.
enum class SessionCaptureProvenance : std::uint8_t { recordedFromDevice, synthetic, unknown };
// What the researcher saw.
enum class ObservationKind : std::uint8_t {
  usbConnected,
  initializationStarted,
  idle,
  ledOnObserved,
  ledOffObserved,
  ledBlinkObserved,
  readOperation,
  error,
  other,
  noChangeObserved,
  undetermined,
};
// What the researcher thinks caused what was seen.
enum class ObservationCause : std::uint8_t { unknown, afterHostCommand, usbPowerOrConnect, deviceAutomatic, initialization };
// The review state of a command candidate: three set by the analysis from
// the candidate's confidence, two by a person through a decision.
enum class CandidateStatus : std::uint8_t { unclassified, candidate, supportedByEvidence, manuallyVerified, rejected };
// How a person verified a command.
enum class VerificationBasis : std::uint8_t { officialSpecification, vendorSoftwareCapture, manualObservation };

// Raw values (the case names), titles, every case in table order, and the
// case of a raw value (exact match; nothing for any other text).
std::string_view rawValue(SessionCaptureRole v);
std::string_view title(SessionCaptureRole v);
std::span<const SessionCaptureRole> allSessionCaptureRoles();
std::optional<SessionCaptureRole> sessionCaptureRoleFromRaw(std::string_view raw);

std::string_view rawValue(SessionCaptureProvenance v);
std::string_view title(SessionCaptureProvenance v);
std::span<const SessionCaptureProvenance> allSessionCaptureProvenances();
std::optional<SessionCaptureProvenance> sessionCaptureProvenanceFromRaw(std::string_view raw);
// `synthetic` when a comment contains "synthetic" regardless of letter case
// under the locale `localeID` (an ICU locale name such as "en_US" or
// "tr_TR"; empty for ICU's default locale); otherwise `unknown`, also for no
// comments. Never `recordedFromDevice`: that is for captures the system made.
SessionCaptureProvenance provenanceFromComments(std::span<const std::string> comments, std::string_view localeID);
// Whether `text` contains `word` regardless of letter case under the locale
// `localeID` (as above: lower-cased under the locale, then case-folded).
bool containsIgnoringCase(std::string_view text, std::string_view word, std::string_view localeID);

std::string_view rawValue(ObservationKind v);
// The default label of a new observation ("Couldn't Tell" for undetermined).
std::string_view title(ObservationKind v);
std::span<const ObservationKind> allObservationKinds();
std::optional<ObservationKind> observationKindFromRaw(std::string_view raw);
// ledOnObserved, ledOffObserved and ledBlinkObserved.
bool isLEDObservation(ObservationKind v);

std::string_view rawValue(ObservationCause v);
std::string_view title(ObservationCause v);
std::span<const ObservationCause> allObservationCauses();
std::optional<ObservationCause> observationCauseFromRaw(std::string_view raw);

std::string_view rawValue(CandidateStatus v);
std::string_view title(CandidateStatus v);
std::span<const CandidateStatus> allCandidateStatuses();
std::optional<CandidateStatus> candidateStatusFromRaw(std::string_view raw);

std::string_view rawValue(VerificationBasis v);
std::string_view title(VerificationBasis v);
std::span<const VerificationBasis> allVerificationBases();
std::optional<VerificationBasis> verificationBasisFromRaw(std::string_view raw);

// One capture attached to a session. `id` is the stored capture's own id.
struct SessionCapture {
  using Role = SessionCaptureRole;
  using Provenance = SessionCaptureProvenance;

  UUID id;
  std::string label;      // "Capture A"
  std::string condition;  // the device's state during the capture; may be empty
  SessionCaptureRole role = SessionCaptureRole::experiment;
  SessionCaptureProvenance provenance = SessionCaptureProvenance::unknown;
  std::string sourceFileName;
  std::optional<std::string> sourceSHA256;
  std::string sourceFormat;  // "PCAP/PCAPNG", "Pollwick"
  Date importedAt;
  std::int64_t transferCount = 0;
  std::vector<std::string> deviceKeys;  // the target's devices; empty: all
  double eventTimeOffset = 0;           // seconds added to every observation in it

  void write(json::Writer& w, DateForm dateForm) const;
  static SessionCapture fromJSON(const json::In& in, DateForm dateForm);
  friend bool operator==(const SessionCapture&, const SessionCapture&) = default;
};

// One observation on one capture's timeline.
struct ObservationEvent {
  UUID id;
  UUID captureID;
  ObservationKind kind = ObservationKind::other;
  std::string label;     // observations with one label are analysed together
  double timestamp = 0;  // seconds on the capture's clock
  double correction = 0;
  std::string note;
  Date createdAt;
  std::optional<ObservationCause> cause;

  // A label left absent becomes the kind's title; a given one (even empty)
  // is kept.
  static ObservationEvent make(UUID id, UUID captureID, ObservationKind kind, std::optional<std::string> label,
                               double timestamp, double correction, std::string note, Date createdAt,
                               std::optional<ObservationCause> cause);

  void write(json::Writer& w, DateForm dateForm) const;
  static ObservationEvent fromJSON(const json::In& in, DateForm dateForm);
  friend bool operator==(const ObservationEvent&, const ObservationEvent&) = default;
};

// A half-open range of payload offsets: start up to but excluding end.
struct PayloadRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const PayloadRange&, const PayloadRange&) = default;
};

// One transfer that supports a finding.
struct EvidenceReference {
  UUID id;
  UUID captureID;
  std::string captureLabel;  // the capture's label when the reference was made
  std::string sourceFileName;
  std::optional<std::string> sourceSHA256;
  std::uint64_t transferID = 0;
  double timestamp = 0;
  std::optional<PayloadRange> payloadRange;  // absent: the whole transfer
  std::string note;

  // `payloadRange` is [start, end]; reading fails unless the array begins
  // with two integers and start <= end (extra elements are ignored).
  void write(json::Writer& w) const;
  static EvidenceReference fromJSON(const json::In& in);
  friend bool operator==(const EvidenceReference&, const EvidenceReference&) = default;
};

// A note or bookmark on one transfer.
struct TransferAnnotation {
  UUID id;
  UUID captureID;
  std::uint64_t transferID = 0;
  std::string text;
  bool isBookmark = false;

  void write(json::Writer& w) const;
  static TransferAnnotation fromJSON(const json::In& in);
  friend bool operator==(const TransferAnnotation&, const TransferAnnotation&) = default;
};

// One person's judgement on a candidate.
struct CandidateDecision {
  CandidateStatus status = CandidateStatus::rejected;
  std::string note;
  std::optional<VerificationBasis> basis;
  std::string reference;  // kept exactly as given
  Date decidedAt;

  void write(json::Writer& w, DateForm dateForm) const;
  static CandidateDecision fromJSON(const json::In& in, DateForm dateForm);
  friend bool operator==(const CandidateDecision&, const CandidateDecision&) = default;
};

std::size_t hashValue(const SessionCapture& v);
std::size_t hashValue(const ObservationEvent& v);
std::size_t hashValue(const EvidenceReference& v);
std::size_t hashValue(const TransferAnnotation& v);
std::size_t hashValue(const CandidateDecision& v);

}  // namespace pollwick

template <>
struct std::hash<pollwick::SessionCapture> {
  std::size_t operator()(const pollwick::SessionCapture& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::ObservationEvent> {
  std::size_t operator()(const pollwick::ObservationEvent& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::EvidenceReference> {
  std::size_t operator()(const pollwick::EvidenceReference& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::TransferAnnotation> {
  std::size_t operator()(const pollwick::TransferAnnotation& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::CandidateDecision> {
  std::size_t operator()(const pollwick::CandidateDecision& v) const { return pollwick::hashValue(v); }
};
