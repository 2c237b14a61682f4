#include "pollwick/discovery_sessions/profile_registration.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "pollwick/analysis/analysis_records.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::ProfileRegistration {

namespace {

constexpr std::int64_t minimumTimeoutMs = 50;
constexpr std::int64_t maximumTimeoutMs = 5000;
constexpr std::size_t evidenceLines = 20;

[[noreturn]] void refuse(Refusal::Case kind, std::string text = {}, std::int64_t length = 0, std::string profile = {}) {
  fail(Refusal{kind, std::move(text), std::move(profile), length});
}

// The draft refusals in this system's terms. Only the two payload checks
// and the standard requests can reach here: a payload within 4096 bytes
// always fits a control transfer's length.
[[noreturn]] void refuse(const CommandDraftRefusal& r) {
  switch (r.kind) {
    case CommandDraftRefusal::Case::truncatedPayload: refuse(Refusal::Case::payloadUnavailable);
    case CommandDraftRefusal::Case::forbiddenStandardRequest:
      refuse(Refusal::Case::forbiddenStandardRequest, r.requestName);
    case CommandDraftRefusal::Case::payloadTooLong:
    case CommandDraftRefusal::Case::lengthOutOfRange: break;
  }
  refuse(Refusal::Case::payloadTooLong, {}, r.length);
}

struct Route {
  CommandTransport transport;
  std::optional<std::int64_t> interfaceNumber;
  std::optional<std::uint8_t> endpointAddress;
};

Route route(const TransferKey& key, const Bytes& payload, const DeviceProfile& profile) {
  if (key.setup) {
    if (const auto setup = SetupPacket::fromBytes(*key.setup)) {
      CommandDraftSource source;
      source.payloadLength = static_cast<std::int64_t>(payload.size());
      source.control = CommandDraftSource::ControlStage{setup->bmRequestType, setup->bRequest, source.payloadLength};
      if (const auto refusal = commandDraftRefusal(source)) refuse(*refusal);
      return {CommandTransport::control(*setup), std::nullopt, std::nullopt};
    }
  }
  if (profile.interfaces.empty()) refuse(Refusal::Case::noInterfaceDefinitions);
  if (key.endpoint > 0xFF) refuse(Refusal::Case::endpointNotInProfile, "?");
  const std::string text = fmt::format("0x{:02X}", key.endpoint);
  for (const InterfaceDefinition& interface : profile.interfaces) {
    for (const EndpointDefinition& endpoint : interface.endpoints) {
      if (endpoint.address != key.endpoint) continue;
      if ((endpoint.address & 0x80) != 0) refuse(Refusal::Case::endpointNotInProfile, text);
      if (key.transferType && *key.transferType != endpoint.type) refuse(Refusal::Case::endpointTypeMismatch, text);
      const auto address = static_cast<std::uint8_t>(key.endpoint);
      if (endpoint.type == TransferType::bulk) return {CommandTransport::bulkOut(), interface.number, address};
      if (endpoint.type == TransferType::interrupt) return {CommandTransport::interruptOut(), interface.number, address};
      refuse(Refusal::Case::endpointTypeMismatch, text);
    }
  }
  refuse(Refusal::Case::endpointNotInProfile, text);
}

}  // namespace

std::string Refusal::description() const {
  switch (kind) {
    case Case::deviceMismatch: return fmt::format("The session is for {} but the profile is for {}.", text, profile);
    case Case::endpointNotInProfile:
      return fmt::format("Endpoint {} isn't an OUT endpoint in the profile's interface definitions.", text);
    case Case::endpointTypeMismatch: return fmt::format("Endpoint {} has a different transfer type in the profile.", text);
    case Case::forbiddenStandardRequest:
      return fmt::format("{} changes the device's USB state and is never registered as a command.", text);
    case Case::payloadTooLong:
      return fmt::format("The payload is {} bytes; commands are limited to {} bytes.", length, maximumCommandPayload);
    case Case::duplicate: return fmt::format("The profile already has the same command ({}).", text);
    case Case::payloadUnavailable:
      return "The capture doesn't contain this transfer's payload bytes, so it can't become a command.";
    case Case::notHostToDevice: return "Only host-to-device transfers can be registered as commands.";
    case Case::rejected: return "This candidate is marked Rejected.";
    case Case::noInterfaceDefinitions:
      return "The profile has no interface definitions. Add the interfaces and endpoints read from the device first.";
  }
  return {};
}

std::string evidenceText(const EvidenceReference& r) {
  std::string digest;
  if (r.sourceSHA256) digest = ", sha256 " + r.sourceSHA256->substr(0, 12);
  return fmt::format("{} ({}{}) transfer #{} at {:.6f} s", r.captureLabel, r.sourceFileName, digest, r.transferID,
                     r.timestamp);
}

