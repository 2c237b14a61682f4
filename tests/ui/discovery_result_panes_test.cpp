// The timeline, comparison and patterns panes of the discovery workspace on
// the real Lab: the timeline's lanes and list share the Lab's selection and
// add observations at a transfer's time; the comparison runs off the main
// thread and is applied on it, its log line arrives after the pane has gone;
// the patterns' sections after an analysis. (Both reached from the main window's navigator: in
// candidate_panes_test.cpp, with the candidate table.)

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "../app_discovery/analysed_session.hpp"
#include "app_model_world.hpp"
#include "pollwick/app_discovery/discovery_workspace.hpp"
#include "pollwick/ui_discovery/capture_comparison_pane.hpp"
#include "pollwick/ui_discovery/discovery_timeline_pane.hpp"
#include "pollwick/ui_inspector/transfer_grid.hpp"
#include "pollwick/ui_discovery/patterns_pane.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/hex_view.hpp"
#include "scoped_environment.hpp"
#include "ui_test_support.hpp"

namespace pollwick::discovery_result_panes_ui_test {

class ResultPanes : public ::testing::Test {
 protected:
  void TearDown() override {
    if (world_->model) {
      lab().waitForAnalysis();
      lab().waitForComparisons();
      world_->world->runReady();
    }
  }
  Lab& lab() { return world_->model->lab(); }
  void turn() {
    for (int round = 0; round < 3; ++round) {
      lab().waitForAnalysis();
      lab().waitForComparisons();
      lab().waitForWrites();
      world_->world->runReady();
      ui_test::settle();
    }
  }
  std::unique_ptr<ui::CaptureComparisonPane> comparison() {
    auto pane = std::make_unique<ui::CaptureComparisonPane>(*world_->model);
    pane->resize(1000, 700);
    return pane;
  }
  std::size_t comparedLines() {
    std::size_t n = 0;
    for (const AnalysisLogLine& line : lab().discoveryLog()) n += line.message.starts_with("Compared ");
    return n;
  }

