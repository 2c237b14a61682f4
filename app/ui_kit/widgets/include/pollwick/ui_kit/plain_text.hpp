#pragma once

// Device, file and peer text is always shown as plain text: a label that
// never reads markup, tooltips that show their text as written, and menu and
// button texts whose "&" is a character rather than a mnemonic.

#include <string_view>

#include <QLabel>
#include <QString>

#include "pollwick/ui_kit/label_height_memo.hpp"

class QEvent;
class QWidget;

namespace pollwick::ui {

// Its heights for widths are QLabel's, remembered while nothing they follow
// changes (label_height_memo.hpp).
class PlainLabel : public QLabel {
 public:
  explicit PlainLabel(const QString& text = {}, QWidget* parent = nullptr);
  explicit PlainLabel(QWidget* parent) : PlainLabel(QString(), parent) {}
  int heightForWidth(int width) const override;

 protected:
  bool event(QEvent* event) override;

 private:
  mutable LabelHeightMemo heights_;
};

// Sets `widget`'s tooltip to show `text` as written, markup and all.
void plainToolTip(QWidget* widget, const QString& text);
// The tooltip text that does so (for places that take a tooltip string).
QString plainToolTipText(const QString& text);

// `text` with "&" doubled, for menu items and buttons.
QString menuText(const QString& text);

// UTF-8 text of the models as a QString, and back.
QString qstr(std::string_view text);

}  // namespace pollwick::ui
