#pragma once

// The application's windows as the program makes them: a window registry
// with every area's panes registered, or one area's main window; a pane
// reached from the navigator or by its shortcut.

#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QTest>

#include "pollwick/ui_control/panes.hpp"
#include "pollwick/ui_devices/panes.hpp"
#include "pollwick/ui_direct/panes.hpp"
#include "pollwick/ui_discovery/panes.hpp"
#include "pollwick/ui_inspector/panes.hpp"
#include "pollwick/ui_monitor/panes.hpp"
#include "pollwick/ui_profiles/panes.hpp"
#include "pollwick/ui_projects/panes.hpp"
#include "pollwick/ui_reports/panes.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "pollwick/ui_shell/navigator.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_shell/window_registry.hpp"
#include "pollwick/ui_toolkit/panes.hpp"
#include "every_area_panes.hpp"
#include "ui_test_support.hpp"

namespace pollwick::ui_test {

inline std::unique_ptr<ui::WindowRegistry> programWindows(AppModel& model, ProjectOpenRouter& router) {
  ui::PaneRegistry panes;
  testing::registerEveryArea(panes);
  return std::make_unique<ui::WindowRegistry>(model, router, std::move(panes));
}

// The main window with one area's panes (those `registerPanes` adds), opened
// as the program opens it; `windows` owns it.
struct AreaWindow {
  std::unique_ptr<ui::WindowRegistry> windows;
  ui::MainWindow* window = nullptr;
};
inline AreaWindow openAreaWindow(AppModel& model, ProjectOpenRouter& router,
                                 void (*registerPanes)(ui::PaneRegistry&)) {
  ui::PaneRegistry panes;
  registerPanes(panes);
  AreaWindow opened;
  opened.windows = std::make_unique<ui::WindowRegistry>(model, router, std::move(panes));
  opened.window = static_cast<ui::MainWindow*>(opened.windows->open("main"));
  settle();
  return opened;
}

// Picks the navigator's pane row `title`: the pane then shown, as a `Pane`
// (null when it is another; a failure when there is no such row).
template <class Pane>
Pane* paneOfNavigatorRow(ui::MainWindow& window, const QString& title) {
  QListWidgetItem* row = window.navigator()->item(ui::Navigator::Row::pane, title);
  if (row == nullptr) {
    ADD_FAILURE() << "no navigator row " << title.toStdString();
    return nullptr;
  }
  window.navigator()->list()->setCurrentItem(row);
  settle();
  return dynamic_cast<Pane*>(window.pane());
}

// From the devices list, Ctrl+`key` in the active window: the pane then
// shown, as a `Pane` (null when it is another).
template <class Pane>
Pane* paneOfShortcut(AppModel& model, ui::MainWindow& window, Qt::Key key) {
  model.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::devices));
  settle();
  QApplication::setActiveWindow(&window);
  QTest::keyClick(&window, key, Qt::ControlModifier);
  settle();
  return dynamic_cast<Pane*>(window.pane());
}

}  // namespace pollwick::ui_test