  testing::TemporaryXDGFolders xdg_;
  std::unique_ptr<testing::AppModelWorld> world_ = std::make_unique<testing::AppModelWorld>();
};

// The timeline shows the session's first capture until one is picked; a
// click on a mark or a row sets the Lab's selection, which both show; the
// list's "Add Event Here…" and the header's button start an observation at
// the transfer's time; a drag on the lanes narrows only the list.
TEST_F(ResultPanes, TheTimelineSharesTheSelectionAndAddsEventsAtATransfersTime) {
  const UUID sessionID = testing::analysedCandidateSession(lab(), [this] { turn(); });
  const DiscoverySession session = *lab().currentDiscoverySession();
  ASSERT_EQ(session.id, sessionID);
  discovery_pane::DiscoveryWorkspace workspace(*world_->model);
  ui::DiscoveryTimelinePane pane(workspace);
  pane.resize(1000, 600);
  pane.show();
  ui_test::settle();
  EXPECT_FALSE(pane.noCapture()->isVisible());
  EXPECT_EQ(pane.picker()->count(), 3);
  EXPECT_EQ(pane.picker()->currentText(), QStringLiteral("Capture A \u2014 Capture 0")) << "the first, by fallback";
  EXPECT_FALSE(workspace.timelineCapture().has_value()) << "the fallback is not written back";
  Q_EMIT pane.picker()->activated(1);
  ui_test::settle();
  const UUID shown = session.captures[1].id;
  ASSERT_EQ(workspace.timelineCapture(), std::optional<UUID>(shown));
  EXPECT_EQ(pane.picker()->currentText(), QStringLiteral("Capture B \u2014 Capture 1"));
  EXPECT_EQ(pane.lanes()->canvas()->bookmarks.size(), 10u) << "the capture's observations as flags";

  // A mark on the lanes, then a row of the list, each sets the selection.
  ui::TransferGrid* grid = pane.grid();
  ASSERT_EQ(grid->model()->rowCount(), 15);
  ui::LaneCanvas* canvas = pane.lanes()->canvas();
  const LaneModel& lanes = canvas->model();
  ASSERT_EQ(lanes.count(), 15u);
  const std::size_t mark = 4;
  const QPointF at(lanes.xOf(lanes.time(mark), canvas->width()), 18 + 20 * lanes.row(mark) + 10);
  QTest::mouseClick(canvas, Qt::LeftButton, {}, at.toPoint());
  ui_test::settle();
  ASSERT_EQ(lab().selectedEventID(), std::optional<std::uint64_t>(lanes.id(mark)));
  ASSERT_EQ(grid->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(grid->gridModel()->rows().pointer(grid->selectionModel()->selectedRows().front().row())->id, lanes.id(mark))
      << "the list shows the lanes' pick";
  const int row = 7;
  const TransferPointer listed = grid->gridModel()->rows().pointer(row);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, 1)).center());
  ui_test::settle();
  ASSERT_EQ(lab().selectedEventID(), std::optional<std::uint64_t>(listed->id));
  EXPECT_EQ(canvas->selection, std::optional<std::uint64_t>(listed->id)) << "the lanes show the list's pick";

  // "Add Event at Selected Transfer", then "Add Event Here…" on another row.
  pane.addEventButton()->click();
  ASSERT_TRUE(workspace.addingEvent().has_value());
  EXPECT_EQ(workspace.addingEvent()->captureID, std::optional<UUID>(shown));
  EXPECT_EQ(workspace.addingEvent()->time, listed->timestamp);
  const TransferPointer other = grid->gridModel()->rows().pointer(2);
  std::unique_ptr<QMenu> menu(grid->makeContextMenu(grid->visualRect(grid->model()->index(2, 1)).center()));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Show in Protocol Inspector"));
  QAction* addHere = menu->actions()[0];
  EXPECT_EQ(addHere->text(), QStringLiteral("Add Event Here\u2026"));
  addHere->trigger();
  ASSERT_TRUE(workspace.addingEvent().has_value());
  EXPECT_EQ(workspace.addingEvent()->captureID, std::optional<UUID>(shown));
  EXPECT_EQ(workspace.addingEvent()->time, other->timestamp);
  EXPECT_NE(other->timestamp, listed->timestamp);
  menu->actions()[1]->trigger();
  EXPECT_EQ(lab().inspectorCaptureID(), std::optional<UUID>(shown));
  EXPECT_EQ(lab().inspectorFocus(), std::optional<std::uint64_t>(other->id));

  // A drag from 2.4 s to 3.4 s: two transfers listed, every one on the lanes.
  canvas->model().fitAll();
  const QPoint from(static_cast<int>(lanes.xOf(2.4, canvas->width())), 30);
  const QPoint to(static_cast<int>(lanes.xOf(3.4, canvas->width())), 30);
  ui_test::drag(canvas, from, to);
  ui_test::settle();
  ASSERT_TRUE(pane.range().has_value());
  EXPECT_EQ(grid->model()->rowCount(), 2);
  EXPECT_EQ(lanes.count(), 15u);

  // Another capture drops the range; a session without captures shows "No Capture".
  Q_EMIT pane.picker()->activated(2);
  ui_test::settle();
  EXPECT_FALSE(pane.range().has_value());
  EXPECT_EQ(grid->model()->rowCount(), 15);
  std::optional<DiscoverySession> empty;
  lab().createDiscoverySession("Empty", std::nullopt, "", [&](const DiscoverySession& s) { empty = s; });
  ui_test::settle();
  EXPECT_TRUE(pane.noCapture()->isVisible());
  EXPECT_EQ(grid->model()->rowCount(), 0);
  lab().trashDiscoverySession(empty->id);
}

