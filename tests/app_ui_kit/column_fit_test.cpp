// Column widths from their contents and the room a table has.

#include <gtest/gtest.h>

#include "pollwick/app_ui_kit/column_fit.hpp"

namespace pollwick::column_fit_test {

TEST(ColumnFit, ContentWithinLimitsWhileThereIsRoomThenTheWidestGiveWay) {
  struct Case {
    const char* name;
    std::vector<ColumnFit> columns;
    int room;
    std::vector<int> widths;
  };
  // Request, Response, Count (60 fixed), Median Latency (110 fixed).
  const std::vector<ColumnFit> pairs = {{330, 0, 0}, {310, 0, 0}, {40, 60, 60}, {90, 110, 110}};
  const std::vector<Case> cases = {
      {"room to spare: every column whole, none stretched", pairs, 1200, {330, 310, 60, 110}},
      {"exactly the room", pairs, 810, {330, 310, 60, 110}},
      {"the widest gives first", pairs, 790, {310, 310, 60, 110}},
      {"then both alike", pairs, 600, {215, 215, 60, 110}},
      {"a short column stays whole while a wide one can give",
       {{80, 0, 0}, {500, 0, 0}},
       400,
       {80, 320}},
      {"no column below its minimum, even past the room",
       {{300, 120, 0}, {300, 0, 0}, {50, 60, 60}},
       200,
       {120, 20, 60}},
      {"an upper limit holds with room to spare", {{400, 40, 200}, {10, 40, 0}}, 1000, {200, 40}},
      {"no columns", {}, 100, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fittedColumnWidths(c.columns, c.room), c.widths) << c.name;
  }
}

}  // namespace pollwick::column_fit_test
