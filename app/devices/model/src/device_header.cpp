#include "pollwick/app_devices/device_header.hpp"

#include <algorithm>
#include <limits>

namespace pollwick::device_header {

namespace {

// Symbol, VID:PID, the caution and the gaps around the name.
int fixedTitleWidth(const Parts& p) {
  int width = p.symbol.width + spacing + spacing + p.vidPid.width;
  if (p.caution.width > 0) width += spacing + p.caution.width;
  return width;
}

Box centred(int x, int top, int rowHeight, Size size, int width) {
  return {x, top + (rowHeight - size.height) / 2, width, size.height};
}

// The segments side by side, or wrapped within `width`: a segment goes to a
// new row when it would end past the width and its row holds one already.
Size tabsSize(const std::vector<Size>& segments, int width, int& rows) {
  Size out;
  int lineWidth = 0;
  int lineHeight = 0;
  rows = segments.empty() ? 0 : 1;
  for (const Size& s : segments) {
    if (lineWidth > 0 && lineWidth + s.width > width) {
      out.height += lineHeight;
      lineWidth = 0;
      lineHeight = 0;
      ++rows;
    }
    lineWidth += s.width;
    lineHeight = std::max(lineHeight, s.height);
    out.width = std::max(out.width, lineWidth);
  }
  out.height += lineHeight;
  return out;
}

Size naturalTabs(const std::vector<Size>& segments) {
  int rows = 0;
  return tabsSize(segments, std::numeric_limits<int>::max(), rows);
}

}  // namespace

int naturalWidth(const Parts& p) {
  return 2 * insetX + fixedTitleWidth(p) + p.name.width + spacing + naturalTabs(p.segments).width;
}

Placement place(int width, const Parts& p) {
  Placement out;
  const int inner = std::max(0, width - 2 * insetX);
  const int fixed = fixedTitleWidth(p);
  const Size tabs = naturalTabs(p.segments);
  const int oneRowNeeds = fixed + std::min(p.name.width, nameMinimumWidth) + spacing + tabs.width;
  out.tabsOnOwnRow = inner < oneRowNeeds;

  int titleHeight = std::max({p.symbol.height, p.name.height, p.vidPid.height, p.caution.height});
  if (!out.tabsOnOwnRow) titleHeight = std::max(titleHeight, tabs.height);
  const int nameRoom = inner - fixed - (out.tabsOnOwnRow ? 0 : spacing + tabs.width);
  const int nameWidth = std::clamp(nameRoom, 0, p.name.width);

  int x = insetX;
  out.symbol = centred(x, insetY, titleHeight, p.symbol, p.symbol.width);
  x += p.symbol.width + spacing;
  out.name = centred(x, insetY, titleHeight, p.name, nameWidth);
  x += nameWidth + spacing;
  out.vidPid = centred(x, insetY, titleHeight, p.vidPid, p.vidPid.width);
  x += p.vidPid.width;
  if (p.caution.width > 0) {
    x += spacing;
    out.caution = centred(x, insetY, titleHeight, p.caution, p.caution.width);
  }

  if (!out.tabsOnOwnRow) {
    out.tabs = centred(width - insetX - tabs.width, insetY, titleHeight, tabs, tabs.width);
    out.height = insetY + titleHeight + insetY;
    return out;
  }
  Size wrapped = tabsSize(p.segments, inner, out.tabRows);
  if (out.tabRows > 1) {
    // The narrowest width that needs no more rows, so the rows come out
    // about even rather than one segment left over on the last.
    int low = 0;
    for (const Size& s : p.segments) low = std::max(low, s.width);
    int high = std::max(low, wrapped.width);
    while (low < high) {
      const int middle = low + (high - low) / 2;
      int rows = 0;
      tabsSize(p.segments, middle, rows);
      if (rows <= out.tabRows) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    wrapped = tabsSize(p.segments, low, out.tabRows);
  }
  const int top = insetY + titleHeight + rowSpacing;
  out.tabs = {insetX, top, wrapped.width, wrapped.height};
  out.height = top + wrapped.height + insetY;
  return out;
}

}  // namespace pollwick::device_header
