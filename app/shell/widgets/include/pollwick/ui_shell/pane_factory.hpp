#pragma once

// The one place that builds the main window's panes: the detail pane for
// each route and the inspector column. Panes whose views are not built yet
// are a named placeholder (the pane's title and "Not built yet.").

#include <string>

#include <QWidget>

#include "pollwick/app_shell/shell_rules.hpp"

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Dialogs;

// The pane `route` names. `windowName` is the window's frame name, under
// which per-window choices (the device detail's tab) are kept; `dialogs`
// asks for files and shows alerts for the panes that need them.
QWidget* makeDetailPane(AppModel& model, const shell::Route& route, const std::string& windowName, Dialogs& dialogs,
                        QWidget* parent = nullptr);
// The inspector column's content.
QWidget* makeInspectorColumn(AppModel& model, QWidget* parent = nullptr);
// A placeholder titled `title`, saying "Not built yet."; its object name is
// "placeholder".
QWidget* makePlaceholder(const QString& title, QWidget* parent = nullptr);

}  // namespace pollwick::ui
