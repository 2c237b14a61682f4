#include "pollwick/ui_kit/elided_combo_box.hpp"

#include <algorithm>

#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "pollwick/ui_kit/plain_text.hpp"

namespace pollwick::ui {

ElidedComboBox::ElidedComboBox(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::currentTextChanged, this, [this] { refreshToolTip(); });
}

QString ElidedComboBox::shownText() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  // The label leaves a pixel either side, and room for the entry's icon.
  int room = field.width() - 2;
  if (!option.currentIcon.isNull()) room -= option.iconSize.width() + 4;
  return fontMetrics().elidedText(currentText(), Qt::ElideRight, std::max(0, room));
}

void ElidedComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  if (currentIndex() < 0 && !placeholderText().isEmpty()) {
    option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
    option.currentText = placeholderText();
  } else if (!isEditable()) {
    option.currentText = shownText();
  }
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
  // The entries may have changed with the box's signals blocked.
  refreshToolTip();
}

void ElidedComboBox::resizeEvent(QResizeEvent* event) {
  QComboBox::resizeEvent(event);
  refreshToolTip();
}

void ElidedComboBox::changeEvent(QEvent* event) {
  QComboBox::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) refreshToolTip();
}

void ElidedComboBox::refreshToolTip() {
  const QString whole = currentText();
  const QString tip = !isEditable() && shownText() != whole ? plainToolTipText(whole) : QString();
  if (toolTip() != tip) setToolTip(tip);
}

void elideSectionTitles(QMenu& menu) {
  static const char* const wholeTitle = "wholeSectionTitle";
  const QFontMetrics metrics(menu.font());
  // The style draws a section's title inside its row, a small margin either
  // side.
  const int margin = std::max(6, menu.logicalDpiX() * 6 / 96);
  for (QAction* action : menu.actions()) {
    if (!action->isSeparator()) continue;
    const QVariant kept = action->property(wholeTitle);
    const QString whole = kept.isValid() ? kept.toString() : action->text();
    if (whole.isEmpty()) continue;
    const int room = std::max(0, menu.actionGeometry(action).width() - 2 * margin);
    const QString shown = metrics.elidedText(whole, Qt::ElideRight, room);
    action->setProperty(wholeTitle, whole);
    action->setText(shown);
    action->setToolTip(shown == whole ? QString() : plainToolTipText(whole));
    if (shown != whole) menu.setToolTipsVisible(true);
  }
}

}  // namespace pollwick::ui
