#pragma once

// The chart canvas over a cairo context, with text laid out by pango at 72
// dots an inch (a point is one unit). The fonts are fontconfig's sans-serif
// face and its bold form. The report PDF module's: the program reaches it
// through ReportPDFPages::chartCanvas and ReportChartImage::canvas.

#include <memory>
#include <string_view>

#include "pollwick/reporting/chart_canvas.hpp"

// cairo's context type (cairo_t), so that this header needs no cairo header.
struct _cairo;

namespace pollwick {

class CairoChartCanvas final : public ChartCanvas {
 public:
  // Draws on `context` (its own units, y growing downwards), whose drawing
  // area is `height` units tall: the canvas's y = 0 is that area's bottom.
  // The context's state is saved here and restored on destruction; it must
  // outlive the canvas.
  CairoChartCanvas(_cairo* context, double height);
  ~CairoChartCanvas() override;
  CairoChartCanvas(const CairoChartCanvas&) = delete;
  CairoChartCanvas& operator=(const CairoChartCanvas&) = delete;

  void saveState() override;
  void restoreState() override;
  void translate(double dx, double dy) override;
  void rotate(double radians) override;
  void setStrokeGray(double gray) override;
  void setFillGray(double gray) override;
  void setLineWidth(double width) override;
  void setLineDash(std::span<const double> lengths) override;
  void fillRect(const ChartRect& rect) override;
  void strokeRect(const ChartRect& rect) override;
  void strokePolyline(std::span<const ChartPoint> points) override;
  void fillEllipse(const ChartRect& rect) override;
  double textWidth(std::string_view text, const ChartFont& font) override;
  void drawText(std::string_view text, const ChartFont& font, double x, double baselineY) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pollwick
