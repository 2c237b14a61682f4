// A table's stored column arrangement: read forgivingly, written back alike.

#include <gtest/gtest.h>

#include "pollwick/app_ui_kit/column_arrangement.hpp"
#include "pollwick/core/json_impl.hpp"

namespace pollwick::column_arrangement_test {

constexpr ColumnDefault columns[] = {{"time", 92}, {"id", 64}, {"data", 230}};

std::vector<ColumnState> arranged(std::string_view stored) {
  return arrangedColumns(json::parse(stored), columns, 24);
}

TEST(ColumnArrangement, StoredOrderWidthsAndVisibilityWithUnknownIgnoredAndMissingAppended) {
  EXPECT_EQ(arrangedColumns(std::nullopt, columns, 24),
            (std::vector<ColumnState>{{"time", 92, true}, {"id", 64, true}, {"data", 230, true}}));
  EXPECT_EQ(arranged(R"([{"id":"data","width":300,"visible":true},{"id":"gone","width":10},
                         {"id":"id","width":70,"visible":false}])"),
            (std::vector<ColumnState>{{"data", 300, true}, {"id", 70, false}, {"time", 92, true}}));
  // Entries of the wrong shape are skipped; a bad width keeps the initial one; a
  // width below the minimum is raised; a repeated id counts once.
  EXPECT_EQ(arranged(R"([3,{"width":5},{"id":7},{"id":"id","width":1.5},{"id":"time","width":2},
                         {"id":"time","width":500},{"id":"data","width":99999999999}])"),
            (std::vector<ColumnState>{{"id", 64, true}, {"time", 24, true}, {"data", 230, true}}));
  EXPECT_EQ(arranged(R"({"id":"time"})"), arrangedColumns(std::nullopt, columns, 24));
  // Nothing visible would leave an empty table: everything shows.
  EXPECT_EQ(arranged(R"([{"id":"time","visible":false},{"id":"id","visible":false},{"id":"data","visible":false}])"),
            arrangedColumns(std::nullopt, columns, 24));
}

TEST(ColumnArrangement, WrittenFormReadsBackTheSame) {
  const std::vector<ColumnState> arrangement{{"id", 70, false}, {"data", 300, true}, {"time", 92, true}};
  const json::Value stored = columnArrangementValue(arrangement);
  EXPECT_EQ(json::write(stored, {false, false}),
            R"([{"id":"id","visible":false,"width":70},{"id":"data","visible":true,"width":300},)"
            R"({"id":"time","visible":true,"width":92}])");
  EXPECT_EQ(arrangedColumns(stored, columns, 24), arrangement);
}

}  // namespace pollwick::column_arrangement_test
