// The Command Discovery workspace over an application model in virtual
// time (the Lab's analysis held by the test until it is cancelled): the
// empty state and its shortcut, the LED warning, the reset on a change of
// session, the tab picker, running and stopping an analysis, the trash, the
// session file's suggested name, Create, and the analysis console.

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QLocale>
#include <QTableView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSplitter>

#include "app_model_world.hpp"
#include "pollwick/core/cancellation.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/ui_discovery/analysis_console.hpp"
#include "pollwick/ui_discovery/command_discovery_view.hpp"
#include "pollwick/ui_kit/failure_banner.hpp"
#include "pollwick/ui_kit/file_folders.hpp"
#include "pollwick/ui_discovery/session_settings_sheet.hpp"
#include "pollwick/ui_discovery/capture_editor.hpp"
#include "pollwick/ui_discovery/decimal_field.hpp"
#include "pollwick/ui_discovery/discovery_sidebar.hpp"
#include "pollwick/ui_discovery/observation_sheet.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/app_shell/project_open_router.hpp"
#include "pollwick/app_shell/setup_flow.hpp"
#include "text_files.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "external_tools.hpp"
#include "scoped_environment.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "transfer_builders.hpp"
#include "shell_windows.hpp"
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
    return ui_test::shownView(view_, *world_.model, dialogs_, 1200, 760);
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
  // The main window with this area's panes, past the first-run flow (this
  // test's folders are fresh), showing the workspace from the navigator.
  std::pair<ui_test::AreaWindow, CommandDiscoveryView*> workspaceInMainWindow(ProjectOpenRouter& router) {
    world_.settings->setBoolean(setup::setupCompletedSetting, true);
    ui_test::AreaWindow main = ui_test::openAreaWindow(*world_.model, router, ui::discovery::registerPanes);
    auto* pane = ui_test::paneOfNavigatorRow<CommandDiscoveryView>(*main.window, QStringLiteral("Command Discovery"));
    return {std::move(main), pane};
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

// The smallest main window, with the inspector on: the workspace fits beside
// the navigator without scrolling sideways and no column is cut below its
// minimum; the inspector, for which the room is short there, steps aside
// (still on) and comes back in a larger window.
TEST_F(DiscoveryWorkspaceView, TheSmallestWindowHoldsTheColumnsAndTheInspectorStepsAside) {
  makeSession("Lamp");
  world_.model->showInspector.set(true);
  ProjectOpenRouter router;
  auto opened = workspaceInMainWindow(router);
  ui_test::AreaWindow& main = opened.first;
  CommandDiscoveryView* pane = opened.second;
  ui::MainWindow& window = *main.window;
  ASSERT_NE(pane, nullptr);
  auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("paneScroll"));
  auto* columns = pane->findChild<QSplitter*>(QStringLiteral("discoveryColumns"));
  auto* inspector = pane->findChild<QWidget*>(QStringLiteral("candidateInspector"));
  ASSERT_TRUE(scroll && columns && inspector);
  const auto inspectorShownAt = [&](QSize size) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    window.resize(size);
    window.show();
    ui_test::settle();
    EXPECT_EQ(window.size(), size);
    EXPECT_LE(pane->width(), scroll->viewport()->width());
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_LE(columns->width(), pane->width());
    for (int i = 0; i < columns->count(); ++i) {
      QWidget* column = columns->widget(i);
      if (!column->isVisible()) continue;
      SCOPED_TRACE(column->objectName().toStdString());
      EXPECT_GE(column->width(), column->minimumWidth());
      EXPECT_LE(column->geometry().right(), columns->width() - 1);
    }
    return inspector->isVisible();
  };
  EXPECT_FALSE(inspectorShownAt(window.minimumSize()));
  EXPECT_EQ(window.minimumSize(), QSize(980, 600));
  EXPECT_TRUE(world_.model->showInspector());
  EXPECT_TRUE(inspectorShownAt(QSize(1360, 860)));
  EXPECT_GE(inspector->width(), 280);
  EXPECT_FALSE(inspectorShownAt(window.minimumSize()));
  main.windows.reset();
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

