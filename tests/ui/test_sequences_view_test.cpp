// The Test Sequences pane over the real application model, runner, gate
// and simulated bus in virtual time: reached from the navigator and Ctrl+9,
// the empty pane, importing several files, Emergency Stop with no run, the
// operator question (Yes, No, Return, Emergency Stop, Escape, a newer
// question, the time-out), the sidebar's selection and deletion, the run
// log's rows and scrolling, and the run detail's files.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "../app_lab/lab_devices.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/automation/test_result_file.hpp"
#include "pollwick/ui_control/panes.hpp"
#include "pollwick/ui_control/run_detail_view.hpp"
#include "pollwick/ui_control/run_log_view.hpp"
#include "pollwick/ui_control/sequence_editor_view.hpp"
#include "pollwick/ui_control/test_sequences_view.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/failure_banner.hpp"
#include "pollwick/ui_kit/file_folders.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_shell/app_actions.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "pollwick/ui_shell/navigator.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_shell/window_registry.hpp"
#include "scoped_environment.hpp"
#include "shell_windows.hpp"
#include "ui_test_support.hpp"

namespace pollwick::test_sequences_view_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = WorkspaceSelection::Kind;
using Item = sequences::TestAutomationItem;
using Outcome = TestRunResult::Outcome;

class TestSequencesViewTest : public ::testing::Test {
 protected:
  TestSequencesViewTest() {
    widget_ = testing::connect(world_, testing::widgetBuilder().build());
    world_.bus->onControl(widget_.id, SetupMatch{0x40, 0x01, std::nullopt, std::nullopt}, ControlReply{});
    profile_ = testing::widgetLEDProfile();
    lab().saveProfile(profile_, "");
  }
  AppModel& model() { return *world_.model; }
  Lab& lab() { return world_.model->lab(); }
  std::vector<std::string> linesSince(std::size_t from) const {
    std::vector<std::string> out;
    const auto& all = world_.model->console.entries();
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].message);
    return out;
  }
  // A question step (10 s to answer), then the LED command.
  TestSequence asking(std::string name = "Ask") const {
    TestStep confirm = TestStep::make(TestStep::Confirm{"Is the LED on?"});
    confirm.timeoutMs = 10000;
    return TestSequence::make(UUID::random(), std::move(name), profile_.id,
                              {confirm, TestStep::make(TestStep::Command{profile_.commands[0].id})}, true, 600);
  }
  // Saves and starts `sequence` and waits for its question on the pane.
  void startAndAwaitQuestion(ui::TestSequencesView& view, const TestSequence& sequence,
                             std::optional<std::optional<StoredTestRun>>& out) {
    lab().saveSequence(sequence);
    lab().runSequence(sequence, widget_, {}, [&out](std::optional<StoredTestRun> r) { out = std::move(r); });
    testing::awaitOnMain(world_, [&] { return lab().pendingConfirmation().has_value(); });
    ui_test::settle();
    ASSERT_NE(view.question(), nullptr);
  }
  StoredTestRun finish(std::optional<std::optional<StoredTestRun>>& out) {
    testing::awaitOnMain(world_, [&] { return out.has_value(); }, 1ms);
    ui_test::settle();
    EXPECT_TRUE(out && *out);
    return out && *out ? **out : StoredTestRun{};
  }
  std::size_t deviceRequests() const {
    return testing::operationCount(*world_.bus, SimulatedBusOperation::Kind::deviceRequest);
  }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld world_;
  ui_test::FakeDialogs dialogs_;
  USBDevice widget_;
  DeviceProfile profile_;
};

QString rowText(QListWidget* list, int row) { return list->item(row)->text(); }

