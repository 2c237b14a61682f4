#pragma once

// A word-wrapped QLabel is asked its height at the same few widths many
// times while the layouts around it settle (a box layout keeps one width, a
// stacked layout none), and QLabel lays its text out anew for every ask: a
// selectable one a whole QTextDocument, twice. The memo keeps the last few
// answers of one label and gives them back while nothing a height follows
// has changed: the text, the font, alignment and word wrap, indent, margin,
// contents margins and frame, minimum and maximum size, the text format and
// interaction flags (they choose QLabel's text document or its font
// metrics), the layout direction and the style. An event after which the
// text may lay out anew (a font, style, contents-rect, screen or
// layout-direction change, the first polish) drops every answer.
//
// Only text with at least one character and no "&" is kept (a "&" may be a
// mnemonic whose drawing follows the label's buddy history), and only plain
// text unless the label's owner says its rich text is its own markup that
// loads nothing (no images): QLabel measures other rich text with what its
// resources load. Every other label is measured by QLabel each time.

#include <memory>

class QEvent;
class QLabel;

namespace pollwick::ui {

class LabelHeightMemo {
 public:
  enum class Kept { plainText, plainTextOrOwnMarkup };
  explicit LabelHeightMemo(Kept kept = Kept::plainText);
  ~LabelHeightMemo();
  LabelHeightMemo(const LabelHeightMemo&) = delete;
  LabelHeightMemo& operator=(const LabelHeightMemo&) = delete;

  // QLabel::heightForWidth(width) of `label`, the label this memo belongs to.
  int heightForWidth(const QLabel& label, int width);
  // To be called from the label's event() with every event it gets.
  void noteEvent(const QEvent& event);

 private:
  struct Answers;
  Kept kept_;
  std::unique_ptr<Answers> answers_;  // made at the first height kept
};

}  // namespace pollwick::ui
