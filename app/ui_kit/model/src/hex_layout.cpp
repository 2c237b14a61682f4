#include "pollwick/app_ui_kit/hex_layout.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "pollwick/core/base64.hpp"
#include "pollwick/core/bytes/hex.hpp"

namespace pollwick {

HexLayout HexLayout::from(const HexFontMetrics& metrics) {
  HexLayout layout;
  layout.charWidth = metrics.charWidth;
  layout.lineHeight = std::ceil(metrics.ascent + metrics.descent + metrics.leading) + 3;
  return layout;
}

std::int64_t HexLayout::rows(std::int64_t count) {
  if (count <= 1) return 1;
  return (count + perLine - 1) / perLine;
}

double HexLayout::hexCellX(int column) const {
  double x = hexOrigin() + 3 * column * charWidth;
  if (column >= 8) x += charWidth / 2;
  return x;
}

std::optional<std::int64_t> HexLayout::offsetAt(double x, double y, std::int64_t count) const {
  const double hx = hexOrigin();
  const double ax = asciiOrigin();
  std::int64_t column = 0;
  if (x >= hx && x < hx + 48 * charWidth) {
    column = static_cast<std::int64_t>((x - hx + charWidth / 2) / (3 * charWidth));
  } else if (x >= ax) {
    column = static_cast<std::int64_t>((x - ax) / charWidth);
  } else {
    return std::nullopt;
  }
  if (column > perLine - 1) return std::nullopt;
  // Truncation toward zero: the top margin belongs to row 0.
  const double rowValue = std::trunc((y - inset) / lineHeight);
  if (rowValue < 0 || !std::isfinite(rowValue)) return std::nullopt;
  if (rowValue > static_cast<double>(count / perLine + 1)) return std::nullopt;
  const auto offset = static_cast<std::int64_t>(rowValue) * perLine + column;
  if (offset >= count) return std::nullopt;
  return offset;
}

std::optional<HexLayout::RowSpan> HexLayout::rowsToDraw(double top, double bottom, std::int64_t count) const {
  if (count <= 0) return std::nullopt;
  const std::int64_t lastRow = (count - 1) / perLine;
  const double firstValue = std::max(0.0, std::trunc((top - inset) / lineHeight));
  const double lastValue = std::trunc((bottom - inset) / lineHeight) + 1;
  if (firstValue > static_cast<double>(lastRow)) return std::nullopt;
  RowSpan span;
  span.first = static_cast<std::int64_t>(firstValue);
  span.last = lastValue >= static_cast<double>(lastRow) ? lastRow : static_cast<std::int64_t>(lastValue);
  if (span.last < span.first) return std::nullopt;
  return span;
}

HexLayout::VerticalSpan HexLayout::revealSpan(std::int64_t offset) const {
  const std::int64_t row = offset / perLine;
  return {rowTop(row) - lineHeight, 3 * lineHeight};
}

std::string hexOffsetText(std::int64_t offset) {
  return fmt::format("{:08X}", static_cast<std::uint64_t>(offset));
}

namespace HexSelection {

namespace hex_selection_rules {
Report single(const Inputs& in, std::int64_t offset) {
  Report report;
  report.anchor = offset;
  if (in.rangeCallback) {
    report.range = HexRange{offset, offset + 1};
  } else {
    report.offset = offset;
  }
  return report;
}

HexRange spanning(std::int64_t a, std::int64_t b) { return {std::min(a, b), std::max(a, b) + 1}; }
}  // namespace hex_selection_rules

using hex_selection_rules::single;
using hex_selection_rules::spanning;

Report click(const Inputs& in, std::int64_t offset, bool shift) {
  if (shift && in.rangeCallback) {
    std::optional<std::int64_t> start = in.anchor;
    if (!start && in.highlight) start = in.highlight->lower;
    if (start) return Report{spanning(*start, offset), std::nullopt, in.anchor};
  }
  return single(in, offset);
}

std::optional<Report> drag(const Inputs& in, std::int64_t offset) {
  if (!in.rangeCallback || !in.anchor) return std::nullopt;
  return Report{spanning(*in.anchor, offset), std::nullopt, in.anchor};
}

KeyResult arrow(const Inputs& in, int step, bool shift) {
  if (!in.highlight) return {};
  const HexRange highlight = *in.highlight;
  KeyResult result;
  result.handled = true;
  if (shift && in.rangeCallback) {
    const std::int64_t fixed = in.anchor.value_or(highlight.lower);
    const std::int64_t moving = highlight.lower < fixed ? highlight.lower : highlight.upper - 1;
    const std::int64_t target = moving + step;
    if (target < 0 || target >= in.count) return result;
    result.report = Report{spanning(fixed, target), std::nullopt, in.anchor};
    return result;
  }
  const std::int64_t base = step > 0 ? highlight.upper - 1 : highlight.lower;
  const std::int64_t target = base + step;
  if (target < 0 || target >= in.count) return result;
  result.report = single(in, target);
  return result;
}

std::optional<Report> selectAll(const Inputs& in) {
  if (!in.rangeCallback) return std::nullopt;
  return Report{HexRange{0, in.count}, std::nullopt, in.anchor};
}

}  // namespace HexSelection

namespace HexCopy {

HexRange selectedRange(std::int64_t count, const std::optional<HexRange>& highlight) {
  if (highlight) {
    const std::int64_t lower = std::clamp<std::int64_t>(highlight->lower, 0, count);
    const std::int64_t upper = std::clamp<std::int64_t>(highlight->upper, lower, count);
    if (upper > lower) return {lower, upper};
  }
  return {0, count};
}

std::string hexText(ByteSpan bytes) { return Hex::string(bytes, " "); }

std::string asciiText(ByteSpan bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) {
    text.push_back(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.');
  }
  return text;
}

std::string cArrayText(ByteSpan bytes) { return Hex::cArrayText(bytes); }

std::string base64Text(ByteSpan bytes) { return Base64::encode(bytes); }

}  // namespace HexCopy

}  // namespace pollwick