TEST_F(TestSequencesViewTest, TheNavigatorRowAndCtrl9ShowThePane) {
  ProjectOpenRouter router;
  const ui_test::AreaWindow main = ui_test::openAreaWindow(model(), router, ui::control::registerPanes);
  ui::MainWindow* window = main.window;
  EXPECT_NE(ui_test::paneOfNavigatorRow<ui::TestSequencesView>(*window, QStringLiteral("Test Sequences")), nullptr);
  auto* pane = ui_test::paneOfShortcut<ui::TestSequencesView>(model(), *window, Qt::Key_9);
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::sequences));
  ASSERT_NE(pane, nullptr);
  // A selected sequence opens the editor.
  const TestSequence sequence = asking();
  lab().saveSequence(sequence);
  pane->select(Item::sequence(sequence.id));
  ui_test::settle();
  EXPECT_NE(dynamic_cast<ui::SequenceEditorView*>(pane->detail()), nullptr);
  EXPECT_EQ(pane->findChild<QWidget*>(QStringLiteral("placeholder")), nullptr);
  EXPECT_TRUE(ui_test::inaccessibleControls(window).isEmpty())
      << ui_test::inaccessibleControls(window).join(", ").toStdString();
}

TEST_F(TestSequencesViewTest, TheEmptyPaneAndCtrlPeriodWithNoRunOnlyWarn) {
  ui::TestSequencesView view(model(), dialogs_);
  view.resize(1000, 600);
  view.show();
  QApplication::setActiveWindow(&view);
  ui_test::settle();
  QListWidget* list = view.list();
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(rowText(list, 0), "Sequences");
  EXPECT_EQ(rowText(list, 1), "None yet");
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("runStatus"))->text(), "No test is running.");
  EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("runDeviceDisconnected"))->isVisible());
  EXPECT_EQ(view.detail()->objectName(), "noSequenceSelected");
  EXPECT_FALSE(view.findChild<QToolButton*>(QStringLiteral("deleteItem"))->isEnabled());
  EXPECT_EQ(view.findChild<QPushButton*>(QStringLiteral("emergencyStop"))->toolTip(),
            ui::plainToolTipText(QStringLiteral("Stops a running test at once (Ctrl+.). Nothing further is sent.")));

  const std::size_t lines = model().console.entries().size();
  QTest::keyClick(list, Qt::Key_Period, Qt::ControlModifier);
  ui_test::settle();
  EXPECT_EQ(linesSince(lines), std::vector<std::string>{
                                   "Emergency Stop pressed. No test sequence was running, so nothing was stopped."});
  EXPECT_EQ(list->count(), 2);
  EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("emergencyStop"))->isEnabled());
}

// In the main window Ctrl+. is the Emergency Stop wherever the focus is,
// in the pane or outside it, and the menu names the key the pane's texts do.
TEST_F(TestSequencesViewTest, InTheMainWindowCtrlPeriodIsTheEmergencyStopWhereverTheFocusIs) {
  ProjectOpenRouter router;
  const ui_test::AreaWindow main = ui_test::openAreaWindow(model(), router, ui::control::registerPanes);
  ui::MainWindow* window = main.window;
  auto* pane = ui_test::paneOfNavigatorRow<ui::TestSequencesView>(*window, QStringLiteral("Test Sequences"));
  ASSERT_NE(pane, nullptr);
  window->show();
  QApplication::setActiveWindow(window);
  ui_test::settle();
  QAction* menuItem = main.windows->actions().action("Emergency Stop");
  ASSERT_NE(menuItem, nullptr);
  const QString key = menuItem->shortcut().toString(QKeySequence::NativeText);
  EXPECT_EQ(key, QStringLiteral("Ctrl+."));
  EXPECT_NE(pane->findChild<QPushButton*>(QStringLiteral("emergencyStop"))->toolTip().indexOf("(" + key + ")"), -1);

  const std::string warning = "Emergency Stop pressed. No test sequence was running, so nothing was stopped.";
  for (QWidget* focus : std::initializer_list<QWidget*>{pane->list(), window->navigator()->list()}) {
    SCOPED_TRACE(focus->objectName().toStdString());
    focus->setFocus();
    const std::size_t lines = model().console.entries().size();
    QTest::keyClick(focus, Qt::Key_Period, Qt::ControlModifier);
    ui_test::settle();
    EXPECT_EQ(linesSince(lines), std::vector<std::string>{warning});
  }
}

