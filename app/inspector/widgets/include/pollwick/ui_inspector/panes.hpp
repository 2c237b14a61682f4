#pragma once

// The protocol inspector area's part of the main window: the Protocol
// Inspector pane.

namespace pollwick::ui {
class PaneRegistry;
}

namespace pollwick::ui::inspector {

// Adds the area's factories to `registry`; called once by the program.
void registerPanes(PaneRegistry& registry);

}  // namespace pollwick::ui::inspector
