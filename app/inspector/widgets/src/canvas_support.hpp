#pragma once

// What the lanes and the timeline canvas both paint and read: a colour at a
// share of its alpha, text placed by its top left corner, a wheel's deltas.

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <QColor>
#include <QFontMetricsF>
#include <QPainter>
#include <QVector>
#include <QWheelEvent>

namespace pollwick::ui::canvas {

inline QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(c.alphaF() * alpha));
  return c;
}

// Text with its top left corner at (x, y), as the designs place it, on a
// background when one is given. Drawn at its baseline: the quick path,
// without a layout of the text in a box.
inline void drawTextAt(QPainter& p, double x, double y, const QString& text,
                       const std::optional<QColor>& background = std::nullopt) {
  const QFontMetricsF metrics(p.font());
  if (background) p.fillRect(QRectF(x, y, metrics.horizontalAdvance(text), metrics.height()), *background);
  p.drawText(QPointF(x, y + metrics.ascent()), text);
}

// Tall fills and lines go in bands of at most 60 rows: the raster engine
// hands anything taller to its thread pool, and on a busy machine the
// hand-over costs more than the fill. (60 rows keep a 3-on 2-off dash in step.)
inline constexpr double band = 60;

inline void fillBanded(QPainter& p, const QRectF& r, const QColor& c) {
  for (double y = r.top(); y < r.bottom(); y += band) {
    p.fillRect(QRectF(r.left(), y, r.width(), std::min(band, r.bottom() - y)), c);
  }
}

// Hairlines as fills. The raster engine hands the spans of a stroked line
// to its thread pool even when the line is short or flat, so the canvases
// fill the one-pixel row or column a hairline would cover instead (the
// pixel a line at x lies on is floor(x)).
inline void fillVerticalLines(QPainter& p, const std::vector<double>& xs, double top, double bottom, const QColor& c) {
  for (const double x : xs) fillBanded(p, QRectF(std::floor(x), top, 1, bottom - top), c);
}

inline void fillHorizontalLine(QPainter& p, double y, double left, double right, const QColor& c) {
  p.fillRect(QRectF(left, std::floor(y), right - left, 1), c);
}

// A dashed vertical hairline: `on` pixels filled, `off` left, from `top`.
inline void fillDashedVerticalLine(QPainter& p, double x, double top, double bottom, const QColor& c, int on, int off) {
  QVector<QRect> dashes;
  const int column = static_cast<int>(std::floor(x));
  for (double y = std::floor(top); y < bottom; y += on + off) {
    dashes << QRect(column, static_cast<int>(y), 1, static_cast<int>(std::min<double>(on, std::ceil(bottom - y))));
  }
  const QPen pen = p.pen();
  const QBrush brush = p.brush();
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRects(dashes);
  p.setPen(pen);
  p.setBrush(brush);
}

// A wheel's deltas: points when the device gives precise ones, else lines
// (a notch of 120 eighths of a degree is one line).
struct WheelDelta {
  double x = 0;
  double y = 0;
  bool precise = false;
};
inline WheelDelta wheelDelta(const QWheelEvent& event) {
  if (!event.pixelDelta().isNull()) {
    return {static_cast<double>(event.pixelDelta().x()), static_cast<double>(event.pixelDelta().y()), true};
  }
  return {event.angleDelta().x() / 120.0, event.angleDelta().y() / 120.0, false};
}

}  // namespace pollwick::ui::canvas
