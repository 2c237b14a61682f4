#pragma once

// The candidate inspector without its widgets: the candidate it shows
// (looked up in the session's latest report on every refresh, never kept),
// the texts of its header, evidence, transfers, responses and bytes, when
// "Save to Device Profile as Candidate…" is enabled, and its two actions on
// the Lab. Notes and decisions are keyed by the candidate's fingerprint,
// never its display id, and both actions read the session again from
// `Lab.discoverySessions`.

#include <optional>
#include <string>
#include <string_view>

#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/candidate_records.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"

namespace pollwick {
class Lab;
}  // namespace pollwick

namespace pollwick::discovery_pane {

namespace inspector_texts {
inline constexpr std::string_view emptyTitle = "No Candidate Selected";
inline constexpr std::string_view emptySymbol = "list.bullet.rectangle.portrait";
inline constexpr std::string_view emptyMessage =
    "Select a candidate to see its evidence, the transfers behind it and its bytes.";
inline constexpr std::string_view meaningCaption =
    "A candidate is a correlation in the captured traffic. Its meaning is unknown until a specification or a "
    "controlled test confirms it.";
inline constexpr std::string_view evidence = "Evidence";
inline constexpr std::string_view evidenceTransfers = "Evidence Transfers";
inline constexpr std::string_view responses = "Possible Responses (Estimated)";
inline constexpr std::string_view verification = "Verification";
inline constexpr std::string_view annotations = "Annotations";
inline constexpr std::string_view noDecision =
    "Status from the analysis rules. Only you can mark a candidate Manually Verified or Rejected.";
inline constexpr std::string_view markVerified = "Mark Manually Verified…";
inline constexpr std::string_view reject = "Reject…";
inline constexpr std::string_view clear = "Clear";
inline constexpr std::string_view saveToProfile = "Save to Device Profile as Candidate…";
inline constexpr std::string_view saveToProfileSymbol = "books.vertical";
inline constexpr std::string_view saveToProfileHelp =
    "Stored as Candidate, not sendable. Promotion to Documented or Verified happens in Device Profiles under the "
    "evidence rules.";
inline constexpr std::string_view noteTitle = "Notes on this candidate";
inline constexpr std::string_view openSymbol = "arrow.up.forward.square";
inline constexpr std::string_view hexView = "Hex View";
inline constexpr std::string_view variesCaption = "Orange: varies between transfers of this shape";
inline constexpr std::string_view noPayloadTitle = "No Payload Bytes";
inline constexpr std::string_view noPayloadSymbol = "eye.slash";
inline constexpr int upperMinimumHeight = 200;
inline constexpr int lowerMinimumHeight = 110;
inline constexpr int noteMinimumLines = 2;
inline constexpr int noteMaximumLines = 6;
}  // namespace inspector_texts

// The candidate with the id in the session's latest report; null without a
// report, an id or such a candidate. Valid until the reports next change.
const CommandCandidate* inspectedCandidate(const Lab& lab, const UUID& sessionID,
                                           const std::optional<std::string>& candidateID);

// The symbol and colour of a fact's row.
enum class FactColour { green, orange };
struct FactSymbol {
  std::string_view symbol;
  FactColour colour;
  bool operator==(const FactSymbol&) const = default;
};
FactSymbol factSymbol(const EvidenceFact& fact);

// "Related to "<event>" · seen <n> times · first in <capture>".
std::string headerCaption(const CommandCandidate& candidate);
// "<capture label> #<transfer id>".
std::string referenceTitle(const EvidenceReference& reference);
// "%.6f s" of the reference's time.
std::string referenceTime(const EvidenceReference& reference);
// "Open in Protocol Inspector · <file>", then " · SHA-256 <12 digits>…"
// when the digest is known.
std::string referenceToolTip(const EvidenceReference& reference);
// "→ <response label> · <count>/<requests> · <latency> ms".
std::string responseRow(const RequestResponseFinding& finding);

// Disabled for a device-to-host transfer, a rejected candidate, or one
// without payload bytes.
bool canSaveToProfile(const CommandCandidate& candidate);

// The bytes pane's empty text: "The capture has no payload bytes for this
// transfer." when the payload was not recorded, else "Empty data stage.".
std::string_view noPayloadMessage(const TransferKey& key);

// The stored note of the candidate; empty when there is none.
std::string storedNote(const DiscoverySession& session, std::string_view fingerprint);

// Stores `text` (exactly as typed; empty removes the entry) under the
// fingerprint in the Lab's current copy of the session and saves it, also
// when nothing changed; nothing once the session has gone. No analysis.
void saveNote(Lab& lab, const UUID& sessionID, const std::string& fingerprint, const std::string& text);

// Removes the recorded decision from the Lab's current copy of the session
// (when it is still there) and saves it, then asks for a new analysis (which
// the Lab skips while one runs).
void clearDecision(Lab& lab, const UUID& sessionID, const std::string& fingerprint);

}  // namespace pollwick::discovery_pane
