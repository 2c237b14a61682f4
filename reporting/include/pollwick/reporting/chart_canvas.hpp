#pragma once

// The small drawing surface the chart renderer draws on: its y axis grows
// upwards (as in PDF and bitmap pages), text is never mirrored by that, and
// every operation is one call a test can record.

#include <span>
#include <string>
#include <string_view>

namespace pollwick {

struct ChartPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

// `x`, `y` is the lower left corner.
struct ChartRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  friend bool operator==(const ChartRect&, const ChartRect&) = default;
};

// A sans-serif face: the regular or the bold one, at a size in points.
struct ChartFont {
  double size = 10;
  bool bold = false;
  friend bool operator==(const ChartFont&, const ChartFont&) = default;
};

class ChartCanvas {
 public:
  virtual ~ChartCanvas() = default;

  // The graphics state (colours, line width, dash, transformation) is a
  // stack.
  virtual void saveState() = 0;
  virtual void restoreState() = 0;
  virtual void translate(double dx, double dy) = 0;
  // Counter-clockwise, as the y axis grows upwards.
  virtual void rotate(double radians) = 0;

  // Gray levels from 0 (black) to 1 (white), opaque.
  virtual void setStrokeGray(double gray) = 0;
  virtual void setFillGray(double gray) = 0;
  virtual void setLineWidth(double width) = 0;
  // On and off lengths from phase 0; empty for a solid line.
  virtual void setLineDash(std::span<const double> lengths) = 0;

  virtual void fillRect(const ChartRect& rect) = 0;
  virtual void strokeRect(const ChartRect& rect) = 0;
  // One path through the points, stroked (two points draw a line).
  virtual void strokePolyline(std::span<const ChartPoint> points) = 0;
  // The ellipse inscribed in `rect`, filled.
  virtual void fillEllipse(const ChartRect& rect) = 0;

  // The typographic width of `text` on one line, measured as drawText draws
  // it.
  virtual double textWidth(std::string_view text, const ChartFont& font) = 0;
  // `text` on one line, in black, its baseline starting at (x, baselineY).
  // Texts are what canvasText makes of them.
  virtual void drawText(std::string_view text, const ChartFont& font, double x, double baselineY) = 0;
};

// `text` as a canvas takes it and pango lays it out: valid UTF-8 without
// NUL characters, each ill-formed sequence (as core's validUTF8) and each
// NUL becoming U+FFFD. The chart renderer gives canvases no other text.
std::string canvasText(std::string_view text);

}  // namespace pollwick
