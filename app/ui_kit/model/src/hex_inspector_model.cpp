#include "pollwick/app_ui_kit/hex_inspector_model.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace pollwick::HexInspectorModel {

std::optional<BytePattern> pattern(std::string_view query, bool textSearch) {
  const auto first = query.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = query.find_last_not_of(" \t");
  const std::string_view trimmed = query.substr(first, last - first + 1);
  if (textSearch) return BytePattern::fromText(trimmed);
  return BytePattern::parse(trimmed);
}

std::vector<HexRange> matchRanges(ByteSpan bytes, const std::optional<BytePattern>& pattern) {
  std::vector<HexRange> ranges;
  if (!pattern) return ranges;
  const auto length = static_cast<std::int64_t>(pattern->elements.size());
  const std::vector<std::int64_t> starts = pattern->offsets(bytes, matchLimit);
  ranges.reserve(starts.size());
  for (const std::int64_t start : starts) ranges.push_back({start, start + length});
  return ranges;
}

std::vector<std::int64_t> differingOffsets(ByteSpan bytes, const std::optional<ByteSpan>& compareTo) {
  std::vector<std::int64_t> offsets;
  if (!compareTo) return offsets;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i >= compareTo->size() || (*compareTo)[i] != bytes[i]) offsets.push_back(static_cast<std::int64_t>(i));
  }
  return offsets;
}

void stepMatch(HexInspectorState& state, const std::vector<HexRange>& matches, int step) {
  const auto count = static_cast<std::int64_t>(matches.size());
  if (count == 0) return;
  // The index may stand past a newer, shorter list of matches; the modulo
  // brings it back inside.
  const std::int64_t next = ((static_cast<std::int64_t>(state.matchIndex) + step) % count + count) % count;
  state.matchIndex = static_cast<int>(next);
  state.selection = matches[static_cast<std::size_t>(next)];
}

SearchResult searchResult(const HexInspectorState& state, const std::optional<BytePattern>& pattern,
                          std::size_t matchCount) {
  if (state.query.empty()) return {};
  if (!pattern) return {SearchResult::Kind::invalid, "Invalid pattern", false};
  if (matchCount == 0) return {SearchResult::Kind::counted, "No matches", false};
  const std::size_t shown = std::min(matchCount, static_cast<std::size_t>(std::max(state.matchIndex, 0)) + 1);
  return {SearchResult::Kind::counted, fmt::format("{}/{}", shown, matchCount), true};
}

std::string rangeText(HexRange range) {
  if (range.upper - range.lower >= 2) {
    return fmt::format("0x{:04X}–0x{:04X} ({})", range.lower, range.upper - 1, range.upper - range.lower);
  }
  return fmt::format("0x{:04X} ({})", range.lower, range.upper - range.lower);
}

std::string lengthText(std::size_t count) { return fmt::format("{} B", count); }

std::string comparisonNote(std::string_view label, std::size_t compareLength) {
  return fmt::format("Bold orange bytes differ from {} ({} bytes).", label, compareLength);
}

}  // namespace pollwick::HexInspectorModel
