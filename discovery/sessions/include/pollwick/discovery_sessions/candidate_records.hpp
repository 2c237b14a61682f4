#pragma once

// The records in which command discovery states what it found: the identity
// of one kind of transfer (`TransferKey`) with its order and display texts,
// the grade of a candidate (`ConfidenceLevel`), one statement of evidence
// (`EvidenceFact`) with its English sentence, the evidence behind a candidate
// (`CandidateEvidence`), a request regularly followed by a response
// (`RequestResponseFinding`), and the proposed command itself
// (`CommandCandidate`). Plain values; equality and hashing cover every field
// in declaration order (reals by value).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/discovery_sessions/session_records.hpp"

namespace pollwick {

// The identity of one kind of transfer: endpoint, direction, type, setup
// stage, length and what the payload was.
struct TransferKey {
  // The endpoint address with its direction bit; 0x17F (OUT) and 0x1FF (IN)
  // when the transfer carried none (256 and above name no real endpoint).
  std::uint16_t endpoint = 0;
  TransferDirection direction = TransferDirection::hostToDevice;
  std::optional<TransferType> transferType;  // absent when not observed
  std::optional<Bytes> setup;                // the 8 setup bytes in wire order
  std::int64_t length = 0;                   // TransferEvent::byteCount
  // "?" when the payload was not recorded; upper-case hex of up to 64 bytes
  // (empty for an empty payload); "sha256:" and the first 16 lower-case hex
  // digits of the SHA-256 of a longer payload.
  std::string payloadDigest;

  static TransferKey from(const TransferEvent& event);

  // "0x%02X" of an endpoint below 256, else "?".
  std::string endpointText() const;
  // "EP 0x81 Interrupt IN · 8 B"; a key with 8 or more setup bytes names the
  // request type and bRequest before the length.
  std::string shapeText() const;
  // The shape text, then " · " and the payload (the spaced hex preview, or
  // the whole "sha256:" digest); nothing more when the payload is "?".
  std::string displayLabel() const;

  // The key's JSON object; `transferType` and `setup` only when present
  // (`setup` is read in any length).
  void write(json::Writer& w) const;
  static TransferKey fromJSON(const json::In& in);

  friend bool operator==(const TransferKey&, const TransferKey&) = default;
  // By endpoint, then direction ("in" first), then length, then digest as
  // text. Type and setup take no part: keys differing only there are unequal
  // yet neither comes first.
  friend bool operator<(const TransferKey& a, const TransferKey& b);
};

// Hex text split into byte pairs by single spaces; cut to its first 71
// characters and " …" when 73 or longer (so up to 24 bytes show whole).
std::string spacedHexPreview(std::string_view hex);

// The grade of a candidate, lowest first; compares by that order.
enum class ConfidenceLevel : std::uint8_t { insufficient, low, moderate, strong };
std::string_view rawValue(ConfidenceLevel v);
// "Insufficient Data", "Low", "Moderate", "Strong".
std::string_view title(ConfidenceLevel v);
std::span<const ConfidenceLevel> allConfidenceLevels();
std::optional<ConfidenceLevel> confidenceLevelFromRaw(std::string_view raw);

// The status a candidate shows: the decision's when there is one, else the
// confidence's (strong: supportedByEvidence, moderate: candidate, low and
// insufficient: unclassified).
CandidateStatus candidateStatus(ConfidenceLevel confidence, const std::optional<CandidateDecision>& decision);

// One statement of a candidate's evidence. JSON: an object with exactly one
// key, the case name, holding an object of the case's values ({} for a case
// without values); keys that name no case are not counted.
struct EvidenceFact {
  struct MatchedEvents {
    std::int64_t matched = 0;
    std::int64_t total = 0;
    std::string label;
    friend bool operator==(const MatchedEvents&, const MatchedEvents&) = default;
  };
  struct MedianOffset {
    double seconds = 0;
    double spread = 0;
    friend bool operator==(const MedianOffset&, const MedianOffset&) = default;
  };
  struct AbsentFromBaseline {
    std::int64_t captures = 0;
    double seconds = 0;
    friend bool operator==(const AbsentFromBaseline&, const AbsentFromBaseline&) = default;
  };
  struct PresentInBaseline {
    std::int64_t count = 0;
    friend bool operator==(const PresentInBaseline&, const PresentInBaseline&) = default;
  };
  struct NoBaselineCapture {
    friend bool operator==(const NoBaselineCapture&, const NoBaselineCapture&) = default;
  };
  struct OutsideWindows {
    std::int64_t count = 0;
    friend bool operator==(const OutsideWindows&, const OutsideWindows&) = default;
  };
  struct NearOtherEvents {
    std::string label;
    std::int64_t matched = 0;
    std::int64_t total = 0;
    friend bool operator==(const NearOtherEvents&, const NearOtherEvents&) = default;
  };
  struct AcrossCaptures {
    std::int64_t withMatch = 0;
    std::int64_t experiments = 0;
    friend bool operator==(const AcrossCaptures&, const AcrossCaptures&) = default;
  };
  struct PayloadUnavailable {
    friend bool operator==(const PayloadUnavailable&, const PayloadUnavailable&) = default;
  };
  struct PeriodicBackground {
    double period = 0;
    friend bool operator==(const PeriodicBackground&, const PeriodicBackground&) = default;
  };