// In the main window, Ctrl+R runs the analysis while the pane is shown,
// also when the focus is outside it (the navigator, a toolbar item).
TEST_F(DiscoveryWorkspaceView, CtrlRRunsWhileThePaneIsShownWhereverTheFocusIs) {
  sessionWithCapture("LED");
  ProjectOpenRouter router;
  auto opened = workspaceInMainWindow(router);
  ui_test::AreaWindow& main = opened.first;
  CommandDiscoveryView* pane = opened.second;
  ui::MainWindow& window = *main.window;
  ASSERT_NE(pane, nullptr);
  window.show();
  QApplication::setActiveWindow(&window);
  ui_test::settle();
  ASSERT_TRUE(pane->runAction()->isEnabled());
  QWidget* outside = window.navigator()->list();
  outside->setFocus();
  ui_test::settle();
  ASSERT_FALSE(pane->isAncestorOf(QApplication::focusWidget()));
  QTest::keyClick(outside, Qt::Key_R, Qt::ControlModifier);
  EXPECT_TRUE(lab().analysisRunning());
  pane->stopAction()->trigger();
  lab().waitForAnalysis();
  turn();
  main.windows.reset();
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
  // The filter matches the name, and the panel starts where sessions went.
  EXPECT_EQ(dialogs_.saveRequests[0].filter, QStringLiteral("JSON document (*.pollwickdiscovery *.json)"));
  EXPECT_EQ(dialogs_.saveRequests[0].suffix, QStringLiteral("pollwickdiscovery"));
  EXPECT_EQ(dialogs_.saveRequests[0].kind, ui::FileKind::sessions);
  const DiscoverySession written = DiscoverySession::load(folder.path() / "chosen.pollwickdiscovery");
  EXPECT_EQ(written.id, s.id);
  EXPECT_EQ(written.name, "A/B");
}

