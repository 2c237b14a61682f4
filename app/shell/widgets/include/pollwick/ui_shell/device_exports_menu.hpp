#pragma once

// The main window's device exports as pieces a window places where it
// wants them: the toolbar's "Export" button with its menu ("All Devices":
// JSON…, CSV…, Text…; "This Device": Snapshot (JSON)…, Copy Details, only
// for a listed selected device), the "Copy Details" action for any menu
// that shows a device, and the Bottom Panel and Inspector switches. They
// read the application model when they act and keep no state.

#include <cstdint>

class QAction;
class QMenu;
class QObject;
class QToolButton;
class QWidget;

namespace pollwick {
class AppModel;
struct USBDevice;
}  // namespace pollwick

namespace pollwick::ui {

class Dialogs;

// Puts the device's detail text on the clipboard, replacing what it held.
void copyDeviceDetails(const USBDevice& device);
// "Copy Details" for the listed device with `registryID`, read from the list
// when triggered; nothing happens once the device has gone.
QAction* makeCopyDetailsAction(AppModel& model, std::uint64_t registryID, QObject* parent);

// Fills `menu` (emptied first) with the Export menu's sections as the model
// stands now; the device entries act on the record the list holds now.
// Save panels open over `window`.
void fillExportMenu(QMenu* menu, AppModel& model, Dialogs& dialogs, QWidget* window);
// The toolbar's "Export" button: its menu is filled afresh each time it
// opens. Object name "exportButton"; the menu's "exportMenu".
QToolButton* makeExportButton(AppModel& model, Dialogs& dialogs, QWidget* parent);

// Checkable switches bound to `AppModel::showConsole` and
// `AppModel::showInspector`, in both directions. The Bottom Panel's help
// text follows the selection.
QAction* makeBottomPanelSwitch(AppModel& model, QObject* parent);
QAction* makeInspectorSwitch(AppModel& model, QObject* parent);

}  // namespace pollwick::ui
