#pragma once

// What one discovery analysis hands back: the ranked candidates, six kinds of
// pattern findings, the run's log and what is left open. Plain values;
// equality and hashing cover every field in declaration order (reals by
// value, maps as their entries). Each record's JSON object has exactly its
// field names as keys.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/candidate_records.hpp"
#include "pollwick/discovery_sessions/discovery_parameters.hpp"

namespace pollwick {

// A transfer kind that repeats at a steady rate.
struct RepeatedFinding {
  TransferKey key;
  std::int64_t count = 0;
  double period = 0;  // seconds
  double jitter = 0;  // standard deviation over mean of the intervals
  std::vector<std::string> captures;  // capture labels
  bool inBaseline = false;

  // The key's display label.
  std::string id() const;
  void write(json::Writer& w) const;
  static RepeatedFinding fromJSON(const json::In& in);
  friend bool operator==(const RepeatedFinding&, const RepeatedFinding&) = default;
};

// A transfer kind seen only around the observations of one label.
struct UniqueFinding {
  TransferKey key;
  std::string label;
  std::int64_t count = 0;
  std::int64_t eventsMatched = 0;
  std::int64_t eventsOfLabel = 0;

  // label, "|", the key's display label.
  std::string id() const;
  void write(json::Writer& w) const;
  static UniqueFinding fromJSON(const json::In& in);
  friend bool operator==(const UniqueFinding&, const UniqueFinding&) = default;
};

enum class OffsetBehavior : std::uint8_t { constant, counter, varying };
std::string_view rawValue(OffsetBehavior v);
std::optional<OffsetBehavior> offsetBehaviorFromRaw(std::string_view raw);

// One payload position of a byte-variation finding.
struct OffsetVariation {
  std::int64_t offset = 0;
  OffsetBehavior behavior = OffsetBehavior::constant;
  Bytes distinctValues;                         // ascending, at most 32
  std::map<std::string, Bytes> valuesByLabel;   // per observation label
  bool separatesLabels = false;

  std::int64_t id() const { return offset; }
  void write(json::Writer& w) const;
  static OffsetVariation fromJSON(const json::In& in);
  friend bool operator==(const OffsetVariation&, const OffsetVariation&) = default;
};

// The byte-by-byte behaviour of the payloads of one transfer group.
struct ByteVariationFinding {
  std::string group;  // display text; also the identity
  std::uint16_t endpoint = 0;
  TransferDirection direction = TransferDirection::hostToDevice;
  std::optional<TransferType> transferType;
  std::int64_t length = 0;
  std::int64_t samples = 0;
  std::int64_t distinctPayloads = 0;
  std::vector<OffsetVariation> offsets;
  Bytes constantPrefix;

  const std::string& id() const { return group; }
  // The offsets whose behavior is not constant, in the order of `offsets`.
  std::vector<std::int64_t> variableOffsets() const;
  void write(json::Writer& w) const;
  static ByteVariationFinding fromJSON(const json::In& in);
  friend bool operator==(const ByteVariationFinding&, const ByteVariationFinding&) = default;
};

// The transfer sequence the observations of one label share.
struct SequenceFinding {
  std::string label;
  std::int64_t occurrences = 0;
  std::vector<TransferKey> commonSequence;
  std::vector<double> similarity;

  const std::string& id() const { return label; }
  void write(json::Writer& w) const;
  static SequenceFinding fromJSON(const json::In& in);
  friend bool operator==(const SequenceFinding&, const SequenceFinding&) = default;
};

// Where one transfer kind falls in time relative to one label's observations.
struct TimingFinding {
  TransferKey key;
  std::string label;
  std::vector<double> offsets;  // seconds, ascending
  double median = 0;
  double minimum = 0;
  double maximum = 0;

  // label, "|", the key's display label.
  std::string id() const;
  void write(json::Writer& w) const;
  static TimingFinding fromJSON(const json::In& in);
  friend bool operator==(const TimingFinding&, const TimingFinding&) = default;
};

// One line of the analysis log.
struct AnalysisLogLine {
  enum class Level : std::uint8_t { info, warning, error, done };

  UUID id;
  Level level = Level::info;
  std::string message;

  // A line with a new random id (two lines of the same text differ). Throws
  // RandomSourceFailure when the system's random source fails.
  static AnalysisLogLine make(Level level, std::string message);

  void write(json::Writer& w) const;
  static AnalysisLogLine fromJSON(const json::In& in);
  friend bool operator==(const AnalysisLogLine&, const AnalysisLogLine&) = default;
};

std::string_view rawValue(AnalysisLogLine::Level v);
std::optional<AnalysisLogLine::Level> logLevelFromRaw(std::string_view raw);

// The result of one analysis run. It has no identity of its own: it is filed
// under its session's id.
struct DiscoveryReport {
  static constexpr std::string_view ledDataInsufficientMessage =
      "Not enough communication data to identify the LED control command.";

  Date analyzedAt;
  DiscoveryParameters parameters;
  std::vector<CommandCandidate> candidates;
  std::vector<RepeatedFinding> repeated;
  std::vector<UniqueFinding> unique;
  std::vector<ByteVariationFinding> byteVariations;
  std::vector<SequenceFinding> sequences;
  std::vector<TimingFinding> timing;
  std::vector<RequestResponseFinding> requestResponse;
  std::vector<AnalysisLogLine> log;
  std::vector<std::string> openQuestions;
  std::optional<bool> ledDataInsufficient;  // absent reads as false

  // The report's object, `analyzedAt` (and the decisions' dates) in
  // `dateForm`. Fails (JSONFailure, invalidValue) on a real that is not
  // finite; nothing usable is written then.
  void write(json::Writer& w, DateForm dateForm) const;
  static DiscoveryReport fromJSON(const json::In& in, DateForm dateForm);
  friend bool operator==(const DiscoveryReport&, const DiscoveryReport&) = default;
};

std::size_t hashValue(const RepeatedFinding& v);
std::size_t hashValue(const UniqueFinding& v);
std::size_t hashValue(const OffsetVariation& v);
std::size_t hashValue(const ByteVariationFinding& v);
std::size_t hashValue(const SequenceFinding& v);
std::size_t hashValue(const TimingFinding& v);
std::size_t hashValue(const AnalysisLogLine& v);
std::size_t hashValue(const DiscoveryReport& v);

}  // namespace pollwick

template <>
struct std::hash<pollwick::RepeatedFinding> {
  std::size_t operator()(const pollwick::RepeatedFinding& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::UniqueFinding> {
  std::size_t operator()(const pollwick::UniqueFinding& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::OffsetVariation> {
  std::size_t operator()(const pollwick::OffsetVariation& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::ByteVariationFinding> {
  std::size_t operator()(const pollwick::ByteVariationFinding& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::SequenceFinding> {
  std::size_t operator()(const pollwick::SequenceFinding& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::TimingFinding> {
  std::size_t operator()(const pollwick::TimingFinding& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::AnalysisLogLine> {
  std::size_t operator()(const pollwick::AnalysisLogLine& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::DiscoveryReport> {
  std::size_t operator()(const pollwick::DiscoveryReport& v) const { return pollwick::hashValue(v); }
};
