#pragma once

// Turning a command candidate into a command of a device profile. A
// candidate that could not become a command the system may send is refused
// with the reason; a new command always lands as `candidate`, so nobody can
// send it before a person documents or verifies it under the profile's
// rules. The refusals the signal analyzer's drafting also knows (cut
// payloads, the payload limit, standard requests that change the device's
// USB state) come from `commandDraftRefusal`, so the two never disagree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pollwick/discovery_sessions/candidate_records.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/profiles/command_definition.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace pollwick::ProfileRegistration {

// Why a candidate cannot become a command. Thrown as Failure<Refusal>.
struct Refusal {
  enum class Case {
    deviceMismatch,
    endpointNotInProfile,
    endpointTypeMismatch,
    forbiddenStandardRequest,
    payloadTooLong,
    duplicate,
    payloadUnavailable,
    notHostToDevice,
    rejected,
    noInterfaceDefinitions,
  };

  Case kind = Case::rejected;
  // deviceMismatch: the session's "%04X:%04X"; endpoint cases: "0x%02X" or
  // "?"; forbiddenStandardRequest: the request's name; duplicate: the
  // profile command's name.
  std::string text;
  std::string profile;      // deviceMismatch: the profile's "%04X:%04X"
  std::int64_t length = 0;  // payloadTooLong: the payload's bytes

  // The sentence shown to the user.
  std::string description() const;
  std::string message() const { return description(); }
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The command `candidate` would become in `profile` (which is only read),
// or Failure<Refusal>. The time-out is held to 50 to 5000 ms; the command
// carries the discovery's description and history and ends as candidate; a
// manually verified candidate with a decision also gets one confirmed
// record.
CommandDefinition makeCommand(const CommandCandidate& candidate, const DiscoverySession& session,
                              const DeviceProfile& profile, std::string name, CommandCategory category,
                              SafetyClass safety, std::string_view safetyNotes,
                              std::optional<ResponseExpectation> expectedResponse, std::int64_t timeoutMs,
                              Date now = Date::now());

// Appends `command` to the profile and records the change.
void addToProfile(CommandDefinition command, DeviceProfile& profile, std::string_view candidateID,
                  Date now = Date::now());
// Appends `command` to the profile only, for a caller that records the
// change itself (the Lab's save records `addedNote` once).
void appendToProfile(CommandDefinition command, DeviceProfile& profile);
// "Added "<command name>" from Command Discovery <candidate id> as Candidate".
std::string addedNote(std::string_view commandName, std::string_view candidateID);

// "Capture A (run.pcapng, sha256 0123456789ab) transfer #42 at 1.500000 s".
std::string evidenceText(const EvidenceReference& reference);

}  // namespace pollwick::ProfileRegistration
