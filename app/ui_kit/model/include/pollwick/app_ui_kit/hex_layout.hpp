#pragma once

// The hex canvas's geometry, hit testing, selection rules and copy texts:
// plain computations over the byte count and one monospaced font's metrics,
// so the widget only draws and forwards events. Coordinates are logical
// pixels of the whole virtual canvas (row 0 at the top, y grows downward).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick {

// A half-open range of byte offsets, lower ..< upper.
struct HexRange {
  std::int64_t lower = 0;
  std::int64_t upper = 0;

  bool contains(std::int64_t offset) const { return offset >= lower && offset < upper; }
  std::int64_t length() const { return upper - lower; }
  bool operator==(const HexRange&) const = default;
};

// What the font gives: the width of "0" and the vertical metrics, the
// descent counted positive below the baseline.
struct HexFontMetrics {
  double charWidth = 7.0;
  double ascent = 10.0;
  double descent = 3.0;
  double leading = 0.0;
};

struct HexLayout {
  static constexpr int perLine = 16;
  static constexpr double inset = 8.0;

  double charWidth = 7.0;   // cw
  double lineHeight = 16.0; // lh

  static HexLayout from(const HexFontMetrics& metrics);

  // Rows of a canvas of `count` bytes: one for 0 or 1 byte, otherwise
  // ceil(count / 16).
  static std::int64_t rows(std::int64_t count);
  double hexOrigin() const { return inset + 10 * charWidth; }
  double asciiOrigin() const { return inset + 59 * charWidth; }
  // Left edge of column c's hex digits (half a cell more from the ninth on).
  double hexCellX(int column) const;
  double asciiCellX(int column) const { return asciiOrigin() + column * charWidth; }
  double rowTop(std::int64_t row) const { return inset + static_cast<double>(row) * lineHeight; }
  double contentWidth() const { return 75 * charWidth + 2 * inset; }
  double contentHeight(std::int64_t count) const {
    return static_cast<double>(rows(count)) * lineHeight + 2 * inset;
  }

  // The byte under (x, y), or nothing: the offset column, the gap between
  // the hex and ASCII columns, right of the 16th ASCII cell, above the rows
  // (negative y) and past the last byte miss.
  std::optional<std::int64_t> offsetAt(double x, double y, std::int64_t count) const;

  // The rows a paint of [top, bottom) must draw (one extra below), clipped
  // to the bytes; nothing when none.
  struct RowSpan {
    std::int64_t first = 0;
    std::int64_t last = 0;
  };
  std::optional<RowSpan> rowsToDraw(double top, double bottom, std::int64_t count) const;

  // The rectangle's top and height that show `offset`'s row with one row
  // above and one below.
  struct VerticalSpan {
    double top = 0;
    double height = 0;
  };
  VerticalSpan revealSpan(std::int64_t offset) const;
};

// "%08X" of a row's first offset (more digits past 0xFFFFFFFF).
std::string hexOffsetText(std::int64_t offset);

// The selection rules. The canvas keeps only `anchor`; the owner decides what
// becomes the next highlight, so each rule answers what to report and the
// anchor afterwards.
namespace HexSelection {

struct Inputs {
  std::int64_t count = 0;                 // bytes shown
  std::optional<HexRange> highlight;     // what the owner shows as selected
  std::optional<std::int64_t> anchor;     // the fixed end of an extended range
  bool rangeCallback = false;             // whether the owner takes ranges
};

struct Report {
  std::optional<HexRange> range;         // report through the range callback
  std::optional<std::int64_t> offset;     // report through the offset callback
  std::optional<std::int64_t> anchor;     // the anchor afterwards
  bool operator==(const Report&) const = default;
};

// A click on `offset`, with or without Shift.
Report click(const Inputs& in, std::int64_t offset, bool shift);
// A drag over `offset`; nothing without a range callback or an anchor.
std::optional<Report> drag(const Inputs& in, std::int64_t offset);
// An arrow step (-1, +1, -16, +16); nothing to report when there is no
// highlight (the key is not ours) or the target leaves the bytes. `handled`
// says whether the key was consumed.
struct KeyResult {
  bool handled = false;
  std::optional<Report> report;
};
KeyResult arrow(const Inputs& in, int step, bool shift);
// Select All: every byte, only with a range callback.
std::optional<Report> selectAll(const Inputs& in);

}  // namespace HexSelection

// The copy texts of the bytes a copy command takes.
namespace HexCopy {

// `highlight` clamped to the bytes; every byte when there is no highlight or
// the clamped range is empty.
HexRange selectedRange(std::int64_t count, const std::optional<HexRange>& highlight);
// "A5 00 FF".
std::string hexText(ByteSpan bytes);
// Printable ASCII as itself, every other byte as ".".
std::string asciiText(ByteSpan bytes);
// "0xA5, 0x00, 0xFF".
std::string cArrayText(ByteSpan bytes);
// Standard Base64 with padding.
std::string base64Text(ByteSpan bytes);

}  // namespace HexCopy

}  // namespace pollwick
