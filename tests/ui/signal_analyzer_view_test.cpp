// The signal analyzer pane over an application model in virtual time (the
// analysis's outcome waits in the ManualExecutor until the test runs it):
// the empty state and pickers, Analyze and Ctrl+R while an analysis runs,
// the first candidate selected and the console line, Reject and Undo, when
// Add to Profile… is disabled, the byte grid read from the stores analysed,
// closing the pane mid-run, and the add sheet.

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include "app_model_world.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_monitor/signal_analyzer_view.hpp"
#include "scoped_environment.hpp"
#include "transfer_builders.hpp"
#include "ui_test_support.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::signal_analyzer_view_test {

using ui::SignalAnalyzerView;
namespace az = analyzer;

class SignalAnalyzerViewTest : public ::testing::Test {
 protected:
  AppModel& model() { return *world_.model; }
  Lab& lab() { return model().lab(); }
  SignalAnalyzerView& view() {
    if (!view_) {
      view_ = std::make_unique<SignalAnalyzerView>(model());
      view_->resize(1100, 760);
      view_->show();
      ui_test::settle();
    }
    return *view_;
  }
  // OUT transfers of EP 1 (payload 01 FF) after each "LED ON" marker, IN
  // polling on EP 0x81 every half second; with `answerAfter`, each OUT is
  // answered on EP 0x82 that much later.
  void feedLive(const std::vector<double>& markerTimes, double noiseUntil, double answerAfter = 0) {
    std::vector<TransferEvent> events;
    for (double t : markerTimes) {
      events.push_back(*testing::labTransfer(0, t + 0.1, "1209:0001:1", 0x01, testing::OUT, {0x01, 0xFF}));
      if (answerAfter > 0) {
        events.push_back(
            *testing::labTransfer(0, t + 0.1 + answerAfter, "1209:0001:1", 0x82, testing::IN, {0x02, 0x01}));
      }
      lab().live().addMarker({UUID::random(), t, "LED ON", ""});
    }
    for (double t = 0.05; t < noiseUntil; t += 0.5) {
      events.push_back(*testing::labTransfer(0, t, "1209:0001:1", 0x81, testing::IN, {0x00}));
    }
    std::ranges::sort(events, {}, &TransferEvent::timestamp);
    lab().live().append(std::move(events));
    lab().liveRevision.set(lab().live().revision());
  }
  void finish() {
    view().runner().waitForThread();
    world_.world->runReady();
    ui_test::settle();
  }
  std::int64_t consoleCount(std::string_view prefix) {
    return std::ranges::count_if(model().console.entries(),
                                 [prefix](const ConsoleEntry& e) { return e.message.starts_with(prefix); });
  }
  const az::AnalyzerState& state() { return view().runner().state(); }
  // The row of the first correlation of the OUT cluster.
  int outRow() {
    const auto& correlations = state().report->correlations;
    for (std::size_t i = 0; i < correlations.size(); ++i) {
      if (correlations[i].cluster.signature.direction == TransferDirection::hostToDevice) return static_cast<int>(i);
    }
    return -1;
  }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld world_;
  std::unique_ptr<SignalAnalyzerView> view_;
};

