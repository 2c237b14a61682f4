#pragma once

// The tool bar across the top of a pane: one row, 10 from the sides and 6
// from its top and bottom, its items 10 apart, and a divider under it.

#include <functional>

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace pollwick::ui {

// Lays `pane` out as a column without margins or room between its rows: the
// tool bar, whose items `fill` adds, then the divider. Gives the column, to
// which the pane adds its body.
QVBoxLayout* paneWithToolbar(QWidget* pane, const std::function<void(QHBoxLayout* bar)>& fill);

}  // namespace pollwick::ui
