#pragma once

// The device control area's panes: the Device Control Studio and Test
// Sequences.

namespace pollwick::ui {
class PaneRegistry;
}

namespace pollwick::ui::control {

// Adds the area's factories to `registry`; called once by the program.
void registerPanes(PaneRegistry& registry);

}  // namespace pollwick::ui::control
