#pragma once

// The comparison of two captures, kind of transfer by kind of transfer, and
// the longest-common-subsequence operation it shares with the sequence
// findings. Pure functions: nothing is kept, read, written or logged.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pollwick/capture/drain_result.hpp"
#include "pollwick/discovery_sessions/candidate_records.hpp"
#include "pollwick/discovery_sessions/capture_diff.hpp"

namespace pollwick::CaptureDiffEngine {

// The most transfers per side whose keys take part in the sequence
// comparison.
inline constexpr std::size_t maxSequenceLength = 1500;

// Rows in change order (then key order, then type and setup), payload
// differences and endpoint tallies by endpoint and direction (then type,
// then setup), the sequence similarity of the first 1500 keys per side,
// and both durations. Null transfers are passed over.
CaptureDiff compare(const DiffSide& a, const DiffSide& b);

// The longest common subsequence of x and y: equal items are taken; else
// the walk advances in x unless skipping y keeps a strictly longer common
// part. Quadratic in time and room: callers bound the lengths.
std::vector<std::uint32_t> longestCommonSubsequence(std::span<const std::uint32_t> x,
                                                    std::span<const std::uint32_t> y);
std::vector<TransferKey> longestCommonSubsequence(std::span<const TransferKey> x, std::span<const TransferKey> y);

// The last timestamp minus the first, in list order (null transfers passed
// over); 0 for no transfers and when the difference is not a positive
// finite number.
double duration(std::span<const TransferPointer> events);

}  // namespace pollwick::CaptureDiffEngine
