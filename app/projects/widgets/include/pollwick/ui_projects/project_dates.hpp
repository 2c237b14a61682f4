#pragma once

// How the Projects workspace words dates: lists with the locale's short
// date and short time, the item inspector and dialogs with seconds.

#include <QString>

#include "pollwick/core/date.hpp"

namespace pollwick::ui::project_sidebar {
QString dateText(const Date& date);
}

namespace pollwick::ui::projects_view_widgets {
QString dialogDateText(const Date& date);
}