// A capture import asked here that fails says why over the sidebar.
TEST_F(DiscoveryWorkspaceView, AFailedImportSaysWhyOverTheSidebar) {
  testing::TemporaryFolder folder;
  makeSession("LED");
  CommandDiscoveryView& v = view();
  const auto broken = folder.path() / "broken.pcapng";
  std::ofstream(broken) << "not a capture";
  dialogs_.openAnswer = broken;
  v.workspace().importRole.set(SessionCaptureRole::baseline);
  turn();
  EXPECT_EQ(dialogs_.openKinds, (std::vector<ui::FileKind>{ui::FileKind::captures}));
  lab().waitForImport();
  turn();
  EXPECT_FALSE(v.importFailure()->isHidden());
  EXPECT_TRUE(v.importFailure()->text().startsWith("Couldn't import broken.pcapng: "))
      << v.importFailure()->text().toStdString();
  v.importFailure()->findChild<QToolButton*>(QStringLiteral("dismissFailure"))->click();
  EXPECT_TRUE(v.importFailure()->isHidden());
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

// The sheet's keyboard: Tab leaves every text field for the next, and the
// one-line Purpose takes no line break: Return there presses Create.
TEST_F(DiscoveryWorkspaceView, TabLeavesTheSheetsFieldsAndReturnInPurposeCreates) {
  CommandDiscoveryView& v = view();
  v.newSessionAction()->trigger();
  ui_test::settle();
  ui::SessionSettingsSheet* sheet = v.settingsSheet();
  ASSERT_NE(sheet, nullptr);
  auto* purpose = sheet->findChild<QPlainTextEdit*>(QStringLiteral("sessionPurpose"));
  auto* notes = sheet->findChild<QPlainTextEdit*>(QStringLiteral("sessionNotes"));
  ASSERT_NE(purpose, nullptr);
  ASSERT_NE(notes, nullptr);
  sheet->nameField()->setText(QStringLiteral("Keys"));
  QApplication::setActiveWindow(sheet);
  notes->setFocus();
  QTest::keyClicks(notes, QStringLiteral("a"));
  QTest::keyClick(notes, Qt::Key_Return);
  QTest::keyClicks(notes, QStringLiteral("b"));
  EXPECT_EQ(notes->toPlainText(), QStringLiteral("a\nb"));  // two lines high: a multi-line field
  QTest::keyClick(notes, Qt::Key_Tab);
  EXPECT_FALSE(notes->hasFocus());
  EXPECT_EQ(notes->toPlainText(), QStringLiteral("a\nb"));
  purpose->setFocus();
  QTest::keyClicks(purpose, QStringLiteral("Find"));
  QTest::keyClick(purpose, Qt::Key_Tab);
  EXPECT_FALSE(purpose->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_TRUE(purpose->hasFocus());
  QTest::keyClicks(purpose, QStringLiteral(" the LED"));
  QTest::keyClick(purpose, Qt::Key_Return);
  ui_test::settle();
  EXPECT_EQ(v.settingsSheet(), nullptr);
  turn();
  ASSERT_EQ(lab().discoverySessions().size(), 1u);
  EXPECT_EQ(lab().discoverySessions().front().purpose, "Find the LED");
  EXPECT_EQ(lab().discoverySessions().front().notes, "a\nb");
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

// The sidebar, the capture editor, the observation sheet and the report
// export, on the workspace.
namespace pollwick::discovery_workspace_ui_test {

using ui::DiscoverySidebar;

class DiscoverySidebarView : public DiscoveryWorkspaceView {
 protected:
  DiscoverySidebar& sidebar() { return *view().sidebar(); }
  // The row's index in the list; an invalid one without the row.
  QModelIndex row(DiscoverySidebar::RowKind kind, const UUID& id) {
    const int at = sidebar().rowOf(kind, id);
    return at < 0 ? QModelIndex() : sidebar().list()->model()->index(at, 0);
  }
  void clickRow(DiscoverySidebar::RowKind kind, const UUID& id) {
    QListView* list = sidebar().list();
    const QRect rect = list->visualRect(row(kind, id));
    // Far from the texts: the whole row takes the click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(rect.right() - 3, rect.bottom() - 2));
    ui_test::settle();
  }
  QAction* menuItem(DiscoverySidebar::RowKind kind, const UUID& id, const QString& title) {
    delete menu_.data();
    menu_ = sidebar().contextMenu(sidebar().rowOf(kind, id));
    for (QAction* a : menu_->actions()) {
      if (a->text() == title) return a;
    }
    return nullptr;
  }
  DiscoverySession stored(const UUID& id) {
    for (const DiscoverySession& s : lab().discoverySessions()) {
      if (s.id == id) return s;
    }
    return {};
  }
  std::string sessionFile(const UUID& id) {
    return testing::fileText(xdg::applicationDataFolder() / "Discovery" / (id.text() + ".pollwickdiscovery"));
  }
  // Owned by the sidebar.
  QPointer<QMenu> menu_;
};

TEST_F(DiscoverySidebarView, CaptureRowsTakeTheWholeClickAndRemovalKeepsPinsInOneSave) {
  DiscoverySession s = sessionWithCapture("LED");
  const UUID first = s.captures[0].id;
  const UUID second = testing::storeSavedCapture(lab(), "Idle", {testing::transferAt(0.5, "1209:0001@1", "Pad")});
  lab().addCaptureToDiscoverySession(second, s.id, SessionCaptureRole::baseline);
  ObservationEvent onSecond;
  onSecond.id = UUID::random();
  onSecond.captureID = second;
  onSecond.label = "LED On Observed";
  EvidenceReference pin;
  pin.id = UUID::random();
  pin.captureID = second;
  pin.captureLabel = "Capture B";
  pin.transferID = 1;
  lab().updateDiscoverySession(s.id, [&](DiscoverySession& d) {
    d.events.push_back(onSecond);
    d.pinned.push_back(pin);
  });
  turn();
  EXPECT_EQ(view().findChild<QWidget*>(QStringLiteral("sidebarPlaceholder")), nullptr);
  ASSERT_TRUE(row(DiscoverySidebar::captureRow, first).isValid());
  ASSERT_TRUE(row(DiscoverySidebar::eventRow, onSecond.id).isValid());
  ASSERT_TRUE(row(DiscoverySidebar::pinnedRow, pin.id).isValid());
  // Headers cannot be selected. The session's summary ends with its
  // creation date as lists word dates.
  const QAbstractItemModel* rows = sidebar().list()->model();
  QStringList summary;
  for (int i = 0; i < rows->rowCount(); ++i) {
    const QModelIndex item = rows->index(i, 0);
    if (item.data(DiscoverySidebar::kindRole).toInt() == DiscoverySidebar::header) {
      EXPECT_FALSE(item.flags() & Qt::ItemIsSelectable);
    }
    if (item.data(DiscoverySidebar::kindRole).toInt() == DiscoverySidebar::summary) {
      summary = item.data(DiscoverySidebar::detailRole).toStringList();
    }
  }
  ASSERT_FALSE(summary.isEmpty());
  EXPECT_EQ(summary.back(), ui::abbreviatedDateTimeText(s.createdAt, QLocale()));

  lab().discoveryTab.set(CommandDiscoveryTab::candidates);
  clickRow(DiscoverySidebar::captureRow, first);
  EXPECT_EQ(lab().discoveryTab(), CommandDiscoveryTab::timeline);
  EXPECT_EQ(view().workspace().timelineCapture(), first);
  EXPECT_TRUE(row(DiscoverySidebar::captureRow, first).data(DiscoverySidebar::highlightRole).toBool());
  clickRow(DiscoverySidebar::captureRow, second);
  EXPECT_FALSE(row(DiscoverySidebar::captureRow, first).data(DiscoverySidebar::highlightRole).toBool());
  EXPECT_TRUE(row(DiscoverySidebar::captureRow, second).data(DiscoverySidebar::highlightRole).toBool());

  int saves = 0;
  Connection c = lab().discoverySessions.connectChange([&] { ++saves; });
  QAction* remove = menuItem(DiscoverySidebar::captureRow, second, QStringLiteral("Remove from Session"));
  ASSERT_NE(remove, nullptr);
  remove->trigger();
  ui_test::settle();
  EXPECT_EQ(saves, 1);
  const DiscoverySession now = stored(s.id);
  EXPECT_EQ(now.captures.size(), 1u);
  EXPECT_TRUE(now.events.empty());
  EXPECT_EQ(now.pinned.size(), 1u);
  EXPECT_EQ(view().workspace().timelineCapture(), second);
  EXPECT_FALSE(row(DiscoverySidebar::eventRow, onSecond.id).isValid());
}

// A capture row keeps the ink below its fonts' descent: the underscore of
// "lin_control-in" in its file name is drawn, not cut off into a space.
TEST_F(DiscoverySidebarView, ACaptureRowKeepsItsUnderscores) {
  const DiscoverySession s = makeSession("Bench");
  const UUID capture = testing::storeSavedCapture(lab(), "Pressed", {testing::transferAt(0.5, "1209:0001@1", "Pad")});
  lab().addCaptureToDiscoverySession(capture, s.id, SessionCaptureRole::experiment);
  lab().updateDiscoverySession(s.id, [](DiscoverySession& d) { d.captures[0].sourceFileName = "lin_control-in.pcapng"; });
  turn();
  const QModelIndex index = row(DiscoverySidebar::captureRow, capture);
  ASSERT_TRUE(index.isValid());
  ASSERT_TRUE(index.data(DiscoverySidebar::detailRole).toStringList().back().startsWith("lin_control-in"));
  QListView* list = sidebar().list();
  const QImage image = list->viewport()->grab(list->visualRect(index)).toImage();
  // The file name is the second line, under the label's; below its font's
  // height only an underscore leaves ink.
  QFont label = ui::font(ui::TextStyle::callout);
  label.setWeight(QFont::Medium);
  const QFontMetrics detail(ui::monospacedFont(ui::TextStyle::caption));
  const int below = 4 + QFontMetrics(label).height() + 2 + detail.height();
  ASSERT_GT(ui::inkLineHeight(detail), detail.height()) << "this font's underscore lies within its descent";
  const QColor background = image.pixelColor(image.width() - 2, below);
  bool ink = false;
  for (int y = below; y < below + ui::inkLineHeight(detail) - detail.height(); ++y) {
    for (int x = 0; x < image.width() / 2; ++x) {
      ink = ink || std::abs(image.pixelColor(x, y).lightness() - background.lightness()) > 40;
    }
  }
  EXPECT_TRUE(ink);
}

TEST_F(DiscoverySidebarView, TheNotLoadedTriangleLeavesAfterAReimportAndAnUnloadedPinWarns) {
  DiscoverySession s = makeSession("LED");
  const UUID gone = UUID::random();
  SessionCapture missing;
  missing.id = gone;
  missing.label = "Capture A";
  missing.sourceFileName = "led.pcapng";
  EvidenceReference pin;
  pin.id = UUID::random();
  pin.captureID = gone;
  pin.captureLabel = "Capture A";
  pin.sourceFileName = "led.pcapng";
  pin.transferID = 7;
  lab().updateDiscoverySession(s.id, [&](DiscoverySession& d) {
    d.captures.push_back(missing);
    d.pinned.push_back(pin);
  });
  turn();
  EXPECT_FALSE(row(DiscoverySidebar::captureRow, gone).data(DiscoverySidebar::loadedRole).toBool());
  EXPECT_FALSE(menuItem(DiscoverySidebar::captureRow, gone, QStringLiteral("Open in Protocol Inspector"))->isEnabled());

  clickRow(DiscoverySidebar::pinnedRow, pin.id);
  bool warned = false;
  for (const ConsoleEntry& e : world_.model->console.entries()) {
    warned = warned || (e.level == ConsoleEntry::Level::warning &&
                        e.message == "The capture Capture A (led.pcapng) isn't loaded. Import it again to see transfer #7.");
  }
  EXPECT_TRUE(warned);

  // The capture comes back (imported again, under its id).
  lab().storeCapture(std::make_shared<const CaptureDocument>(CaptureDocument::make(
                         gone, "led", CaptureDocument::Role::live, Date::fromUnixSeconds(1'797'460'000), "test", {}, {},
                         {}, {}, 0, {})),
                     false);
  turn();
  EXPECT_TRUE(row(DiscoverySidebar::captureRow, gone).data(DiscoverySidebar::loadedRole).toBool());
  QAction* open = menuItem(DiscoverySidebar::captureRow, gone, QStringLiteral("Open in Protocol Inspector"));
  ASSERT_TRUE(open->isEnabled());
  open->trigger();
  EXPECT_EQ(lab().inspectorCaptureID(), gone);
  EXPECT_EQ(world_.model->selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::inspector));
}

TEST_F(DiscoverySidebarView, EditorCancelChangesNothingAndSaveKeepsAChangeMadeElsewhere) {
  DiscoverySession s = sessionWithCapture("LED");
  const UUID id = s.captures[0].id;
  const std::string before = sessionFile(s.id);
  sidebar().editCapture(id);
  ui_test::settle();
  ui::CaptureEditor* editor = sidebar().captureEditor();
  ASSERT_NE(editor, nullptr);
  editor->labelField()->setText(QStringLiteral("dropped"));
  Q_EMIT editor->labelField()->textEdited(QStringLiteral("dropped"));
  QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
  ui_test::settle();
  EXPECT_EQ(sidebar().captureEditor(), nullptr);
  EXPECT_EQ(sessionFile(s.id), before);
  EXPECT_EQ(stored(s.id).captures[0].label, s.captures[0].label);

  sidebar().editCapture(id);
  ui_test::settle();
  editor = sidebar().captureEditor();
  ASSERT_NE(editor, nullptr);
  editor->labelField()->setText(QString());
  Q_EMIT editor->labelField()->textEdited(QString());
  // Decimal text in the current locale; text that does not read keeps the value.
  editor->offsetField()->setText(QLocale().toString(-0.3, 'f', 1));
  Q_EMIT editor->offsetField()->editingFinished();
  editor->offsetField()->setText(QStringLiteral("nan"));
  Q_EMIT editor->offsetField()->editingFinished();
  editor->offsetStepper()->stepBy(-1);
  EXPECT_EQ(editor->offsetField()->text(), QLocale().toString(-0.35, 'f', 2));
  lab().updateDiscoverySession(s.id, [](DiscoverySession& d) { d.purpose = "changed elsewhere"; });
  QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
  ui_test::settle();
  const DiscoverySession now = stored(s.id);
  EXPECT_EQ(now.captures[0].label, "");
  EXPECT_NEAR(now.captures[0].eventTimeOffset, -0.35, 1e-12);
  EXPECT_EQ(now.purpose, "changed elsewhere");
}

TEST_F(DiscoverySidebarView, AddEventOpensTheSheetWhoseAddNeedsACaptureAndAName) {
  DiscoverySession empty = makeSession("Empty");
  {
    ui::ObservationSheet sheet(lab(), empty, discovery_pane::ObservationDraft{UUID::random(), std::nullopt, 0},
                               std::nullopt);
    EXPECT_FALSE(sheet.commitButton()->isEnabled());
  }
  DiscoverySession s = sessionWithCapture("LED");
  CommandDiscoveryView& v = view();
  ASSERT_TRUE(v.addEventAction()->isEnabled());
  v.addEventAction()->trigger();
  ui_test::settle();
  ui::ObservationSheet* sheet = v.observationSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(ui_test::inaccessibleControls(sheet).isEmpty()) << ui_test::inaccessibleControls(sheet).join(u' ').toStdString();
  EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("LED On Observed"));
  sheet->nameField()->clear();
  QTest::keyClicks(sheet->nameField(), QStringLiteral("  "));
  EXPECT_FALSE(sheet->commitButton()->isEnabled());
  QTest::keyClicks(sheet->nameField(), QStringLiteral("Pressed"));
  sheet->correctionStepper()->stepBy(-1);
  EXPECT_EQ(sheet->correctionField()->text(), QLocale().toString(-0.05, 'f', 2));
  QTest::mouseClick(sheet->commitButton(), Qt::LeftButton);
  ui_test::settle();
  EXPECT_EQ(v.observationSheet(), nullptr);
  EXPECT_EQ(v.workspace().addingEvent(), std::nullopt);
  ASSERT_EQ(stored(s.id).events.size(), 1u);
  EXPECT_EQ(stored(s.id).events[0].label, "Pressed");
  EXPECT_NEAR(stored(s.id).events[0].correction, -0.05, 1e-12);
  EXPECT_TRUE(row(DiscoverySidebar::eventRow, stored(s.id).events[0].id).isValid());
}

TEST_F(DiscoverySidebarView, ExportWritesOnTheWorkerAndSaysSoOnlyOnceWritten) {
  testing::TemporaryFolder folder;
  DiscoverySession s = sessionWithCapture("A/B");
  CommandDiscoveryView& v = view();
  EXPECT_FALSE(v.exportButton()->isEnabled());
  lab().discoveryReports.update([&](std::map<UUID, DiscoveryReport>& m) { m[s.id] = DiscoveryReport{}; });
  turn();
  ASSERT_TRUE(v.exportButton()->isEnabled());
  const auto exported = [&] {
    std::size_t n = 0;
    for (const ConsoleEntry& e : world_.model->console.entries()) n += e.message.starts_with("Exported the Command");
    return n;
  };
  // Cancelled: nothing written, nothing said.
  dialogs_.saveAnswer = std::nullopt;
  v.exportReport(discovery_pane::ReportFormat::json);
  lab().waitForWrites();
  turn();
  ASSERT_EQ(dialogs_.saveRequests.size(), 1u);
  EXPECT_EQ(dialogs_.saveRequests[0].suggestedName, QStringLiteral("A-B-discovery.json"));
  EXPECT_EQ(exported(), 0u);

  dialogs_.saveAnswer = folder.path() / "report.md";
  v.exportReport(discovery_pane::ReportFormat::markdown);
  lab().waitForWrites();
  turn();
  EXPECT_EQ(dialogs_.saveRequests.back().suggestedName, QStringLiteral("A-B-discovery.md"));
  EXPECT_NE(testing::fileText(folder.path() / "report.md").find("Command Discovery Report"), std::string::npos);
  ASSERT_EQ(exported(), 1u);
  EXPECT_EQ(world_.model->console.entries().back().message,
            "Exported the Command Discovery report (No Payload Bytes (default)).");
  EXPECT_TRUE(dialogs_.alerts.empty());
}

// The "+" at a section header's trailing edge: the captures' opens the
// import menu, the events' begins an observation, and not while the session
// has no capture.
TEST_F(DiscoverySidebarView, TheHeadersPlusOpensTheImportMenuAndBeginsAnEvent) {
  makeSession("LED");
  const auto header = [&](const QString& section) {
    const QAbstractItemModel* rows = sidebar().list()->model();
    for (int i = 0; i < rows->rowCount(); ++i) {
      if (rows->index(i, 0).data(DiscoverySidebar::sectionRole).toString() == section) return rows->index(i, 0);
    }
    return QModelIndex();
  };
  const auto clickPlus = [&](const QString& section) {
    QListView* list = sidebar().list();
    const QRect rect = list->visualRect(header(section));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(rect.right() - 12, rect.center().y()));
    ui_test::settle();
  };
  ASSERT_TRUE(header(QStringLiteral("events")).isValid());
  EXPECT_FALSE(header(QStringLiteral("events")).data(DiscoverySidebar::loadedRole).toBool());
  clickPlus(QStringLiteral("events"));
  EXPECT_EQ(view().observationSheet(), nullptr);
  EXPECT_EQ(view().workspace().addingEvent(), std::nullopt);

  // The header's text does not take the click.
  QListView* list = sidebar().list();
  const QRect captures = list->visualRect(header(QStringLiteral("captures")));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(captures.left() + 12, captures.center().y()));
  ui_test::settle();
  EXPECT_FALSE(sidebar().importMenu()->isVisible());
  clickPlus(QStringLiteral("captures"));
  ASSERT_TRUE(sidebar().importMenu()->isVisible());
  const QList<QAction*> items = sidebar().importMenu()->actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), QStringLiteral("Experiment Capture…"));
  EXPECT_EQ(items[1]->text(), QStringLiteral("Baseline Capture…"));
  sidebar().importMenu()->close();

  DiscoverySession s = sessionWithCapture("Pad");
  EXPECT_TRUE(header(QStringLiteral("events")).data(DiscoverySidebar::loadedRole).toBool());
  clickPlus(QStringLiteral("events"));
  ui::ObservationSheet* sheet = view().observationSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->form().captureID, s.captures[0].id);
}

