#pragma once

// The research views' part of the windows: the Projects, Annotations and
// Research Notes panes, and the annotation editor and rows.

namespace pollwick::ui {
class PaneRegistry;
}

namespace pollwick::ui::projects {

// Adds the area's factories to `registry`; called once by the program.
void registerPanes(PaneRegistry& registry);

}  // namespace pollwick::ui::projects
