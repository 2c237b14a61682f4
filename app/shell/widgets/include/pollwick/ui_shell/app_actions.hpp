#pragma once

// The application's menu commands, one set for every window's menu bar:
// each item of the command table with its shortcut, acting on the one
// application model whichever window is in front. The two toggles follow
// the model, and "Close Project" is enabled while a project is open. Menus
// and items have mnemonics (Alt+letter), unique within their menu, and F10
// opens a window's first menu, as Linux desktops do.

#include <map>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QObject>

class QAction;
class QMenu;
class QMenuBar;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class WindowRegistry;

class AppActions final : public QObject {
  Q_DECLARE_TR_FUNCTIONS(AppActions)
 public:
  AppActions(AppModel& model, WindowRegistry& windows, QObject* parent = nullptr);

  // Adds the menus, in order, to `bar`, and F10 to open them from its window.
  void fillMenuBar(QMenuBar* bar);
  // The item titled `title` (as the table writes it; a marker preset by its
  // label); null when there is none.
  QAction* action(const std::string& title) const;
  // Every item in table order (the marker presets after "Add Marker").
  const std::vector<QAction*>& actions() const { return ordered_; }

 private:
  QMenu* makeMenu(int menu, QWidget* parent);
  void sync();

  AppModel& model_;
  WindowRegistry& windows_;
  std::map<std::string, QAction*> byTitle_;
  std::vector<QAction*> ordered_;
  QAction* console_ = nullptr;
  QAction* inspector_ = nullptr;
  QAction* closeProject_ = nullptr;
};

}  // namespace pollwick::ui
