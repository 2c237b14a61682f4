#pragma once

// Our own SVG symbols, one per design symbol name ("chevron.up", "trash",
// ...), drawn in one colour at any size.

#include <string_view>
#include <vector>

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace pollwick::ui {

// Whether the table has a symbol for `name`.
bool hasSymbol(std::string_view name);
// Every name in the table.
std::vector<std::string_view> symbolNames();
// `name` drawn `size` logical pixels square in `colour`, at the device pixel
// ratio given; an empty pixmap for an unknown name.
QPixmap symbolPixmap(std::string_view name, int size, const QColor& colour, qreal devicePixelRatio = 1.0);
// Starts drawing these symbols at that size and ratio on a thread of its own,
// for a view that is about to show them (the sidebar at start-up):
// symbolPixmap then takes each drawing from there instead of drawing it. Names
// the table lacks are left out.
void prepareSymbols(const std::vector<std::string_view>& names, int size, qreal devicePixelRatio);
// Waits until the drawings prepareSymbols started last are done.
void finishPreparingSymbols();
// An icon of `name` in the palette's text colour (disabled: its
// placeholder colour).
QIcon symbolIcon(std::string_view name);
QIcon symbolIcon(std::string_view name, const QColor& colour);

}  // namespace pollwick::ui
