#pragma once

// The live signal monitor area's part of the application: the "Live Signal
// Monitor" pane and the content of every "monitor" window.

namespace pollwick::ui {
class PaneRegistry;
}

namespace pollwick::ui::monitor {

// Adds the area's factories to `registry`; called once by the program.
void registerPanes(PaneRegistry& registry);

}  // namespace pollwick::ui::monitor
