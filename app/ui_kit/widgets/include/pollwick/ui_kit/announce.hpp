#pragma once

// Tells assistive tools something at once. Qt 6.4 has no announcement: the
// source widget, whose accessible name is the text, sends an alert. Where
// no assistive technology runs (offscreen, say) Qt drops the alert, so every
// announcement is also told to `announced` (the tests listen there).

#include <QString>

#include "pollwick/core/signal.hpp"

class QWidget;

namespace pollwick::ui {

void announce(QWidget* source, const QString& text);
const Signal<QString>& announced();

}  // namespace pollwick::ui
