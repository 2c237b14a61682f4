#include "pollwick/ui_kit/stepper.hpp"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QToolButton>

namespace pollwick::ui {

Stepper::Stepper(const QString& name, qint64 minimum, qint64 maximum, qint64 step, QWidget* parent)
    : QWidget(parent),
      minimum_(minimum),
      maximum_(std::max(minimum, maximum)),
      step_(std::max<qint64>(step, 1)),
      value_(minimum),
      text_(new QLabel(this)),
      down_(new QToolButton(this)),
      up_(new QToolButton(this)) {
  setAccessibleName(name);
  text_->setTextFormat(Qt::PlainText);
  text_->setObjectName(QStringLiteral("value"));
  down_->setText(QStringLiteral("−"));
  down_->setAccessibleName(tr("Decrement"));
  down_->setObjectName(QStringLiteral("decrement"));
  up_->setText(QStringLiteral("+"));
  up_->setAccessibleName(tr("Increment"));
  up_->setObjectName(QStringLiteral("increment"));
  down_->setAutoRepeat(true);
  up_->setAutoRepeat(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addWidget(text_);
  row->addWidget(down_);
  row->addWidget(up_);
  connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
  connect(up_, &QToolButton::clicked, this, [this] { stepBy(+1); });
  refresh();
}

void Stepper::setValue(qint64 value) {
  value_ = value;
  refresh();
}

void Stepper::setSuffix(const QString& suffix) {
  suffix_ = suffix;
  refresh();
}

void Stepper::stepBy(int steps) {
  if (steps == 0) return;
  // A stored value outside the range steps inward to the nearest bound and
  // never further out.
  if (value_ < minimum_ || value_ > maximum_) {
    const bool inward = value_ < minimum_ ? steps > 0 : steps < 0;
    if (!inward) return;
    value_ = value_ < minimum_ ? minimum_ : maximum_;
    refresh();
    Q_EMIT valueChanged(value_);
    return;
  }
  // Saturating: a stored value near the type's ends must not wrap.
  const long double target = static_cast<long double>(value_) + static_cast<long double>(steps) * step_;
  const qint64 next = target <= minimum_ ? minimum_ : target >= maximum_ ? maximum_ : static_cast<qint64>(target);
  if (next == value_) return;
  value_ = next;
  refresh();
  Q_EMIT valueChanged(value_);
}

void Stepper::setScale(int decimals) {
  decimals_ = std::clamp(decimals, 0, 9);
  refresh();
}

void Stepper::setShowsValue(bool shows) { text_->setVisible(shows); }

void Stepper::refresh() {
  if (decimals_ == 0) {
    text_->setText(QString::number(value_) + suffix_);
  } else {
    const double scaled = static_cast<double>(value_) / std::pow(10.0, decimals_);
    text_->setText(QLocale().toString(scaled, 'f', decimals_) + suffix_);
  }
  down_->setEnabled(value_ > minimum_);
  up_->setEnabled(value_ < maximum_);
}

}  // namespace pollwick::ui
