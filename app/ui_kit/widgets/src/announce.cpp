#include "pollwick/ui_kit/announce.hpp"

#include <QAccessible>
#include <QWidget>

namespace pollwick::ui {

namespace announce_detail {
Signal<QString>& signal() {
  static Signal<QString> announcements;
  return announcements;
}
}  // namespace announce_detail

void announce(QWidget* source, const QString& text) {
  source->setAccessibleName(text);
  QAccessibleEvent alert(source, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
  announce_detail::signal().emit(text);
}

const Signal<QString>& announced() { return announce_detail::signal(); }

}  // namespace pollwick::ui
