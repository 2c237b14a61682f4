// The transfer grid over the inspector cache's lists: deltas as row
// removals and insertions, who may call onSelect, the focus, the row menu
// and the user's columns.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "external_tools.hpp"
#include "pollwick/app_inspector/inspector_cache.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/ui_inspector/transfer_grid.hpp"
#include "pollwick/ui_kit/column_settings.hpp"
#include "transfer_builders.hpp"
#include "ui_test_support.hpp"

namespace pollwick::transfer_grid_test {

using ui::TransferGrid;

// A live store shown through the inspector cache in a grid.
struct World {
  testing::TemporaryFolder folder;
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  Settings settings{folder.path() / "settings.json", executor};
  CaptureStore store;
  InspectorCache cache;
  TransferFilter filter;
  TransferGrid grid{settings};
  std::optional<std::uint64_t> selection;
  std::optional<std::uint64_t> focus;
  std::vector<std::optional<std::uint64_t>> selected;  // what onSelect heard

  explicit World(std::int64_t capacity) : store(capacity) {
    grid.setOnSelect([this](std::optional<std::uint64_t> id) { selected.push_back(id); });
    grid.resize(900, 400);
    grid.show();
  }

  void append(int n) {
    std::vector<TransferEvent> events;
    for (int i = 0; i < n; ++i) {
      TransferEvent e = testing::transferAt(static_cast<double>(store.totalCount() + i) * 0.001);
      e.endpointAddress = std::uint8_t{0x81};
      e.direction = testing::IN;
      events.push_back(std::move(e));
    }
    store.append(std::move(events));
  }

  InspectorCache::Change show() {
    const auto refresh = cache.refresh(std::nullopt, store, filter, {});
    std::optional<ListDelta> delta;
    if (refresh.change == InspectorCache::Change::delta) delta = refresh.delta;
    grid.setInput({cache.events(), cache.stamp(), delta, selection, focus});
    ui_test::settle();
    return refresh.change;
  }

