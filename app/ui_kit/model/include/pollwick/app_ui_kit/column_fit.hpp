#pragma once

// How wide a table draws its columns: each as wide as its content (its
// widest cell or its title) within its own limits, while the room allows.
// When the contents together are wider than the room, the columns without an
// upper limit give up width, the widest first, each down to its minimum at
// most; narrow columns stay whole as long as wide ones can give. Columns are
// never made wider than their content to fill the room.

#include <span>
#include <vector>

namespace pollwick {

struct ColumnFit {
  int content = 0;  // the width its content asks for
  int minimum = 0;
  int maximum = 0;  // 0: no upper limit
};

// The width of each column, in order. `room` is the width the table shows
// without scrolling; the sum may exceed it when the minimums do.
std::vector<int> fittedColumnWidths(std::span<const ColumnFit> columns, int room);

}  // namespace pollwick
