#pragma once

// The direct analysis area's part of the main window: the Direct Device
// Analysis workspace.

namespace pollwick::ui {
class PaneRegistry;
}

namespace pollwick::ui::direct {

// Adds the area's factories to `registry`; called once by the program.
void registerPanes(PaneRegistry& registry);

}  // namespace pollwick::ui::direct
