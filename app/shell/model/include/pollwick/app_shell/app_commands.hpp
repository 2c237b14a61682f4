#pragma once

// The application's windows and menu commands as tables, without Qt: each
// window's identifier, title, sizes and frame name, and every menu item in
// display order with its shortcut (in Qt's portable key-sequence text:
// Command is Ctrl, Option is Alt) and what it does.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_shell/workspace_selection.hpp"

namespace pollwick::shell {

// ---- Windows ----

enum class WindowKind {
  single,    // one window, brought to the front when opened again
  group,     // a new window each time
  floating,  // one window above the others, sized to its content
};

struct WindowSpec {
  std::string_view id;
  std::string_view title;
  WindowKind kind;
  int minimumWidth, minimumHeight;
  int initialWidth, initialHeight;  // 0: sized to the content
  std::string_view autosaveName;    // where the frame is kept; empty: not kept
};

// "main", "monitor", "extensions", "remote-approval", in that order.
std::span<const WindowSpec> windowSpecs();
const WindowSpec* windowSpec(std::string_view id);

// ---- Menus ----

enum class Menu { file, view, navigate, research, capture, help };

enum class Command {
  toggleConsole,      // flips AppModel::showConsole
  toggleInspector,    // flips AppModel::showInspector
  select,             // sets the selection to `kind`
  addMarkerSubmenu,   // one item per marker preset label
  addMarkerNow,       // a marker labelled "Marker"
  stopAllSources,     // every HID listener and claimed-interface monitor stops
  emergencyStop,      // the running test sequence stops at once
  openMonitorWindow,  // a new "monitor" window
  openExtensions,     // the "extensions" window, opened or raised
  newProject,         // shows Projects, then its new-project sheet
  openProject,        // shows Projects, then the open panel for editing
  openProjectReadOnly,  // the same, for viewing
  closeProject,       // closes the open project; enabled while one is open
  showWelcomeScreen,  // the welcome flow again, from its first page, over the main window
  separator,
};

struct MenuItem {
  Menu menu;
  std::string_view title;  // "" for a separator
  std::string_view shortcut;
  Command command;
  WorkspaceSelection::Kind kind = WorkspaceSelection::Kind::devices;  // for `select`
};

// The menu titles, in menu-bar order.
std::span<const Menu> menuOrder();
std::string_view menuTitle(Menu menu);
// Every item, menu by menu in menu-bar order, each menu's in display order.
std::span<const MenuItem> menuItems();
// The quick marker labels, in order.
std::span<const std::string_view> markerPresetLabels();
inline constexpr std::string_view markerNowLabel = "Marker";

// ---- Quitting ----
// The question before quitting while the shown profile has unsaved edits:
// "Save changes to “<name>” before quitting?" (the name made visible; a
// blank one is "Untitled profile"), answered with the buttons below, in that
// order.
std::string quitWithProfileDraftQuestion(std::string_view profileName);
inline constexpr std::string_view untitledProfileName = "Untitled profile";
inline constexpr std::string_view quitSaveButton = "Save";
inline constexpr std::string_view quitDiscardButton = "Discard Changes";
inline constexpr std::string_view quitCancelButton = "Cancel";
// The question before quitting while writes of what the user made failed:
// "<N> changes couldn't be saved to disk: <what>, <what>." (each made
// visible; "1 change couldn't …" for one), answered with "Try Again",
// "Discard Changes" and "Cancel".
std::string quitWithUnsavedWritesQuestion(const std::vector<std::string>& what);
inline constexpr std::string_view quitTryAgainButton = "Try Again";

}  // namespace pollwick::shell
