#include "pollwick/reporting/chart_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pollwick/core/markup_escaping.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/reporting/report_pdf_module.hpp"
#include "pollwick/reporting/report_renderer.hpp"

namespace pollwick {

std::string canvasText(std::string_view text) {
  std::string shown = validUTF8(text);
  for (std::size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at)) {
    shown.replace(at, 1, "\xEF\xBF\xBD");
  }
  return shown;
}

}  // namespace pollwick

namespace pollwick::ReportChartRenderer {

namespace {

constexpr int tickCount = 5;
// The legend shows this many user-perceived characters of a series name.
constexpr std::size_t legendNameCharacters = 16;

// Gray × 255, halves rounded away from zero, as "#rrggbb".
std::string svgColourOf(double gray) {
  const auto c = static_cast<int>(std::round(gray * 255));
  return fmt::format("#{:02x}{:02x}{:02x}", c, c, c);
}

SeriesStyle style(double gray, std::vector<double> dashLengths) {
  return SeriesStyle{gray, svgColourOf(gray), std::move(dashLengths)};
}

// "%.1f" without the locale.
std::string one(double value) { return fmt::format("{:.1f}", value); }

// The points of `series` that have both coordinates.
std::size_t pointCount(const ReportSeries& series) { return std::min(series.x.size(), series.y.size()); }

// The fraction of the way from `low` to `high` that `value` lies at. An axis
// whose span is beyond the largest double is measured in halves; one that
// adding 1 could not widen (all values one huge number, such as a timestamp
// in nanoseconds) puts every value at its start rather than at no place.
double fraction(double value, double low, double high) {
  const double span = high - low;
  if (std::isfinite(span)) return span > 0 ? (value - low) / span : 0;
  return (value / 2 - low / 2) / (high / 2 - low / 2);
}

// The value at the k-th of the five ticks, min + (max − min) × k / 4.
double tickValue(double low, double high, int k) {
  const double t = k / 4.0;
  const double span = high - low;
  if (std::isfinite(span)) return low + span * t;
  return 2 * (low / 2 + (high / 2 - low / 2) * t);
}

// Document text for the SVG, escaped. What XML 1.0 cannot hold at all
// (ill-formed UTF-8, control characters other than tab, line feed and
// carriage return, U+FFFE and U+FFFF) is written as U+FFFD, so that the file
// stays well-formed whatever a document holds.
std::string svgText(std::string_view text) {
  return ReportRenderer::escapeHTML(Markup::xmlCharacters(text, "\xEF\xBF\xBD"));
}

}  // namespace

const std::array<SeriesStyle, 4>& palette() {
  // Made once, on first use (a thread-safe static).
  static const std::array<SeriesStyle, 4> styles = {
      style(0.0, {}),
      style(0.45, {5, 3}),
      style(0.25, {1.5, 2.5}),
      style(0.6, {8, 3, 2, 3}),
  };
  return styles;
}

std::optional<DataRange> dataRange(const ReportChart& chart) {
  bool anyX = false;
  bool anyY = false;
  DataRange range;
  double xMin = std::numeric_limits<double>::infinity();
  double xMax = -xMin;
  double yMin = xMin;
  double yMax = -xMin;
  for (const ReportSeries& series : chart.series) {
    for (const double x : series.x) {
      anyX = true;
      xMin = std::min(xMin, x);
      xMax = std::max(xMax, x);
    }
    for (const double y : series.y) {
      anyY = true;
      yMin = std::min(yMin, y);
      yMax = std::max(yMax, y);
    }
  }
  if (!anyX || !anyY) return std::nullopt;
  range.xMin = xMin;
  range.xMax = xMax == xMin ? xMin + 1 : xMax;
  range.yMin = std::min(0.0, yMin);
  range.yMax = yMax == range.yMin ? range.yMin + 1 : yMax;
  return range;
}

std::string formatNumber(double value) {
  const double magnitude = std::abs(value);
  if (value == 0) return "0";
  if (magnitude >= 1000000 || magnitude < 0.001) return fmt::format("{:.2e}", value);
  if (magnitude >= 100) return fmt::format("{:.0f}", value);
  if (magnitude >= 1) return fmt::format("{:.2f}", value);
  return fmt::format("{:.3f}", value);
}

std::string svg(const ReportChart& chart, int width, int height) {
  using ReportRenderer::escapeHTML;
  const double w = width;
  const double h = height;
  const double plotLeft = 64;
  const double plotTop = 28;
  const double plotWidth = w - 80;
  const double plotHeight = h - 80;
  const double plotBottom = h - 52;
  const auto yAt = [&](double t) { return plotBottom - plotHeight * t; };
  const std::string title = svgText(chart.title);

  std::string out;
  out.reserve(2048);
  const auto append = [&out](auto&&... parts) { (out.append(parts), ...); };
  append("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"", std::to_string(width), "\" height=\"",
         std::to_string(height), "\" viewBox=\"0 0 ", std::to_string(width), " ", std::to_string(height),
         "\" font-family=\"Helvetica, Arial, sans-serif\" font-size=\"11\" role=\"img\" aria-label=\"", title,
         "\">\n");
  append("<rect x=\"0\" y=\"0\" width=\"", std::to_string(width), "\" height=\"", std::to_string(height),
         "\" fill=\"#ffffff\"/>\n");
  append("<text x=\"64\" y=\"18\" font-size=\"13\" font-weight=\"bold\">", title, "</text>\n");
  append("<rect x=\"", one(plotLeft), "\" y=\"", one(plotTop), "\" width=\"", one(plotWidth), "\" height=\"",
         one(plotHeight), "\" fill=\"none\" stroke=\"#000\" stroke-width=\"1\"/>\n");

  const std::optional<DataRange> range = dataRange(chart);
  if (!range) {
    append("<text x=\"", one(plotLeft + plotWidth / 2), "\" y=\"", one(h / 2),
           "\" text-anchor=\"middle\">No data</text>\n</svg>");
    return out;
  }

  for (int k = 0; k < tickCount; ++k) {
    const double t = k / 4.0;
    const std::string y = one(yAt(t));
    append("<line x1=\"", one(plotLeft), "\" y1=\"", y, "\" x2=\"", one(w - 16), "\" y2=\"", y,
           "\" stroke=\"#ccc\" stroke-width=\"0.5\"/>\n");
    append("<text x=\"", one(plotLeft - 4), "\" y=\"", one(yAt(t) + 4), "\" text-anchor=\"end\">",
           escapeHTML(formatNumber(tickValue(range->yMin, range->yMax, k))), "</text>\n");
    append("<text x=\"", one(plotLeft + plotWidth * t), "\" y=\"", one(plotBottom + 14), "\" text-anchor=\"middle\">",
           escapeHTML(formatNumber(tickValue(range->xMin, range->xMax, k))), "</text>\n");
  }
  append("<text x=\"", one(plotLeft + plotWidth / 2), "\" y=\"", one(plotBottom + 30), "\" text-anchor=\"middle\">",
         svgText(chart.xLabel), "</text>\n");
  append("<text transform=\"translate(14 ", one(plotTop + plotHeight / 2), ") rotate(-90)\" text-anchor=\"middle\">",
         svgText(chart.yLabel), "</text>\n");

  const auto mapX = [&](double x) { return plotLeft + fraction(x, range->xMin, range->xMax) * plotWidth; };
  const auto mapY = [&](double y) { return plotBottom - fraction(y, range->yMin, range->yMax) * plotHeight; };
  for (std::size_t i = 0; i < chart.series.size(); ++i) {
    const ReportSeries& series = chart.series[i];
    if (series.x.empty()) continue;
    const SeriesStyle& look = palette()[i % 4];
    std::string dash;
    if (!look.dashLengths.empty()) {
      dash = " stroke-dasharray=\"";
      for (std::size_t d = 0; d < look.dashLengths.size(); ++d) {
        if (d > 0) dash += ' ';
        dash += one(look.dashLengths[d]);
      }
      dash += '"';
    }
    if (series.x.size() == 1) {
      // A lone x value without a y value has no point to mark.
      if (pointCount(series) == 1) {
        append("<circle cx=\"", one(mapX(series.x[0])), "\" cy=\"", one(mapY(series.y[0])),
               "\" r=\"2.5\" fill=\"", look.svgColour, "\"/>\n");
      }
    } else {
      append("<polyline fill=\"none\" stroke=\"", look.svgColour, "\" stroke-width=\"1.5\"", dash, " points=\"");
      for (std::size_t p = 0; p < pointCount(series); ++p) {
        if (p > 0) out += ' ';
        append(one(mapX(series.x[p])), ",", one(mapY(series.y[p])));
      }
      out += "\"/>\n";
    }
    const double legendX = 64 + 130.0 * static_cast<double>(i);
    append("<line x1=\"", one(legendX), "\" y1=\"", one(h - 10), "\" x2=\"", one(legendX + 18), "\" y2=\"",
           one(h - 10), "\" stroke=\"", look.svgColour, "\" stroke-width=\"1.5\"", dash, "/>\n");
    append("<text x=\"", one(legendX + 22), "\" y=\"", one(h - 6), "\">",
           svgText(firstGraphemes(series.name, legendNameCharacters)), "</text>\n");
  }
  out += "</svg>";
  return out;
}

void draw(const ReportChart& chart, ChartCanvas& canvas, const ChartRect& rect) {
  const ChartFont title{11, true};
  const ChartFont regular8{8, false};
  const ChartFont regular9{9, false};
  canvas.saveState();
  canvas.setFillGray(1);
  canvas.fillRect(rect);

  const ChartRect plot{rect.minX() + 56, rect.minY() + 52, rect.width - 68, rect.height - 80};
  canvas.drawText(canvasText(chart.title), title, plot.minX(), rect.maxY() - 15);
  canvas.setStrokeGray(0);
  canvas.setLineWidth(0.8);
  canvas.strokeRect(plot);

  // Centred on `x`.
  const auto centred = [&canvas](std::string_view text, const ChartFont& font, double x, double baselineY) {
    canvas.drawText(text, font, x - canvas.textWidth(text, font) / 2, baselineY);
  };

  const std::optional<DataRange> range = dataRange(chart);
  if (!range) {
    centred("No data", ChartFont{10, false}, plot.midX(), plot.midY());
    canvas.restoreState();
    return;
  }

  for (int k = 0; k < tickCount; ++k) {
    const double t = k / 4.0;
    const double y = plot.minY() + plot.height * t;
    canvas.setStrokeGray(0.8);
    canvas.setLineWidth(0.4);
    const ChartPoint grid[] = {{plot.minX(), y}, {plot.maxX(), y}};
    canvas.strokePolyline(grid);
    const std::string yTick = formatNumber(tickValue(range->yMin, range->yMax, k));
    canvas.drawText(yTick, regular8, plot.minX() - 4 - canvas.textWidth(yTick, regular8), y - 3);
    centred(formatNumber(tickValue(range->xMin, range->xMax, k)), regular8, plot.minX() + plot.width * t,
            plot.minY() - 12);
  }
  centred(canvasText(chart.xLabel), regular9, plot.midX(), rect.minY() + 22);

  canvas.saveState();
  canvas.translate(rect.minX() + 11, plot.midY());
  canvas.rotate(std::numbers::pi / 2);
  centred(canvasText(chart.yLabel), regular9, 0, 0);
  canvas.restoreState();

  std::vector<ChartPoint> points;
  for (std::size_t i = 0; i < chart.series.size(); ++i) {
    const ReportSeries& series = chart.series[i];
    if (series.x.empty()) continue;
    const SeriesStyle& look = palette()[i % 4];
    canvas.setStrokeGray(look.gray);
    canvas.setFillGray(look.gray);
    canvas.setLineWidth(1.2);
    canvas.setLineDash(look.dashLengths);
    points.clear();
    for (std::size_t p = 0; p < pointCount(series); ++p) {
      points.push_back({plot.minX() + fraction(series.x[p], range->xMin, range->xMax) * plot.width,
                        plot.minY() + fraction(series.y[p], range->yMin, range->yMax) * plot.height});
    }
    if (series.x.size() == 1) {
      if (points.size() == 1) canvas.fillEllipse({points[0].x - 2, points[0].y - 2, 4, 4});
    } else {
      canvas.strokePolyline(points);
    }
    const double legendX = plot.minX() + 120.0 * static_cast<double>(i);
    const ChartPoint swatch[] = {{legendX, rect.minY() + 8}, {legendX + 16, rect.minY() + 8}};
    canvas.strokePolyline(swatch);
    canvas.setLineDash({});
    canvas.drawText(canvasText(firstGraphemes(series.name, legendNameCharacters)), regular8, legendX + 20, rect.minY() + 5);
  }
  canvas.restoreState();
}

std::optional<std::vector<std::uint8_t>> pngData(const ReportChart& chart, int width, int height, int scale) {
  if (width <= 0 || height <= 0 || scale <= 0) return std::nullopt;
  const std::int64_t pixelWidth = std::int64_t{width} * scale;
  const std::int64_t pixelHeight = std::int64_t{height} * scale;
  if (pixelWidth > std::numeric_limits<int>::max() || pixelHeight > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  const auto image = ReportPDFModules::get().newChartImage(static_cast<int>(pixelWidth), static_cast<int>(pixelHeight),
                                                           scale);
  if (!image) return std::nullopt;
  {
    const auto canvas = image->canvas(height);
    draw(chart, *canvas, ChartRect{0, 0, static_cast<double>(width), static_cast<double>(height)});
  }
  return image->png();
}

}  // namespace pollwick::ReportChartRenderer
