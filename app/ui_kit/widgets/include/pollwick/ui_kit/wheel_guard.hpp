#pragma once

// Combo boxes and spin boxes take the mouse wheel only once they have the
// focus. Over one without it, the wheel goes on to the widgets around it
// (a form or table scrolls, as it does over a label), and the wheel never
// gives them the focus: a click or Tab does. So scrolling a form past a
// safety class or a timeout never changes it. One application-wide event
// filter, installed once, for every such box made later.

class QApplication;

namespace pollwick::ui {

// Installs the filter on `application`; a second call changes nothing.
void installWheelGuard(QApplication& application);

}  // namespace pollwick::ui
