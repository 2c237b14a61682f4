#pragma once

// Start-up work a window's first frame does not need, run once that frame
// is on screen.

#include <functional>

class QWidget;

namespace pollwick::ui {

// Runs `work` once, on the main thread, after `window` (a top-level widget)
// was first exposed and painted; at the next turn when it is exposed
// already. Nothing runs if the window goes first, or while it is never
// exposed.
void afterFirstFrame(QWidget* window, std::function<void()> work);

}  // namespace pollwick::ui