TEST_F(ResultPanes, TheComparisonRunsOffTheMainThreadAndIsAppliedOnIt) {
  testing::analysedCandidateSession(lab(), [this] { turn(); });
  auto pane = comparison();
  pane->show();  // chooses the baseline and the first experiment, and compares
  EXPECT_EQ(pane->pickerA()->currentText(), QStringLiteral("Capture A"));
  EXPECT_EQ(pane->pickerB()->currentText(), QStringLiteral("Capture B"));
  EXPECT_TRUE(pane->running());
  EXPECT_FALSE(pane->compareButton()->isEnabled()) << "one comparison at a time";
  EXPECT_EQ(lab().comparisonsRunning(), 1u);
  lab().waitForComparisons();
  EXPECT_FALSE(pane->result().has_value()) << "finished off the main thread, not yet applied";
  EXPECT_TRUE(pane->emptyState()->isVisible());
  world_->world->runReady();
  ui_test::settle();
  ASSERT_TRUE(pane->result().has_value()) << "applied on the main executor";
  EXPECT_FALSE(pane->running());
  EXPECT_TRUE(pane->compareButton()->isEnabled());
  EXPECT_TRUE(pane->table()->isVisible());
  EXPECT_GT(pane->table()->rowCount(), 0);
  EXPECT_EQ(pane->table()->horizontalHeaderItem(3)->text(), QStringLiteral("Capture A"));
  EXPECT_TRUE(pane->countsLabel()->text().contains(QStringLiteral("only in Capture A")));
  EXPECT_EQ(comparedLines(), 1u);
  EXPECT_EQ(lab().discoveryLog().back().level, AnalysisLogLine::Level::done);

  // The same capture on both sides, then a stretch of it.
  pane->pickerB()->setCurrentIndex(0);
  pane->compareButton()->click();
  turn();
  ASSERT_TRUE(pane->result().has_value());
  EXPECT_EQ(pane->similarityLabel()->text().left(24), QStringLiteral("Sequence similarity 100 "));
  EXPECT_EQ(pane->table()->rowCount(), 0) << "every row is the same: hidden";
  pane->showUnchangedBox()->setChecked(true);
  EXPECT_GT(pane->table()->rowCount(), 0);
  EXPECT_EQ(pane->table()->item(0, 0)->text(), QStringLiteral("Same"));
  pane->rangeB()->setText(QStringLiteral("0.1\u20132.5"));
  pane->compareButton()->click();
  turn();
  EXPECT_NE(pane->table()->item(0, 0)->text(), QStringLiteral("Same")) << "a stretch against the whole";
  EXPECT_EQ(comparedLines(), 3u);
}

TEST_F(ResultPanes, AComparisonLogsItsLineAfterThePaneHasGone) {
  testing::analysedCandidateSession(lab(), [this] { turn(); });
  auto pane = comparison();
  pane->show();
  ASSERT_TRUE(pane->running());
  pane.reset();
  EXPECT_EQ(lab().comparisonsRunning(), 1u) << "closing neither cancels nor drops the run";
  lab().waitForComparisons();
  world_->world->runReady();
  EXPECT_EQ(comparedLines(), 1u);
  EXPECT_EQ(lab().comparisonsRunning(), 0u);
}

