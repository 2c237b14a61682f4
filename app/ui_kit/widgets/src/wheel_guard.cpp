#include "pollwick/ui_kit/wheel_guard.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>

namespace pollwick::ui {

namespace wheel_guard_parts {

bool guarded(const QObject* object) {
  return qobject_cast<const QComboBox*>(object) != nullptr || qobject_cast<const QAbstractSpinBox*>(object) != nullptr;
}

class WheelGuard final : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Polish) {
      // Qt gives a box the focus from the wheel before any filter sees it.
      if (guarded(watched)) {
        auto* box = static_cast<QWidget*>(watched);
        if (box->focusPolicy() == Qt::WheelFocus) box->setFocusPolicy(Qt::StrongFocus);
      }
      return false;
    }
    if (event->type() != QEvent::Wheel || !guarded(watched) || static_cast<QWidget*>(watched)->hasFocus()) {
      return false;
    }
    // Kept from the box and left unaccepted: Qt hands a wheel from the
    // window system on to the parents, as it does one a label ignores.
    event->ignore();
    return true;
  }
};

}  // namespace wheel_guard_parts

void installWheelGuard(QApplication& application) {
  const QString name = QStringLiteral("pollwickWheelGuard");
  if (application.findChild<QObject*>(name, Qt::FindDirectChildrenOnly) != nullptr) return;
  auto* guard = new wheel_guard_parts::WheelGuard(&application);
  guard->setObjectName(name);
  application.installEventFilter(guard);
}

}  // namespace pollwick::ui
