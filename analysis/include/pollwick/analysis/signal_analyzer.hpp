#pragma once

// The signal analysis: its driver and its stages. Static operations over
// their arguments: they keep nothing, touch no shared state, may run on any
// thread, and report weak or malformed input as notes, never as errors.
//
// Transfers come as shared pointers (the stores' own, never copied); a null
// pointer in a list is skipped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "pollwick/analysis/analysis_records.hpp"
#include "pollwick/capture/drain_result.hpp"
#include "pollwick/capture/transfer_event.hpp"

namespace pollwick::SignalAnalyzer {

// The endpoint key of the endpoint comparison.
struct K {
  std::string d;  // device key
  std::uint16_t e = 0;  // endpoint, encoded as in MessageSignature
  TransferDirection dir = TransferDirection::hostToDevice;

  friend bool operator==(const K&, const K&) = default;
};
std::size_t hashValue(const K& k);

// A transfer of the combined list: baseline transfers tagged false, then
// action transfers tagged true. A view: the transfer belongs to the caller.
struct TaggedTransfer {
  bool isAction = false;
  const TransferEvent* event = nullptr;
};

// The transfers of one signature, in the order of the combined list.
struct SignatureGroup {
  MessageSignature signature;
  std::vector<TaggedTransfer> members;
};

// One whole analysis. Notes (in this order): no markers, no baseline, some
// action payload withheld. Clusters by signature text (equal texts by device
// key, then endpoint and setup bytes, so the order is the same on every run
// over the same data), correlations candidates first and then by score,
// endpoints by device key, endpoint and direction ("in" first), pairs and
// patterns by count. Never fails.
AnalysisReport analyze(std::span<const TransferPointer> baseline, double baselineDuration,
                       std::span<const TransferPointer> action, double actionDuration,
                       std::span<const CaptureMarker> markers, const AnalysisParameters& parameters);
// The same, stopping early when `stop` is signalled: nothing then.
std::optional<AnalysisReport> analyze(std::span<const TransferPointer> baseline, double baselineDuration,
                                      std::span<const TransferPointer> action, double actionDuration,
                                      std::span<const CaptureMarker> markers, const AnalysisParameters& parameters,
                                      std::stop_token stop);

// The signature groups of the combined list, in the order each signature
// first occurs; null transfers are skipped.
std::vector<SignatureGroup> groupBySignature(std::span<const TaggedTransfer> transfers);

// The payload clusters of the combined list, ids assigned. Within a
// signature, a transfer joins the first cluster (in the order opened) whose
// reference payload differs from its own in at most `maxByteDifference`
// positions (lengths must be equal unless it is the largest value); withheld
// and unavailable payloads count as empty.
std::vector<PayloadCluster> clusterPayloads(std::span<const TaggedTransfer> transfers,
                                            std::int64_t maxByteDifference);

// One behaviour per byte position of the shortest payload.
std::vector<ByteBehavior> byteBehavior(std::span<const ByteSpan> payloads);

// Every cluster with action transfers scored against each label's markers;
// only combinations with a hit marker give a result. Candidates first, then
// score descending; equal scores keep label order, then cluster order.
std::vector<CorrelationResult> correlate(std::span<const PayloadCluster> clusters,
                                         std::span<const CaptureMarker> markers,
                                         std::span<const std::string> labels, double windowBefore,
                                         double windowAfter, double baselineDuration, double actionDuration);

// One row per endpoint key, by device key, endpoint, then "in" before "out".
std::vector<EndpointComparison> compareEndpoints(std::span<const TransferPointer> baseline,
                                                 std::span<const TransferPointer> action, double baselineDuration,
                                                 double actionDuration);

// Non-control OUT transfers of the action capture answered by the next IN
// transfer of the same device within `pairingWindow` seconds, by count
// descending (equal counts in the order first found).
std::vector<RequestResponsePair> requestResponsePairs(std::span<const TransferPointer> action,
                                                      double pairingWindow);

// Signatures with at least 5 action transfers whose intervals vary by less
// than a quarter of their mean, by count descending (equal counts in the
// order first seen).
std::vector<RepeatedPattern> repeatedPatterns(std::span<const TransferPointer> baseline,
                                              std::span<const TransferPointer> action);

// The offsets at which two payloads differ, ascending.
std::vector<ByteDifference> byteDifferences(ByteSpan a, ByteSpan b);

}  // namespace pollwick::SignalAnalyzer

template <>
struct std::hash<pollwick::SignalAnalyzer::K> {
  std::size_t operator()(const pollwick::SignalAnalyzer::K& k) const { return pollwick::SignalAnalyzer::hashValue(k); }
};