  std::uint64_t topID() const {
    const int row = grid.rowAt(0);
    return row < 0 ? 0 : grid.gridModel()->rows()[row].id;
  }
  std::optional<std::uint64_t> selectedID() const {
    const auto rows = grid.selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    return grid.gridModel()->rows()[rows.first().row()].id;
  }
  void click(int row, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(grid.viewport(), button, {}, grid.visualRect(grid.model()->index(row, 1)).center());
  }
};

TEST(TransferGrid, DeltasMoveRowsKeepingScrollAndSelection) {
  World w(200);
  QAbstractItemModelTester tester(w.grid.gridModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy resets(w.grid.gridModel(), &QAbstractItemModel::modelReset);
  QSignalSpy removed(w.grid.gridModel(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(w.grid.gridModel(), &QAbstractItemModel::rowsInserted);
  w.append(200);
  w.selection = 150;
  EXPECT_EQ(w.show(), InspectorCache::Change::reset);
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(w.selectedID(), 150u);
  EXPECT_EQ(w.grid.visualRect(w.grid.model()->index(0, 0)).height(), 18);
  w.grid.verticalScrollBar()->setValue(120 * 18);
  ui_test::settle();
  ASSERT_EQ(w.topID(), 121u);

  w.append(50);  // ids 201 to 250; 1 to 50 leave the ring
  EXPECT_EQ(w.show(), InspectorCache::Change::delta);
  EXPECT_EQ(resets.count(), 1);
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed.first().at(1).toInt(), 0);
  EXPECT_EQ(removed.first().at(2).toInt(), 49);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted.first().at(1).toInt(), 150);
  EXPECT_EQ(w.topID(), 121u);        // the same transfers in view
  EXPECT_EQ(w.selectedID(), 150u);   // and the same one selected
  EXPECT_EQ(w.grid.gridModel()->rows().interval(0), std::nullopt);

  w.append(120);  // the selected transfer leaves too
  w.show();
  EXPECT_EQ(w.selectedID(), std::nullopt);
  EXPECT_EQ(w.topID(), 171u);
  EXPECT_TRUE(w.selected.empty());  // removals never call onSelect

  w.filter.errorsOnly = true;  // a new key: one reset
  w.show();
  EXPECT_EQ(resets.count(), 2);
  EXPECT_EQ(w.grid.model()->rowCount(), 0);
}

TEST(TransferGrid, OnlyTheUsersClicksCallOnSelect) {
  World w(100);
  w.append(5);
  w.selection = 999;  // not listed: nothing selected, nobody told
  w.show();
  EXPECT_EQ(w.selectedID(), std::nullopt);
  w.selection = 2;
  w.show();
  EXPECT_EQ(w.selectedID(), 2u);
  EXPECT_TRUE(w.selected.empty());

  w.click(3);
  EXPECT_EQ(w.selected, (std::vector<std::optional<std::uint64_t>>{4}));
  w.click(3);  // no change, no call
  w.click(4, Qt::RightButton);  // the menu's click leaves the selection
  EXPECT_EQ(w.selectedID(), 4u);
  QTest::keyClick(&w.grid, Qt::Key_Up);
  QTest::mouseClick(w.grid.viewport(), Qt::LeftButton, {}, QPoint(20, 5 * 18 + 40));  // below the rows
  QTest::mouseClick(w.grid.viewport(), Qt::LeftButton, {}, QPoint(20, 5 * 18 + 60));  // nothing left to clear
  EXPECT_EQ(w.selected, (std::vector<std::optional<std::uint64_t>>{4, 3, std::nullopt}));
  EXPECT_EQ(w.selectedID(), std::nullopt);
}

TEST(TransferGrid, AFocusScrollsOnceAlsoWhenItsRowComesLater) {
  World w(1000);
  w.append(100);
  w.focus = 400;
  w.show();
  EXPECT_EQ(w.grid.verticalScrollBar()->value(), 0);
  w.append(400);
  w.show();
  const auto visible = [&](std::uint64_t id) {
    const auto row = w.grid.gridModel()->rows().rowOf(id);
    const QRect r = w.grid.visualRect(w.grid.model()->index(static_cast<int>(*row), 0));
    return r.top() >= 0 && r.bottom() <= w.grid.viewport()->height();
  };
  EXPECT_TRUE(visible(400));
  w.grid.verticalScrollBar()->setValue(0);
  w.append(1);
  w.show();  // the same focus again: no second scroll
  EXPECT_EQ(w.grid.verticalScrollBar()->value(), 0);
  w.focus = 300;
  w.show();
  EXPECT_TRUE(visible(300));
}

TEST(TransferGrid, RowMenuOnlyOverRowsAndActsOnTheTransferClicked) {
  World w(10);
  w.append(5);
  w.show();
  std::vector<std::uint64_t> acted;
  w.grid.setContextActions({{QStringLiteral("Show Only This Endpoint"), {}},
                            {QStringLiteral("Bookmark"), [&](const TransferEvent& e) { acted.push_back(e.id); }}});
  EXPECT_EQ(w.grid.makeContextMenu(QPoint(20, 5 * 18 + 30)), nullptr);
  std::unique_ptr<QMenu> menu(w.grid.makeContextMenu(w.grid.visualRect(w.grid.model()->index(3, 0)).center()));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Bookmark"));
  w.append(3);  // rows move under the open menu
  w.show();
  menu->actions()[1]->trigger();
  menu->actions()[0]->trigger();  // an entry without an action does nothing
  EXPECT_EQ(acted, (std::vector<std::uint64_t>{4}));
  w.append(10);  // the transfer left the list: nothing to act on
  w.show();
  menu->actions()[1]->trigger();
  EXPECT_EQ(acted.size(), 1u);
}

TEST(TransferGrid, NotesAndBookmarksAreDrawnAfreshAtTheSameRevision) {
  World w(10);
  w.append(2);
  std::string note = "first";
  w.grid.setNote([&](const TransferEvent&) { return note; });
  w.grid.setBookmarked([](const TransferEvent& e) { return e.id == 2; });
  w.show();
  const auto cell = [&](int row, TransferGridColumn column) {
    return w.grid.model()->data(w.grid.model()->index(row, static_cast<int>(column))).toString();
  };
  EXPECT_EQ(cell(1, TransferGridColumn::id), QStringLiteral("⚑ 2"));
  EXPECT_EQ(cell(0, TransferGridColumn::id), QStringLiteral("1"));
  note = "second";
  QSignalSpy changed(w.grid.gridModel(), &QAbstractItemModel::dataChanged);
  w.show();  // same stamp, same count
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(cell(0, TransferGridColumn::annotation), QStringLiteral("second"));
}

TEST(TransferGrid, ColumnsSurviveASecondGridOnTheSameSettings) {
  World w(10);
  QHeaderView* header = w.grid.horizontalHeader();
  const int data = static_cast<int>(TransferGridColumn::data);
  const int device = static_cast<int>(TransferGridColumn::device);
  header->moveSection(header->visualIndex(data), 0);
  header->resizeSection(data, 300);
  std::unique_ptr<QMenu> menu(w.grid.columnSettings()->makeMenu(&w.grid));
  menu->actions()[header->visualIndex(device)]->trigger();  // hides "Device"
  EXPECT_TRUE(header->isSectionHidden(device));

  const auto stored = w.settings.value(TransferGrid::columnsKey);
  ASSERT_TRUE(stored && stored->is_array());
  EXPECT_EQ((*stored)[0], (json::Value{{"id", "data"}, {"width", 300}, {"visible", true}}));
  EXPECT_EQ((*stored)[3], (json::Value{{"id", "device"}, {"width", 96}, {"visible", false}}));

  TransferGrid second(w.settings);
  QHeaderView* again = second.horizontalHeader();
  EXPECT_EQ(again->logicalIndex(0), data);
  EXPECT_EQ(again->sectionSize(data), 300);
  EXPECT_TRUE(again->isSectionHidden(device));
  EXPECT_EQ(second.columnSettings()->arrangement(), w.grid.columnSettings()->arrangement());
  EXPECT_TRUE(ui_test::inaccessibleControls(&second).isEmpty()) << ui_test::inaccessibleControls(&second).join(", ").toStdString();
}

}  // namespace pollwick::transfer_grid_test