// Two shapes whose payloads differ between the baseline and the experiment:
// the first is shown at once, the other when picked in the list; each side
// shows its own bytes with the same changed offsets marked.
TEST_F(ResultPanes, PayloadDifferencesShowBothSidesWithTheSameMarkedOffsets) {
  constexpr auto IN = TransferDirection::deviceToHost;
  constexpr auto OUT = TransferDirection::hostToDevice;
  std::optional<DiscoverySession> made;
  lab().createDiscoverySession("Payloads", std::nullopt, "", [&](const DiscoverySession& s) { made = s; });
  ASSERT_TRUE(made.has_value());
  const Bytes commandA{0xAA, 0x01, 0x10, 0x20};
  const Bytes commandB{0xAA, 0x02, 0x10, 0x21};
  const Bytes statusA{0x01, 0x00};
  const Bytes statusB{0x01, 0x05};
  for (int side = 0; side < 2; ++side) {
    std::vector<TransferPointer> events;
    std::uint64_t id = 1;
    for (int k = 0; k < 3; ++k) {
      events.push_back(testing::labTransfer(id++, k + 0.2, "A", 0x02, OUT, side == 0 ? commandA : commandB));
      events.push_back(testing::labTransfer(id++, k + 0.6, "A", 0x81, IN, side == 0 ? statusA : statusB));
    }
    const auto capture = testing::labCapture(side == 0 ? "Before" : "After", events);
    lab().storeCapture(capture, false);
    lab().addCaptureToDiscoverySession(capture->id, made->id,
                                       side == 0 ? SessionCaptureRole::baseline : SessionCaptureRole::experiment);
  }
  turn();
  auto pane = comparison();
  pane->show();
  turn();
  ASSERT_TRUE(pane->result().has_value());
  const CaptureDiff& diff = *pane->result();
  ASSERT_EQ(diff.payloadDiffs.size(), 2u);
  const auto shapeOf = [&](std::uint16_t endpoint) {
    for (const PayloadDiff& p : diff.payloadDiffs) {
      if (p.endpoint == endpoint) return p.shape;
    }
    ADD_FAILURE() << "no payload difference on endpoint " << endpoint;
    return std::string();
  };
  struct Case {
    std::string shape;
    Bytes a;
    Bytes b;
    std::vector<std::int64_t> changed;
  };
  const Case cases[] = {{shapeOf(0x02), commandA, commandB, {1, 3}}, {shapeOf(0x81), statusA, statusB, {1}}};
  // The first difference is shown without a pick; then each is picked.
  const auto expectShown = [&](const Case& c) {
    SCOPED_TRACE(c.shape);
    EXPECT_FALSE(pane->findChild<QLabel*>(QStringLiteral("noPayloadDifferences"))->isVisible());
    ASSERT_TRUE(pane->hexA()->input().bytes && pane->hexB()->input().bytes);
    EXPECT_EQ(*pane->hexA()->input().bytes, c.a);
    EXPECT_EQ(*pane->hexB()->input().bytes, c.b);
    EXPECT_EQ(pane->hexA()->input().differing, c.changed);
    EXPECT_EQ(pane->hexB()->input().differing, c.changed);
  };
  expectShown(diff.payloadDiffs.front().shape == cases[0].shape ? cases[0] : cases[1]);
  for (const Case& c : cases) {
    QListWidgetItem* row = nullptr;
    for (int i = 0; i < pane->payloadList()->count(); ++i) {
      QListWidgetItem* item = pane->payloadList()->item(i);
      if (item->text().startsWith(QString::fromStdString(c.shape) + QLatin1Char('\n'))) row = item;
    }
    ASSERT_NE(row, nullptr) << c.shape;
    pane->payloadList()->setCurrentItem(row);
    ui_test::settle();
    expectShown(c);
  }
}

TEST_F(ResultPanes, PatternsShowTheSevenSectionsOnceAnalysed) {
  std::optional<DiscoverySession> made;
  lab().createDiscoverySession("Lamp", std::nullopt, "", [&](const DiscoverySession& s) { made = s; });
  ui::PatternsPane pane(*world_->model);
  pane.resize(700, 600);
  pane.show();
  ui_test::settle();
  EXPECT_TRUE(pane.notAnalyzed()->isVisible());
  EXPECT_TRUE(pane.sections().empty());
  testing::analysedCandidateSession(lab(), [this] { turn(); });
  ASSERT_EQ(pane.sections().size(), 7u);
  EXPECT_TRUE(pane.sections()[0]->titleLabel()->text().contains(QStringLiteral("(")));
  EXPECT_FALSE(pane.notAnalyzed()->isVisible());
  lab().trashDiscoverySession(made->id);
}

}  // namespace pollwick::discovery_result_panes_ui_test