  // The cases in their designed order (which the hash follows).
  using Case = std::variant<MatchedEvents, MedianOffset, AbsentFromBaseline, PresentInBaseline, NoBaselineCapture,
                            OutsideWindows, NearOtherEvents, AcrossCaptures, PayloadUnavailable, PeriodicBackground>;
  Case value;

  // The case name ("matchedEvents", ...).
  std::string_view caseName() const;
  // The English sentence; numbers never depend on the process locale.
  std::string text() const;

  void write(json::Writer& w) const;
  static EvidenceFact fromJSON(const json::In& in);

  friend bool operator==(const EvidenceFact&, const EvidenceFact&) = default;
};

// The counts and timings behind a candidate.
struct CandidateEvidence {
  std::string label;
  std::int64_t eventsOfLabel = 0;
  std::int64_t eventsMatched = 0;
  std::int64_t occurrencesInWindows = 0;
  std::int64_t occurrencesOutsideWindows = 0;
  std::int64_t baselineOccurrences = 0;
  std::int64_t baselineCaptures = 0;
  std::int64_t capturesWithMatch = 0;
  std::int64_t experimentCaptures = 0;
  std::vector<double> offsets;  // seconds, ascending
  std::optional<double> medianOffset;
  std::optional<double> offsetSpread;
  std::map<std::string, std::int64_t> otherLabels;
  std::vector<EvidenceFact> facts;

  void write(json::Writer& w) const;
  static CandidateEvidence fromJSON(const json::In& in);
  friend bool operator==(const CandidateEvidence&, const CandidateEvidence&) = default;
};

// A request kind regularly followed by a response kind.
struct RequestResponseFinding {
  TransferKey request;
  TransferKey response;
  std::int64_t count = 0;
  std::int64_t requestCount = 0;
  double medianLatency = 0;  // seconds

  // The two display labels joined by "→".
  std::string id() const;

  void write(json::Writer& w) const;
  static RequestResponseFinding fromJSON(const json::In& in);
  friend bool operator==(const RequestResponseFinding&, const RequestResponseFinding&) = default;
};

// One transfer kind proposed as a device command.
struct CommandCandidate {
  std::string id;           // "C-%03d" of the candidate's number
  std::string fingerprint;  // candidateFingerprint(relatedEvent, key)
  TransferKey key;
  std::optional<Bytes> payload;
  std::int64_t observedCount = 0;
  double firstSeen = 0;
  double lastSeen = 0;
  std::string firstSeenCapture;
  std::string relatedEvent;
  ConfidenceLevel confidence = ConfidenceLevel::insufficient;
  CandidateEvidence evidence;
  std::vector<EvidenceReference> references;
  CandidateStatus status = CandidateStatus::unclassified;
  std::optional<CandidateDecision> decision;
  std::vector<std::int64_t> variableOffsets;
  std::vector<RequestResponseFinding> responses;

  void write(json::Writer& w, DateForm dateForm) const;
  static CommandCandidate fromJSON(const json::In& in, DateForm dateForm);
  friend bool operator==(const CommandCandidate&, const CommandCandidate&) = default;
};

// The numbers a candidate may carry: 1 to 999,999,999 (so the next free
// number never overflows, and "C-%03d" stays short).
inline constexpr std::int64_t minCandidateNumber = 1;
inline constexpr std::int64_t maxCandidateNumber = 999'999'999;

// "C-%03d" of `number`: "C-001", "C-1234".
std::string candidateID(std::int64_t number);
// The number of an id: the text after its first two characters read as a
// decimal integer (digits with an optional "+"); nothing when that fails or
// the number is outside minCandidateNumber to maxCandidateNumber.
std::optional<std::int64_t> candidateNumber(std::string_view id);

// The key under which a session keeps a candidate's number, decision and
// note: the observation label, "|", and the key's display label. The display
// label hides wValue, wIndex and wLength and the payload after its 24th
// byte, so that two different keys never share a fingerprint it is followed
// by " · SETUP " and the setup bytes' hex when the key has setup bytes, and
// by " · " and the whole digest when the payload preview was cut.
std::string candidateFingerprint(std::string_view label, const TransferKey& key);

std::size_t hashValue(const TransferKey& v);
std::size_t hashValue(const EvidenceFact& v);
std::size_t hashValue(const CandidateEvidence& v);
std::size_t hashValue(const RequestResponseFinding& v);
std::size_t hashValue(const CommandCandidate& v);

}  // namespace pollwick

template <>
struct std::hash<pollwick::TransferKey> {
  std::size_t operator()(const pollwick::TransferKey& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::EvidenceFact> {
  std::size_t operator()(const pollwick::EvidenceFact& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::CandidateEvidence> {
  std::size_t operator()(const pollwick::CandidateEvidence& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::RequestResponseFinding> {
  std::size_t operator()(const pollwick::RequestResponseFinding& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::CommandCandidate> {
  std::size_t operator()(const pollwick::CommandCandidate& v) const { return pollwick::hashValue(v); }
};
