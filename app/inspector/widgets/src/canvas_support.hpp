#pragma once

// What the lanes and the timeline canvas both paint and read: a colour at a
// share of its alpha, text placed by its top left corner, a wheel's deltas.

#include <optional>

#include <QColor>
#include <QFontMetricsF>
#include <QPainter>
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
