#pragma once

// The look of the Projects workspace's alerts.

#include <QString>

class QMessageBox;
class QWidget;

namespace pollwick::ui::projects_view_widgets {
// A window-modal warning that deletes itself when closed: the title in the
// headline font over the message.
QMessageBox* alertBox(QWidget* parent, const QString& title, const QString& message);
}
