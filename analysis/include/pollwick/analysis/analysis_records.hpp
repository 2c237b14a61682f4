#pragma once

// The records of a signal analysis: a baseline capture (the device left
// alone) compared with an action capture whose markers say when the device
// reacted. Plain values, copied freely between threads; none refers to a
// capture, a store or a device.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/command_definition.hpp"
#include "pollwick/profiles/command_vocabulary.hpp"

namespace pollwick {

// The kind of a transfer: two transfers with equal signatures count as the
// same message.
struct MessageSignature {
  // Endpoints of transfers whose address was not seen.
  static constexpr std::uint16_t unseenOutEndpoint = TransferEvent::unseenOutEndpoint;
  static constexpr std::uint16_t unseenInEndpoint = TransferEvent::unseenInEndpoint;

  std::string deviceKey;
  std::uint16_t endpoint = 0;  // 0-255, or 0x17F / 0x1FF when not seen
  TransferDirection direction = TransferDirection::hostToDevice;
  std::optional<TransferType> transferType;  // absent when not reported
  // bmRequestType, bRequest, wValue and wIndex in wire order (six bytes;
  // wLength is left out); absent without a setup stage.
  std::optional<Bytes> setup;
  std::optional<std::uint8_t> reportID;
  std::int64_t length = 0;  // the transfer's byte count

  // The signature of one transfer.
  static MessageSignature of(const TransferEvent& event);

  // "OUT Control EP 0x00 Vendor bRequest=0x09 wValue=0x0200 · 8 B",
  // "IN Interrupt EP 0x81 report 1 · 64 B", "OUT ? EP ? · 0 B". The text
  // leaves out the device key and wIndex.
  std::string description() const;

  // {"deviceKey", "endpoint", "direction": "out"/"in", "transferType",
  // "setup": [numbers], "reportID", "length"}; the three optional members
  // are left out when absent and may be missing or null when read.
  nlohmann::json toJSON() const;
  static MessageSignature fromJSON(const json::In& in);

  friend bool operator==(const MessageSignature&, const MessageSignature&) = default;
};

// Signatures in the order of their texts (byte order). Not consistent with
// equality: unequal signatures may have equal texts.
bool textPrecedes(const MessageSignature& a, const MessageSignature& b);

// How one byte position behaves across the payloads of a cluster.
struct ByteBehavior {
  enum class Kind { constant, varying, counter };

  Kind kind = Kind::constant;
  std::uint8_t value = 0;     // constant: the byte every payload has
  std::int64_t distinct = 0;  // varying: the number of different values

  static ByteBehavior constant(std::uint8_t value) { return {Kind::constant, value, 0}; }
  static ByteBehavior varying(std::int64_t distinct) { return {Kind::varying, 0, distinct}; }
  // Each payload's value is the previous one plus 1, modulo 256.
  static ByteBehavior counter() { return {Kind::counter, 0, 0}; }

  // The two-character cell text: "%02X" of a constant, "··" for varying,
  // "++" for a counter.
  std::string shortText() const;

  friend bool operator==(const ByteBehavior&, const ByteBehavior&) = default;
};

// Transfers of one signature whose payloads are alike.
struct PayloadCluster {
  std::int64_t id = 0;  // position in the report's cluster list
  MessageSignature signature;
  Bytes representative;        // the most frequent payload when payloadKnown; else empty
  bool payloadKnown = false;   // every member's payload was captured
  // Some member's captured payload is shorter than its transfer (the
  // capture kept only its first bytes).
  bool payloadTruncated = false;
  std::vector<std::uint64_t> baselineEvents;  // TransferEvent ids, member order
  std::vector<std::uint64_t> actionEvents;    // TransferEvent ids, member order
  std::vector<double> actionTimes;            // ascending
  std::vector<ByteBehavior> bytes;            // per byte position; empty unless payloadKnown
  std::int64_t distinctPayloads = 0;          // different captured payloads

  friend bool operator==(const PayloadCluster&, const PayloadCluster&) = default;
};

// Why captured traffic can't become a profile command. The same refusals
// apply wherever a command is drafted from captures.
struct CommandDraftRefusal {
  enum class Case { truncatedPayload, payloadTooLong, lengthOutOfRange, forbiddenStandardRequest };

  Case kind = Case::truncatedPayload;
  std::int64_t length = 0;  // payloadTooLong: the payload's bytes; lengthOutOfRange: the transfer's
  std::string requestName;  // forbiddenStandardRequest: "SET_CONFIGURATION", ...