TEST_F(SignalAnalyzerViewTest, StartsEmptyWithLiveAsActionAndBoundedSteppers) {
  auto& v = view();
  auto* body = v.findChild<QStackedWidget*>();
  ASSERT_NE(body, nullptr);
  auto* empty = v.findChild<ui::EmptyState*>(QStringLiteral("analyzerEmptyState"));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->title(), "Compare Captures");
  EXPECT_EQ(v.baselinePicker()->count(), 1);
  EXPECT_EQ(v.baselinePicker()->currentText(), "None");
  EXPECT_EQ(v.actionPicker()->count(), 1);
  EXPECT_EQ(v.actionPicker()->currentText(), "Live Capture");

  const UUID saved = testing::storeSavedCapture(lab(), "Idle", {testing::transferAt(1)});
  ui_test::settle();
  ASSERT_EQ(v.actionPicker()->count(), 2);
  EXPECT_EQ(v.actionPicker()->itemText(1), "Live: Idle");
  Q_EMIT v.actionPicker()->activated(1);
  EXPECT_EQ(az::shownAction(state()), saved);
  Q_EMIT v.actionPicker()->activated(0);
  EXPECT_TRUE(state().useLiveAsAction);
  EXPECT_EQ(state().actionID, std::nullopt);

  // The steppers join the pickers' row only where it fits.
  EXPECT_FALSE(v.formInOneRow());
  v.resize(1500, 760);
  ui_test::settle();
  EXPECT_TRUE(v.formInOneRow());
  v.resize(700, 760);
  ui_test::settle();
  EXPECT_FALSE(v.formInOneRow());

  v.beforeStepper()->stepBy(100);
  EXPECT_EQ(state().params.windowBefore, 10);
  v.afterStepper()->stepBy(-100);
  EXPECT_EQ(state().params.windowAfter, 0);
  v.toleranceStepper()->stepBy(20);
  EXPECT_EQ(state().params.maxByteDifference, 8);
  EXPECT_EQ(state().params.pairingWindow, 0.2);
}

TEST_F(SignalAnalyzerViewTest, AnalyzeRunsOnceSelectsTheFirstCandidateAndWritesTheSummary) {
  feedLive({10, 20, 30, 40, 50}, 55);
  auto& v = view();
  QTest::mouseClick(v.analyzeButton(), Qt::LeftButton);
  EXPECT_TRUE(state().running);
  EXPECT_FALSE(v.analyzeButton()->isEnabled());
  QTest::keyClick(&v, Qt::Key_R, Qt::ControlModifier);  // ignored while running
  v.analyze();
  finish();
  EXPECT_TRUE(v.analyzeButton()->isEnabled());
  ASSERT_TRUE(state().report);
  ASSERT_FALSE(state().report->correlations.empty());
  EXPECT_EQ(state().selected, state().report->correlations.front().id());
  const auto rows = v.table(az::ResultTab::candidates)->selectionModel()->selectedRows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.front().row(), 0);
  EXPECT_EQ(consoleCount("Signal analysis: "), 1);
  const auto candidates = std::ranges::count_if(state().report->correlations, [](const CorrelationResult& c) {
    return c.status == VerificationStatus::candidate;
  });
  EXPECT_EQ(consoleCount(fmt::format("Signal analysis: {}, {}.",
                                     countedText(static_cast<std::int64_t>(state().report->clusters.size()),
                                                 "message cluster", "message clusters"),
                                     countedText(candidates, "candidate", "candidates"))),
            1);
  EXPECT_TRUE(ui_test::inaccessibleControls(&v).isEmpty()) << ui_test::inaccessibleControls(&v).join(", ").toStdString();
  EXPECT_EQ(v.tabPicker()->segment(0)->text(),
            QString::fromStdString(fmt::format("Candidates ({})", state().report->correlations.size())));

  // Ctrl+R runs the next one; the tab stays.
  v.tabPicker()->segment(4)->click();
  QTest::keyClick(&v, Qt::Key_R, Qt::ControlModifier);
  EXPECT_TRUE(state().running);
  finish();
  EXPECT_EQ(consoleCount("Signal analysis: "), 2);
  EXPECT_EQ(state().tab, 4);
}

