#pragma once

// A report chart as SVG text, drawn on a canvas, or as PNG bytes. The three
// forms share the data range, the five unsnapped ticks per axis, the tick
// number text, the four series styles and the legend order; each has its own
// geometry. Pure functions; the palette is a constant.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/report_document.hpp"
#include "pollwick/reporting/chart_canvas.hpp"

namespace pollwick::ReportChartRenderer {

// The axes' extent: x from the smallest to the largest x (one wide when they
// are equal), y from min(0, smallest y) to the largest y (one above the
// bottom when they are equal).
struct DataRange {
  double xMin = 0;
  double xMax = 1;
  double yMin = 0;
  double yMax = 1;
  friend bool operator==(const DataRange&, const DataRange&) = default;
};

// One series style: series number i uses palette entry i mod 4.
struct SeriesStyle {
  double gray = 0;                  // 0 black, 1 white
  std::string svgColour;            // "#737373"
  std::vector<double> dashLengths;  // empty: solid
};

// The four styles: black solid, gray 0.45 dashed 5 3, gray 0.25 dotted
// 1.5 2.5, gray 0.6 dash-dot 8 3 2 3.
const std::array<SeriesStyle, 4>& palette();

// Nothing when no series has an x value or none has a y value.
std::optional<DataRange> dataRange(const ReportChart& chart);

// The tick and statistic number text, without the locale: "0", "1.50e+06"
// (at least a million, or below 0.001), "250" (from 100), "12.50" (from 1),
// "0.250".
std::string formatNumber(double value);

// The chart as an SVG document of `width` × `height` user units (callers use
// 640 × 320), with no line feed after "</svg>".
std::string svg(const ReportChart& chart, int width, int height);

// Draws the chart into `rect` of `canvas`; the canvas's state is saved on
// entry and restored on exit.
void draw(const ReportChart& chart, ChartCanvas& canvas, const ChartRect& rect);

// The chart drawn at `width` × `height` points, `scale` pixels a point
// (callers use 640 × 320 at 2), as PNG bytes; nothing when the image or its
// encoding cannot be made (sizes that are not positive or too large
// included). The image is the report PDF module's (ReportPDFModuleFailure
// without it).
std::optional<std::vector<std::uint8_t>> pngData(const ReportChart& chart, int width, int height, int scale);

}  // namespace pollwick::ReportChartRenderer
