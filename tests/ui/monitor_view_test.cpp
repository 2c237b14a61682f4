// The live signal monitor over an application model in virtual time: its
// first state, what a saved capture disables, pause and its shortcut, the
// toolbar's two arrangements, the Save Capture prompt, the no-capture
// banner, the transfer table while a simulated source feeds the live store
// (checked by QAbstractItemModelTester) and its selection, the inspector.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app_model_world.hpp"
#include "pollwick/ui_inspector/sources_menu.hpp"
#include "pollwick/ui_inspector/timeline_canvas.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/hex_view.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_monitor/monitor_view.hpp"
#include "scoped_environment.hpp"
#include "transfer_builders.hpp"
#include "ui_test_support.hpp"

namespace pollwick::monitor_view_test {

using ui::LiveSignalMonitorView;
using ui::MonitorToolbar;

class MonitorViewTest : public ::testing::Test {
 protected:
  AppModel& model() { return *world_.model; }
  Lab& lab() { return model().lab(); }
  LiveSignalMonitorView& view(int width = 1400) {
    if (!view_) {
      view_ = std::make_unique<LiveSignalMonitorView>(model(), dialogs_);
      view_->resize(width, 860);
      view_->show();
      ui_test::settle();
    }
    return *view_;
  }
  MonitorToolbar& toolbar() { return *view().toolbar(); }
  // Appends transfers to the live store as a drain does.
  void feed(int count, double start, double step = 0.01) {
    std::vector<TransferEvent> events;
    for (int i = 0; i < count; ++i) {
      TransferEvent e = testing::transferAt(start + i * step, "K", "Keys");
      e.direction = i % 2 == 0 ? TransferDirection::hostToDevice : TransferDirection::deviceToHost;
      e.endpointAddress = Observed<std::uint8_t>(e.direction == TransferDirection::deviceToHost ? 0x81 : 0x01);
      e.actualLength = Observed<std::int64_t>(8);
      e.payload = PayloadState::captured({1, 2, 3, 4, 5, 6, 7, 8}, 8);
      events.push_back(std::move(e));
    }
    lab().live().append(std::move(events));
    lab().liveRevision.set(lab().live().revision());
  }

