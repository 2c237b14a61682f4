#pragma once

// How a transfer reads in the inspector's lists, Qt-free: the length text of
// the size column and the detail pane, the one-line payload preview, and the
// transfer grid's twelve columns with the text and tone of each cell. Every
// text is built from the transfer alone; a fact the source did not report
// reads "Unavailable" or "Not Supported", never an invented value.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pollwick/capture/transfer_event.hpp"

namespace pollwick {

// The actual length, or the captured byte count, each followed by "…" when
// the capture truncated the payload; else "≤" and the requested length; else
// "—".
std::string transferLengthText(const TransferEvent& event);

// A captured payload's first 24 bytes as upper-case hex pairs, then " …" when
// more was captured or the capture cut it short; "withheld (<reason>)"; "not
// visible to source".
std::string payloadPreview(const TransferEvent& event);
// The same, appended to `out`.
void appendPayloadPreview(std::string& out, const TransferEvent& event);

enum class TransferGridColumn : std::uint8_t {
  time, id, device, endpoint, direction, type, size, status, duration, interval, data, annotation
};

struct TransferGridColumnInfo {
  TransferGridColumn value;
  std::string_view raw;    // the column's id, as stored with the user's arrangement
  std::string_view title;
  int width = 0;           // initial width, in points
  bool numeric = false;    // right-aligned
};

inline constexpr int transferGridMinimumColumnWidth = 24;
inline constexpr int transferGridRowHeight = 18;

// The columns in their initial display order.
const std::array<TransferGridColumnInfo, 12>& transferGridColumns();
const TransferGridColumnInfo& columnInfo(TransferGridColumn column);

// The words a cell shows for a value the capture lacks: "Unavailable" and
// "Not Supported".
std::array<std::string_view, 2> missingValueTexts();

// The colour a cell's text is drawn in.
enum class CellTone : std::uint8_t { label, secondary, orange, teal, red };

// What a cell shows beyond the transfer itself.
struct TransferCellContext {
  std::optional<double> interval;  // seconds since the previous shown transfer of its stream
  bool bookmarked = false;
  std::string_view note;
};

// The cell's text, appended to `out` (which a caller may reuse).
void appendCellText(std::string& out, const TransferEvent& event, TransferGridColumn column,
                    const TransferCellContext& context);
std::string cellText(const TransferEvent& event, TransferGridColumn column, const TransferCellContext& context);
CellTone cellTone(const TransferEvent& event, TransferGridColumn column);

}  // namespace pollwick
