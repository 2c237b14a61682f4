#pragma once

// The design's text styles and semantic colours, one table each. Design
// points are logical pixels.

#include <QColor>
#include <QFont>
#include <QPalette>

class QFontMetrics;
class QFrame;
class QWidget;

namespace pollwick::ui {

enum class TextStyle {
  body,             // 13
  callout,          // 12
  small,            // 11, the "system font at 11 points" of compact rows
  caption,          // 10
  captionSemibold,  // 10, semibold
  headline,         // 13, semibold
  title,            // 17, semibold
};

QFont font(TextStyle style);
// The monospaced face at `pixelSize`, regular or bold.
QFont monospacedFont(int pixelSize, bool bold = false);
// `style`'s size and weight in the monospaced face.
QFont monospacedFont(TextStyle style);
// The height one line of text needs with room for the ink that some glyphs
// put below the font's descent: the underscore of common sans fonts lies a
// pixel lower, so text drawn or shown exactly QFontMetrics::height() tall
// loses it and "lin_control" reads "lin control".
int inkLineHeight(const QFontMetrics& metrics);

enum class Colour {
  label,
  secondaryLabel,
  tertiaryLabel,
  textBackground,
  separator,
  accent,
  green,
  orange,
  red,
  yellow,
  teal,
  blue,
  purple,
  controlBackground,  // the label columns and headers of canvases
};

QColor colour(Colour role, const QPalette& palette);
// The same from the application's palette.
QColor colour(Colour role);

// Draws `widget`'s text (window text and text roles) in `role`'s colour.
void setTextColour(QWidget* widget, Colour role);

// A one-pixel horizontal line in the separator colour.
QFrame* horizontalDivider(QWidget* parent);
// A one-pixel vertical line `height` high in the separator colour.
QFrame* verticalDivider(int height, QWidget* parent);

}  // namespace pollwick::ui
