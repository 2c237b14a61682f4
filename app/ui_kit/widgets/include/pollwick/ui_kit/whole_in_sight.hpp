#pragma once

// Whether a control is whole in sight: shown, and inside every widget it sits
// in up to its window (a scroll area's viewport, a split, the window itself),
// so nothing of it is cut or needs scrolling to reach.

#include <string>

#include <QString>

class QWidget;

namespace pollwick::ui {

// The widget that shows `pane`'s action `name`: a widget of that name, or
// the toolbar button of an action of that name; null when there is none.
QWidget* actionWidget(QWidget* pane, const QString& name);

// Why `widget` is not whole in sight in `window`: "hidden" (the widget or
// one it sits in is hidden), "cut by QToolBar <name>" for a toolbar button
// its toolbar had no room for, or "cut by <class> <name>" for the first
// widget it sits in whose rectangle cuts it (a scroll area's viewport is
// named by its scroll area); empty when it is whole in sight.
std::string cutBy(QWidget* widget, QWidget* window);

}  // namespace pollwick::ui