TEST_F(DiscoverySidebarView, AnEventsEditSheetSavesInPlace) {
  DiscoverySession s = sessionWithCapture("LED");
  ObservationEvent first;
  first.id = UUID::random();
  first.captureID = s.captures[0].id;
  first.timestamp = 1.25;
  first.label = "LED On Observed";
  first.createdAt = Date::fromUnixSeconds(1'797'460'000);
  ObservationEvent second = first;
  second.id = UUID::random();
  second.timestamp = 2.5;
  second.label = "LED Off Observed";
  lab().updateDiscoverySession(s.id, [&](DiscoverySession& d) { d.events = {first, second}; });
  turn();

  QAction* edit = menuItem(DiscoverySidebar::eventRow, first.id, QStringLiteral("Edit…"));
  ASSERT_NE(edit, nullptr);
  edit->trigger();
  ui_test::settle();
  ui::ObservationSheet* sheet = sidebar().eventSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("LED On Observed"));
  EXPECT_EQ(sheet->form().time(), 1.25);
  sheet->nameField()->clear();
  QTest::keyClicks(sheet->nameField(), QStringLiteral("Pressed"));
  QTest::mouseClick(sheet->commitButton(), Qt::LeftButton);
  ui_test::settle();
  EXPECT_EQ(sidebar().eventSheet(), nullptr);
  const DiscoverySession now = stored(s.id);
  ASSERT_EQ(now.events.size(), 2u);
  EXPECT_EQ(now.events[0].id, first.id);
  EXPECT_EQ(now.events[0].label, "Pressed");
  EXPECT_EQ(now.events[0].createdAt, first.createdAt);
  EXPECT_EQ(now.events[1].id, second.id);
  EXPECT_EQ(now.events[1].label, second.label);
  EXPECT_EQ(row(DiscoverySidebar::eventRow, first.id).data(DiscoverySidebar::detailRole).toStringList().value(0),
            QStringLiteral("Pressed"));
}

