#pragma once

// How a command candidate reads wherever a discovery pane shows it, and the
// candidate table without its widgets. The status and confidence titles and
// the evidence sentences are the records' own (one definition, also handed
// to the report export); this adds the status colours, the confidence
// explanations and bars, the table's filter, cells, columns and summary.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/discovery_sessions/candidate_records.hpp"
#include "pollwick/discovery_sessions/discovery_report.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"

namespace pollwick::discovery_pane {

// ---- Status and confidence ----

// "Unclassified", "Candidate", "Supported by Evidence", "Manually Verified",
// "Rejected".
std::string_view statusTitle(CandidateStatus status);
enum class StatusColour { secondary, blue, teal, green, red };
StatusColour statusColour(CandidateStatus status);

// "Insufficient Data", "Low", "Moderate", "Strong".
std::string_view confidenceTitle(ConfidenceLevel level);
// The sentence that says what the level requires (the badge's tooltip).
std::string_view confidenceExplanation(ConfidenceLevel level);
// 0 to 3: the number of filled bars of the confidence badge.
int confidenceRank(ConfidenceLevel level);
inline constexpr int confidenceBars = 3;

// The evidence sentence of one fact.
std::string factSentence(const EvidenceFact& fact);

// ---- The candidate table ----

namespace candidate_table_texts {
inline constexpr std::string_view notAnalyzedTitle = "Not Analyzed Yet";
inline constexpr std::string_view notAnalyzedSymbol = "play.circle";
inline constexpr std::string_view minimumConfidence = "Minimum Confidence";
inline constexpr std::string_view hideRejected = "Hide Rejected";
inline constexpr std::string_view tableName = "Candidates";
}  // namespace candidate_table_texts

// "Add captures and mark events, then choose Run Analysis (Ctrl+R). …".
std::string_view notAnalyzedMessage();
// "Run Analysis" is enabled once the session has a capture.
bool canRunAnalysis(const DiscoverySession& session);

// The report's candidates in report order, without those below `minimum`
// and, when `hideRejected`, without the rejected ones.
std::vector<const CommandCandidate*> shownCandidates(const DiscoveryReport& report, ConfidenceLevel minimum,
                                                     bool hideRejected);
// The row of the candidate with the id among `shown`; none when filtered out.
std::optional<std::size_t> rowOf(std::span<const CommandCandidate* const> shown, std::string_view candidateID);

// "≥ " and the level's title.
std::string minimumEntry(ConfidenceLevel level);
// "Analyzed <time> · <shown> of <total>".
std::string summaryText(std::string_view time, std::size_t shown, std::size_t total);

// "↓ IN" for device to host, "↑ OUT" for host to device.
std::string_view directionMark(TransferDirection direction);
// "◆ CTRL", "■ ISO", "▮ BULK", "● INTR", or "? —" when none was recorded.
std::string_view transferTypeMark(const std::optional<TransferType>& type);
// "EP 0x02 ▮ BULK" ("EP ?" without an endpoint).
std::string endpointCell(const TransferKey& key);
// Up to 12 bytes in spaced upper-case hex (" …" after a longer payload);
// "—" without bytes or a recorded payload; else "<length> B".
std::string payloadCell(const CommandCandidate& candidate);
// "<related event> <matched>/<events of the label>".
std::string relatedEventCell(const CommandCandidate& candidate);
// "%.3f / %.3f" of first and last seen.
std::string seenCell(const CommandCandidate& candidate);

enum class CandidateColumn { id, transfer, payload, count, relatedEvent, confidence, status, seen };
struct CandidateColumnSpec {
  CandidateColumn column;
  std::string_view title;
  int minimum;
  int ideal;
  std::optional<int> maximum;  // none: no maximum
};
std::span<const CandidateColumnSpec> candidateColumns();

}  // namespace pollwick::discovery_pane
