#pragma once

// What the hex inspector derives from its bytes and its view state: the
// search pattern, the matches (at most 5000), the bytes that differ from a
// comparison payload, stepping through the matches, and the row texts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_ui_kit/hex_layout.hpp"
#include "pollwick/core/bytes/byte_pattern.hpp"

namespace pollwick {

// The inspector's own view state; a new payload in the same place starts it
// afresh.
struct HexInspectorState {
  std::optional<HexRange> selection;
  std::string query;
  bool textSearch = false;
  int matchIndex = 0;

  bool operator==(const HexInspectorState&) const = default;
};

namespace HexInspectorModel {

inline constexpr std::int64_t matchLimit = 5000;

// The query without spaces and tabs at either end (line breaks stay): its
// UTF-8 bytes in text mode, its parsed hex pattern in hex mode; nothing when
// empty or not a valid pattern.
std::optional<BytePattern> pattern(std::string_view query, bool textSearch);
// Every match as its range, ascending (they may overlap), at most matchLimit.
std::vector<HexRange> matchRanges(ByteSpan bytes, const std::optional<BytePattern>& pattern);
// Offsets below bytes' length at or past the comparison's end or whose bytes
// differ; empty without a comparison.
std::vector<std::int64_t> differingOffsets(ByteSpan bytes, const std::optional<ByteSpan>& compareTo);
// Steps the match index by `step` (wrapping) and selects that match; nothing
// without matches.
void stepMatch(HexInspectorState& state, const std::vector<HexRange>& matches, int step);

// The search row's result: nothing for an empty query, "Invalid pattern"
// without a pattern, else the count ("k/N" or "No matches") and whether the
// step buttons work.
struct SearchResult {
  enum class Kind { hidden, invalid, counted };
  Kind kind = Kind::hidden;
  std::string text;
  bool canStep = false;

  bool operator==(const SearchResult&) const = default;
};
SearchResult searchResult(const HexInspectorState& state, const std::optional<BytePattern>& pattern,
                          std::size_t matchCount);

// "0x0010–0x001F (16)"; a single byte "0x0010 (1)".
std::string rangeText(HexRange range);
// "<n> B".
std::string lengthText(std::size_t count);
// "Bold orange bytes differ from <label> (<n> bytes)."
std::string comparisonNote(std::string_view label, std::size_t compareLength);

}  // namespace HexInspectorModel

}  // namespace pollwick