// A translation for one text: the condition and the event label pass
// through the application's translations; text without an entry shows as typed.
class OneTranslation final : public QTranslator {
 public:
  QString translate(const char*, const char* source, const char*, int) const override {
    return QByteArray(source) == "Pressed" ? QStringLiteral("Gedrückt") : QString();
  }
  bool isEmpty() const override { return false; }
};

TEST_F(DiscoverySidebarView, ConditionAndEventLabelPassThroughTheTranslations) {
  OneTranslation translation;
  QCoreApplication::installTranslator(&translation);
  const auto removed = qScopeGuard([&] { QCoreApplication::removeTranslator(&translation); });
  DiscoverySession s = sessionWithCapture("LED");
  ObservationEvent pressed;
  pressed.id = UUID::random();
  pressed.captureID = s.captures[0].id;
  pressed.label = "Pressed";
  ObservationEvent other = pressed;
  other.id = UUID::random();
  other.label = "Released";
  lab().updateDiscoverySession(s.id, [&](DiscoverySession& d) {
    d.captures[0].condition = "Pressed";
    d.events = {pressed, other};
  });
  turn();
  const auto lines = [&](DiscoverySidebar::RowKind kind, const UUID& id) {
    return row(kind, id).data(DiscoverySidebar::detailRole).toStringList();
  };
  EXPECT_EQ(lines(DiscoverySidebar::captureRow, s.captures[0].id).value(1), QStringLiteral("Gedrückt"));
  EXPECT_EQ(lines(DiscoverySidebar::eventRow, pressed.id).value(0), QStringLiteral("Gedrückt"));
  EXPECT_EQ(lines(DiscoverySidebar::eventRow, other.id).value(0), QStringLiteral("Released"));
}

