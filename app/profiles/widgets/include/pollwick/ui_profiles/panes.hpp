#pragma once

// The profiles area's part of the main window: the Device Profiles page.

namespace pollwick::ui {
class PaneRegistry;
}

namespace pollwick::ui::profiles {

// Adds the area's factories to `registry`; called once by the program.
void registerPanes(PaneRegistry& registry);

}  // namespace pollwick::ui::profiles
