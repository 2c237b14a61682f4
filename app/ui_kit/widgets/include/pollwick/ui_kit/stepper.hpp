#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace pollwick::ui {

// A value with a decrement and an increment button. The value shown is the
// value stored, even outside the range: showing never clamps it. A step
// moves from the stored value and lands inside [minimum, maximum]; only a
// user's step emits valueChanged.
class Stepper : public QWidget {
  Q_OBJECT
 public:
  Stepper(const QString& name, qint64 minimum, qint64 maximum, qint64 step = 1, QWidget* parent = nullptr);

  qint64 value() const { return value_; }
  void setValue(qint64 value);
  // The text after the number ("ms", " s").
  void setSuffix(const QString& suffix);
  void stepBy(int steps);
  // Shows the value divided by 10^decimals, in the current locale's form
  // with that many fraction digits (a value kept in hundredths shows as
  // "-0.05" or "-0,05").
  void setScale(int decimals);
  // Without the value's text: the buttons alone, beside a field that shows it.
  void setShowsValue(bool shows);

 Q_SIGNALS:
  void valueChanged(qint64 value);

 private:
  void refresh();

  qint64 minimum_;
  qint64 maximum_;
  qint64 step_;
  qint64 value_;
  int decimals_ = 0;
  QString suffix_;
  QLabel* text_;
  QToolButton* down_;
  QToolButton* up_;
};

}  // namespace pollwick::ui