// The payload policy starts at "No Payload Bytes (default)" each time the
// workspace opens, whatever was chosen before.
TEST_F(DiscoverySidebarView, TheExportPolicyStartsOverEachTimeTheWorkspaceOpens) {
  sessionWithCapture("LED");
  const auto checkedPolicy = [&] {
    QMenu* menu = view().exportMenu();
    Q_EMIT menu->aboutToShow();
    for (QAction* a : menu->actions()) {
      if (a->isCheckable() && a->isChecked()) return a->text();
    }
    return QString();
  };
  EXPECT_EQ(checkedPolicy(), QStringLiteral("No Payload Bytes (default)"));
  for (QAction* a : view().exportMenu()->actions()) {
    if (a->text() == QStringLiteral("All Payload Bytes")) a->trigger();
  }
  EXPECT_EQ(checkedPolicy(), QStringLiteral("All Payload Bytes"));
  EXPECT_EQ(view().workspace().exportPolicy(), PayloadExportPolicy::all);
  view_.reset();
  turn();
  EXPECT_EQ(view().workspace().exportPolicy(), PayloadExportPolicy::none);
  EXPECT_EQ(checkedPolicy(), QStringLiteral("No Payload Bytes (default)"));
}

}  // namespace pollwick::discovery_workspace_ui_test