// With room to spare no cell is cut: the request and response shapes show
// whole, and the fixed columns keep their widths.
TEST_F(SignalAnalyzerViewTest, ResultColumnsTakeTheWidthOfTheirContentWhileThereIsRoom) {
  feedLive({10, 20, 30, 40, 50}, 55, 0.05);
  auto& v = view();
  v.analyze();
  finish();
  ASSERT_FALSE(state().report->pairs.empty());
  v.tabPicker()->segment(2)->click();
  ui_test::settle();
  QTableView* table = v.table(az::ResultTab::pairs);
  ASSERT_TRUE(table->isVisible());
  QHeaderView* header = table->horizontalHeader();
  const auto used = [&] {
    int sum = 0;
    for (int i = 0; i < header->count(); ++i) sum += header->sectionSize(i);
    return sum;
  };
  EXPECT_LT(used(), table->viewport()->width()) << "room to spare";
  for (int column : {0, 1}) {
    const int content =
        std::max(static_cast<const QAbstractItemView*>(table)->sizeHintForColumn(column), header->sectionSizeHint(column));
    EXPECT_GT(content, 100) << "wider than a default column";
    EXPECT_GE(header->sectionSize(column), content) << column;
  }
  EXPECT_EQ(header->sectionSize(2), 60);
  EXPECT_EQ(header->sectionSize(3), 110);
}

TEST_F(SignalAnalyzerViewTest, RejectTwiceUndoesAndAddIsDisabledWhereNoCommandCanBeMade) {
  feedLive({10, 20, 30, 40, 50}, 55);
  auto& v = view();
  v.analyze();
  finish();
  const int row = outRow();
  ASSERT_GE(row, 0);
  v.table(az::ResultTab::candidates)->selectRow(row);
  ui_test::settle();
  ASSERT_NE(v.addButton(), nullptr);
  EXPECT_TRUE(v.addButton()->isEnabled());
  EXPECT_EQ(v.addButton()->toolTip(),
            ui::plainToolTipText("Adds a Candidate command. It can't be sent until it is Documented or Verified."));

  const std::string id = state().report->correlations[static_cast<std::size_t>(row)].id();
  QTest::mouseClick(v.rejectButton(), Qt::LeftButton);
  EXPECT_TRUE(state().rejected.contains(id));
  EXPECT_EQ(v.rejectButton()->text(), "Undo Reject");
  EXPECT_FALSE(v.addButton()->isEnabled());
  const QModelIndex status = v.table(az::ResultTab::candidates)->model()->index(row, 0);
  EXPECT_EQ(status.data().toString(), "Rejected");
  QTest::mouseClick(v.rejectButton(), Qt::LeftButton);
  EXPECT_FALSE(state().rejected.contains(id));
  EXPECT_EQ(v.rejectButton()->text(), "Reject");
  EXPECT_TRUE(v.addButton()->isEnabled());

  // An IN candidate, a payload not captured, a payload the command draft refuses.
  auto& runnerState = view().runner().state();
  AnalysisReport report = *runnerState.report;
  CorrelationResult& c = report.correlations[static_cast<std::size_t>(row)];
  struct Case {
    const char* name;
    std::function<void(CorrelationResult&)> change;
    bool hasTooltipReason;
  };
  const CorrelationResult original = c;
  for (const Case& k : std::vector<Case>{
           {"IN", [](CorrelationResult& r) { r.cluster.signature.direction = TransferDirection::deviceToHost; }, false},
           {"unknown payload", [](CorrelationResult& r) { r.cluster.payloadKnown = false; }, false},
           {"truncated", [](CorrelationResult& r) { r.cluster.payloadTruncated = true; }, true}}) {
    c = original;
    k.change(c);
    runnerState.report = report;
    runnerState.selected = c.id();
    v.refresh();
    ASSERT_NE(v.addButton(), nullptr) << k.name;
    EXPECT_FALSE(v.addButton()->isEnabled()) << k.name;
    if (k.hasTooltipReason) {
      EXPECT_EQ(v.addButton()->toolTip(), ui::plainToolTipText(ui::qstr(commandDraftRefusal(*c.draftSource())->message())))
          << k.name;
    }
    v.openAddSheet();
    EXPECT_EQ(v.addSheet(), nullptr) << k.name;
  }
  // Without a captured payload neither the grid nor the comparison shows.
  c = original;
  c.cluster.payloadKnown = false;
  runnerState.report = report;
  v.refresh();
  EXPECT_EQ(v.byteGrid(), nullptr);
  EXPECT_EQ(v.comparePicker(), nullptr);
}

