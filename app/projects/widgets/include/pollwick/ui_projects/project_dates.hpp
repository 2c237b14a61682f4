#pragma once

// How the Projects workspace words dates (lists with the locale's short
// date and short time, the item inspector and dialogs with seconds), and
// the look of its alerts.

#include <QString>

class QMessageBox;
class QWidget;

#include "pollwick/core/date.hpp"

namespace pollwick::ui::project_sidebar {
QString dateText(const Date& date);
}

namespace pollwick::ui::projects_view_widgets {
QString dialogDateText(const Date& date);
// A window-modal warning that deletes itself when closed: the title in the
// headline font over the message.
QMessageBox* alertBox(QWidget* parent, const QString& title, const QString& message);
}
