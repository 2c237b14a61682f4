#include "pollwick/ui_kit/elided_label.hpp"

#include <algorithm>

#include <QFontMetrics>

#include "pollwick/ui_kit/plain_text.hpp"

namespace pollwick::ui {
namespace {

// One line's height with room for the ink that some glyphs put below the
// font's descent: the underscore of common sans fonts lies a pixel lower, so
// a label exactly QFontMetrics::height() tall clips it and "orig_open" reads
// "orig open".
int lineHeight(const QFontMetrics& metrics) {
  return std::max(metrics.height(), metrics.ascent() + metrics.boundingRect(QChar(u'_')).bottom() + 1);
}

}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
  full_ = text;
  plainToolTip(this, text);
  updateGeometry();
  elide();
}

QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(QStringLiteral("…")) * 3, lineHeight(metrics)};
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(full_) + 2, lineHeight(metrics)};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::elide() {
  const QFontMetrics metrics(font());
  QLabel::setText(metrics.elidedText(full_, mode_, width()));
}

}  // namespace pollwick::ui
