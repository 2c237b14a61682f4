#include "pollwick/ui_discovery/decimal_field.hpp"

#include <cmath>

#include <QEvent>
#include <QLocale>

namespace pollwick::ui {

QString decimalText(double value, int decimals) {
  const QLocale locale;
  QString text = locale.toString(value, 'f', decimals);
  if (decimals > 0) {
    const QString point = locale.decimalPoint();
    const QString zero = locale.zeroDigit();
    if (text.contains(point)) {
      while (text.endsWith(zero)) text.chop(zero.size());
      if (text.endsWith(point)) text.chop(point.size());
    }
  }
  if (text == locale.negativeSign() + locale.zeroDigit()) text = locale.zeroDigit();
  return text;
}

DecimalField::DecimalField(const QString& name, int decimals, int width, QWidget* parent)
    : QLineEdit(parent), decimals_(decimals) {
  setAccessibleName(name);
  setFixedWidth(width);
  setAlignment(Qt::AlignRight);
  connect(this, &QLineEdit::editingFinished, this, [this] { readTyped(); });
  showValue();
}

void DecimalField::setValue(double value) {
  if (!std::isfinite(value)) return;
  value_ = value;
  showValue();
}

void DecimalField::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::LocaleChange) showValue();
}

void DecimalField::readTyped() {
  bool ok = false;
  const double typed = QLocale().toDouble(text().trimmed(), &ok);
  if (ok && std::isfinite(typed)) {
    value_ = typed;
    showValue();
    Q_EMIT valueEdited(value_);
    return;
  }
  // Not a number: the previous value stays.
  showValue();
}

void DecimalField::showValue() { setText(decimalText(value_, decimals_)); }

}  // namespace pollwick::ui
