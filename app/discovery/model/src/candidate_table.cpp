#include "pollwick/app_discovery/candidate_table.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick::discovery_pane {

std::string_view statusTitle(CandidateStatus status) { return title(status); }

StatusColour statusColour(CandidateStatus status) {
  switch (status) {
    case CandidateStatus::unclassified: return StatusColour::secondary;
    case CandidateStatus::candidate: return StatusColour::blue;
    case CandidateStatus::supportedByEvidence: return StatusColour::teal;
    case CandidateStatus::manuallyVerified: return StatusColour::green;
    case CandidateStatus::rejected: return StatusColour::red;
  }
  return StatusColour::secondary;
}

std::string_view confidenceTitle(ConfidenceLevel level) { return title(level); }

std::string_view confidenceExplanation(ConfidenceLevel level) {
  switch (level) {
    case ConfidenceLevel::insufficient: return "Fewer than 2 events with this name, or matched fewer than 2 times.";
    case ConfidenceLevel::low: return "Matched, but not consistently, or also common outside the events.";
    case ConfidenceLevel::moderate:
      return "Matched at least 3 in 5 of the events, rarely outside them, at most half as often in the baseline, "
             "not periodic.";
    case ConfidenceLevel::strong:
      return "Matched at least 3 events and at least 4 in 5 of them, never in the baseline or outside the windows, "
             "consistent timing, not periodic.";
  }
  return {};
}

int confidenceRank(ConfidenceLevel level) { return static_cast<int>(level); }

std::string factSentence(const EvidenceFact& fact) { return fact.text(); }

std::string_view notAnalyzedMessage() { return PlatformTexts::text(PlatformTexts::Key::discoveryNotAnalyzedMessage); }

bool canRunAnalysis(const DiscoverySession& session) { return !session.captures.empty(); }

std::vector<const CommandCandidate*> shownCandidates(const DiscoveryReport& report, ConfidenceLevel minimum,
                                                     bool hideRejected) {
  std::vector<const CommandCandidate*> shown;
  shown.reserve(report.candidates.size());
  for (const CommandCandidate& c : report.candidates) {
    if (c.confidence < minimum) continue;
    if (hideRejected && c.status == CandidateStatus::rejected) continue;
    shown.push_back(&c);
  }
  return shown;
}

std::optional<std::size_t> rowOf(std::span<const CommandCandidate* const> shown, std::string_view candidateID) {
  const auto found =
      std::find_if(shown.begin(), shown.end(), [&](const CommandCandidate* c) { return c->id == candidateID; });
  if (found == shown.end()) return std::nullopt;
  return static_cast<std::size_t>(found - shown.begin());
}

std::string minimumEntry(ConfidenceLevel level) { return fmt::format("≥ {}", confidenceTitle(level)); }

std::string summaryText(std::string_view time, std::size_t shown, std::size_t total) {
  return fmt::format("Analyzed {} · {} of {}", time, shown, total);
}

std::string_view directionMark(TransferDirection direction) {
  return direction == TransferDirection::deviceToHost ? "↓ IN" : "↑ OUT";
}

std::string_view transferTypeMark(const std::optional<TransferType>& type) {
  if (!type) return "? —";
  switch (*type) {
    case TransferType::control: return "◆ CTRL";
    case TransferType::isochronous: return "■ ISO";
    case TransferType::bulk: return "▮ BULK";
    case TransferType::interrupt: return "● INTR";
  }
  return "? —";
}

std::string endpointCell(const TransferKey& key) {
  return fmt::format("EP {} {}", key.endpointText(), transferTypeMark(key.transferType));
}

std::string payloadCell(const CommandCandidate& candidate) {
  constexpr std::size_t shownBytes = 12;
  if (candidate.payload) {
    const Bytes& bytes = *candidate.payload;
    const std::size_t n = std::min(bytes.size(), shownBytes);
    std::string text = Hex::string(ByteSpan(bytes.data(), n), " ");
    if (bytes.size() > shownBytes) text += " …";
    return text;
  }
  if (candidate.key.payloadDigest == "?") return "—";
  return fmt::format("{} B", candidate.key.length);
}

std::string relatedEventCell(const CommandCandidate& candidate) {
  return fmt::format("{} {}/{}", candidate.relatedEvent, candidate.evidence.eventsMatched,
                     candidate.evidence.eventsOfLabel);
}

std::string seenCell(const CommandCandidate& candidate) {
  return fmt::format("{:.3f} / {:.3f}", candidate.firstSeen, candidate.lastSeen);
}

std::span<const CandidateColumnSpec> candidateColumns() {
  static constexpr std::array<CandidateColumnSpec, 8> columns{{
      {CandidateColumn::id, "ID", 40, 46, 60},
      {CandidateColumn::transfer, "Transfer", 110, 150, 200},
      {CandidateColumn::payload, "Payload", 90, 170, std::nullopt},
      {CandidateColumn::count, "Count", 32, 40, 60},
      {CandidateColumn::relatedEvent, "Related Event", 90, 140, std::nullopt},
      {CandidateColumn::confidence, "Confidence", 70, 90, 120},
      {CandidateColumn::status, "Status", 80, 120, 160},
      {CandidateColumn::seen, "First / Last Seen", 80, 110, std::nullopt},
  }};
  return columns;
}

}  // namespace pollwick::discovery_pane
