#pragma once

// The desktop's attention requests through Qt: the window's taskbar entry
// is marked for a second (informational) or until the user comes to the
// program (critical).

#include <functional>

#include "pollwick/app_shell/attention.hpp"

class QWidget;

namespace pollwick::ui {

class QtAttention final : public Attention {
 public:
  static constexpr int informationalMilliseconds = 1000;

  // `window` gives the window to mark (the main window), or null.
  explicit QtAttention(std::function<QWidget*()> window) : window_(std::move(window)) {}
  void request(Kind kind) override;

 private:
  std::function<QWidget*()> window_;
};

}  // namespace pollwick::ui