TEST_F(TestSequencesViewTest, ImportingThreeFilesWhereTheSecondIsBadAddsTwoAndReportsOne) {
  const fs::path folder = xdg_.root() / "imports";
  fs::create_directories(folder);
  asking("First").writeFile(folder / "first.pollwicksequence");
  std::ofstream(folder / "second.json") << "{\"format\": \"something.else\"}";
  asking("Third").writeFile(folder / "third.json");
  dialogs_.openFilesAnswer = {folder / "first.pollwicksequence", folder / "second.json", folder / "third.json"};

  ui::TestSequencesView view(model(), dialogs_);
  const std::size_t lines = model().console.entries().size();
  view.findChild<QPushButton*>(QStringLiteral("importSequence"))->click();
  ui_test::settle();
  ASSERT_EQ(dialogs_.openFilesRequests.size(), 1u);
  EXPECT_EQ(dialogs_.openFilesRequests[0], "Import Sequence\nTest sequences (*.pollwicksequence *.json)");
  ASSERT_EQ(lab().sequences().size(), 2u);
  EXPECT_EQ(lab().sequences()[0].name, "First");
  EXPECT_EQ(lab().sequences()[1].name, "Third");
  const auto added = linesSince(lines);
  EXPECT_EQ(std::count_if(added.begin(), added.end(),
                          [](const std::string& l) { return l.starts_with("Couldn't import second.json: "); }),
            1);
  EXPECT_EQ(rowText(view.list(), 1), "First");
  EXPECT_FALSE(view.selection().has_value());
  // The pane says which file didn't import, as the console does.
  const auto failed = std::find_if(added.begin(), added.end(),
                                   [](const std::string& l) { return l.starts_with("Couldn't import second.json: "); });
  ASSERT_NE(failed, added.end());
  EXPECT_FALSE(view.importFailure()->isHidden());
  EXPECT_EQ(view.importFailure()->text(), QString::fromStdString(*failed));

  dialogs_.openFilesAnswer.clear();  // cancelled: nothing
  view.findChild<QPushButton*>(QStringLiteral("importSequence"))->click();
  EXPECT_EQ(lab().sequences().size(), 2u);
  EXPECT_FALSE(view.importFailure()->isHidden());
  // A choice that reads clears it.
  dialogs_.openFilesAnswer = {folder / "third.json"};
  view.findChild<QPushButton*>(QStringLiteral("importSequence"))->click();
  EXPECT_TRUE(view.importFailure()->isHidden());
}

TEST_F(TestSequencesViewTest, TheQuestionIsAnsweredByYesNoAndReturn) {
  ui::TestSequencesView view(model(), dialogs_);
  view.show();
  struct Case {
    std::function<void(QDialog*)> act;
    bool answer;
  };
  const std::vector<Case> cases = {
      {[](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("questionYes"))->click(); }, true},
      {[](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("questionNo"))->click(); }, false},
      {[](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); }, true},
  };
  for (const Case& c : cases) {
    std::optional<std::optional<StoredTestRun>> out;
    startAndAwaitQuestion(view, asking(), out);
    QDialog* dialog = view.question();
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->width(), 380);
    EXPECT_EQ(dialog->findChild<ui::PlainLabel*>(QStringLiteral("questionText"))->text(), "Is the LED on?");
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("runStatus"))->text(), "Running Ask");
    c.act(dialog);
    ui_test::settle();
    EXPECT_EQ(view.question(), nullptr);
    const StoredTestRun run = finish(out);
    EXPECT_EQ(run.result.confirmations, (std::map<std::string, bool>{{"1: Is the LED on?", c.answer}}));
    EXPECT_EQ(run.result.outcome, c.answer ? Outcome::passed : Outcome::failed);
  }
}

