#pragma once

// The command discovery area's part of the main window: the Command
// Discovery workspace.

namespace pollwick::ui {
class PaneRegistry;
}

namespace pollwick::ui::discovery {

// Adds the area's factories to `registry`; called once by the program.
void registerPanes(PaneRegistry& registry);

}  // namespace pollwick::ui::discovery
