#pragma once

// Ctrl+. stops what runs in the panes that run something. The window's
// Emergency Stop item has the same key, and two owners of one key in a
// window would both be ignored as ambiguous: a pane takes the key first
// (the shortcut override) while the focus is inside it and `wanted` says
// so; otherwise the window's item answers.

#include <functional>
#include <utility>

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

namespace pollwick::ui {

class StopKey final : public QObject {
 public:
  StopKey(QWidget* pane, std::function<bool()> wanted, std::function<void()> stop)
      : QObject(pane), wanted_(std::move(wanted)), stop_(std::move(stop)) {
    setObjectName(QStringLiteral("stopKey"));
    pane->installEventFilter(this);
  }

  static bool matches(const QKeyEvent& key) {
    return key.key() == Qt::Key_Period && (key.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!matches(*key) || !wanted_()) return false;
    key->accept();
    if (event->type() == QEvent::KeyPress) stop_();
    return true;
  }

 private:
  std::function<bool()> wanted_;
  std::function<void()> stop_;
};

}  // namespace pollwick::ui