TEST_F(TestSequencesViewTest, EmergencyStopAndEscapeGiveNoAnswerAndSendNothingFurther) {
  ui::TestSequencesView view(model(), dialogs_);
  view.show();
  for (const bool escape : {false, true}) {
    std::optional<std::optional<StoredTestRun>> out;
    startAndAwaitQuestion(view, asking(), out);
    const std::size_t requests = deviceRequests();
    if (escape) {
      QTest::keyClick(view.question(), Qt::Key_Escape);
    } else {
      view.question()->findChild<QPushButton*>(QStringLiteral("questionEmergencyStop"))->click();
    }
    ui_test::settle();
    EXPECT_EQ(view.question(), nullptr);
    const StoredTestRun run = finish(out);
    EXPECT_EQ(run.result.outcome, Outcome::emergencyStopped);
    EXPECT_EQ(std::string(title(run.result.outcome)), "Emergency Stop");
    EXPECT_EQ(run.result.confirmations.count("1: Is the LED on?") ? run.result.confirmations.at("1: Is the LED on?") : false,
              false);
    world_.bus->advance(2s);
    EXPECT_EQ(deviceRequests(), requests) << (escape ? "escape" : "button");
    EXPECT_FALSE(lab().pendingConfirmation().has_value());
  }
}

TEST_F(TestSequencesViewTest, ANewQuestionReplacesTheSheetAndTheTimeOutClosesIt) {
  ui::TestSequencesView view(model(), dialogs_);
  view.show();
  std::optional<std::optional<StoredTestRun>> out;
  startAndAwaitQuestion(view, asking(), out);
  QDialog* first = view.question();
  std::optional<bool> heard;
  lab().pendingConfirmation.set(PendingConfirmation{UUID::random(), "Replaced?", [&](std::optional<bool> a) { heard = a; }});
  ui_test::settle();
  EXPECT_EQ(view.question(), first);
  EXPECT_EQ(first->findChild<ui::PlainLabel*>(QStringLiteral("questionText"))->text(), "Replaced?");
  first->findChild<QPushButton*>(QStringLiteral("questionYes"))->click();
  EXPECT_EQ(heard, true);
  ui_test::settle();
  EXPECT_EQ(view.question(), nullptr);

  // The run still waits on its own question, which times out.
  std::optional<std::optional<StoredTestRun>> second;
  lab().emergencyStop();
  finish(out);
  startAndAwaitQuestion(view, asking(), second);
  const std::size_t lines = model().console.entries().size();
  testing::awaitOnMain(world_, [&] { return !lab().pendingConfirmation().has_value(); }, 100ms);
  ui_test::settle();
  EXPECT_EQ(view.question(), nullptr);
  const StoredTestRun run = finish(second);
  EXPECT_NE(run.result.outcome, Outcome::emergencyStopped);
  for (const auto& line : linesSince(lines)) EXPECT_NE(line, "Emergency stop.");
}

TEST_F(TestSequencesViewTest, SelectingRoutesAndDeletingClearsTheSelection) {
  std::optional<std::optional<StoredTestRun>> out;
  ui::TestSequencesView view(model(), dialogs_);
  view.show();
  const TestSequence sequence = asking("Kept");
  startAndAwaitQuestion(view, sequence, out);
  view.question()->findChild<QPushButton*>(QStringLiteral("questionYes"))->click();
  const StoredTestRun run = finish(out);
  ui_test::settle();

  // Sequences: header, Kept; Results: header, the run; History: header, the entry.
  QListWidget* list = view.list();
  ASSERT_EQ(list->count(), 6);
  EXPECT_EQ(rowText(list, 2), "Results");
  EXPECT_EQ(rowText(list, 3), "Kept \u00b7 Passed");
  EXPECT_EQ(rowText(list, 4), "History (1 run)");
  auto* del = view.findChild<QToolButton*>(QStringLiteral("deleteItem"));

  list->setCurrentRow(5);  // the history row of a stored run opens the run
  EXPECT_EQ(view.selection(), Item::history(run.result.id));
  EXPECT_NE(dynamic_cast<ui::RunDetailView*>(view.detail()), nullptr);
  EXPECT_FALSE(del->isEnabled());

  list->setCurrentRow(3);
  EXPECT_TRUE(del->isEnabled());
  del->click();
  ui_test::settle();
  EXPECT_FALSE(view.selection().has_value());
  EXPECT_TRUE(lab().runs().empty());
  ASSERT_EQ(list->count(), 4);  // the history stays
  list->setCurrentRow(3);
  EXPECT_NE(dynamic_cast<ui::HistoryEntryView*>(view.detail()), nullptr);

  list->setCurrentRow(1);
  EXPECT_EQ(view.detail()->objectName(), "sequenceEditor");
  del->click();
  ui_test::settle();
  EXPECT_TRUE(lab().sequences().empty());
  EXPECT_EQ(view.detail()->objectName(), "noSequenceSelected");
}

