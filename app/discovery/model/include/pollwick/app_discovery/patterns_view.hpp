#pragma once

// The patterns pane without its widgets: the seven sections of a report
// (headers with the whole list's length, the capped rows, the texts when a
// list is empty) and every text and colour of a finding row, a sequence
// block and a byte-variation row. Numbers are written without the user's
// locale; percentages round half away from zero.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/discovery_sessions/discovery_report.hpp"

namespace pollwick::discovery_pane {

namespace patterns_texts {
inline constexpr std::string_view emptyTitle = "Not Analyzed Yet";
inline constexpr std::string_view emptySymbol = "chart.bar.doc.horizontal";
inline constexpr std::string_view emptyMessage = "Run the analysis to see patterns.";
inline constexpr std::string_view none = "None";
inline constexpr std::string_view sequenceHint = "Needs at least two events with the same name.";
inline constexpr std::string_view openQuestionSymbol = "questionmark.circle";
}  // namespace patterns_texts

// The most rows shown of the timing and request/response lists, of steps
// per sequence block and of cells per byte-variation row.
inline constexpr std::size_t maxFindingRows = 60;
inline constexpr std::size_t maxSequenceSteps = 12;
inline constexpr std::size_t maxOffsetCells = 64;
inline constexpr std::size_t maxTooltipValues = 8;

enum class PatternSection { repeated, unique, byteVariation, sequences, timing, requestResponse, unconfirmed };

struct PatternSectionSpec {
  PatternSection section;
  std::string header;  // "Repeated Patterns (3)"; "Unconfirmed Items" without a count
  std::size_t rows;    // the rows drawn (capped)
  std::optional<std::string_view> emptyRow;  // "None" or the sequence hint when the list is empty
};
// The seven sections in order.
std::vector<PatternSectionSpec> patternSections(const DiscoveryReport& report);

std::string repeatedDetail(const RepeatedFinding& f);
std::string uniqueDetail(const UniqueFinding& f);
std::string sequenceHeadline(const SequenceFinding& f);
std::string sequenceOrderLine(const SequenceFinding& f);
// "<position>. <label>", the position counted from 1.
std::string sequenceStepLine(std::size_t position, const TransferKey& key);
std::string timingDetail(const TimingFinding& f);
std::string requestResponseTitle(const RequestResponseFinding& f);
std::string requestResponseDetail(const RequestResponseFinding& f);

// "<samples> samples, <distinct> distinct. Constant prefix <n> bytes."
std::string byteVariationSummary(const ByteVariationFinding& f);
// The orange note naming every offset that separates labels, or none.
std::optional<std::string> separationNote(const ByteVariationFinding& f);
// "%02X" of a constant offset's first value ("00" without), "++", "··".
std::string cellText(const OffsetVariation& v);
enum class CellFill { none, accent, orange };
CellFill cellFill(const OffsetVariation& v);
// "offset <n>: <first 8 values>", then a line per label in byte order.
std::string offsetHelp(const OffsetVariation& v);

}  // namespace pollwick::discovery_pane