TEST_F(SignalAnalyzerViewTest, TheGridKeepsTheBytesAnalysedAfterThePickersChange) {
  feedLive({10, 20, 30}, 35);
  auto& v = view();
  v.analyze();
  finish();
  v.table(az::ResultTab::candidates)->selectRow(outRow());
  ui_test::settle();
  ASSERT_NE(v.byteGrid(), nullptr);
  const auto rows = v.byteGrid()->grid().rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0].text, "01");
  EXPECT_EQ(rows[0][1].text, "FF");

  // Another capture with the same ids as the action picker's choice.
  std::vector<TransferEvent> others;
  for (int i = 0; i < 40; ++i) others.push_back(*testing::labTransfer(0, i, "X", 0x01, testing::OUT, {0xEE, 0xEE}));
  testing::storeSavedCapture(lab(), "Other", std::move(others));
  ui_test::settle();
  Q_EMIT v.actionPicker()->activated(1);
  v.refresh();
  ASSERT_NE(v.byteGrid(), nullptr);
  EXPECT_EQ(v.byteGrid()->grid().rows[0][0].text, "01");

  // The live capture cleared: its transfers are gone, nothing else shows.
  lab().clearLiveCapture();
  lab().live().append(std::vector<TransferEvent>{*testing::labTransfer(0, 1, "X", 0x01, testing::OUT, {0xEE})});
  v.refresh();
  EXPECT_EQ(v.byteGrid(), nullptr);
}

TEST_F(SignalAnalyzerViewTest, ClosingThePaneMidRunWritesNothing) {
  feedLive({10, 20, 30}, 35);
  view().analyze();
  view().runner().waitForThread();
  view_.reset();
  world_.world->runReady();
  ui_test::settle();
  EXPECT_EQ(consoleCount("Signal analysis: "), 0);
}

TEST_F(SignalAnalyzerViewTest, TheAddSheetPreselectsTheDevicesProfileAndAddsTheCommand) {
  DeviceProfile profile;
  profile.id = UUID::random();
  profile.name = "Lamp";
  profile.vendorID = 0x1209;
  profile.productID = 0x0001;
  lab().saveProfile(profile, "Created");
  feedLive({10, 20, 30, 40, 50}, 55);
  auto& v = view();
  v.analyze();
  finish();
  v.table(az::ResultTab::candidates)->selectRow(outRow());
  ui_test::settle();
  QTest::mouseClick(v.addButton(), Qt::LeftButton);
  ui_test::settle();
  ui::AddCandidateSheet* sheet = v.addSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isModal());
  EXPECT_EQ(sheet->profilePicker()->currentText(), "Lamp (1209:0001)");
  EXPECT_EQ(sheet->nameField()->text(), "LED ON");
  EXPECT_TRUE(ui_test::inaccessibleControls(sheet).isEmpty())
      << ui_test::inaccessibleControls(sheet).join(", ").toStdString();
  EXPECT_TRUE(sheet->addButton()->isEnabled());
  sheet->nameField()->clear();
  EXPECT_FALSE(sheet->addButton()->isEnabled());
  sheet->nameField()->setText(QStringLiteral("Light"));
  sheet->interfaceField()->setText(QStringLiteral("-1"));
  const std::int64_t revision = lab().profiles().front().revision;
  QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
  ui_test::settle();
  EXPECT_EQ(v.addSheet(), nullptr);
  const DeviceProfile& saved = lab().profiles().front();
  EXPECT_EQ(saved.revision, revision + 1);
  ASSERT_FALSE(saved.commands.empty());
  EXPECT_EQ(saved.commands.back().name, "Light");
  EXPECT_EQ(saved.commands.back().interfaceNumber, std::optional<std::int64_t>(-1));
  EXPECT_EQ(saved.commands.back().verification, VerificationStatus::candidate);
  EXPECT_EQ(saved.changeLog.back().note, "Added candidate Light from Signal Analyzer");
}

}  // namespace pollwick::signal_analyzer_view_test
