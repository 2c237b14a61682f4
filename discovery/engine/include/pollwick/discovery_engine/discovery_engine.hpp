#pragma once

// The working records of a discovery run and the pattern findings computed
// over them: periodic background traffic, byte variation by transfer group,
// the transfer sequences that one label's windows share, and request/response
// pairs. Occurrences point at the caller's transfers (kept alive by the
// working set) and name their `TransferKey` by a small integer, interned once
// when the occurrence is made; every later step compares those integers.
//
// Pure computation on values owned by one run: no thread, no lock, no file.
// Where two findings tie in the order a report lists them, the `TransferKey`
// order decides, then session capture order, then display text, so the same
// data always gives the same findings in the same order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "pollwick/capture/drain_result.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/candidate_records.hpp"
#include "pollwick/discovery_sessions/discovery_report.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/discovery_sessions/session_records.hpp"

namespace pollwick {

// Transfer keys interned to dense ids, numbered in the order first seen.
class TransferKeyTable {
 public:
  using ID = std::uint32_t;

  ID intern(const TransferKey& key);
  ID intern(const TransferEvent& event) { return intern(TransferKey::from(event)); }
  const TransferKey& key(ID id) const { return keys_[id]; }
  std::size_t size() const { return keys_.size(); }
  // The key's display label, made once.
  const std::string& displayLabel(ID id) const;
  // The keys as a list, in the order of `ids`.
  std::vector<TransferKey> keys(std::span<const ID> ids) const;

 private:
  std::vector<TransferKey> keys_;
  std::unordered_map<TransferKey, ID> ids_;
  mutable std::vector<std::optional<std::string>> labels_;
};

namespace DiscoveryEngine {

using KeyID = TransferKeyTable::ID;

// One transfer of one loaded capture.
struct Occurrence {
  std::uint32_t capture = 0;             // index into DiscoveryWorkingSet::captures
  const TransferEvent* event = nullptr;  // owned by the working set's transfers
  KeyID key = 0;
};

// The time window around one observation: every transfer of `capture` whose
// timestamp lies in [lower, upper], both ends inside.
struct Window {
  ObservationEvent event;
  UUID capture;
  double lower = 0;
  double upper = 0;
  double t = 0;  // the observation's effective time on the capture's clock
  // The capture's index in the working set.
  std::uint32_t captureIndex = 0;

  bool contains(double timestamp) const { return lower <= timestamp && timestamp <= upper; }
};

// The identity of a byte-variation group: a transfer key without its
// payload digest.
struct GroupKey {
  std::uint16_t ep = 0;
  TransferDirection dir = TransferDirection::hostToDevice;
  std::optional<TransferType> type;
  std::int64_t len = 0;
  std::optional<Bytes> setup;

  static GroupKey from(const TransferKey& key);
  // "EP 0x81 Interrupt IN · 64 B", then " · SETUP " and the setup bytes'
  // upper-case hex when the group has setup bytes.
  std::string displayText() const;
  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};
std::size_t hashValue(const GroupKey& v);

}  // namespace DiscoveryEngine

// The run's working collections, made once and only read afterwards.
struct DiscoveryWorkingSet {
  // The loaded captures in session order, with their kept transfers.
  std::vector<SessionCapture> captures;
  std::vector<std::vector<TransferPointer>> transfers;
  TransferKeyTable keys;
  // Capture by capture in session order, transfers in loaded order.
  std::vector<DiscoveryEngine::Occurrence> occurrences;
  // Per capture (same index as `captures`), indices into `occurrences`
  // sorted by timestamp; equal timestamps keep loaded order, timestamps that
  // are not numbers come last.
  std::vector<std::vector<std::uint32_t>> byCapture;
  // Label (exact text) to its windows in observation order; only loaded
  // experiment captures have windows. The map's order is the label order.
  std::map<std::string, std::vector<DiscoveryEngine::Window>> windowsByLabel;
  std::vector<std::string> labels;

  // The collections of `session` over the transfers loaded per capture id.
  // A capture without an entry is left out; a capture with device keys keeps
  // only their transfers; observations make windows only on loaded
  // experiment captures, and a window whose bounds are not finite and
  // ordered is left out. Null transfers are skipped.
  static DiscoveryWorkingSet make(const DiscoverySession& session,
                                  const std::unordered_map<UUID, std::vector<TransferPointer>>& loaded);

  // The index of a loaded capture, or none.
  std::optional<std::uint32_t> captureIndex(const UUID& id) const;
  const TransferEvent& event(std::uint32_t occurrence) const { return *occurrences[occurrence].event; }
};

namespace DiscoveryEngine {

// Transfer kinds that recur at a steady rate in at least one capture.
struct RepeatedPatterns {
  std::unordered_map<KeyID, RepeatedFinding> byKey;

  bool contains(KeyID key) const { return byKey.contains(key); }
  // By count, largest first; then by key order, then first found.
  std::vector<RepeatedFinding> ordered(const TransferKeyTable& keys) const;

