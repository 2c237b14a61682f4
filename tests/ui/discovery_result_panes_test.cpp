// The comparison and patterns panes of the discovery workspace on the real
// Lab: the comparison runs off the main thread and is applied on it, its
// log line arrives after the pane has gone; the patterns' sections after an
// analysis. (Both reached from the main window's navigator: in
// candidate_panes_test.cpp, with the candidate table.)

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "../app_discovery/analysed_session.hpp"
#include "app_model_world.hpp"
#include "pollwick/ui_discovery/capture_comparison_pane.hpp"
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

TEST_F(ResultPanes, PayloadDifferencesShowBothSidesWithTheSameMarkedOffsets) {
  testing::analysedCandidateSession(lab(), [this] { turn(); });
  auto pane = comparison();
  pane->show();
  turn();
  ASSERT_TRUE(pane->result().has_value());
  const CaptureDiff& diff = *pane->result();
  if (diff.payloadDiffs.empty()) {
    EXPECT_TRUE(pane->findChild<QLabel*>(QStringLiteral("noPayloadDifferences"))->isVisible());
    return;
  }
  const PayloadDiff& first = diff.payloadDiffs.front();
  EXPECT_EQ(pane->hexA()->input().differing, first.changedOffsets);
  EXPECT_EQ(pane->hexB()->input().differing, first.changedOffsets);
  EXPECT_EQ(*pane->hexA()->input().bytes, first.a);
  EXPECT_EQ(*pane->hexB()->input().bytes, first.b);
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
