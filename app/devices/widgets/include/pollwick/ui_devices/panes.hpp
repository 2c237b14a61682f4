#pragma once

// The devices area's part of the main window: the device list, a device's
// detail pane (or "Device Disconnected" once it has gone), the bus
// topology, the descriptor analyzer, the feature status table and the
// inspector column.

namespace pollwick::ui {
class PaneRegistry;
}

namespace pollwick::ui::devices {

// Adds the area's factories to `registry`; called once by the program.
void registerPanes(PaneRegistry& registry);

}  // namespace pollwick::ui::devices
