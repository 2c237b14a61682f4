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
// An icon of `name` in the palette's text colour (disabled: its
// placeholder colour).
QIcon symbolIcon(std::string_view name);
QIcon symbolIcon(std::string_view name, const QColor& colour);

}  // namespace pollwick::ui
