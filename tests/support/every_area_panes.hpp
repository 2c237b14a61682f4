#pragma once

// Every area's panes but the Remote Lab's (which needs a host), registered
// as the program registers them: for the widget tests' windows and the
// screens of every pane.

#include "pollwick/ui_control/panes.hpp"
#include "pollwick/ui_devices/panes.hpp"
#include "pollwick/ui_direct/panes.hpp"
#include "pollwick/ui_discovery/panes.hpp"
#include "pollwick/ui_inspector/panes.hpp"
#include "pollwick/ui_monitor/panes.hpp"
#include "pollwick/ui_profiles/panes.hpp"
#include "pollwick/ui_projects/panes.hpp"
#include "pollwick/ui_reports/panes.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_toolkit/panes.hpp"

namespace pollwick::testing {

inline void registerEveryArea(ui::PaneRegistry& panes) {
  ui::devices::registerPanes(panes);
  ui::inspector::registerPanes(panes);
  ui::monitor::registerPanes(panes);
  ui::profiles::registerPanes(panes);
  ui::discovery::registerPanes(panes);
  ui::control::registerPanes(panes);
  ui::projects::registerPanes(panes);
  ui::toolkit::registerPanes(panes);
  ui::direct::registerPanes(panes);
  ui::reports::registerPanes(panes);
}

}  // namespace pollwick::testing