TEST_F(TestSequencesViewTest, TheNewMenuMakesAndSelectsASequenceForTheChosenProfile) {
  profile_.name = "Widget & LEDs";
  lab().saveProfile(profile_, "");
  ui::TestSequencesView view(model(), dialogs_);
  QMenu* menu = view.findChild<QToolButton*>(QStringLiteral("newSequence"))->menu();
  Q_EMIT menu->aboutToShow();
  ASSERT_FALSE(menu->actions().isEmpty());
  EXPECT_EQ(menu->actions().front()->text(), "Widget && LEDs");
  menu->actions().front()->trigger();
  ui_test::settle();
  ASSERT_EQ(lab().sequences().size(), 1u);
  EXPECT_EQ(view.selection(), Item::sequence(lab().sequences()[0].id));
  EXPECT_EQ(view.detail()->objectName(), "sequenceEditor");
}

TEST(RunLogViewTest, CopyingTakesTheSelectedLinesInTheLogsOrderEachOnItsLine) {
  std::vector<TestLogEntry> log;
  log.push_back(TestLogEntry{UUID::random(), 0, 0, TestLogEntry::Level::info, "first\r\nforged line"});
  log.push_back(TestLogEntry{UUID::random(), 1, 1, TestLogEntry::Level::info, "second"});
  log.push_back(TestLogEntry{UUID::random(), 2, 2, TestLogEntry::Level::pass, "third"});
  ui::RunLogView view(log);
  auto* selection = view.table()->selectionModel();
  selection->select(view.model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  selection->select(view.model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_EQ(view.table()->actions().size(), 1);
  view.table()->actions().front()->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first\uFFFD\uFFFDforged line\nthird"));
}

TEST(RunLogViewTest, LinesAreInsertedAndTheListFollowsOnlyWhenTheCountChanges) {
  std::vector<TestLogEntry> log;
  for (int i = 0; i < 200; ++i) log.push_back(TestLogEntry{UUID::random(), i * 0.5, i, TestLogEntry::Level::info, "line"});
  ui::RunLogView view(log);
  view.resize(400, 200);
  view.show();
  ui_test::settle();
  QScrollBar* bar = view.table()->verticalScrollBar();
  EXPECT_EQ(bar->value(), 0);  // never on first show
  EXPECT_EQ(view.model()->index(0, 0).data().toString(), "   0.000");
  EXPECT_EQ(view.model()->index(1, 1).data().toString(), "#2");

  int resets = 0;
  int inserted = 0;
  QObject::connect(view.model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(view.model(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    inserted += last - first + 1;
  });
  log.push_back(TestLogEntry{UUID::random(), 12345.6789, std::nullopt, TestLogEntry::Level::fail, "last"});
  view.setEntries(log);
  ui_test::settle();
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(view.model()->index(200, 0).data().toString(), "12345.679");
  EXPECT_EQ(view.model()->index(200, 2).data().toString(), "FAIL");

  bar->setValue(0);
  log.back().message = "same length";
  log.back().id = UUID::random();
  view.setEntries(log);  // replaced, same length: no scrolling
  ui_test::settle();
  EXPECT_EQ(bar->value(), 0);
  log.resize(150);
  log.push_back(TestLogEntry{UUID::random(), 1, 0, TestLogEntry::Level::stop, "new run"});
  log.front().id = UUID::random();
  view.setEntries(log);  // another run of another length
  ui_test::settle();
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(TestSequencesViewTest, TheRunDetailOffersItsFilesAndALegacyRunOnlyTheSummary) {
  StoredTestRun run;
  run.result.id = *UUID::parse("0A1B2C3D-0000-4000-8000-000000000001");
  run.result.sequenceName = "Blink / all";
  run.result.profileName = "Widget";
  run.result.profileRevision = 3;
  run.result.outcome = Outcome::stopped;
  run.result.stopReason = TestStopReason{TestStopReason::Code::stopped, 0, ""};
  run.sequence = asking("Blink / all");
  run.generator = "Pollwick 1.0";
  const fs::path saved = xdg_.root() / "saved.json";
  dialogs_.saveAnswer = saved;
  {
    ui::RunDetailView view(model(), dialogs_, run);
    EXPECT_EQ(view.findChild<ui::PlainLabel*>(QStringLiteral("stopReason"))->text(), "Stopped \u00b7 step 1");
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("legacyNote")), nullptr);
    view.findChild<QPushButton*>(QStringLiteral("saveResultFile"))->click();
    ASSERT_EQ(dialogs_.saveRequests.size(), 1u);
    EXPECT_EQ(dialogs_.saveRequests[0].suggestedName, "Blink - all-result.json");
    EXPECT_EQ(TestResultFile::readFile(saved).result.id, run.result.id);
    view.findChild<QPushButton*>(QStringLiteral("textSummary"))->click();
    EXPECT_EQ(dialogs_.saveRequests.back().suggestedName, "Blink - all-report.txt");

    // Added to a new project: its panel proposes the sequence's name where
    // projects go, the outcome is a console line, and the project opens, so
    // the Projects pane shows it.
    const std::size_t lines = model().console.entries().size();
    dialogs_.saveAnswer = xdg_.root() / "Runs";
    view.findChild<QPushButton*>(QStringLiteral("addToNewProject"))->click();
    EXPECT_EQ(dialogs_.saveRequests.back().suggestedName, "Blink - all.pollwick");
    EXPECT_EQ(dialogs_.saveRequests.back().kind, ui::FileKind::projects);
    testing::awaitOnMain(world_, [&] { return model().research().current() != nullptr; });
    ASSERT_EQ(model().console.entries().size(), lines + 2);
    EXPECT_EQ(model().console.entries()[lines].level, ConsoleEntry::Level::info)
        << model().console.entries()[lines].message;
    EXPECT_EQ(model().research().current()->url(), xdg_.root() / "Runs.pollwick");
    dialogs_.folderAnswer.reset();  // the project panel cancelled: nothing written
    view.findChild<QPushButton*>(QStringLiteral("addToExistingProject"))->click();
    EXPECT_EQ(dialogs_.folderRequests.size(), 1u);
    EXPECT_EQ(model().console.entries().size(), lines + 2);
  }
  run.sequence.reset();
  ui::RunDetailView legacy(model(), dialogs_, run);
  EXPECT_NE(legacy.findChild<QWidget*>(QStringLiteral("legacyNote")), nullptr);
  for (const char* name : {"saveResultFile", "addToExistingProject", "addToNewProject"}) {
    EXPECT_FALSE(legacy.findChild<QPushButton*>(QString::fromLatin1(name))->isEnabled()) << name;
  }
  EXPECT_TRUE(legacy.findChild<QPushButton*>(QStringLiteral("textSummary"))->isEnabled());
  // Test Execution Report… needs only the result: it leaves for the report
  // studio with this run chosen and writes nothing.
  auto* report = legacy.findChild<QPushButton*>(QStringLiteral("testExecutionReport"));
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->text(), QStringLiteral("Test Execution Report\u2026"));
  EXPECT_TRUE(report->isEnabled());
  const std::size_t saves = dialogs_.saveRequests.size();
  report->click();
  EXPECT_EQ(model().lab().reports.choice(), ReportChoice::testExecution);
  EXPECT_EQ(model().lab().reports.runID(), run.result.id);
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::reports));
  EXPECT_EQ(dialogs_.saveRequests.size(), saves);
}

}  // namespace pollwick::test_sequences_view_test
