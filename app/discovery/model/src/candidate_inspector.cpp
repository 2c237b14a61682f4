#include "pollwick/app_discovery/candidate_inspector.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::discovery_pane {

const CommandCandidate* inspectedCandidate(const Lab& lab, const UUID& sessionID,
                                           const std::optional<std::string>& candidateID) {
  if (!candidateID) return nullptr;
  const auto& reports = lab.discoveryReports();
  const auto report = reports.find(sessionID);
  if (report == reports.end()) return nullptr;
  const auto& candidates = report->second.candidates;
  const auto found = std::find_if(candidates.begin(), candidates.end(),
                                  [&](const CommandCandidate& c) { return c.id == *candidateID; });
  return found == candidates.end() ? nullptr : &*found;
}

FactSymbol factSymbol(const EvidenceFact& fact) {
  constexpr FactSymbol check{"checkmark.circle", FactColour::green};
  constexpr FactSymbol minus{"minus.circle", FactColour::orange};
  constexpr FactSymbol warning{"exclamationmark.triangle", FactColour::orange};
  return std::visit(
      [&](const auto& value) -> FactSymbol {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, EvidenceFact::OutsideWindows>) {
          return value.count == 0 ? check : minus;
        } else if constexpr (std::is_same_v<T, EvidenceFact::PresentInBaseline> ||
                             std::is_same_v<T, EvidenceFact::NearOtherEvents> ||
                             std::is_same_v<T, EvidenceFact::PeriodicBackground>) {
          return minus;
        } else if constexpr (std::is_same_v<T, EvidenceFact::NoBaselineCapture> ||
                             std::is_same_v<T, EvidenceFact::PayloadUnavailable>) {
          return warning;
        } else {
          return check;
        }
      },
      fact.value);
}

std::string headerCaption(const CommandCandidate& candidate) {
  return fmt::format("Related to \"{}\" · seen {} · first in {}", candidate.relatedEvent,
                     countedText(candidate.observedCount, "time", "times"), candidate.firstSeenCapture);
}

std::string referenceTitle(const EvidenceReference& reference) {
  return fmt::format("{} #{}", reference.captureLabel, reference.transferID);
}

std::string referenceTime(const EvidenceReference& reference) { return fmt::format("{:.6f} s", reference.timestamp); }

std::string referenceToolTip(const EvidenceReference& reference) {
  std::string tip = fmt::format("Open in Protocol Inspector · {}", reference.sourceFileName);
  if (reference.sourceSHA256) {
    const std::string& digest = *reference.sourceSHA256;
    tip += fmt::format(" · SHA-256 {}…", std::string_view(digest).substr(0, 12));
  }
  return tip;
}

std::string responseRow(const RequestResponseFinding& finding) {
  return fmt::format("→ {} · {}/{} · {:.2f} ms", finding.response.displayLabel(), finding.count,
                     finding.requestCount, finding.medianLatency * 1000);
}

bool canSaveToProfile(const CommandCandidate& candidate) {
  return candidate.key.direction != TransferDirection::deviceToHost &&
         candidate.status != CandidateStatus::rejected && candidate.payload.has_value();
}

std::string_view noPayloadMessage(const TransferKey& key) {
  return key.payloadDigest == "?" ? "The capture has no payload bytes for this transfer." : "Empty data stage.";
}

std::string storedNote(const DiscoverySession& session, std::string_view fingerprint) {
  if (!session.candidateNotes) return {};
  const auto found = session.candidateNotes->find(std::string(fingerprint));
  return found == session.candidateNotes->end() ? std::string() : found->second;
}

void saveNote(Lab& lab, const UUID& sessionID, const std::string& fingerprint, const std::string& text) {
  lab.updateDiscoverySession(sessionID, [&](DiscoverySession& session) { session.setCandidateNote(fingerprint, text); });
}

void clearDecision(Lab& lab, const UUID& sessionID, const std::string& fingerprint) {
  lab.updateDiscoverySession(sessionID, [&](DiscoverySession& session) {
    try {
      session.setDecision(fingerprint, CandidateStatus::candidate, "", std::nullopt, "");
    } catch (const DecisionFailure&) {
      // Clearing is never refused; should it be, the session is saved as it was.
    }
  });
  lab.runDiscoveryAnalysis(sessionID);
}

}  // namespace pollwick::discovery_pane
