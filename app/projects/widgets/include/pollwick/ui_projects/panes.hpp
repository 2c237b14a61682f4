#pragma once

// The Projects workspace's part of the windows: the Projects pane.

namespace pollwick::ui {
class PaneRegistry;
}

namespace pollwick::ui::projects {

// Adds the area's factories to `registry`; called once by the program.
void registerPanes(PaneRegistry& registry);

}  // namespace pollwick::ui::projects
