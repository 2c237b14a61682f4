#include "pollwick/ui_kit/badge.hpp"

#include <QPainter>
#include <QPainterPath>

#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

Badge::Badge(const QString& text, const QColor& colour, QWidget* parent) : QWidget(parent), text_(text), colour_(colour) {
  setFont(ui::font(TextStyle::captionSemibold));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(text);
}

void Badge::setText(const QString& text) {
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

void Badge::setColour(const QColor& colour) {
  colour_ = colour;
  update();
}

QSize Badge::capsuleSize(const QFont& font, const QString& text) {
  const QFontMetrics metrics(font);
  return {metrics.horizontalAdvance(text) + 12, metrics.height() + 4};
}

void Badge::paintCapsule(QPainter& painter, const QRectF& box, const QString& text, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = colour;
  fill.setAlphaF(0.15f);
  QPainterPath path;
  path.addRoundedRect(box, box.height() / 2, box.height() / 2);
  painter.fillPath(path, fill);
  painter.setPen(colour);
  painter.drawText(box, Qt::AlignCenter, text);
  painter.restore();
}

QSize Badge::sizeHint() const { return capsuleSize(font(), text_); }

void Badge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintCapsule(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), text_, colour_);
}

}  // namespace pollwick::ui
