#include "pollwick/ui_kit/style.hpp"

#include <algorithm>

#include <QFontMetrics>

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QWidget>

namespace pollwick::ui {

namespace style_table {
struct Entry {
  int pixelSize;
  QFont::Weight weight;
};

Entry entry(TextStyle style) {
  switch (style) {
    case TextStyle::body: return {13, QFont::Normal};
    case TextStyle::callout: return {12, QFont::Normal};
    case TextStyle::small: return {11, QFont::Normal};
    case TextStyle::caption: return {10, QFont::Normal};
    case TextStyle::captionSemibold: return {10, QFont::DemiBold};
    case TextStyle::headline: return {13, QFont::DemiBold};
    case TextStyle::title: return {17, QFont::DemiBold};
  }
  return {13, QFont::Normal};
}
}  // namespace style_table

int inkLineHeight(const QFontMetrics& metrics) {
  return std::max(metrics.height(), metrics.ascent() + metrics.boundingRect(QChar(u'_')).bottom() + 1);
}

QFont font(TextStyle style) {
  const auto e = style_table::entry(style);
  QFont f = QApplication::font();
  f.setPixelSize(e.pixelSize);
  f.setWeight(e.weight);
  return f;
}

QFont monospacedFont(int pixelSize, bool bold) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(pixelSize);
  f.setWeight(bold ? QFont::Bold : QFont::Normal);
  return f;
}

QFont monospacedFont(TextStyle style) {
  const auto e = style_table::entry(style);
  QFont f = monospacedFont(e.pixelSize);
  f.setWeight(e.weight);
  return f;
}

QColor colour(Colour role, const QPalette& palette) {
  QColor c;
  switch (role) {
    case Colour::label: return palette.color(QPalette::Text);
    case Colour::secondaryLabel:
      c = palette.color(QPalette::Text);
      c.setAlphaF(0.55f);
      return c;
    case Colour::tertiaryLabel:
      c = palette.color(QPalette::Text);
      c.setAlphaF(0.3f);
      return c;
    case Colour::textBackground: return palette.color(QPalette::Base);
    case Colour::separator:
      c = palette.color(QPalette::Text);
      c.setAlphaF(0.12f);
      return c;
    case Colour::accent: return palette.color(QPalette::Highlight);
    case Colour::green: return QColor(0x28, 0xA7, 0x45);
    case Colour::orange: return QColor(0xF0, 0x8A, 0x00);
    case Colour::red: return QColor(0xE0, 0x30, 0x28);
    case Colour::yellow: return QColor(0xFF, 0xCC, 0x00);
    case Colour::teal: return QColor(0x1E, 0x9E, 0xB4);
    case Colour::blue: return QColor(0x00, 0x7A, 0xFF);
    case Colour::purple: return QColor(0xAF, 0x52, 0xDE);
    case Colour::controlBackground: return palette.color(QPalette::Window);
  }
  return palette.color(QPalette::Text);
}

QColor colour(Colour role) { return colour(role, QApplication::palette()); }

namespace style_parts {
QFrame* divider(QFrame::Shape shape, QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(shape);
  line->setFrameShadow(QFrame::Plain);
  QPalette p = line->palette();
  p.setColor(QPalette::WindowText, colour(Colour::separator, p));
  line->setPalette(p);
  return line;
}
}  // namespace style_parts

QFrame* horizontalDivider(QWidget* parent) {
  QFrame* line = style_parts::divider(QFrame::HLine, parent);
  line->setFixedHeight(1);
  return line;
}

QFrame* verticalDivider(int height, QWidget* parent) {
  QFrame* line = style_parts::divider(QFrame::VLine, parent);
  line->setFixedHeight(height);
  return line;
}

void setTextColour(QWidget* widget, Colour role) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour(role, palette));
  palette.setColor(QPalette::Text, colour(role, palette));
  widget->setPalette(palette);
}

}  // namespace pollwick::ui
