// Where a device page's header puts its parts: one row while the name keeps
// a useful width, else the tabs below, wrapped into even rows when their
// own row is too narrow; nothing overlaps and nothing is cut.

#include <gtest/gtest.h>

#include "pollwick/app_devices/device_header.hpp"

namespace pollwick::device_header_test {

using namespace device_header;

Parts parts(int nameWidth) {
  Parts p;
  p.symbol = {20, 20};
  p.name = {nameWidth, 24};
  p.vidPid = {80, 18};
  p.caution = {150, 14};
  p.segments = {{70, 22}, {75, 22}, {85, 22}, {140, 22}, {55, 22}};  // 425 wide
  return p;
}

TEST(DeviceHeader, OneRowOwnRowOrEvenRows) {
  // A short name: everything on one row, the tabs at the trailing end.
  Placement wide = place(1000, parts(120));
  EXPECT_FALSE(wide.tabsOnOwnRow);
  EXPECT_EQ(wide.name.width, 120);
  EXPECT_EQ(wide.tabs.right(), 1000 - insetX);
  EXPECT_EQ(wide.height, insetY + 24 + insetY);

  // A long name where the title row would leave it under 160: the tabs
  // take their own row and the name what the title row leaves.
  EXPECT_FALSE(place(1000, parts(900)).tabsOnOwnRow);
  Placement below = place(800, parts(900));
  EXPECT_TRUE(below.tabsOnOwnRow);
  EXPECT_EQ(below.tabRows, 1);
  EXPECT_EQ(below.name.width, 800 - 2 * insetX - (20 + 2 * spacing + 80 + spacing + 150));
  EXPECT_EQ(below.tabs, (Box{insetX, insetY + 24 + rowSpacing, 425, 22}));

  // Narrower than the tabs: two rows of about even width (230 and 195),
  // not four segments and one left over.
  Placement narrow = place(445, parts(900));
  EXPECT_EQ(narrow.tabRows, 2);
  EXPECT_EQ(narrow.tabs.width, 230);
  EXPECT_EQ(narrow.tabs.height, 44);
  EXPECT_EQ(narrow.height, narrow.tabs.y + 44 + insetY);
  EXPECT_LE(narrow.caution.right(), 445 - insetX);

  // Parts never overlap on the title row.
  for (const Placement& at : {wide, below, narrow}) {
    EXPECT_LE(at.symbol.right(), at.name.x);
    EXPECT_LE(at.name.right(), at.vidPid.x);
    EXPECT_LE(at.vidPid.right(), at.caution.x);
  }
  EXPECT_EQ(naturalWidth(parts(120)), 2 * insetX + 20 + 2 * spacing + 80 + spacing + 150 + 120 + spacing + 425);
}

}  // namespace pollwick::device_header_test
