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

QSize Badge::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text_) + 12, metrics.height() + 4};
}

void Badge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = colour_;
  fill.setAlphaF(0.15f);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, box.height() / 2, box.height() / 2);
  painter.fillPath(path, fill);
  painter.setPen(colour_);
  painter.drawText(rect(), Qt::AlignCenter, text_);
}

}  // namespace pollwick::ui