  std::string message() const;
  friend bool operator==(const CommandDraftRefusal&, const CommandDraftRefusal&) = default;
};

// What a command drafted from captured traffic would be made of, as far as
// the refusals look at it.
struct CommandDraftSource {
  // The setup stage of a command sent as a control transfer.
  struct ControlStage {
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::int64_t length = 0;  // the data stage's length, which wLength must hold
    friend bool operator==(const ControlStage&, const ControlStage&) = default;
  };

  std::int64_t payloadLength = 0;  // the bytes the command would carry
  bool payloadTruncated = false;   // they are only the first bytes of a longer transfer
  std::optional<ControlStage> control;

  friend bool operator==(const CommandDraftSource&, const CommandDraftSource&) = default;
};

// The largest payload a drafted command may carry (the command gate's limit).
inline constexpr std::int64_t maximumCommandPayload = 4096;

// The first refusal that applies, checked in this order: a truncated payload,
// a payload over 4096 bytes, a control length outside 0 to 65535, a standard
// request that the command gate never sends (its table of requests that
// change the device's state). Nothing when the command may be drafted.
std::optional<CommandDraftRefusal> commandDraftRefusal(const CommandDraftSource& source);

// One cluster scored against the markers of one label.
struct CorrelationResult {
  PayloadCluster cluster;
  std::string label;
  std::int64_t markersWithLabel = 0;
  std::vector<UUID> markersHit;  // markers whose window holds an action transfer, marker order
  std::int64_t eventsInWindows = 0;
  std::int64_t eventsOutsideWindows = 0;
  std::int64_t baselineCount = 0;
  std::optional<double> medianOffset;  // seconds from a hit marker to its first transfer
  double score = 0;
  VerificationStatus status = VerificationStatus::observed;

  // "<cluster id>-<label>", e.g. "3-LED ON".
  std::string id() const;
  // Hit markers ÷ markers with the label; 0 without markers.
  double hitFraction() const;
  // OUT, payload known, more than 2 markers hit and every marker of the
  // label hit, one distinct payload, nothing in the baseline.
  bool isStrongCandidate() const;

  // The facts the command refusals look at, for the command `draftCommand`
  // would make (nothing for an IN cluster or one whose payload is not known).
  std::optional<CommandDraftSource> draftSource() const;
  // A candidate command reproducing the cluster's message, or nothing when
  // the cluster is IN, its payload is not known, or `commandDraftRefusal`
  // refuses it. Its status is candidate, its history the one line of that
  // change, dated `now`.
  std::optional<CommandDefinition> draftCommand(std::string name, CommandCategory category, std::uint16_t vendorID,
                                                std::uint16_t productID, std::optional<std::int64_t> interfaceNumber,
                                                std::string sourceReference, Date now = Date::now()) const;
  // The marker observations as evidence: "marker:<UUID>" per hit marker,
  // then "event:<id>" for the first 20 action transfers.
  VerificationRecord observationRecord(std::string note, Date now = Date::now()) const;

  // The source reference of a command drafted from this result:
  // Pollwick capture analysis, marker "LED ON".
  std::string candidateSourceReference() const;
  // The note of its observation record: 3 of 3 markers, 0 in baseline.
  std::string observationNote() const;
  // The profile's change note for the added command: Added candidate <name>
  // from Signal Analyzer.
  static std::string addedCandidateNote(std::string_view commandName);

  friend bool operator==(const CorrelationResult&, const CorrelationResult&) = default;
};

// Traffic of one endpoint in both captures.
struct EndpointComparison {
  std::string deviceKey;
  std::uint16_t endpoint = 0;  // encoded as in MessageSignature
  TransferDirection direction = TransferDirection::hostToDevice;
  std::int64_t baselineCount = 0;
  std::int64_t actionCount = 0;
  double baselineRate = 0;  // transfers per second
  double actionRate = 0;
  std::int64_t baselineBytes = 0;
  std::int64_t actionBytes = 0;

  // "<device key>-<endpoint in decimal>-in" or "...-out".
  std::string id() const;

  friend bool operator==(const EndpointComparison&, const EndpointComparison&) = default;
};

// A host-to-device message and the device-to-host message that answered it.
struct RequestResponsePair {
  MessageSignature request;
  MessageSignature response;
  std::int64_t count = 0;
  double medianLatency = 0;  // seconds

  // The request's text, "→", the response's text.
  std::string id() const;

  friend bool operator==(const RequestResponsePair&, const RequestResponsePair&) = default;
};

// A message that recurs at a steady rhythm in the action capture.
struct RepeatedPattern {
  MessageSignature signature;
  std::int64_t count = 0;
  double period = 0;  // mean interval, seconds
  double jitter = 0;  // standard deviation of the intervals ÷ their mean
  bool inBaseline = false;

  const MessageSignature& id() const { return signature; }