CommandDefinition makeCommand(const CommandCandidate& candidate, const DiscoverySession& session,
                              const DeviceProfile& profile, std::string name, CommandCategory category,
                              SafetyClass safety, std::string_view safetyNotes,
                              std::optional<ResponseExpectation> expectedResponse, std::int64_t timeoutMs, Date now) {
  if (candidate.status == CandidateStatus::rejected) refuse(Refusal::Case::rejected);
  if (candidate.key.direction != TransferDirection::hostToDevice) refuse(Refusal::Case::notHostToDevice);
  if (!candidate.payload || candidate.key.payloadDigest == "?") refuse(Refusal::Case::payloadUnavailable);
  const Bytes& payload = *candidate.payload;
  {
    // A payload shorter than the transfer was cut by the capture: a command
    // made of it would send other bytes than the device saw.
    CommandDraftSource source;
    source.payloadLength = static_cast<std::int64_t>(payload.size());
    source.payloadTruncated = source.payloadLength < candidate.key.length;
    if (const auto refusal = commandDraftRefusal(source)) refuse(*refusal);
  }
  if (session.vendorID && session.productID &&
      (*session.vendorID != profile.vendorID || *session.productID != profile.productID)) {
    refuse(Refusal::Case::deviceMismatch, fmt::format("{:04X}:{:04X}", *session.vendorID, *session.productID), 0,
           profile.vidPidText());
  }
  Route r = route(candidate.key, payload, profile);
  for (const CommandDefinition& existing : profile.commands) {
    if (existing.transport == r.transport && existing.payload == payload &&
        existing.endpointAddress == r.endpointAddress) {
      refuse(Refusal::Case::duplicate, existing.name);
    }
  }

  CommandDefinition c;
  c.id = UUID::random();
  c.name = std::move(name);
  c.description = fmt::format("From Command Discovery session \"{}\", {}: near \"{}\" ({} of {}). ",
                              session.name, candidate.id, candidate.relatedEvent, candidate.evidence.eventsMatched,
                              countedText(candidate.evidence.eventsOfLabel, "observation", "observations"));
  if (!safetyNotes.empty()) c.description += fmt::format("Safety notes: {}", safetyNotes);
  c.category = category;
  c.vendorID = profile.vendorID;
  c.productID = profile.productID;
  c.interfaceNumber = r.interfaceNumber;
  c.endpointAddress = r.endpointAddress;
  c.transport = std::move(r.transport);
  c.payload = payload;
  c.expectedResponse = std::move(expectedResponse);
  c.timeoutMs = std::clamp(timeoutMs, minimumTimeoutMs, maximumTimeoutMs);
  c.safety = safety;
  c.verification = VerificationStatus::observed;
  c.sourceReference = candidate.decision ? candidate.decision->reference : std::string();
  c.history.push_back(fmt::format("Discovery status: {}; confidence {}", title(candidate.status),
                                  title(candidate.confidence)));
  for (const EvidenceFact& fact : candidate.evidence.facts) c.history.push_back(fact.text());
  const std::size_t shown = std::min(candidate.references.size(), evidenceLines);
  for (std::size_t i = 0; i < shown; ++i) c.history.push_back("Evidence: " + evidenceText(candidate.references[i]));
  // A move to candidate has no precondition.
  c.changeStatus(VerificationStatus::candidate,
                 fmt::format("Registered from Command Discovery ({}); not sendable until documented or verified.",
                             candidate.id),
                 now);
  if (candidate.status == CandidateStatus::manuallyVerified && candidate.decision) {
    const CandidateDecision& d = *candidate.decision;
    VerificationRecord record;
    record.id = UUID::random();
    record.date = now;
    record.method = d.basis == VerificationBasis::officialSpecification ? VerificationRecord::Method::documentation
                                                                        : VerificationRecord::Method::repeatedObservation;
    record.outcome = VerificationRecord::Outcome::confirmed;
    record.observedEffect = candidate.relatedEvent;
    for (std::size_t i = 0; i < shown; ++i) {
      const EvidenceReference& ref = candidate.references[i];
      record.evidence.push_back(fmt::format("{}#{}", ref.captureLabel, ref.transferID));
    }
    record.note = fmt::format("{}: {}", d.basis ? title(*d.basis) : std::string_view(), d.note);
    c.addRecord(std::move(record));
  }
  return c;
}

std::string addedNote(std::string_view commandName, std::string_view candidateID) {
  return fmt::format("Added \"{}\" from Command Discovery {} as Candidate", commandName, candidateID);
}

void appendToProfile(CommandDefinition command, DeviceProfile& profile) {
  profile.commands.push_back(std::move(command));
}

void addToProfile(CommandDefinition command, DeviceProfile& profile, std::string_view candidateID, Date now) {
  const std::string note = addedNote(command.name, candidateID);
  appendToProfile(std::move(command), profile);
  profile.recordChange(note, now);
}

}  // namespace pollwick::ProfileRegistration
