// The Command Discovery workspace over an application model in virtual
// time (the Lab's analysis held by the test until it is cancelled): the
// empty state and its shortcut, the LED warning, the reset on a change of
// session, the tab picker, running and stopping an analysis, the trash, the
// session file's suggested name, Create, and the analysis console.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>

#include "app_model_world.hpp"
#include "pollwick/core/cancellation.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/ui_discovery/analysis_console.hpp"
#include "pollwick/ui_discovery/command_discovery_view.hpp"
#include "pollwick/ui_discovery/session_settings_sheet.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "external_tools.hpp"
#include "scoped_environment.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "transfer_builders.hpp"
#include "ui_test_support.hpp"

namespace pollwick::discovery_workspace_ui_test {

using ui::CommandDiscoveryView;

class DiscoveryWorkspaceView : public ::testing::Test {
 protected:
  DiscoveryWorkspaceView()
      : world_([this](LabEnvironment& environment) {
          // An analysis that runs until it is asked to stop.
          environment.analyze = [this](const DiscoverySession&, const Lab::TransfersByCapture&,
                                       const std::function<void(double)>& progress, std::stop_token stop) {
            progress(0.25);
            started_ = true;
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            failIfStopped(stop);
            return DiscoveryReport{};
          };
        }) {}
  void TearDown() override {
    view_.reset();
    lab().cancelDiscoveryAnalysis();
    lab().waitForAnalysis();
    world_.world->runReady();
  }

  Lab& lab() { return world_.model->lab(); }
  CommandDiscoveryView& view() {
    if (!view_) {
      view_ = std::make_unique<CommandDiscoveryView>(*world_.model, dialogs_);
      view_->resize(1200, 760);
      view_->show();
      ui_test::settle();
    }
    return *view_;
  }
  // Runs what the Lab posted, then lets the view redraw.
  void turn() {
    world_.world->runReady();
    ui_test::settle();
  }
  DiscoverySession makeSession(const std::string& name) {
    lab().createDiscoverySession(name, std::nullopt, "");
    turn();
    return *lab().currentDiscoverySession();
  }
  // A session with one saved capture of one transfer.
  DiscoverySession sessionWithCapture(const std::string& name) {
    const DiscoverySession s = makeSession(name);
    const UUID capture = testing::storeSavedCapture(lab(), "Pressed", {testing::transferAt(0.5, "1209:0001@1", "Pad")});
    lab().addCaptureToDiscoverySession(capture, s.id, SessionCaptureRole::experiment);
    turn();
    return *lab().currentDiscoverySession();
  }
  bool showsEmptyState() {
    auto* stack = view().findChild<QStackedWidget*>();
    return stack->currentWidget()->objectName() == QStringLiteral("discoveryEmptyState");
  }
  std::size_t createdLines() {
    std::size_t n = 0;
    for (const ConsoleEntry& e : world_.model->console.entries()) {
      n += e.message.starts_with("Created Command Discovery session");
    }
    return n;
  }

