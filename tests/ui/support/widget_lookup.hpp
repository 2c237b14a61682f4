#pragma once

#include <QObject>
#include <QWidget>

namespace pollwick::ui_test {

// The first widget below `root` whose own class is T or derives from it.
// Qt's findChild<T*> matches by meta-object, and a widget class without
// Q_OBJECT shares its base's: it would answer any widget of that base.
template <typename T>
T* findWidget(const QObject* root) {
  if (root == nullptr) return nullptr;
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (auto* found = dynamic_cast<T*>(widget)) return found;
  }
  return nullptr;
}

}  // namespace pollwick::ui_test