  friend bool operator==(const RepeatedPattern&, const RepeatedPattern&) = default;
};

// One offset at which two payloads differ.
struct ByteDifference {
  std::int64_t offset = 0;
  std::optional<std::uint8_t> a;  // absent past the first payload's end
  std::optional<std::uint8_t> b;  // absent past the second payload's end

  std::int64_t id() const { return offset; }
  // a XOR b, an absent byte counting as 0.
  std::uint8_t xorMask() const;
  // The bit numbers 0-7 set in xorMask, ascending.
  std::vector<int> changedBits() const;

  friend bool operator==(const ByteDifference&, const ByteDifference&) = default;
};

// A setting of an analysis that can't be used.
struct AnalysisParametersError {
  enum class Field { windowBefore, windowAfter, pairingWindow };
  enum class Problem { negative, notFinite };

  Field field = Field::windowBefore;
  Problem problem = Problem::negative;

  std::string message() const;
  bool operator==(const AnalysisParametersError&) const = default;
};

using AnalysisParametersFailure = Failure<AnalysisParametersError>;

// The user's settings for one analysis.
struct AnalysisParameters {
  double windowBefore = 2.0;  // seconds a marker's window reaches back
  double windowAfter = 0.5;   // seconds it reaches forward
  // Most byte positions in which two payloads of equal length may differ and
  // still share a cluster; the largest value lets payloads of any lengths
  // share one.
  std::int64_t maxByteDifference = 0;
  double pairingWindow = 0.2;  // longest seconds from a request to its response

  static constexpr std::int64_t anyDifference = std::numeric_limits<std::int64_t>::max();

  // The first unusable setting: a window width (before, after, pairing) that
  // is negative or not a finite number. Checked where settings are entered;
  // the analysis itself takes any values.
  std::optional<AnalysisParametersError> problem() const;
  // Throws AnalysisParametersFailure with `problem()` when there is one.
  void check() const;

  friend bool operator==(const AnalysisParameters&, const AnalysisParameters&) = default;
};

// The result of one analysis.
struct AnalysisReport {
  std::vector<PayloadCluster> clusters;
  std::vector<CorrelationResult> correlations;
  std::vector<EndpointComparison> endpoints;
  std::vector<RequestResponsePair> pairs;
  std::vector<RepeatedPattern> patterns;
  std::vector<std::string> labels;  // the distinct marker labels, ascending
  std::vector<std::string> notes;   // warnings about the inputs

  // The correlations whose status is observed or candidate, in report order.
  std::vector<CorrelationResult> openCorrelations() const;
  // The event console's line: "Signal analysis: 12 message clusters, 2
  // candidates." (candidates: correlations whose status is candidate).
  std::string summary() const;
};

std::size_t hashValue(const MessageSignature& s);
std::size_t hashValue(const ByteBehavior& b);
std::size_t hashValue(const PayloadCluster& c);
std::size_t hashValue(const CorrelationResult& r);
std::size_t hashValue(const EndpointComparison& e);
std::size_t hashValue(const RequestResponsePair& p);
std::size_t hashValue(const RepeatedPattern& p);
std::size_t hashValue(const ByteDifference& d);
std::size_t hashValue(const CommandDraftRefusal& r);

}  // namespace pollwick

template <>
struct std::hash<pollwick::MessageSignature> {
  std::size_t operator()(const pollwick::MessageSignature& s) const { return pollwick::hashValue(s); }
};
template <>
struct std::hash<pollwick::ByteBehavior> {
  std::size_t operator()(const pollwick::ByteBehavior& b) const { return pollwick::hashValue(b); }
};
template <>
struct std::hash<pollwick::PayloadCluster> {
  std::size_t operator()(const pollwick::PayloadCluster& c) const { return pollwick::hashValue(c); }
};
template <>
struct std::hash<pollwick::CorrelationResult> {
  std::size_t operator()(const pollwick::CorrelationResult& r) const { return pollwick::hashValue(r); }
};
template <>
struct std::hash<pollwick::EndpointComparison> {
  std::size_t operator()(const pollwick::EndpointComparison& e) const { return pollwick::hashValue(e); }
};
template <>
struct std::hash<pollwick::RequestResponsePair> {
  std::size_t operator()(const pollwick::RequestResponsePair& p) const { return pollwick::hashValue(p); }
};
template <>
struct std::hash<pollwick::RepeatedPattern> {
  std::size_t operator()(const pollwick::RepeatedPattern& p) const { return pollwick::hashValue(p); }
};
template <>
struct std::hash<pollwick::ByteDifference> {
  std::size_t operator()(const pollwick::ByteDifference& d) const { return pollwick::hashValue(d); }
};