  // Key ids in the order found (for a deterministic tie order).
  std::vector<KeyID> found;
};

// Every key with 5 or more transfers in one capture whose intervals have a
// positive mean and a population jitter (standard deviation over mean)
// below 0.25; captures in session order, those `session` does not know are
// skipped; the first periodic capture's period and jitter are kept.
RepeatedPatterns findRepeatedPatterns(const DiscoveryWorkingSet& set, const DiscoverySession& session);

// The byte-variation findings in report order (endpoint, direction "in"
// first, length, then the group's display text).
std::vector<ByteVariationFinding> findByteVariations(const DiscoveryWorkingSet& set);

// The keys of the first 200 transfers in the window, in time order.
std::vector<KeyID> windowSequence(const Window& window, const DiscoveryWorkingSet& set);

// For each label with 2 or more windows, none of them empty: the sequence
// their windows share, folded window by window, and how much of each window
// it covers. Label order.
std::vector<SequenceFinding> findSequences(const DiscoveryWorkingSet& set);

// Host-to-device non-control transfers answered by the same device's next
// device-to-host transfer within `responseWindow` seconds (inclusive). By
// count, largest first; then request key order, response key order, and
// the pair text.
std::vector<RequestResponseFinding> findRequestResponses(const DiscoveryWorkingSet& set, double responseWindow);

// The report orders of the findings the candidate matching produces: unique
// findings by label (stable), timing findings by label then key order
// (stable).
void sortUniqueFindings(std::vector<UniqueFinding>& findings);
void sortTimingFindings(std::vector<TimingFinding>& findings);

// The value at position count / 2 of the values in ascending order (the
// upper middle one); none for no values.
std::optional<double> upperMedian(std::vector<double> values);

// What the matching of observation windows against transfer kinds gives.
struct CandidateMatching {
  // Labels ascending; within a label, keys in `TransferKey` order (or, when
  // a number to keep was given, the first ones in `ranksBefore` order).
  std::vector<CommandCandidate> candidates;
  std::size_t candidateCount = 0;  // candidates before any cut
  std::vector<UniqueFinding> unique;  // report order
  std::vector<TimingFinding> timing;  // report order
  // The session's candidate numbers with every new fingerprint added.
  std::map<std::string, std::int64_t> candidateNumbers;
};

// For every label and every transfer kind hit in one of its windows (the
// system's own requests left out): the evidence, its facts and grade, the
// unique and timing findings, and a candidate (host-to-device kinds only,
// unless the session's parameters include device-to-host ones). Each window
// looks its transfers up in its capture's time-sorted list, so the work
// grows with the transfers inside windows, not windows times kinds.
// `baselineSeconds` is the summed duration of the loaded baseline captures.
// With `keep`, every pair is still graded, numbered and counted, but only
// the first `keep` candidates in `ranksBefore` order are built and returned,
// ranked.
CandidateMatching matchCandidates(const DiscoveryWorkingSet& set, const DiscoverySession& session,
                                  const RepeatedPatterns& repeated, double baselineSeconds,
                                  std::optional<std::size_t> keep = std::nullopt);

// The grade of `evidence`: insufficient below 2 windows or 2 matches, low
// for periodic background, then strong, moderate, else low. `windowLength`
// (seconds before plus after) sets how far the offsets may spread for
// strong: max(0.5, windowLength / 2).
ConfidenceLevel classify(const CandidateEvidence& evidence, bool periodic, double windowLength);

// Review order: manually verified first and rejected last, then higher
// confidence, more matched windows, and the id as plain text.
bool ranksBefore(const CommandCandidate& a, const CommandCandidate& b);
void rankCandidates(std::vector<CommandCandidate>& candidates);

// The parameters a run works with: windows that are not finite or sum
// below 0 become the default windows, a response window that is not finite
// the default one, and a negative maxCandidates 0.
DiscoveryParameters runParameters(DiscoveryParameters parameters);

// One analysis of `session` over the transfers loaded per capture id (a
// capture without an entry is not loaded): capture notes, windows, periodic
// background, candidates, byte variation, sequences, request/response
// pairs, ranking and the cut to maxCandidates, closing notes and the log.
// Reads nothing else and changes nothing; `progress` hears 0.1, 0.25, 0.5,
// 0.65, 0.8 and 1.0. A stop requested through `stop` is noticed after
// loading, repeated patterns, candidates and byte variation and throws
// CancellationFailure: no report is made then.
DiscoveryReport analyze(const DiscoverySession& session,
                        const std::unordered_map<UUID, std::vector<TransferPointer>>& transfers,
                        const std::function<void(double)>& progress = {}, std::stop_token stop = {});

// Each candidate's variable offsets: those of the first finding (in report
// order) with the key's endpoint, direction, transfer type and length.
void assignVariableOffsets(std::vector<CommandCandidate>& candidates,
                           const std::vector<ByteVariationFinding>& findings);

}  // namespace DiscoveryEngine

}  // namespace pollwick

template <>
struct std::hash<pollwick::DiscoveryEngine::GroupKey> {
  std::size_t operator()(const pollwick::DiscoveryEngine::GroupKey& v) const { return pollwick::DiscoveryEngine::hashValue(v); }
};
