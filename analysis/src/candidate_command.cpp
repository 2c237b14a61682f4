#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "pollwick/analysis/analysis_records.hpp"
#include "pollwick/profiles/command_gate.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

namespace {

// The most evidence entries naming action transfers.
constexpr std::size_t evidenceEvents = 20;

// What a correlation's cluster would become as a command.
struct Plan {
  std::optional<CommandTransport> transport;  // none when the length can't be a wLength
  Bytes payload;
  std::optional<std::uint8_t> endpointAddress;
  CommandDraftSource source;
};

std::optional<Plan> plan(const PayloadCluster& cluster) {
  const MessageSignature& s = cluster.signature;
  if (s.direction == TransferDirection::deviceToHost || !cluster.payloadKnown) return std::nullopt;
  Plan p;
  p.payload = cluster.representative;
  if (s.setup && s.setup->size() >= 6) {
    const Bytes& setup = *s.setup;
    p.source.control = CommandDraftSource::ControlStage{setup[0], setup[1], s.length};
    if (s.length >= 0 && s.length <= std::numeric_limits<std::uint16_t>::max()) {
      SetupPacket packet;
      packet.bmRequestType = setup[0];
      packet.bRequest = setup[1];
      packet.wValue = static_cast<std::uint16_t>(setup[2] | (setup[3] << 8));
      packet.wIndex = static_cast<std::uint16_t>(setup[4] | (setup[5] << 8));
      packet.wLength = static_cast<std::uint16_t>(s.length);
      p.transport = CommandTransport::control(packet);
    }
  } else if (!s.reportID) {
    p.transport = s.transferType == TransferType::bulk ? CommandTransport::bulkOut() : CommandTransport::interruptOut();
  } else if (s.transferType == TransferType::control) {
    p.transport = CommandTransport::hidFeatureReport(*s.reportID);
  } else {
    p.transport = CommandTransport::hidOutputReport(*s.reportID);
    // The report ID travels apart from an output report's data.
    if (!p.payload.empty() && p.payload.front() == *s.reportID) p.payload.erase(p.payload.begin());
  }
  if (!s.setup && s.endpoint <= 0xFF) p.endpointAddress = static_cast<std::uint8_t>(s.endpoint);
  p.source.payloadLength = static_cast<std::int64_t>(p.payload.size());
  p.source.payloadTruncated = cluster.payloadTruncated;
  return p;
}

}  // namespace

std::string CommandDraftRefusal::message() const {
  switch (kind) {
    case Case::truncatedPayload:
      return "The capture kept only the first bytes of this transfer's payload, so it can't become a command.";
    case Case::payloadTooLong:
      return fmt::format("The payload is {} bytes; commands are limited to {} bytes.", length,
                         maximumCommandPayload);
    case Case::lengthOutOfRange:
      return fmt::format("A control transfer of {} bytes can't become a command; wLength holds 0 to 65535.",
                         length);
    case Case::forbiddenStandardRequest:
      return fmt::format("{} changes the device's USB state and is never registered as a command.", requestName);
  }
  return {};
}

std::optional<CommandDraftRefusal> commandDraftRefusal(const CommandDraftSource& source) {
  using Case = CommandDraftRefusal::Case;
  if (source.payloadTruncated) return CommandDraftRefusal{Case::truncatedPayload, 0, {}};
  if (source.payloadLength > maximumCommandPayload) {
    return CommandDraftRefusal{Case::payloadTooLong, source.payloadLength, {}};
  }
  if (const auto& control = source.control) {
    if (control->length < 0 || control->length > std::numeric_limits<std::uint16_t>::max()) {
      return CommandDraftRefusal{Case::lengthOutOfRange, control->length, {}};
    }
    SetupPacket setup;
    setup.bmRequestType = control->bmRequestType;
    setup.bRequest = control->bRequest;
    if (CommandGate::refusesStandardRequest(setup.bmRequestType, setup.bRequest)) {
      return CommandDraftRefusal{Case::forbiddenStandardRequest, 0, setup.requestName()};
    }
  }
  return std::nullopt;
}

std::optional<CommandDraftSource> CorrelationResult::draftSource() const {
  const auto p = plan(cluster);
  if (!p) return std::nullopt;
  return p->source;
}

std::optional<CommandDefinition> CorrelationResult::draftCommand(std::string name, CommandCategory category,
                                                                 std::uint16_t vendorID, std::uint16_t productID,
                                                                 std::optional<std::int64_t> interfaceNumber,
                                                                 std::string sourceReference, Date now) const {
  auto p = plan(cluster);
  if (!p || commandDraftRefusal(p->source) || !p->transport) return std::nullopt;
  CommandDefinition c;
  c.id = UUID::random();
  c.name = std::move(name);
  c.description = fmt::format("Extracted from captures: {} of {} \"{}\" markers.", markersHit.size(),
                              markersWithLabel, label);
  c.category = category;
  c.vendorID = vendorID;
  c.productID = productID;
  c.interfaceNumber = interfaceNumber;
  c.endpointAddress = p->endpointAddress;
  c.transport = std::move(*p->transport);
  c.payload = std::move(p->payload);
  c.timeoutMs = 1000;
  c.safety = SafetyClass::indicator;
  c.verification = VerificationStatus::observed;
  c.sourceReference = std::move(sourceReference);
  // A move to candidate has no precondition.
  c.changeStatus(VerificationStatus::candidate, fmt::format("Correlated with \"{}\"", label), now);
  return c;
}

VerificationRecord CorrelationResult::observationRecord(std::string note, Date now) const {
  VerificationRecord r;
  r.id = UUID::random();
  r.date = now;
  r.method = VerificationRecord::Method::repeatedObservation;
  r.outcome = VerificationRecord::Outcome::confirmed;
  r.observedEffect = label;
  const std::size_t events = std::min(evidenceEvents, cluster.actionEvents.size());
  r.evidence.reserve(markersHit.size() + events);
  for (const UUID& marker : markersHit) r.evidence.push_back(std::string(VerificationRecord::markerPrefix) + marker.text());
  for (std::size_t i = 0; i < events; ++i) {
    r.evidence.push_back(fmt::format("{}{}", VerificationRecord::eventPrefix, cluster.actionEvents[i]));
  }
  r.note = std::move(note);
  return r;
}

std::string CorrelationResult::candidateSourceReference() const {
  return fmt::format("Pollwick capture analysis, marker \"{}\"", label);
}

std::string CorrelationResult::observationNote() const {
  return fmt::format("{} of {}, 0 in baseline", markersHit.size(), countedText(markersWithLabel, "marker", "markers"));
}

std::string CorrelationResult::addedCandidateNote(std::string_view commandName) {
  return fmt::format("Added candidate {} from Signal Analyzer", commandName);
}

}  // namespace pollwick
