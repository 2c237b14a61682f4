#pragma once

// One command of a device profile and the evidence behind its verification
// status.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/command_transport.hpp"
#include "pollwick/profiles/command_vocabulary.hpp"

namespace pollwick {

// One piece of evidence about a command: an observation, a send-and-check or
// a documentation lookup.
struct VerificationRecord {
  enum class Method { repeatedObservation, sentAndObserved, documentation };
  enum class Outcome { confirmed, noVisibleEffect, differentEffect, failed };

  // Evidence references: a capture marker's UUID or a transfer event's id.
  static constexpr std::string_view markerPrefix = "marker:";
  static constexpr std::string_view eventPrefix = "event:";

  UUID id;
  Date date;
  Method method = Method::repeatedObservation;
  Outcome outcome = Outcome::confirmed;
  std::string observedEffect;
  std::string responseHex;
  std::vector<std::string> evidence;  // "marker:<UUID>" or "event:<decimal id>"
  std::optional<std::uint16_t> deviceRevision;
  std::string note;

  // Dates in `dates`: ISO 8601 in a profile file, seconds since 2001 inside
  // a Remote Lab message.
  nlohmann::json toJSON(DateForm dates = DateForm::iso8601) const;
  static VerificationRecord fromJSON(const json::In& in, DateForm dates = DateForm::iso8601);

  friend bool operator==(const VerificationRecord&, const VerificationRecord&) = default;
};

std::string_view rawValue(VerificationRecord::Method method);
std::optional<VerificationRecord::Method> verificationMethodFromRaw(std::string_view raw);
std::span<const VerificationRecord::Method> allVerificationMethods();
std::string_view rawValue(VerificationRecord::Outcome outcome);
std::string_view title(VerificationRecord::Outcome outcome);
std::optional<VerificationRecord::Outcome> verificationOutcomeFromRaw(std::string_view raw);
std::span<const VerificationRecord::Outcome> allVerificationOutcomes();

// One command of a profile's command library. A command made with only the
// fields a caller knows (designated initialisers) starts as observed, with no
// records and no lastVerified date.
struct CommandDefinition {
  // Why a status change was refused.
  struct StatusChangeError {
    enum class Case { evidenceRequired, sourceReferenceRequired };
    Case kind = Case::sourceReferenceRequired;
    std::string text;  // evidenceRequired: the whole sentence

    static StatusChangeError evidenceRequired(std::string text) { return {Case::evidenceRequired, std::move(text)}; }
    static StatusChangeError sourceReferenceRequired() { return {Case::sourceReferenceRequired, {}}; }

    std::string description() const;
    std::string message() const { return description(); }
    friend bool operator==(const StatusChangeError&, const StatusChangeError&) = default;
  };

  // Confirmed observations tied to markers that verified needs without a
  // confirmed send.
  static constexpr std::int64_t requiredObservations = 3;

  UUID id;
  std::string name;
  std::string description;
  CommandCategory category = CommandCategory::other;
  std::uint16_t vendorID = 0;
  std::uint16_t productID = 0;
  std::vector<std::uint16_t> deviceRevisions;  // empty: the profile's revisions apply
  std::optional<std::int64_t> interfaceNumber;
  std::optional<std::uint8_t> endpointAddress;  // the OUT endpoint of interrupt and bulk transports
  CommandTransport transport;
  Bytes payload;
  std::optional<ResponseExpectation> expectedResponse;
  std::int64_t timeoutMs = 0;
  SafetyClass safety = SafetyClass::readOnly;
  VerificationStatus verification = VerificationStatus::observed;
  std::string sourceReference;
  std::optional<Date> lastVerified;
  std::vector<VerificationRecord> records;  // in the order they were added
  std::vector<std::string> history;         // oldest first

  // Moves the status to `target` and logs the move in `history`, dated `now`.
  // Documented needs a source reference; verified needs a confirmed send or
  // `requiredObservations` confirmed observations tied to markers. Throws
  // Failure<StatusChangeError> and changes nothing when the target's
  // condition is not met.
  void changeStatus(VerificationStatus target, std::string_view note, Date now = Date::now());
  // Appends `record`. A confirmed record on a verified command moves
  // lastVerified to its date; a failed check sent on a verified command is
  // logged in `history` (the status stays).
  void addRecord(VerificationRecord record);

  // The confirmed observations that count toward verified: per confirmed
  // repeatedObservation record its "marker:" entries, or 1 when it has none.
  std::int64_t observationCount() const;
  // "01 AB 00"; empty for an empty payload.
  std::string payloadHex() const;

  // Dates (`lastVerified`, the records') in `dates`, ISO 8601 in a profile
  // file.
  nlohmann::json toJSON(DateForm dates = DateForm::iso8601) const;
  static CommandDefinition fromJSON(const json::In& in, DateForm dates = DateForm::iso8601);

  friend bool operator==(const CommandDefinition&, const CommandDefinition&) = default;
};

std::size_t hashValue(const VerificationRecord& r);
std::size_t hashValue(const CommandDefinition& c);
std::size_t hashValue(const CommandDefinition::StatusChangeError& e);

}  // namespace pollwick

template <>
struct std::hash<pollwick::VerificationRecord> {
  std::size_t operator()(const pollwick::VerificationRecord& r) const { return pollwick::hashValue(r); }
};
template <>
struct std::hash<pollwick::CommandDefinition> {
  std::size_t operator()(const pollwick::CommandDefinition& c) const { return pollwick::hashValue(c); }
};
