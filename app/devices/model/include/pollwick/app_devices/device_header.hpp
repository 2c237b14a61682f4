#pragma once

// Where the parts of a device page's header go for a given width: symbol,
// name, VID:PID, the input-or-storage caution and the tab control. When
// everything fits on one row the tabs sit at its trailing end and the name
// takes what is left (shortened with "…"); when the name would get less
// than `nameMinimumWidth`, the tabs move below, leading-aligned, and wrap
// onto further rows where even their own row is too narrow, as
// SegmentedControl's wrapping flow does, in rows of about even width. Tab
// labels are never cut.

#include <vector>

namespace pollwick::device_header {

inline constexpr int insetX = 12;
inline constexpr int insetY = 8;
inline constexpr int spacing = 10;
inline constexpr int rowSpacing = 6;
inline constexpr int nameMinimumWidth = 160;

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int right() const { return x + width; }
  friend bool operator==(const Box&, const Box&) = default;
};

// Each part's natural size, the tabs segment by segment; a hidden caution
// has width 0.
struct Parts {
  Size symbol;
  Size name;
  Size vidPid;
  Size caution;
  std::vector<Size> segments;
};

struct Placement {
  Box symbol;
  Box name;
  Box vidPid;
  Box caution;
  Box tabs;
  bool tabsOnOwnRow = false;
  int tabRows = 1;
  int height = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

Placement place(int width, const Parts& parts);

// The width at which everything fits on one row with the whole name.
int naturalWidth(const Parts& parts);

}  // namespace pollwick::device_header
