#pragma once

// The toolkit area's part of the main window: the SDK Generator, Extensions
// and Biometric Device Toolkit pages, and the "extensions" window.

namespace pollwick::ui {
class PaneRegistry;
}

namespace pollwick::ui::toolkit {

// Adds the area's factories to `registry`; called once by the program.
void registerPanes(PaneRegistry& registry);

}  // namespace pollwick::ui::toolkit
