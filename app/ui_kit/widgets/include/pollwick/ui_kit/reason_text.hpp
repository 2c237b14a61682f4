#pragma once

// A one-sentence reason with a symbol before it ("Needs a connected
// device"): the text as given (not looked up for translation), wrapping
// onto as many lines as it needs, in the callout font, symbol and text in
// one tint.

#include <string_view>

#include <QColor>
#include <QWidget>

namespace pollwick::ui {

class PlainLabel;

class ReasonText : public QWidget {
 public:
  ReasonText(const QString& text, std::string_view symbol, const QColor& tint, QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);

 private:
  PlainLabel* text_;
};

}  // namespace pollwick::ui
