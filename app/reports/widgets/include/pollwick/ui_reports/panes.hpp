#pragma once

// The report studio's part of the main window: the Report Studio page.

namespace pollwick::ui {
class PaneRegistry;
}

namespace pollwick::ui::reports {

// Adds the area's factories to `registry`; called once by the program.
void registerPanes(PaneRegistry& registry);

}  // namespace pollwick::ui::reports
