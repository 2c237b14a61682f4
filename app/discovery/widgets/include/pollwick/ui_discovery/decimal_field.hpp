#pragma once

// A number field for seconds: it shows its value in the current locale's
// form with up to `decimals` fraction digits (following changes of the
// locale), reads what is typed in that form, and keeps the previous value
// for text that does not read as a finite number.

#include <QLineEdit>

namespace pollwick::ui {

class DecimalField : public QLineEdit {
  Q_OBJECT
 public:
  DecimalField(const QString& name, int decimals, int width, QWidget* parent = nullptr);

  double value() const { return value_; }
  // Shows the value (not finite: ignored); emits nothing.
  void setValue(double value);

 Q_SIGNALS:
  // A finite value the user typed.
  void valueEdited(double value);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void readTyped();
  void showValue();

  int decimals_;
  double value_ = 0;
};

// The time steppers count hundredths of a second; each step is 0.05 s.
inline constexpr qint64 hundredthsPerStep = 5;

// The value in the current locale with 0 to `decimals` fraction digits.
QString decimalText(double value, int decimals);

}  // namespace pollwick::ui
