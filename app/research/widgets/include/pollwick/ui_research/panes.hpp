#pragma once

// The research area's part of the windows: the Research Notes pane.

namespace pollwick::ui {
class PaneRegistry;
}

namespace pollwick::ui::research {

// Adds the area's factories to `registry`; called once by the program.
void registerPanes(PaneRegistry& registry);

}  // namespace pollwick::ui::research