  // A saved capture goes into the data folder: each test has its own.
  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld world_;
  ui_test::FakeDialogs dialogs_;
  std::unique_ptr<LiveSignalMonitorView> view_;
};

TEST_F(MonitorViewTest, StartsFollowingTheLiveCaptureWithEveryControlOn) {
  auto& v = view();
  auto& t = toolbar();
  EXPECT_EQ(t.sessionPicker()->count(), 1);  // "Live" alone, without a divider
  EXPECT_EQ(t.sessionPicker()->currentText(), "Live");
  EXPECT_EQ(t.rangePicker()->currentText(), "10 s");
  EXPECT_TRUE(t.followButton()->isChecked());
  EXPECT_FALSE(t.pauseAction()->isChecked());
  EXPECT_TRUE(t.pauseAction()->isEnabled());
  EXPECT_TRUE(t.txButton()->isChecked() && t.rxButton()->isChecked());
  EXPECT_EQ(t.markerButton()->popupMode(), QToolButton::MenuButtonPopup);
  EXPECT_EQ(t.markerButton()->toolTip(), "Add an event marker now (Ctrl+M). Mark what the device did.");
  EXPECT_EQ(t.statsLine()->fullText(), QString::fromUtf8("0 transfers · TX 0 B · RX 0 B · 0 dropped"));
  EXPECT_TRUE(v.refreshTimer()->isActive());
  EXPECT_EQ(v.refreshTimer()->interval(), 100);
  EXPECT_TRUE(v.banner()->isVisible());
  EXPECT_EQ(v.tableModel()->rowCount(), 0);
  EXPECT_EQ(v.caption()->text(), "Latest 0 of 0 stored transfers");
  EXPECT_EQ(v.inspector()->currentWidget()->objectName(), "noTransferSelected");
  // The canvas arrives on the turn after the graph's first update.
  EXPECT_EQ(v.canvas(), v.graph()->canvas());
  ASSERT_TRUE(v.graph()->canvas()->config());
  EXPECT_EQ(v.graph()->canvas()->config()->metrics.size(), 10u);
  EXPECT_EQ(v.graph()->height(), 492);
  EXPECT_EQ(ui_test::inaccessibleControls(&v), QStringList());
}

TEST_F(MonitorViewTest, ASavedCaptureDisablesPauseItsShortcutTheMarkerAndClearOnly) {
  std::vector<TransferEvent> events{testing::transferAt(2.0), testing::transferAt(7.5)};
  const UUID id = testing::storeSavedCapture(lab(), "Press & hold", std::move(events));
  auto& v = view();
  auto& t = toolbar();
  ui_test::settle();
  ASSERT_EQ(t.sessionPicker()->count(), 3);  // "Live", the divider, the capture
  EXPECT_EQ(t.sessionPicker()->itemText(2), "Live: Press & hold");
  t.sessionPicker()->setCurrentIndex(2);
  Q_EMIT t.sessionPicker()->activated(2);
  ui_test::settle();
  EXPECT_EQ(lab().monitorSessionID(), std::optional<UUID>(id));

  EXPECT_FALSE(t.pauseAction()->isEnabled());
  EXPECT_FALSE(t.pauseButton()->isEnabled());
  EXPECT_FALSE(t.markerButton()->isEnabled());
  EXPECT_FALSE(t.clearAction()->isEnabled());
  for (QWidget* w : std::initializer_list<QWidget*>{t.sessionPicker(), t.followButton(), t.rangePicker(), t.txButton(),
                                                    t.rxButton(), t.endpointsButton(), t.graphsButton(),
                                                    t.captureButton()}) {
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  }
  QApplication::setActiveWindow(&v);
  QTest::keyClick(v.table(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(v.state().paused);
  EXPECT_FALSE(v.refreshTimer()->isActive());
  // A saved capture is shown from its start; its statistics are its own.
  const auto& config = v.graph()->canvas()->config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->range, (TimeRange{2, 12}));
  EXPECT_TRUE(t.statsLine()->fullText().startsWith("2 transfers"));
  EXPECT_FALSE(v.banner()->isVisible());

  // The capture dropped from the Lab: what is drawn before the next
  // refresh still reads a living store, and then the live one shows.
  lab().deleteCapture(id);
  v.table()->viewport()->repaint();
  v.graph()->canvas()->repaint();
  ui_test::settle();
  EXPECT_FALSE(lab().monitorSessionID());
  EXPECT_EQ(v.tableModel()->rowCount(), 0);
  EXPECT_TRUE(t.pauseAction()->isEnabled());
  testing::storeSavedCapture(lab(), "Again", {testing::transferAt(1.0)});
  ui_test::settle();

  // Back to "Live": enabled again.
  Q_EMIT t.sessionPicker()->activated(0);
  ui_test::settle();
  EXPECT_FALSE(lab().monitorSessionID());
  EXPECT_TRUE(t.pauseAction()->isEnabled() && t.markerButton()->isEnabled() && t.clearAction()->isEnabled());
}

TEST_F(MonitorViewTest, PauseWritesTheStateThenKeepsTheMomentAndTheShortcutTogglesIt) {
  auto& v = view();
  toolbar().pauseAction()->trigger();
  ui_test::settle();
  EXPECT_TRUE(v.state().paused);
  ASSERT_TRUE(v.state().pausedAt);
  EXPECT_FALSE(v.refreshTimer()->isActive());
  EXPECT_EQ(toolbar().pauseAction()->text(), "Resume");
  QApplication::setActiveWindow(&v);
  v.table()->setFocus();
  QTest::keyClick(v.table(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  ui_test::settle();
  EXPECT_FALSE(v.state().paused);
  EXPECT_FALSE(v.state().pausedAt);
  EXPECT_TRUE(v.refreshTimer()->isActive());
}

TEST_F(MonitorViewTest, ANarrowToolbarTakesTwoRowsWithoutTheGroupDivider) {
  auto& v = view(1900);
  EXPECT_FALSE(toolbar().twoRows());
  EXPECT_TRUE(toolbar().groupDivider()->isVisible());
  v.resize(760, 700);
  ui_test::settle();
  EXPECT_TRUE(toolbar().twoRows());
  // Nothing holds the monitor wider than that (the table's 520 and the
  // inspector's 260 beside each other), not the one row's width.
  EXPECT_LE(v.minimumSizeHint().width(), 800);
  EXPECT_FALSE(toolbar().groupDivider()->isVisible());
  // The Capture menu ends the first row, the statistics the second.
  EXPECT_LT(toolbar().captureButton()->mapTo(&v, QPoint()).y(), toolbar().statsLine()->mapTo(&v, QPoint()).y());
  EXPECT_GT(toolbar().captureButton()->mapTo(&v, QPoint()).x(), v.width() / 2);
}

TEST_F(MonitorViewTest, TheSaveCapturePromptProposesTheRoleAndDateAndEscapeSavesNothing) {
  feed(3, 1.0);
  auto& v = view();
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  v.setClock([] { return QDateTime(QDate(2026, 12, 17), QTime(21, 41, 0)); });
  v.onSave(CaptureDocument::Role::baseline);
  QLocale::setDefault(QLocale::c());
  ui_test::settle();
  ASSERT_NE(v.prompt(), nullptr);
  EXPECT_EQ(v.state().savingRole, CaptureDocument::Role::baseline);
  EXPECT_EQ(v.prompt()->textValue(), "Baseline Dec 17, 2026, 9:41:00 PM");
  QTest::keyClick(v.prompt(), Qt::Key_Escape);
  ui_test::settle();
  EXPECT_FALSE(v.state().savingRole);
  EXPECT_TRUE(lab().sessions().empty());

  // "Save" with a name typed saves under the role.
  v.onSave(CaptureDocument::Role::action);
  ui_test::settle();
  ASSERT_NE(v.prompt(), nullptr);
  v.prompt()->setTextValue("Button");
  v.prompt()->accept();
  ui_test::settle();
  ASSERT_EQ(lab().sessions().size(), 1u);
  EXPECT_EQ(lab().sessions()[0]->name, "Button");
  EXPECT_EQ(lab().sessions()[0]->role, CaptureDocument::Role::action);
}

TEST_F(MonitorViewTest, TheBannerShowsOnlyWithoutTransfersAndDrops) {
  auto& v = view();
  EXPECT_TRUE(v.banner()->isVisible());
  EXPECT_EQ(v.banner()->geometry().topLeft(), QPoint(180, 60));
  lab().live().recordDrops({DropRecord{1.0, 3}});
  lab().liveRevision.set(lab().live().revision());
  ui_test::settle();
  EXPECT_FALSE(v.banner()->isVisible());
  toolbar().clearAction()->trigger();
  ui_test::settle();
  EXPECT_TRUE(v.banner()->isVisible());
  feed(1, 1.0);
  ui_test::settle();
  EXPECT_FALSE(v.banner()->isVisible());
}

TEST_F(MonitorViewTest, TheTableGrowsByRowsWhileTheLiveStoreIsFedAndFollowsTheSelection) {
  auto& v = view();
  QAbstractItemModelTester tester(v.tableModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  int resets = 0;
  QObject::connect(v.tableModel(), &QAbstractItemModel::modelReset, [&resets] { ++resets; });
  feed(1000, 0.0);
  ui_test::settle();
  EXPECT_EQ(v.tableModel()->rowCount(), 1000);
  feed(2500, 10.0);
  ui_test::settle();
  EXPECT_EQ(v.tableModel()->rowCount(), 3000);
  EXPECT_EQ(v.tableModel()->transferAt(0)->id, 501u);
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(v.caption()->text(), "Latest 3000 of 3500 stored transfers");
  EXPECT_EQ(v.tableModel()->data(v.tableModel()->index(0, 5), Qt::DisplayRole).toString(), "OUT");

  // A row chosen in the table is the Lab's selection, and the inspector shows it.
  v.table()->selectRow(2);
  ui_test::settle();
  EXPECT_EQ(lab().selectedEventID(), std::optional<std::uint64_t>(503));
  EXPECT_EQ(v.inspector()->currentIndex(), 1);
  ASSERT_NE(v.detailRows(), nullptr);
  EXPECT_EQ(v.detailRows()->values().front()->text(), "503");
  EXPECT_EQ(v.hexView()->byteCount(), 8);
  // A selection made elsewhere highlights its row.
  lab().selectedEventID.set(3400);
  ui_test::settle();
  const auto rows = v.table()->selectionModel()->selectedRows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.first().row(), 2899);
  EXPECT_EQ(v.detailRows()->values().front()->text(), "3400");

  // A click on the graph anchors the table there.
  v.mutableState().tableStart = 10.0;
  v.refresh();
  EXPECT_EQ(v.tableModel()->transferAt(0)->id, 1001u);
  EXPECT_EQ(v.caption()->text(), "2500 transfers from the selected time");
}

}  // namespace pollwick::monitor_view_test
