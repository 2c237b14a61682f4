#pragma once

// The application's windows as the program makes them: a window registry
// with every area's panes registered.

#include <memory>
#include <utility>

#include "pollwick/ui_control/panes.hpp"
#include "pollwick/ui_devices/panes.hpp"
#include "pollwick/ui_direct/panes.hpp"
#include "pollwick/ui_discovery/panes.hpp"
#include "pollwick/ui_inspector/panes.hpp"
#include "pollwick/ui_monitor/panes.hpp"
#include "pollwick/ui_profiles/panes.hpp"
#include "pollwick/ui_projects/panes.hpp"
#include "pollwick/ui_reports/panes.hpp"
#include "pollwick/ui_research/panes.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_shell/window_registry.hpp"
#include "pollwick/ui_toolkit/panes.hpp"

namespace pollwick::ui_test {

inline std::unique_ptr<ui::WindowRegistry> programWindows(AppModel& model, ProjectOpenRouter& router) {
  ui::PaneRegistry panes;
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
  ui::research::registerPanes(panes);
  return std::make_unique<ui::WindowRegistry>(model, router, std::move(panes));
}

}  // namespace pollwick::ui_test