  std::atomic<bool> started_{false};
  // Sessions are saved into the data folder: each test has its own.
  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld world_;
  ui_test::FakeDialogs dialogs_;
  std::unique_ptr<CommandDiscoveryView> view_;
};

TEST_F(DiscoveryWorkspaceView, EmptyStateOffersNewSessionByCtrlShiftNAndDirectAnalysis) {
  CommandDiscoveryView& v = view();
  EXPECT_TRUE(showsEmptyState());
  EXPECT_EQ(v.findChild<ui::EmptyState*>(QStringLiteral("discoveryEmptyState"))->title(),
            QStringLiteral("No Analysis Session"));
  EXPECT_EQ(v.findChild<QPushButton*>(QStringLiteral("emptyDirectAnalysis"))->text(),
            QStringLiteral("Direct Device Analysis…"));
  EXPECT_EQ(v.sessionSwitcher()->text(), QStringLiteral("Sessions"));
  EXPECT_FALSE(v.importButton()->isEnabled());
  EXPECT_FALSE(v.compareAction()->isEnabled());
  EXPECT_FALSE(v.runAction()->isEnabled());
  EXPECT_FALSE(v.sessionMenuButton()->isEnabled());
  EXPECT_TRUE(v.newSessionAction()->isEnabled());
  EXPECT_EQ(v.runAction()->toolTip(), QStringLiteral("Run the analysis (Ctrl+R). Nothing is sent to the device."));
  EXPECT_EQ(v.newSessionAction()->toolTip(), QStringLiteral("New analysis session (Ctrl+Shift+N)"));
  EXPECT_TRUE(ui_test::inaccessibleControls(&v).isEmpty()) << ui_test::inaccessibleControls(&v).join(u' ').toStdString();

  QApplication::setActiveWindow(&v);
  v.setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
  QTest::keyClick(&v, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
  ui_test::settle();
  ASSERT_NE(v.settingsSheet(), nullptr);
  EXPECT_TRUE(v.settingsSheet()->isVisible());
  EXPECT_EQ(v.settingsSheet()->windowModality(), Qt::WindowModal);
  EXPECT_EQ(v.settingsSheet()->commitButton()->text(), QStringLiteral("Create"));
  EXPECT_FALSE(v.settingsSheet()->commitButton()->isEnabled());
  v.settingsSheet()->reject();
  ui_test::settle();
  EXPECT_FALSE(v.workspace().showNewSession());

  QTest::mouseClick(v.findChild<QPushButton*>(QStringLiteral("emptyDirectAnalysis")), Qt::LeftButton);
  EXPECT_EQ(world_.model->selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::directAnalysis));
}

TEST_F(DiscoveryWorkspaceView, TheLEDWarningShowsOnlyForAReportThatSaysSo) {
  const DiscoverySession s = makeSession("LED");
  CommandDiscoveryView& v = view();
  QWidget* warning = v.findChild<QWidget*>(QStringLiteral("ledWarning"));
  ASSERT_NE(warning, nullptr);
  EXPECT_FALSE(warning->isVisible());  // no report yet
  for (const std::optional<bool> flag : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
    DiscoveryReport report;
    report.ledDataInsufficient = flag;
    lab().discoveryReports.update([&](std::map<UUID, DiscoveryReport>& r) { r[s.id] = report; });
    ui_test::settle();
    EXPECT_EQ(warning->isVisible(), flag == true);
  }
}

TEST_F(DiscoveryWorkspaceView, ASessionChangeClearsTheSelectionAlsoWithTheInspectorHidden) {
  const DiscoverySession a = makeSession("A");
  CommandDiscoveryView& v = view();
  world_.model->showInspector.set(false);
  lab().discoveryCandidate.set("cand-7");
  v.workspace().timelineCapture.set(UUID::random());
  ui_test::settle();
  EXPECT_FALSE(v.findChild<QWidget*>(QStringLiteral("candidateInspector"))->isVisible());
  // The console and the inspector come and go without losing tab or candidate.
  lab().discoveryTab.set(CommandDiscoveryTab::patterns);
  world_.model->showConsole.set(false);
  world_.model->showInspector.set(true);
  ui_test::settle();
  EXPECT_FALSE(v.console()->isVisible());
  EXPECT_TRUE(v.findChild<QWidget*>(QStringLiteral("candidateInspector"))->isVisible());
  EXPECT_EQ(lab().discoveryCandidate(), "cand-7");
  EXPECT_EQ(v.tabPicker()->currentIndex(), 3);
  world_.model->showInspector.set(false);

  makeSession("B");
  EXPECT_EQ(lab().discoveryCandidate(), std::nullopt);
  EXPECT_EQ(v.workspace().timelineCapture(), std::nullopt);
  EXPECT_EQ(lab().discoveryTab(), CommandDiscoveryTab::patterns);
  (void)a;
}

TEST_F(DiscoveryWorkspaceView, ChoosingTheShownTabNotifiesNothing) {
  makeSession("A");
  CommandDiscoveryView& v = view();
  int heard = 0;
  Connection c = lab().discoveryTab.connectChange([&] { ++heard; });
  const int shown = static_cast<int>(lab().discoveryTab());
  QTest::mouseClick(v.tabPicker()->segment(shown), Qt::LeftButton);
  EXPECT_EQ(heard, 0);
  QTest::mouseClick(v.tabPicker()->segment(1), Qt::LeftButton);
  EXPECT_EQ(lab().discoveryTab(), CommandDiscoveryTab::diff);
  EXPECT_EQ(heard, 1);
  ui_test::settle();
  EXPECT_EQ(v.findChild<QStackedWidget*>(QStringLiteral("discoveryResults"))->currentWidget()->objectName(),
            QStringLiteral("diffPane"));
}

TEST_F(DiscoveryWorkspaceView, RunSwitchesToCandidatesAtOnceAndStopCancelsTheLabsTask) {
  sessionWithCapture("LED");
  CommandDiscoveryView& v = view();
  lab().discoveryTab.set(CommandDiscoveryTab::timeline);
  ui_test::settle();
  ASSERT_TRUE(v.runAction()->isEnabled());
  // Ctrl+R within the pane.
  QApplication::setActiveWindow(&v);
  v.setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
  QTest::keyClick(&v, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(lab().discoveryTab(), CommandDiscoveryTab::candidates);
  EXPECT_TRUE(lab().analysisRunning());
  ui_test::settle();
  EXPECT_TRUE(v.stopAction()->isVisible());
  EXPECT_FALSE(v.runAction()->isVisible());
  EXPECT_TRUE(v.console()->progress()->isVisible());
  EXPECT_TRUE(v.findChild<QProgressBar*>(QStringLiteral("analysisProgress"))->isVisible());
  // While it runs, Ctrl+R starts nothing more.
  QTest::keyClick(&v, Qt::Key_R, Qt::ControlModifier);
  ui_test::settle();
  std::size_t started = 0;
  for (const auto& line : lab().discoveryLog()) started += line.message.starts_with("Analysis started");
  EXPECT_EQ(started, 1u);

  v.stopAction()->trigger();
  lab().waitForAnalysis();
  turn();
  EXPECT_FALSE(lab().analysisRunning());
  ASSERT_FALSE(lab().discoveryLog().empty());
  EXPECT_EQ(lab().discoveryLog().back().message, "Analysis cancelled.");
  EXPECT_TRUE(v.runAction()->isVisible());
  EXPECT_FALSE(v.stopAction()->isVisible());
  EXPECT_FALSE(v.console()->progress()->isVisible());
}

TEST_F(DiscoveryWorkspaceView, TrashingShowsTheNextSessionThenTheEmptyState) {
  const DiscoverySession a = makeSession("A");
  makeSession("B");
  CommandDiscoveryView& v = view();
  EXPECT_FALSE(showsEmptyState());
  EXPECT_EQ(v.sessionSwitcher()->text(), QStringLiteral("B"));
  QAction* trash = v.findChild<QAction*>(QStringLiteral("trashSessionAction"));
  trash->trigger();
  ui_test::settle();
  EXPECT_EQ(lab().currentDiscoveryID(), a.id);
  EXPECT_EQ(v.sessionSwitcher()->text(), QStringLiteral("A"));
  trash->trigger();
  ui_test::settle();
  EXPECT_TRUE(showsEmptyState());
  EXPECT_EQ(v.sessionSwitcher()->text(), QStringLiteral("Sessions"));
}

TEST_F(DiscoveryWorkspaceView, SaveSessionFileSuggestsTheNameWithSlashesAsDashes) {
  testing::TemporaryFolder folder;
  const DiscoverySession s = makeSession("A/B");
  CommandDiscoveryView& v = view();
  dialogs_.saveAnswer = folder.path() / "chosen.pollwickdiscovery";
  v.saveSessionFile();
  ASSERT_EQ(dialogs_.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs_.saveRequests[0].suggestedName, QStringLiteral("A-B.pollwickdiscovery"));
  const DiscoverySession written = DiscoverySession::load(folder.path() / "chosen.pollwickdiscovery");
  EXPECT_EQ(written.id, s.id);
  EXPECT_EQ(written.name, "A/B");
}

TEST_F(DiscoveryWorkspaceView, CreateClosesAtOnceAndWritesItsConsoleLineOnce) {
  CommandDiscoveryView& v = view();
  v.newSessionAction()->trigger();
  ui_test::settle();
  ui::SessionSettingsSheet* sheet = v.settingsSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(ui_test::inaccessibleControls(sheet).isEmpty()) << ui_test::inaccessibleControls(sheet).join(u' ').toStdString();
  QTest::keyClicks(sheet->nameField(), QStringLiteral(" \t "));
  EXPECT_FALSE(sheet->commitButton()->isEnabled());
  sheet->nameField()->setText(QStringLiteral("  Keyboard & LED "));
  ASSERT_TRUE(sheet->commitButton()->isEnabled());
  // The picker's headers cannot be chosen.
  auto* items = static_cast<QStandardItemModel*>(sheet->devicePicker()->model());
  EXPECT_EQ(items->item(1)->text(), QStringLiteral("Connected"));
  EXPECT_FALSE(items->item(1)->isEnabled());
  QTest::mouseClick(sheet->commitButton(), Qt::LeftButton);
  ui_test::settle();
  EXPECT_EQ(v.settingsSheet(), nullptr);
  EXPECT_TRUE(lab().discoverySessions().empty());
  turn();
  ASSERT_EQ(lab().discoverySessions().size(), 1u);
  EXPECT_EQ(lab().discoverySessions().front().name, "Keyboard & LED");
  EXPECT_EQ(createdLines(), 1u);
  EXPECT_FALSE(showsEmptyState());
  EXPECT_EQ(v.sessionSwitcher()->text(), QStringLiteral("Keyboard && LED"));
}

TEST_F(DiscoveryWorkspaceView, TheConsoleInsertsRowsAndScrollsOnAppendButNotOnClear) {
  makeSession("A");
  std::vector<AnalysisLogLine> lines;
  for (int i = 0; i < 300; ++i) lines.push_back(AnalysisLogLine::make(AnalysisLogLine::Level::info, std::to_string(i)));
  lab().discoveryLog.set(lines);
  CommandDiscoveryView& v = view();
  ui::AnalysisConsole* console = v.console();
  QTableView* list = console->list();
  ui_test::settle();
  EXPECT_EQ(console->model()->rowCount(), 300);
  // First show: not scrolled.
  EXPECT_EQ(list->verticalScrollBar()->value(), 0);
  QSignalSpy resets(console->model(), &QAbstractItemModel::modelReset);
  QSignalSpy inserts(console->model(), &QAbstractItemModel::rowsInserted);
  lab().discoveryLog.modify([](std::vector<AnalysisLogLine>& l) {
    l.push_back(AnalysisLogLine::make(AnalysisLogLine::Level::done, "Done."));
  });
  ui_test::settle();
  EXPECT_EQ(inserts.count(), 1);
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
  EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(ui::analysisLevelColour(AnalysisLogLine::Level::done, list->palette()),
            ui::colour(ui::Colour::green, list->palette()));

  // Clear empties the log and nothing else; it does not scroll.
  QTest::mouseClick(console->findChild<QToolButton*>(QStringLiteral("clearAnalysisLog")), Qt::LeftButton);
  ui_test::settle();
  EXPECT_TRUE(lab().discoveryLog().empty());
  EXPECT_EQ(console->model()->rowCount(), 0);
  EXPECT_EQ(lab().discoverySessions().size(), 1u);
  // Clear on an empty log changes nothing.
  int heard = 0;
  Connection c = lab().discoveryLog.connectChange([&] { ++heard; });
  QTest::mouseClick(console->findChild<QToolButton*>(QStringLiteral("clearAnalysisLog")), Qt::LeftButton);
  EXPECT_EQ(heard, 0);
}

}  // namespace pollwick::discovery_workspace_ui_test
