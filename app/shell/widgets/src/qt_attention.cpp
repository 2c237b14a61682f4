#include "pollwick/ui_shell/qt_attention.hpp"

#include <QApplication>
#include <QWidget>

namespace pollwick::ui {

void QtAttention::request(Kind kind) {
  QWidget* window = window_ ? window_() : nullptr;
  if (window == nullptr) window = QApplication::activeWindow();
  if (window == nullptr) return;
  QApplication::alert(window, kind == Kind::critical ? 0 : informationalMilliseconds);
}

}  // namespace pollwick::ui
