#pragma once

// The records of a comparison of two captures: one side as it goes in
// (`DiffSide`), and what came out (`CaptureDiff`): one row per kind of
// transfer, the payload differences of the shapes both sides carry, the
// traffic of each endpoint on both sides, and how alike the two transfer
// sequences are. `DiffRow`, `PayloadDiff` and `EndpointDiff` compare equal
// and hash over every field (reals by value); the comparison itself is the
// discovery engine's.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/capture/drain_result.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/discovery_sessions/candidate_records.hpp"

namespace pollwick {

// One side of a comparison: a name and the transfers, shared with the
// caller, in capture order.
struct DiffSide {
  struct TimeRange {
    double lower = 0;
    double upper = 0;
  };

  std::string label;
  std::vector<TransferPointer> events;

  DiffSide() = default;
  // Keeps, in order, the transfers whose timestamp t has lower <= t <= upper
  // (all of them without a range); a transfer whose timestamp is not a
  // number is kept only without a range. Null pointers are left out.
  DiffSide(std::string label, std::span<const TransferPointer> events, std::optional<TimeRange> timeRange = {});
};

// How one kind of transfer differs between A and B; also the row order.
enum class DiffChange : std::uint8_t { appeared, disappeared, countChanged, same };
std::string_view rawValue(DiffChange v);
std::span<const DiffChange> allDiffChanges();
std::optional<DiffChange> diffChangeFromRaw(std::string_view raw);

// One kind of transfer seen in either capture.
struct DiffRow {
  using Change = DiffChange;

  TransferKey key;
  DiffChange change = DiffChange::same;
  std::int64_t countA = 0;
  std::int64_t countB = 0;
  // The captured payload of the first transfer of the kind in A (in B when
  // A has none); absent when that payload is not captured.
  std::optional<Bytes> payload;
  std::optional<double> meanIntervalA;  // seconds; absent below 2 transfers
  std::optional<double> meanIntervalB;
  std::optional<std::uint64_t> firstA;  // id of the first transfer in A
  std::optional<std::uint64_t> firstB;

  // The key's display label.
  std::string id() const { return key.displayLabel(); }
  friend bool operator==(const DiffRow&, const DiffRow&) = default;
};

// The payloads of one shape that both captures carry, when their sets of
// distinct payloads differ.
struct PayloadDiff {
  std::string shape;  // "EP 0x81 Interrupt IN · 64 B"; also the identity
  std::uint16_t endpoint = 0;
  TransferDirection direction = TransferDirection::hostToDevice;
  std::int64_t length = 0;
  Bytes a;  // the most frequent payload in A (the smallest of a tie)
  Bytes b;
  std::int64_t distinctA = 0;
  std::int64_t distinctB = 0;
  std::vector<std::int64_t> changedOffsets;  // ascending
  std::vector<std::int64_t> commonOffsets;   // ascending

  const std::string& id() const { return shape; }
  friend bool operator==(const PayloadDiff&, const PayloadDiff&) = default;
};

// The traffic of one endpoint, direction and transfer type on both sides.
struct EndpointDiff {
  std::uint16_t endpoint = 0;
  TransferDirection direction = TransferDirection::hostToDevice;
  std::optional<TransferType> transferType;
  std::int64_t countA = 0;
  std::int64_t countB = 0;
  std::int64_t bytesA = 0;
  std::int64_t bytesB = 0;
  std::set<std::int64_t> sizesA;
  std::set<std::int64_t> sizesB;

  // "129-in-interrupt"; "?" for an absent type.
  std::string id() const;
  friend bool operator==(const EndpointDiff&, const EndpointDiff&) = default;
};

// The result of one comparison.
struct CaptureDiff {
  std::string labelA;
  std::string labelB;
  std::vector<DiffRow> rows;
  std::vector<PayloadDiff> payloadDiffs;
  std::vector<EndpointDiff> endpoints;
  std::int64_t commonSequenceLength = 0;
  std::int64_t sequenceLengthA = 0;  // at most 1500
  std::int64_t sequenceLengthB = 0;
  double sequenceSimilarity = 1.0;  // 0 to 1
  double durationA = 0;             // seconds
  double durationB = 0;

  // The rows only in B, respectively only in A, in row order.
  std::vector<DiffRow> appearedRows() const;
  std::vector<DiffRow> disappearedRows() const;
};

// "EP ", the endpoint ("0x%02X" below 256, else "?"), the type's title ("?"
// when absent), "IN" or "OUT", " · ", the length in decimal and " B".
std::string transferShapeText(std::uint16_t endpoint, TransferDirection direction,
                              std::optional<TransferType> transferType, std::int64_t length);

std::size_t hashValue(const DiffRow& v);
std::size_t hashValue(const PayloadDiff& v);
std::size_t hashValue(const EndpointDiff& v);

}  // namespace pollwick

template <>
struct std::hash<pollwick::DiffRow> {
  std::size_t operator()(const pollwick::DiffRow& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::PayloadDiff> {
  std::size_t operator()(const pollwick::PayloadDiff& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::EndpointDiff> {
  std::size_t operator()(const pollwick::EndpointDiff& v) const { return pollwick::hashValue(v); }
};
