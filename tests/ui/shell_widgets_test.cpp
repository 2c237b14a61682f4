// The application shell's widgets: the menu commands with their shortcuts
// and effects, the windows and their kept frames, the main window's router
// and side columns, the pane registry, the navigator, the status bar and the
// single-instance channel.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "../app_lab/lab_devices.hpp"
#include "../usb_devices/usb_device_builders.hpp"
#include "app_model_world.hpp"
#include "external_tools.hpp"
#include "pollwick/app_shell/app_commands.hpp"
#include "pollwick/app_shell/project_open_router.hpp"
#include "pollwick/ui_direct/direct_analysis_view.hpp"
#include "pollwick/ui_control/sequence_editor_view.hpp"
#include "pollwick/ui_control/test_sequences_view.hpp"
#include "pollwick/ui_devices/descriptor_file_view.hpp"
#include "pollwick/ui_devices/device_views.hpp"
#include "pollwick/ui_devices/feature_status_view.hpp"
#include "pollwick/ui_devices/inspector_view.hpp"
#include "pollwick/ui_devices/panes.hpp"
#include "pollwick/ui_devices/topology_view.hpp"
#include "pollwick/ui_inspector/capture_sources_pane.hpp"
#include "pollwick/ui_inspector/capture_status_view.hpp"
#include "pollwick/ui_discovery/command_discovery_view.hpp"
#include "pollwick/ui_inspector/protocol_inspector_view.hpp"
#include "pollwick/ui_inspector/sources_menu.hpp"
#include "pollwick/ui_inspector/transfer_detail_pane.hpp"
#include "pollwick/ui_inspector/transfer_grid.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/hex_inspector.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/screen_fit.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/whole_in_sight.hpp"
#include "pollwick/ui_kit/yielding_splitter.hpp"
#include "pollwick/ui_inspector/timeline_canvas.hpp"
#include "pollwick/ui_monitor/marker_editor.hpp"
#include "pollwick/ui_monitor/monitor_view.hpp"
#include "pollwick/ui_monitor/signal_analyzer_view.hpp"
#include "pollwick/ui_projects/annotation_views.hpp"
#include "pollwick/ui_projects/project_detail.hpp"
#include "pollwick/ui_projects/project_sheets.hpp"
#include "pollwick/ui_projects/projects_view.hpp"
#include "pollwick/ui_projects/research_notes_view.hpp"
#include "pollwick/ui_reports/report_studio_view.hpp"
#include "pollwick/ui_research/qt_project_panels.hpp"
#include "pollwick/ui_shell/app_actions.hpp"
#include "pollwick/ui_shell/console_view.hpp"
#include "pollwick/ui_shell/instance_channel.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "pollwick/ui_shell/navigator.hpp"
#include "pollwick/app_profiles/profile_texts.hpp"
#include "pollwick/ui_profiles/command_tabs.hpp"
#include "pollwick/ui_profiles/profile_editor.hpp"
#include "pollwick/ui_profiles/profiles_view.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_shell/status_bar.hpp"
#include "pollwick/ui_shell/window_registry.hpp"
#include "scoped_environment.hpp"
#include "shell_windows.hpp"
#include "transfer_builders.hpp"
#include "ui_test_support.hpp"
#include "widget_lookup.hpp"

namespace pollwick::shell_widgets_test {

using Kind = WorkspaceSelection::Kind;
using ui::Navigator;

USBDevice device(std::uint64_t id, std::string product, std::uint16_t pid) {
  return testing::listedDevice(id, std::move(product), pid, USBSpeed::high);
}

class ShellTest : public ::testing::Test {
 protected:
  void TearDown() override {
    windows_.reset();
    // Frames, console heights and favourites stay out of the next test.
    for (const char* key : {"PollwickMainWindow", "PollwickExtensionsWindow", "consoleHeight", "favorites"}) world_->settings->remove(key);
    world_->settings->flush();
  }
  AppModel& model() { return *world_->model; }
  ui::WindowRegistry& windows() {
    if (!windows_) windows_ = ui_test::programWindows(model(), router_);
    return *windows_;
  }
  ui::MainWindow& mainWindow() { return *static_cast<ui::MainWindow*>(windows().open("main")); }

  std::unique_ptr<testing::AppModelWorld> world_ = std::make_unique<testing::AppModelWorld>();
  ProjectOpenRouter router_;
  std::unique_ptr<ui::WindowRegistry> windows_;
};

TEST_F(ShellTest, EveryMenuItemInOrderWithItsShortcut) {
  ui::MainWindow& window = mainWindow();
  const auto& actions = windows().actions().actions();
  std::size_t at = 0;
  for (const auto& item : shell::menuItems()) {
    if (item.command == shell::Command::separator) continue;
    ASSERT_LT(at, actions.size());
    EXPECT_EQ(actions[at]->objectName().toStdString(), item.title);
    EXPECT_EQ(actions[at]->shortcut().toString(QKeySequence::PortableText).toStdString(), item.shortcut) << item.title;
    ++at;
    if (item.command == shell::Command::addMarkerSubmenu) {
      for (std::string_view label : shell::markerPresetLabels()) EXPECT_EQ(actions[at++]->objectName().toStdString(), label);
    }
  }
  EXPECT_EQ(at, actions.size());

  QStringList menus;
  for (QAction* menu : window.menuBar()->actions()) menus << menu->text();
  EXPECT_EQ(menus, (QStringList{"&File", "&View", "&Navigate", "&Research", "&Capture", "&Help"}));
  auto* navigate = window.menuBar()->findChild<QMenu*>(QStringLiteral("NavigateMenu"));
  ASSERT_NE(navigate, nullptr);
  ASSERT_EQ(navigate->actions().size(), 19);
  EXPECT_TRUE(navigate->actions()[13]->isSeparator());
  auto* markers = window.menuBar()->findChild<QMenu*>(QStringLiteral("addMarkerMenu"));
  ASSERT_NE(markers, nullptr);
  EXPECT_EQ(markers->actions().size(), 7);
  auto* capture = window.menuBar()->findChild<QMenu*>(QStringLiteral("CaptureMenu"));
  ASSERT_NE(capture, nullptr);
  ASSERT_EQ(capture->actions().size(), 5);
  EXPECT_TRUE(capture->actions()[2]->isSeparator());
  EXPECT_EQ(capture->actions()[3]->objectName(), "Stop All Capture Sources");
  EXPECT_EQ(capture->actions()[4]->objectName(), "Emergency Stop");
  EXPECT_EQ(capture->actions()[4]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Period));
  auto* research = window.menuBar()->findChild<QMenu*>(QStringLiteral("ResearchMenu"));
  ASSERT_NE(research, nullptr);
  QStringList titles;
  for (QAction* action : research->actions()) titles << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
  EXPECT_EQ(titles, (QStringList{"New Project\u2026", "Open Project\u2026", "Open Project Read-Only\u2026", "Close Project", "-", "Projects",
                                 "Research Notes", "Annotations"}));
}

// Every menu and item has an Alt+letter of its own within its menu; F10
// opens the first menu; the workspaces without a number have keys too.
TEST_F(ShellTest, MenusHaveMnemonicsF10OpensTheMenuBarAndEveryWorkspaceHasAKey) {
  ui::MainWindow& window = mainWindow();
  window.show();
  QApplication::setActiveWindow(&window);
  ui_test::settle();
  const auto mnemonic = [](const QString& text) {
    const QKeySequence key = QKeySequence::mnemonic(text);
    return key.isEmpty() ? QString() : key.toString(QKeySequence::PortableText);
  };
  QList<QMenu*> menus{window.menuBar()->findChild<QMenu*>(QStringLiteral("addMarkerMenu"))};
  QStringList barKeys;
  for (QAction* entry : window.menuBar()->actions()) {
    barKeys << mnemonic(entry->text());
    menus << entry->menu();
  }
  EXPECT_EQ(barKeys, (QStringList{"Alt+F", "Alt+V", "Alt+N", "Alt+R", "Alt+C", "Alt+H"}));
  for (QMenu* menu : menus) {
    ASSERT_NE(menu, nullptr);
    std::set<QString> keys;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      const QString key = mnemonic(action->text());
      EXPECT_FALSE(key.isEmpty()) << action->text().toStdString();
      EXPECT_TRUE(keys.insert(key).second) << action->text().toStdString() << " in " << menu->objectName().toStdString();
    }
  }
  EXPECT_EQ(windows().actions().action("Device Explorer")->text(), "&Device Explorer");

  QTest::keyClick(&window, Qt::Key_F10);
  ui_test::settle();
  QWidget* popup = QApplication::activePopupWidget();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->objectName(), "FileMenu");
  popup->close();
  ui_test::settle();

  const std::vector<std::pair<Qt::Key, Kind>> keys{{Qt::Key_1, Kind::inspector},
                                                   {Qt::Key_2, Kind::discovery},
                                                   {Qt::Key_3, Kind::directAnalysis},
                                                   {Qt::Key_4, Kind::remoteLab},
                                                   {Qt::Key_5, Kind::projects}};
  for (const auto& [key, kind] : keys) {
    model().setSelection(WorkspaceSelection::of(Kind::devices));
    ui_test::settle();
    QTest::keyClick(&window, key, Qt::ControlModifier | Qt::AltModifier);
    ui_test::settle();
    EXPECT_EQ(model().selection(), WorkspaceSelection::of(kind)) << key;
    // The Remote Lab's pane comes with its host, which these windows lack.
    if (kind != Kind::remoteLab) {
      EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("placeholder")), nullptr) << key;
    }
  }
}

TEST_F(ShellTest, TheDeviceProfilesRowAndCtrl8ShowTheProfilesPage) {
  ui::MainWindow& window = mainWindow();
  QListWidgetItem* row = window.navigator()->item(ui::Navigator::Row::pane, QStringLiteral("Device Profiles"));
  ASSERT_NE(row, nullptr);
  window.navigator()->list()->setCurrentItem(row);
  ui_test::settle();
  EXPECT_NE(dynamic_cast<ui::ProfilesView*>(window.pane()), nullptr);
  model().selection.set(WorkspaceSelection::of(WorkspaceSelection::Kind::devices));
  ui_test::settle();
  EXPECT_EQ(dynamic_cast<ui::ProfilesView*>(window.pane()), nullptr);
  QApplication::setActiveWindow(&window);
  QTest::keyClick(&window, Qt::Key_8, Qt::ControlModifier);
  ui_test::settle();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::profiles));
  EXPECT_NE(dynamic_cast<ui::ProfilesView*>(window.pane()), nullptr);
}

// Ctrl+4 shows the live signal monitor in the main window, and every
// "monitor" window holds one with a state of its own; no placeholder left.
TEST_F(ShellTest, CtrlFourAndEveryMonitorWindowShowTheLiveSignalMonitor) {
  ui::MainWindow& window = mainWindow();
  window.show();
  ui_test::settle();
  QApplication::setActiveWindow(&window);
  QTest::keyClick(&window, Qt::Key_4, Qt::ControlModifier);
  ui_test::settle();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::monitor));
  auto* pane = dynamic_cast<ui::LiveSignalMonitorView*>(window.pane());
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("placeholder")), nullptr);
  // Its Export menu lists the six forms, and a click on a live marker's
  // flag opens the marker editor.
  QStringList exports;
  for (QAction* action : pane->toolbar()->exportButton()->menu()->actions()) {
    if (!action->isSeparator()) exports << action->text();
  }
  EXPECT_EQ(exports.size(), 6);
  EXPECT_EQ(exports.first(), QStringLiteral("Graph Data (CSV)\u2026"));
  model().lab().live().addMarker(CaptureMarker{UUID::random(), 2.0, "Reset", ""});
  model().lab().liveRevision.set(model().lab().live().revision());
  pane->mutableState().follow = false;
  pane->mutableState().manualRange = TimeRange{0, 10};
  pane->refresh();
  ui_test::settle();
  ui::TimelineCanvas* canvas = pane->graph()->canvas();
  QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(qRound(canvas->geometry().xPosition(2.0)), 10));
  ui_test::settle();
  ASSERT_NE(pane->markerEditor(), nullptr);
  EXPECT_EQ(pane->markerEditor()->labelField()->text(), QStringLiteral("Reset"));
  pane->markerEditor()->reject();

  ui::AppActions& actions = windows().actions();
  actions.action("New Signal Monitor Window")->trigger();
  actions.action("New Signal Monitor Window")->trigger();
  ui_test::settle();
  const auto monitors = windows().monitorWindows();
  ASSERT_EQ(monitors.size(), 2u);
  std::vector<ui::LiveSignalMonitorView*> views;
  for (QWidget* w : monitors) {
    EXPECT_EQ(w->findChild<QWidget*>(QStringLiteral("placeholder")), nullptr);
    views.push_back(ui_test::findWidget<ui::LiveSignalMonitorView>(w));
    ASSERT_NE(views.back(), nullptr);
  }
  Q_EMIT views[0]->toolbar()->rangePicker()->activated(3);
  ui_test::settle();
  EXPECT_EQ(views[0]->state().window, pollwick::monitor::TimeWindow::m1);
  EXPECT_EQ(views[1]->state().window, pollwick::monitor::TimeWindow::s10);
}

// Ctrl+6 shows the signal analyzer in the main window; no placeholder left.
TEST_F(ShellTest, CtrlSixShowsTheSignalAnalyzer) {
  ui::MainWindow& window = mainWindow();
  window.show();
  ui_test::settle();
  QApplication::setActiveWindow(&window);
  QTest::keyClick(&window, Qt::Key_6, Qt::ControlModifier);
  ui_test::settle();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::analyzer));
  EXPECT_NE(dynamic_cast<ui::SignalAnalyzerView*>(window.pane()), nullptr);
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("placeholder")), nullptr);
}

TEST_F(ShellTest, TheDirectDeviceAnalysisRowShowsTheWorkspace) {
  ui::MainWindow& window = mainWindow();
  QListWidgetItem* row = window.navigator()->item(ui::Navigator::Row::pane, QStringLiteral("Direct Device Analysis"));
  ASSERT_NE(row, nullptr);
  window.navigator()->list()->setCurrentItem(row);
  ui_test::settle();
  EXPECT_NE(dynamic_cast<ui::DirectAnalysisView*>(window.pane()), nullptr);
}

TEST_F(ShellTest, TheResearchNotesRowAndMenuItemShowTheNotesPane) {
  ui::MainWindow& window = mainWindow();
  QListWidgetItem* row = window.navigator()->item(ui::Navigator::Row::pane, QStringLiteral("Research Notes"));
  ASSERT_NE(row, nullptr);
  window.navigator()->list()->setCurrentItem(row);
  ui_test::settle();
  EXPECT_NE(dynamic_cast<ui::ResearchNotesView*>(window.pane()), nullptr);

  model().setSelection(WorkspaceSelection::of(Kind::devices));
  ui_test::settle();
  windows().actions().action("Research Notes")->trigger();
  ui_test::settle();
  EXPECT_NE(dynamic_cast<ui::ResearchNotesView*>(window.pane()), nullptr);
}

TEST_F(ShellTest, EveryItemActsOnTheModel) {
  mainWindow();
  ui::AppActions& actions = windows().actions();
  for (const auto& item : shell::menuItems()) {
    if (item.command != shell::Command::select) continue;
    actions.action(std::string(item.title))->trigger();
    EXPECT_EQ(model().selection(), WorkspaceSelection::of(item.kind)) << item.title;
  }

  // Choosing the pane already shown notifies nobody: Ctrl+1 twice, one change.
  int changes = 0;
  const Connection counting = model().selection.connectChange([&] { ++changes; });
  QWidget* window = windows().window("main");
  QApplication::setActiveWindow(window);
  QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
  QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::devices));

  QAction* console = actions.action("Show Event Console");
  QAction* inspector = actions.action("Show Inspector");
  EXPECT_TRUE(console->isChecked());
  console->trigger();
  EXPECT_FALSE(model().showConsole());
  EXPECT_FALSE(console->isChecked());
  inspector->trigger();
  EXPECT_FALSE(model().showInspector());
  model().showInspector.set(true);
  ui_test::settle();
  EXPECT_TRUE(inspector->isChecked());

  actions.action("Add Marker Now")->trigger();
  EXPECT_EQ(model().console.entries().back().message, "Marker Marker.");
  actions.action("LED BLINK")->trigger();
  EXPECT_EQ(model().console.entries().back().message, "Marker LED BLINK.");
  actions.action("Emergency Stop")->trigger();
  EXPECT_EQ(model().console.entries().back().message,
            "Emergency Stop pressed. No test sequence was running, so nothing was stopped.");

  actions.action("New Signal Monitor Window")->trigger();
  actions.action("New Signal Monitor Window")->trigger();
  EXPECT_EQ(windows().monitorWindows().size(), 2u);
  actions.action("Extensions Window")->trigger();
  QWidget* extensions = windows().window("extensions");
  ASSERT_NE(extensions, nullptr);
  actions.action("Extensions Window")->trigger();
  EXPECT_EQ(windows().window("extensions"), extensions);
  EXPECT_EQ(extensions->windowTitle(), "Extensions");
  // Its content is the Remote Lab host's; without it, the placeholder.
  QWidget* approval = windows().open("remote-approval");
  ASSERT_NE(approval, nullptr);
  EXPECT_EQ(approval->windowTitle(), "Remote Lab Request");
  EXPECT_NE(approval->findChild<QWidget*>(QStringLiteral("placeholder")), nullptr);
}

TEST_F(ShellTest, StopAllCaptureSourcesStopsARunningListener) {
  SimulatedDescriptors::InterfaceFacts hid;
  hid.interfaceClass = 3;
  hid.endpoints = {{0x81, 3, 8, 10}};
  const USBDevice gadget = world_->attach(SimulatedDeviceBuilder(0x1209, 0x0001)
                                              .strings("Quillory", "Gadget")
                                              .interface(hid, std::string("usbhid"), Bytes{0x06, 0x00, 0xFF, 0x09, 0x01,
                                                                                           0xA1, 0x01, 0xC0})
                                              .build());
  QWidget* window = &mainWindow();
  bool started = false;
  model().lab().startHIDListener(gadget, [&] { started = true; });
  for (int i = 0; i < 5000 && !started; ++i) {
    world_->world->runReady();
    QTest::qWait(1);
  }
  ASSERT_EQ(model().lab().hid().size(), 1u);
  const auto listener = model().lab().hid().at(gadget.id);
  ASSERT_TRUE(listener->isRunning());

  QApplication::setActiveWindow(window);
  QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(model().lab().hid().empty());
  EXPECT_FALSE(listener->isRunning());
}

TEST_F(ShellTest, ResearchItemsOpenAndCloseProjectsAndTheNavigatorShowsTheOpenOne) {
  testing::TemporaryFolder folder("pollwick-shell-projects-");
  const auto url = folder.path() / "Bench notes.pollwick";
  ResearchProject::create(url, "Bench notes", {}, "test")->close();
  auto dialogs = std::make_shared<ui_test::FakeDialogs>();
  ResearchProjects& research = model().research();
  research.setPanels(std::make_shared<ui::QtProjectPanels>(dialogs, [] { return nullptr; }));
  auto run = [&] { ui_test::settleWith(*world_->world); };
  mainWindow();
  Navigator navigator(model());
  ui::AppActions& actions = windows().actions();
  QAction* close = actions.action("Close Project");
  ASSERT_NE(close, nullptr);
  EXPECT_FALSE(close->isEnabled());
  EXPECT_FALSE(navigator.indicatorShown(Kind::projects));

  // The pane at once, the panel a turn later; cancelling it opens nothing.
  actions.action("Open Project\u2026")->trigger();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::projects));
  EXPECT_TRUE(dialogs->folderRequests.empty());
  run();
  ASSERT_EQ(dialogs->folderRequests.size(), 1u);
  EXPECT_EQ(dialogs->folderRequests[0], (ui::FolderRequest{"Choose a Pollwick research project (.pollwick).", "Open",
                                                        ui::FileKind::projects, true, "Open Project"}));
  EXPECT_FALSE(research.current());

  dialogs->folderAnswer = url;
  actions.action("Open Project\u2026")->trigger();
  run();
  ASSERT_TRUE(research.current());
  EXPECT_FALSE(research.isReadOnly());
  EXPECT_TRUE(close->isEnabled());
  EXPECT_TRUE(navigator.indicatorShown(Kind::projects));
  // The Projects pane shows the open project and its item inspector.
  auto* projects = ui_test::findWidget<ui::ProjectsView>(&mainWindow());
  ASSERT_NE(projects, nullptr);
  ASSERT_NE(ui_test::findWidget<ui::ProjectDetail>(projects), nullptr);
  EXPECT_TRUE(ui_test::findWidget<ui::ProjectDetail>(projects)->isVisible());
  EXPECT_NE(ui_test::findWidget<ui::ProjectItemInspector>(projects), nullptr);
  EXPECT_EQ(projects->findChild<QWidget*>(QStringLiteral("placeholder")), nullptr);
  actions.action("Open Project Read-Only\u2026")->trigger();
  run();
  EXPECT_EQ(dialogs->folderRequests.back().prompt, "Open Read-Only");
  EXPECT_TRUE(research.isReadOnly());

  // Unsaved notes: "Cancel" keeps the project (and the program), "Discard
  // Changes" closes it; before quitting the question offers "Save" first.
  int ended = 0;
  actions.setQuitting(dialogs, [&] { ++ended; });
  research.noteDrafts.set({{UUID::random(), "draft"}, {UUID::random(), "draft"}});
  actions.action("Quit")->trigger();
  close->trigger();
  run();
  const QString detail =
      QStringLiteral("2 notes of Bench notes have unsaved changes. They're lost when the project closes.");
  ASSERT_EQ(dialogs->saveChangesQuestions.size(), 1u);
  EXPECT_EQ(dialogs->saveChangesQuestions[0],
            (ui::SaveChangesQuestion{"Save changes to the notes of “Bench notes” before quitting?", detail, "Save",
                                     "Discard Changes", "Cancel"}));
  EXPECT_EQ(ended, 0);
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0], (ui::Question{"Discard unsaved notes?", detail, "Discard Changes", "Cancel", true}));
  EXPECT_TRUE(research.current());
  // "Discard Changes" goes on to the shown profile's unsaved draft.
  DeviceProfile profile = profile_texts::emptyProfile(UUID::random(), Date::fromUnixSeconds(1'797'460'000));
  model().lab().saveProfile(profile, "Created");
  model().lab().shownProfileID.set(profile.id);
  model().lab().profileDraftFor(*model().lab().profile(profile.id), true)->change([](DeviceProfile& p) {
    p.author = "me";
  });
  dialogs->saveChangesAnswer = ui::SaveChangesAnswer::discard;
  actions.action("Quit")->trigger();
  run();
  ASSERT_EQ(dialogs->saveChangesQuestions.size(), 3u);
  EXPECT_EQ(dialogs->saveChangesQuestions[1].detail, detail);
  EXPECT_EQ(dialogs->saveChangesQuestions[2].text, "Save changes to \u201CNew Device\u201D before quitting?");
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(research.current());
  dialogs->confirmAnswer = true;
  close->trigger();
  run();
  EXPECT_FALSE(research.current());
  EXPECT_FALSE(close->isEnabled());
  EXPECT_FALSE(navigator.indicatorShown(Kind::projects));
  EXPECT_FALSE(std::filesystem::exists(url / ResearchProject::lockFileName));
}

TEST_F(ShellTest, FramesAreKeptOverRestartsAndTheFirstOpeningUsesTheInitialSize) {
  const QRect screen(0, 0, 1920, 1080);
  windows().setScreenRoom([&](const QWidget&) { return screen; });
  QWidget* first = windows().open("main");
  EXPECT_EQ(first->size(), QSize(1360, 860));
  EXPECT_TRUE(screen.contains(first->frameGeometry()));
  first->setGeometry(40, 50, 1100, 700);
  ui_test::settle();
  windows_.reset();
  world_->settings->flush();

  // A new run: new settings read from the same file.
  world_ = std::make_unique<testing::AppModelWorld>();
  windows().setScreenRoom([&](const QWidget&) { return screen; });
  QWidget* again = windows().open("main");
  EXPECT_EQ(again->size(), QSize(1100, 700));
  EXPECT_TRUE(world_->settings->text("PollwickMainWindow").has_value());
  // Opening it again raises the same window.
  EXPECT_EQ(windows().open("main"), again);
}

// The search field's clear button reads the icon theme: it is made once the
// window is up, not while the program starts.
TEST_F(ShellTest, TheSearchFieldGetsItsClearButtonAfterTheFirstFrame) {
  ui::MainWindow& window = mainWindow();
  auto* search = window.findChild<QLineEdit*>(QStringLiteral("searchField"));
  ASSERT_NE(search, nullptr);
  EXPECT_FALSE(search->isClearButtonEnabled());
  for (int i = 0; i < 50 && !search->isClearButtonEnabled(); ++i) QTest::qWait(10);
  EXPECT_TRUE(search->isClearButtonEnabled());
  EXPECT_TRUE(ui_test::inaccessibleControls(&window).isEmpty())
      << ui_test::inaccessibleControls(&window).join(", ").toStdString();
}

// A first opening on a smaller screen: as large as the room it has there
// allows with a frame around it, inside that room, but never below the
// window's minimum.
TEST_F(ShellTest, TheFirstOpeningFitsTheRoomOfItsScreen) {
  for (const QRect room : {QRect(0, 0, 1280, 800), QRect(1920, 40, 1024, 700), QRect(0, 0, 1400, 1050)}) {
    SCOPED_TRACE(std::to_string(room.width()) + "x" + std::to_string(room.height()));
    windows_.reset();
    world_->settings->remove("PollwickMainWindow");
    windows().setScreenRoom([&](const QWidget&) { return room; });
    QWidget* window = windows().open("main");
    ui_test::settle();
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(room.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_EQ(window->width(), std::min(1360, room.width() - 8));
    EXPECT_GE(window->height(), std::min(860, room.height() - 60));
  }
  // A room as small as the minimum, or smaller: the minimum gives way, so
  // the frame and the status bar at its bottom stay on the screen; so does
  // a frame kept from a larger screen.
  for (const bool kept : {false, true}) {
    for (const QRect room : {QRect(0, 0, 980, 600), QRect(0, 0, 800, 560)}) {
      SCOPED_TRACE(std::to_string(room.width()) + "x" + std::to_string(room.height()) + (kept ? " kept" : ""));
      windows_.reset();
      if (!kept) world_->settings->remove("PollwickMainWindow");
      windows().setScreenRoom([&](const QWidget&) { return room; });
      QWidget* window = windows().open("main");
      ui_test::settle();
      const QRect inside = ui::insideFrame(*window, room);
      EXPECT_LE(window->minimumWidth(), inside.width());
      EXPECT_LE(window->minimumHeight(), inside.height());
      EXPECT_LE(window->width(), inside.width());
      EXPECT_LE(window->height(), inside.height());
      EXPECT_TRUE(room.contains(window->frameGeometry()));
      if (kept) window->setGeometry(0, 0, 1280, 800);
    }
  }
}

// A dialog larger than its screen opens inside the screen's room, its
// content scrolling: the command editor's Done and Cancel are in sight.
TEST_F(ShellTest, DialogsFitTheRoomOfTheirScreen) {
  const QRect room(0, 0, 980, 600);
  windows().setScreenRoom([&](const QWidget&) { return room; });
  ui::MainWindow& window = mainWindow();
  auto* sheet = new ui::CommandEditorSheet(CommandDefinition{}, [](const CommandDefinition&) {}, &window);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
  ui_test::settle();
  const QRect inside = ui::insideFrame(*sheet, room);
  EXPECT_LE(sheet->height(), inside.height());
  EXPECT_LE(sheet->width(), inside.width());
  EXPECT_TRUE(room.contains(sheet->frameGeometry()));
  for (const char* name : {"done"}) {
    auto* button = sheet->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(ui::cutBy(button, sheet), "") << name;
    EXPECT_TRUE(room.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())));
  }
  sheet->close();
}

// New Research Project, New Note and the claim confirmation open centred
// over their window, inside the room of its screen.
TEST_F(ShellTest, DialogsOpenCentredOverTheirWindow) {
  const QRect room(0, 0, 1600, 1000);
  windows().setScreenRoom([&](const QWidget&) { return room; });
  ui::MainWindow& window = mainWindow();
  window.resize(1000, 700);
  window.move(300, 150);
  window.show();
  ui_test::settle();
  const auto run = [&] { ui_test::settleWith(*world_->world); };
  const auto expectCentred = [&](QWidget* dialog, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // A message box settles its size a little once shown.
    const QPoint off = dialog->geometry().center() - window.geometry().center();
    EXPECT_LE(std::abs(off.x()), 4) << "at " << dialog->x() << "," << dialog->y();
    EXPECT_LE(std::abs(off.y()), 4) << "at " << dialog->x() << "," << dialog->y();
    EXPECT_TRUE(room.contains(dialog->frameGeometry()));
  };
  windows().actions().action("New Project\u2026")->trigger();
  run();
  auto* projects = dynamic_cast<ui::ProjectsView*>(window.pane());
  ASSERT_NE(projects, nullptr);
  expectCentred(projects->newProjectSheet(), "New Research Project");
  projects->newProjectSheet()->reject();
  run();

  testing::TemporaryFolder folder("pollwick-shell-dialogs-");
  const auto url = folder.path() / "Bench.pollwick";
  ResearchProject::create(url, "Bench", {}, "test")->close();
  model().research().open(url, false, false);
  run();
  projects = dynamic_cast<ui::ProjectsView*>(window.pane());
  ASSERT_NE(projects, nullptr);
  auto* detail = dynamic_cast<ui::ProjectDetail*>(projects->centre());
  ASSERT_NE(detail, nullptr);
  detail->showNewNote();
  run();
  expectCentred(detail->sheet(), "New Note");
  detail->sheet()->reject();
  model().research().closeProject();
  run();

  testing::connect(*world_, testing::widgetBuilder().build());
  model().setSelection(WorkspaceSelection::of(Kind::captureStatus));
  run();
  ui::SourcesMenu* sources = nullptr;
  for (auto* button : window.findChildren<QToolButton*>()) {
    if (auto* menu = dynamic_cast<ui::SourcesMenu*>(button)) sources = menu;
  }
  ASSERT_NE(sources, nullptr);
  sources->rebuild();
  QAction* claim = nullptr;
  for (QAction* action : sources->sourcesMenu()->actions()) {
    const bool claims = action->isEnabled() && action->text().startsWith(QStringLiteral("Claim Interface"));
    if (claim == nullptr && claims) claim = action;
  }
  ASSERT_NE(claim, nullptr);
  claim->trigger();
  run();
  expectCentred(sources->claimConfirmation(), "the claim confirmation");
  if (sources->claimConfirmation() != nullptr) sources->claimConfirmation()->reject();
  run();
}

// The panes that show one device open on the device chosen last, wherever
// it was chosen: a row of the device table, the navigator, a pane's picker.
TEST_F(ShellTest, PanesOfOneDeviceFollowTheDeviceChosenLast) {
  model().upsertDevice(device(1, "Alpha", 0x0001));
  model().upsertDevice(device(2, "Beta", 0x0002));
  model().upsertDevice(device(3, "Gamma", 0x0003));
  ui::MainWindow& window = mainWindow();
  const auto shownIn = [&](Kind kind) -> std::string {
    model().setSelection(WorkspaceSelection::of(kind));
    ui_test::settle();
    QWidget* pane = window.pane();
    if (auto* status = dynamic_cast<ui::CaptureStatusView*>(pane)) {
      return status->detail()->device() ? status->detail()->device()->displayName() : "none";
    }
    auto* picker = pane->findChild<QComboBox*>(QStringLiteral("devicePicker"));
    return picker == nullptr ? "no picker" : picker->currentText().toStdString();
  };
  const auto listedAs = [](const std::string& shown, std::string_view name) {
    return shown.find(name) != std::string::npos;
  };
  // Chosen in the device table.
  auto* table = window.pane()->findChild<QTableView*>(QStringLiteral("deviceTable"));
  ASSERT_NE(table, nullptr);
  table->selectRow(1);
  ui_test::settle();
  for (const Kind kind : {Kind::captureStatus, Kind::control, Kind::biometric}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_TRUE(listedAs(shownIn(kind), "Beta")) << shownIn(kind);
  }
  // Chosen in the navigator.
  model().setSelection(WorkspaceSelection::device(3));
  ui_test::settle();
  EXPECT_TRUE(listedAs(shownIn(Kind::captureStatus), "Gamma"));
  // Chosen in a pane: the others follow.
  auto* status = dynamic_cast<ui::CaptureStatusView*>(window.pane());
  ASSERT_NE(status, nullptr);
  QTest::mouseClick(status->deviceList()->viewport(), Qt::LeftButton, {},
                    status->deviceList()->visualItemRect(status->deviceList()->item(0)).center());
  ui_test::settle();
  EXPECT_EQ(status->detail()->device()->displayName(), "Alpha");
  EXPECT_TRUE(listedAs(shownIn(Kind::control), "Alpha")) << shownIn(Kind::control);
  auto* picker = window.pane()->findChild<QComboBox*>(QStringLiteral("devicePicker"));
  picker->setCurrentIndex(1);
  Q_EMIT picker->activated(1);
  ui_test::settle();
  EXPECT_TRUE(listedAs(shownIn(Kind::captureStatus), "Beta"));
  EXPECT_TRUE(listedAs(shownIn(Kind::biometric), "Beta"));
  // The table shows the same row when it comes back.
  model().setSelection(WorkspaceSelection::of(Kind::devices));
  ui_test::settle();
  table = window.pane()->findChild<QTableView*>(QStringLiteral("deviceTable"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->currentIndex().row(), 1);
}

TEST_F(ShellTest, RouterTitleSubtitleAndPlaceholders) {
  model().upsertDevice(device(1, "Keys", 0x0002));
  model().upsertDevice(device(2, "Zeta", 0x0001));
  ui::MainWindow& window = mainWindow();
  EXPECT_TRUE(model().isMonitoring());
  EXPECT_TRUE(router_.hasShowMainWindow());
  EXPECT_EQ(window.windowTitle(), "Device Explorer");
  EXPECT_EQ(window.subtitle(), "2 devices connected");
  EXPECT_NE(dynamic_cast<ui::DeviceTableView*>(window.pane()), nullptr);
  const int builds = window.paneBuilds();

  model().setSelection(WorkspaceSelection::device(1));
  ui_test::settle();
  EXPECT_EQ(window.windowTitle(), "Keys");
  EXPECT_EQ(window.subtitle(), "1209:0002 \u00B7 High Speed");
  EXPECT_NE(dynamic_cast<ui::DeviceDetailView*>(window.pane()), nullptr);
  // Another device's update leaves the pane as it is.
  model().upsertDevice(device(2, "Zeta Two", 0x0001));
  ui_test::settle();
  EXPECT_EQ(window.paneBuilds(), builds + 1);
  model().setSelection(WorkspaceSelection::device(2));
  ui_test::settle();
  EXPECT_EQ(window.paneBuilds(), builds + 2);

  model().setSelection(WorkspaceSelection::device(77));
  ui_test::settle();
  EXPECT_EQ(window.windowTitle(), "Pollwick");
  EXPECT_EQ(window.subtitle(), "2 devices connected");
  auto* gone = dynamic_cast<ui::EmptyState*>(window.pane());
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->title(), "Device Disconnected");
  EXPECT_EQ(gone->message(), "The device is no longer connected.");

  model().setSelection(WorkspaceSelection::of(Kind::reports));
  ui_test::settle();
  EXPECT_NE(dynamic_cast<ui::ReportStudioView*>(window.pane()), nullptr);
  EXPECT_EQ(window.windowTitle(), "Report Studio");

  // The device panes that exist, and the inspector column.
  EXPECT_NE(dynamic_cast<ui::InspectorView*>(window.inspectorColumn()), nullptr);
  model().setSelection(WorkspaceSelection::of(Kind::topology));
  ui_test::settle();
  EXPECT_NE(dynamic_cast<ui::TopologyView*>(window.pane()), nullptr);
  model().setSelection(WorkspaceSelection::of(Kind::descriptorFile));
  ui_test::settle();
  EXPECT_NE(dynamic_cast<ui::DescriptorFileView*>(window.pane()), nullptr);
  model().setSelection(WorkspaceSelection::of(Kind::features));
  ui_test::settle();
  EXPECT_NE(dynamic_cast<ui::FeatureStatusView*>(window.pane()), nullptr);
  EXPECT_TRUE(ui_test::inaccessibleControls(&window).isEmpty())
      << ui_test::inaccessibleControls(&window).join(", ").toStdString();
}

// Panes come from the registry the areas fill: with one fake pane
// registered, the main window shows it for its pane, built with the
// window's own context, and the named placeholder for every other pane, the
// inspector column and the windows nobody registered.
TEST_F(ShellTest, ARegistryWithOneFakePaneShowsItAndPlaceholdersElsewhere) {
  model().upsertDevice(device(1, "Keys", 0x0002));
  struct Built {
    shell::Route route;
    std::string windowName;
    const ui::Dialogs* dialogs;
  };
  std::vector<Built> built;
  std::vector<std::string> windowNames;
  const auto named = [](const char* name, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
  };
  ui::PaneRegistry panes;
  panes.addPane(shell::Pane::topology, [&](const ui::PaneContext& context, QWidget* parent) {
    EXPECT_EQ(&context.model, &model());
    built.push_back({context.route, context.windowName, &context.dialogs});
    return named("fakePane", parent);
  });
  panes.addWindow("extensions", [&](const ui::WindowContext& context, QWidget* parent) {
    windowNames.push_back(context.windowName);
    return named("fakeExtensions", parent);
  });
  EXPECT_THROW(panes.addPane(shell::Pane::topology, [&](const ui::PaneContext&, QWidget* p) { return named("x", p); }),
               std::logic_error);
  windows_ = std::make_unique<ui::WindowRegistry>(model(), router_, std::move(panes));
  ui::MainWindow& window = mainWindow();

  std::vector<WorkspaceSelection> selections;
  for (const auto& section : shell::navigatorSections()) {
    for (const auto& row : section.rows) selections.push_back(WorkspaceSelection::of(row.kind));
  }
  selections.push_back(WorkspaceSelection::device(1));
  selections.push_back(WorkspaceSelection::device(77));
  std::set<shell::Pane> shown;
  for (const auto& selection : selections) {
    model().setSelection(selection);
    ui_test::settle();
    const shell::Route& route = window.route();
    shown.insert(route.pane);
    if (route.pane == shell::Pane::topology) {
      EXPECT_EQ(window.pane()->objectName(), "fakePane");
      continue;
    }
    auto* placeholder = dynamic_cast<ui::EmptyState*>(window.pane());
    ASSERT_NE(placeholder, nullptr) << route.title;
    EXPECT_EQ(placeholder->objectName(), "placeholder") << route.title;
    EXPECT_EQ(placeholder->title().toStdString(), route.title);
    EXPECT_EQ(placeholder->message(), "Not built yet.");
  }
  EXPECT_EQ(shown.size(), 23u);  // every pane
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].route, (shell::Route{shell::Pane::topology, "Bus Topology", 0}));
  EXPECT_EQ(built[0].windowName, ui::MainWindow::frameName);
  EXPECT_EQ(built[0].dialogs, &window.dialogs());
  EXPECT_EQ(window.inspectorColumn()->objectName(), "placeholder");

  auto* extensions = static_cast<QMainWindow*>(windows().open("extensions"));
  EXPECT_EQ(extensions->centralWidget()->objectName(), "fakeExtensions");
  EXPECT_EQ(windowNames, std::vector<std::string>{"PollwickExtensionsWindow"});
  auto* monitor = dynamic_cast<ui::EmptyState*>(static_cast<QMainWindow*>(windows().open("monitor"))->centralWidget());
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->title(), "Live Signal Monitor");
}

TEST_F(ShellTest, UnpluggingTheShownDeviceReturnsToTheList) {
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Connected{device(5, "Pad", 0x0005)}});
  ui::MainWindow& window = mainWindow();
  model().setSelection(WorkspaceSelection::device(5));
  ui_test::settle();
  EXPECT_EQ(window.windowTitle(), "Pad");
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{5, "Pad"}});
  ui_test::settle();
  EXPECT_EQ(window.windowTitle(), "Device Explorer");
  EXPECT_NE(dynamic_cast<ui::DeviceTableView*>(window.pane()), nullptr);
}

// The device table's chosen row, by keyboard or mouse, is the device the
// inspector column shows; the first Down chooses the first row.
TEST_F(ShellTest, TheDeviceTablesChosenRowIsShownInTheInspectorColumn) {
  for (std::uint64_t id : {5, 6, 7}) {
    model().handleDeviceEvent(
        USBDeviceEvent{USBDeviceEvent::Connected{device(id, "Pad " + std::to_string(id), static_cast<std::uint16_t>(id))}});
  }
  ui::MainWindow& window = mainWindow();
  window.show();
  QApplication::setActiveWindow(&window);
  ui_test::settle();
  auto* list = dynamic_cast<ui::DeviceTableView*>(window.pane());
  ASSERT_NE(list, nullptr);
  auto* inspector = dynamic_cast<ui::InspectorView*>(window.inspectorColumn());
  ASSERT_NE(inspector, nullptr);
  EXPECT_EQ(inspector->content(), inspector_column::Content::placeholder);
  const auto nameOfRow = [&](int row) { return list->tableModel()->device(row).displayName(); };

  list->table()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(list->table(), Qt::Key_Down);
  ui_test::settle();
  ASSERT_TRUE(list->selection().has_value());
  EXPECT_EQ(*list->selection(), list->tableModel()->device(0).id);
  EXPECT_EQ(inspector->content(), inspector_column::Content::device);
  EXPECT_TRUE(inspector->shownTexts().contains(QString::fromStdString(nameOfRow(0))))
      << inspector->shownTexts().join(" | ").toStdString();
  QTest::keyClick(list->table(), Qt::Key_Down);
  ui_test::settle();
  EXPECT_EQ(*list->selection(), list->tableModel()->device(1).id);
  EXPECT_TRUE(inspector->shownTexts().contains(QString::fromStdString(nameOfRow(1))));

  const QRect third = list->table()->visualRect(list->tableModel()->index(2, 1));
  QTest::mouseClick(list->table()->viewport(), Qt::LeftButton, {}, third.center());
  ui_test::settle();
  EXPECT_EQ(*list->selection(), list->tableModel()->device(2).id);
  EXPECT_TRUE(inspector->shownTexts().contains(QString::fromStdString(nameOfRow(2))));
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::devices));

  // Another pane and back: the row is still chosen, the device still shown.
  model().setSelection(WorkspaceSelection::of(Kind::topology));
  ui_test::settle();
  EXPECT_EQ(inspector->content(), inspector_column::Content::placeholder);
  model().setSelection(WorkspaceSelection::of(Kind::devices));
  ui_test::settle();
  list = dynamic_cast<ui::DeviceTableView*>(window.pane());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->selection(), std::optional<std::uint64_t>(list->tableModel()->device(2).id));
  EXPECT_EQ(inspector->content(), inspector_column::Content::device);
}

TEST_F(ShellTest, SideColumnsFollowTheirSwitchesAndThePane) {
  ui::MainWindow& window = mainWindow();
  EXPECT_TRUE(window.inspectorShown());
  EXPECT_TRUE(window.consoleShown());
  model().setSelection(WorkspaceSelection::of(Kind::inspector));
  ui_test::settle();
  EXPECT_FALSE(window.inspectorShown());
  EXPECT_TRUE(model().showInspector());
  model().setSelection(WorkspaceSelection::of(Kind::discovery));
  ui_test::settle();
  EXPECT_FALSE(window.consoleShown());
  // The toolbar's Export button sits before the two switches.
  ASSERT_NE(window.findChild<QToolButton*>(QStringLiteral("exportButton")), nullptr);
  auto* bottom = window.findChild<QToolButton*>(QStringLiteral("bottomPanelSwitch"));
  ASSERT_NE(bottom, nullptr);
  // Without a session Command Discovery has no log to show.
  EXPECT_EQ(bottom->toolTip(), ui::plainToolTipText("Start or choose a session to show its log"));
  // The toolbar switch writes the setting on a pane that draws its own
  // inspector.
  auto* inspector = window.findChild<QToolButton*>(QStringLiteral("inspectorSwitch"));
  ASSERT_NE(inspector, nullptr);
  window.resize(1360, 860);
  model().setSelection(WorkspaceSelection::of(Kind::inspector));
  ui_test::settle();
  ASSERT_TRUE(inspector->isEnabled());
  inspector->click();
  EXPECT_FALSE(model().showInspector());
  model().setSelection(WorkspaceSelection::of(Kind::devices));
  ui_test::settle();
  EXPECT_FALSE(window.inspectorShown());
  EXPECT_TRUE(window.consoleShown());
  EXPECT_EQ(bottom->toolTip(), ui::plainToolTipText("Show or hide the Event Console (Ctrl+Shift+Y)"));

  // The console's height is kept by the rule.
  window.recordConsoleHeight(69.5);
  window.recordConsoleHeight(120.6);
  EXPECT_FALSE(world_->settings->contains("consoleHeight"));
  window.recordConsoleHeight(180.5);
  EXPECT_EQ(world_->settings->number("consoleHeight"), 181.0);
  window.middle()->setSizes({400, 150});
  EXPECT_EQ(window.console()->minimumHeight(), 70);
  EXPECT_EQ(window.console()->maximumHeight(), 400);
}

// A GET_DESCRIPTOR request with its bytes and the wall clock, then an
// interrupt report.
std::vector<TransferEvent> padCapture() {
  TransferEvent request = testing::transferAt(1.5, "1209:0001@1-2", "Pollwick Pad");
  request.endpointAddress = 0x00;
  request.direction = testing::IN;
  request.transferType = TransferType::control;
  request.setup = SetupPacket{0x80, 0x06, 0x0100, 0x0000, 0x0012};
  request.status = CompletionStatus::success;
  request.payload = PayloadState::captured({0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40}, 8);
  request.actualLength = std::int64_t{8};
  request.requestedLength = std::int64_t{18};
  request.duration = 0.000152;
  request.wallClock = Date::fromUnixSeconds(1'797'460'000);
  TransferEvent report = testing::transferAt(2.0, "1209:0001@1-2", "Pollwick Pad");
  report.endpointAddress = 0x81;
  report.direction = testing::IN;
  report.transferType = TransferType::interrupt;
  report.payload = PayloadState::captured({0x01, 0x02}, 2);
  return {request, report};
}

// A switch whose panel can't show is disabled, keeps the user's choice (and
// the View menu's check) and says why; the panel comes back with the room
// or the content it needs: the window's inspector beside a pane too wide
// for it, the Protocol Inspector's detail column at 980 px, Command
// Discovery's inspector and log without a session.
TEST_F(ShellTest, ASwitchWhosePanelCannotShowIsDisabledAndSaysWhy) {
  DeviceProfile profile = profile_texts::emptyProfile(UUID::random(), Date::fromUnixSeconds(1'797'460'000));
  model().lab().saveProfile(profile, "Created");
  model().lab().shownProfileID.set(profile.id);
  ui::MainWindow& window = mainWindow();
  window.show();
  auto* inspector = window.findChild<QToolButton*>(QStringLiteral("inspectorSwitch"));
  auto* bottom = window.findChild<QToolButton*>(QStringLiteral("bottomPanelSwitch"));
  QAction* showInspector = windows().actions().action("Show Inspector");
  QAction* showConsole = windows().actions().action("Show Event Console");
  ASSERT_TRUE(inspector && bottom && showInspector && showConsole);
  const QString widen = ui::plainToolTipText("Widen the window to show the inspector");
  const QString rightPane = ui::plainToolTipText("Show or hide the right pane (Ctrl+Alt+0)");
  const auto show = [&](Kind kind, QSize size) {
    window.resize(size);
    model().setSelection(WorkspaceSelection::of(kind));
    for (int i = 0; i < 5; ++i) {
      world_->world->runReady();
      ui_test::settle();
    }
  };
  // The choice stays on whatever the switch can do; so does the menu's item.
  const auto keptOn = [&] {
    EXPECT_TRUE(model().showInspector());
    EXPECT_TRUE(model().showConsole());
    EXPECT_TRUE(inspector->isChecked());
    EXPECT_TRUE(bottom->isChecked());
    EXPECT_TRUE(showInspector->isChecked());
    EXPECT_TRUE(showConsole->isChecked());
  };
  struct Case {
    Kind kind;
    QSize size;
    bool inspectorCan;
    bool panelShown;  // the inspector column, the pane's own where it has one
  };
  const auto detailColumn = [&] {
    auto* pane = dynamic_cast<ui::ProtocolInspectorView*>(window.pane());
    return pane != nullptr && pane->detailColumn()->isVisible();
  };
  for (const Case& c : std::vector<Case>{{Kind::devices, {980, 600}, true, true},
                                         {Kind::inspector, {980, 600}, false, false},
                                         {Kind::inspector, {1360, 860}, true, true},
                                         {Kind::profiles, {980, 600}, false, false},
                                         {Kind::profiles, {1600, 860}, true, true}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " at " + std::to_string(c.size.width()));
    if (c.kind == Kind::profiles) {
      show(c.kind, c.size);
      auto* page = dynamic_cast<ui::ProfilesView*>(window.pane());
      ASSERT_TRUE(page != nullptr && page->editor() != nullptr);
      page->editor()->setTab(5);  // Safety: too wide beside the inspector at 980
    }
    show(c.kind, c.size);
    EXPECT_EQ(inspector->isEnabled(), c.inspectorCan);
    EXPECT_EQ(inspector->toolTip(), c.inspectorCan ? rightPane : widen);
    EXPECT_EQ(c.kind == Kind::inspector ? detailColumn() : window.inspectorColumn()->isVisible(), c.panelShown);
    EXPECT_TRUE(bottom->isEnabled());
    keptOn();
  }
  // A disabled switch takes no click.
  show(Kind::inspector, {980, 600});
  QTest::mouseClick(inspector, Qt::LeftButton);
  EXPECT_TRUE(model().showInspector());

  // Command Discovery without a session has neither panel.
  show(Kind::discovery, {1360, 860});
  EXPECT_FALSE(inspector->isEnabled());
  EXPECT_FALSE(bottom->isEnabled());
  EXPECT_EQ(inspector->toolTip(), ui::plainToolTipText("Start or choose a session to show its inspector"));
  EXPECT_EQ(bottom->toolTip(), ui::plainToolTipText("Start or choose a session to show its log"));
  keptOn();
  model().lab().createDiscoverySession("Lamp", std::nullopt, "");
  for (int i = 0; i < 4; ++i) ui_test::settle();
  EXPECT_TRUE(inspector->isEnabled());
  EXPECT_TRUE(bottom->isEnabled());
  EXPECT_EQ(inspector->toolTip(), rightPane);
  EXPECT_EQ(bottom->toolTip(), ui::plainToolTipText("Show or hide the log at the bottom (Ctrl+Shift+Y)"));
  // At 980 px its inspector steps aside, the log stays.
  show(Kind::discovery, {980, 600});
  EXPECT_FALSE(inspector->isEnabled());
  EXPECT_EQ(inspector->toolTip(), widen);
  EXPECT_TRUE(bottom->isEnabled());
  keptOn();

  // The research panes' own inspectors need an open project (and a note).
  const std::vector<std::pair<Kind, const char*>> research{
      {Kind::projects, "Open a project to show its item inspector"},
      {Kind::researchNotes, "Choose a note to show its annotations"},
      {Kind::annotations, "Open a project to show the annotation's detail"}};
  for (const auto& [kind, why] : research) {
    show(kind, {1360, 860});
    EXPECT_FALSE(inspector->isEnabled()) << why;
    EXPECT_EQ(inspector->toolTip(), ui::plainToolTipText(why));
    keptOn();
  }
  testing::TemporaryFolder projects("pollwick-shell-switches-");
  const auto url = projects.path() / "Lamp.pollwick";
  {
    auto project = ResearchProject::create(url, "Lamp", {}, "test");
    project->addNote("Wiring", "Pin 3.");
    project->close();
  }
  model().research().open(url, false, false);
  ui_test::settleWith(*world_->world);
  for (const auto& [kind, why] : research) {
    show(kind, {1360, 860});
    EXPECT_TRUE(inspector->isEnabled()) << why;
    EXPECT_EQ(inspector->toolTip(), rightPane);
  }
  model().research().closeProject();
  ui_test::settleWith(*world_->world);
}

// At the smallest window the Protocol Inspector's detail column has no room
// beside the list: Return on a row (or "Show Detail") shows the transfer's
// detail in the list's place, its metadata, setup packet and bytes whole in
// the window's width, and Escape (or the back button) returns to the list
// with the row still chosen. With the room for the column, the detail sits
// beside the list again and the link goes.
TEST_F(ShellTest, TheProtocolInspectorShowsTheDetailInPlaceOfTheListInTheSmallestWindow) {
  model().lab().inspectorCaptureID.set(testing::storeSavedCapture(model().lab(), "Pad", padCapture()));
  model().showInspector.set(true);
  ui::MainWindow& window = mainWindow();
  window.show();
  QApplication::setActiveWindow(&window);
  window.resize(980, 600);
  model().setSelection(WorkspaceSelection::of(Kind::inspector));
  for (int i = 0; i < 4; ++i) ui_test::settle();
  auto* pane = dynamic_cast<ui::ProtocolInspectorView*>(window.pane());
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(pane->offersDetailInPlace());
  EXPECT_FALSE(pane->detailColumn()->isVisible());
  EXPECT_FALSE(pane->showDetailButton()->isVisible());  // nothing chosen yet
  ui::TransferGrid* grid = pane->grid();
  grid->setFocus();
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 1)).center());
  ui_test::settle();
  ASSERT_EQ(model().lab().selectedEventID(), std::optional<std::uint64_t>(1));
  EXPECT_TRUE(pane->showDetailButton()->isVisible());
  EXPECT_FALSE(pane->detailInPlace());

  ui::TransferDetailPane* detail = pane->detailPane();
  const auto opened = [&] {
    for (int i = 0; i < 3; ++i) ui_test::settle();
    EXPECT_TRUE(pane->detailInPlace());
    EXPECT_EQ(ui::cutBy(detail, &window), "");
    EXPECT_EQ(ui::cutBy(pane->backToListButton(), &window), "");
    EXPECT_FALSE(grid->isVisible());
    ASSERT_NE(detail->shown(), nullptr);
    EXPECT_EQ(detail->shown()->id, 1u);
    for (const char* name : {"metadataSection", "setupSection"}) {
      auto* section = detail->findChild<QWidget*>(QString::fromLatin1(name));
      EXPECT_TRUE(section != nullptr && section->isVisible()) << name;
    }
    EXPECT_TRUE(detail->hexInspector()->isVisible());
    EXPECT_EQ(ui::cutBy(detail->hexInspector(), &window), "");
    EXPECT_LE(detail->mapTo(&window, QPoint(detail->width(), 0)).x(), window.width());
  };
  QTest::keyClick(grid, Qt::Key_Return);
  opened();
  EXPECT_TRUE(pane->backToListButton()->hasFocus());
  QTest::keyClick(pane->backToListButton(), Qt::Key_Escape);
  ui_test::settle();
  EXPECT_FALSE(pane->detailInPlace());
  EXPECT_TRUE(grid->isVisible());
  EXPECT_TRUE(grid->hasFocus());
  EXPECT_EQ(model().lab().selectedEventID(), std::optional<std::uint64_t>(1));
  // The link, then the back button.
  pane->showDetailButton()->click();
  opened();
  pane->backToListButton()->click();
  ui_test::settle();
  EXPECT_FALSE(pane->detailInPlace());

  // Opened at 980, then widened: the detail goes beside the list.
  pane->openDetailInPlace();
  window.resize(1360, 860);
  for (int i = 0; i < 4; ++i) ui_test::settle();
  EXPECT_FALSE(pane->offersDetailInPlace());
  EXPECT_FALSE(pane->detailInPlace());
  EXPECT_TRUE(pane->detailColumn()->isVisible());
  EXPECT_TRUE(detail->isVisible());
  EXPECT_TRUE(grid->isVisible());
  EXPECT_FALSE(pane->showDetailButton()->isVisible());
  QTest::keyClick(grid, Qt::Key_Return);
  EXPECT_FALSE(pane->detailInPlace());
}

// The device page's header at the minimum, a middle and the first size of
// the window: the name shortened with "…" (whole in its tooltip and for
// assistive tools), every tab label whole and in sight, and the navigator
// as wide on the device page as on the list and on the topology.
TEST_F(ShellTest, TheDeviceHeaderFitsAndTheNavigatorKeepsItsWidth) {
  const std::string name = "Quillory Wireless Receiver for Keyboard, Mouse and Presenter (Unifying Edition, 2026 Revision)";
  USBDevice keyboard = device(5, name, 0x0005);
  keyboard.interfaces = {testing::usbInterface(0, std::uint8_t{3})};
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Connected{keyboard}});
  ui::MainWindow& window = mainWindow();
  window.show();
  for (const QSize size : {QSize(980, 600), QSize(1200, 800), QSize(1360, 860)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    window.resize(size);
    const auto navigatorWidthOn = [&](WorkspaceSelection selection) {
      model().setSelection(selection);
      ui_test::settle();
      return window.navigator()->width();
    };
    const int onList = navigatorWidthOn(WorkspaceSelection::of(Kind::devices));
    const int onDevice = navigatorWidthOn(WorkspaceSelection::device(5));
    auto* detail = dynamic_cast<ui::DeviceDetailView*>(window.pane());
    ASSERT_NE(detail, nullptr);
    ui::ElidedLabel* title = detail->nameLabel();
    EXPECT_EQ(title->fullText(), ui::qstr(name));
    EXPECT_TRUE(title->text().endsWith(QStringLiteral("\u2026"))) << title->text().toStdString();
    EXPECT_EQ(title->accessibleName(), ui::qstr(name));
    EXPECT_EQ(title->toolTip(), ui::plainToolTipText(ui::qstr(name)));
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width());
    // Title, VID:PID and caution side by side inside the header.
    auto* vidPid = detail->findChild<QLabel*>(QStringLiteral("deviceVidPid"));
    auto* caution = detail->findChild<QWidget*>(QStringLiteral("inputCaution"));
    ASSERT_TRUE(vidPid && caution && caution->isVisible());
    EXPECT_LE(title->geometry().right(), vidPid->geometry().left());
    EXPECT_LE(vidPid->geometry().right(), caution->geometry().left());
    EXPECT_LE(caution->geometry().right(), detail->header()->width());
    // Each tab label fits its tab, and each tab lies in the header, below
    // or beside the title, apart from the others.
    ui::SegmentedControl* tabs = detail->tabControl();
    const QRect header = detail->header()->rect();
    QList<QRect> placed;
    for (int i = 0; i < tabs->count(); ++i) {
      QAbstractButton* tab = tabs->segment(i);
      SCOPED_TRACE(tab->text().toStdString());
      EXPECT_GE(tab->width(), tab->fontMetrics().horizontalAdvance(tab->text()));
      const QRect shown(tab->mapTo(detail->header(), QPoint(0, 0)), tab->size());
      EXPECT_TRUE(header.contains(shown));
      EXPECT_FALSE(shown.intersects(title->geometry()) || shown.intersects(vidPid->geometry()) ||
                   shown.intersects(caution->geometry()));
      for (const QRect& other : placed) EXPECT_FALSE(shown.intersects(other));
      placed << shown;
    }
    const int onTopology = navigatorWidthOn(WorkspaceSelection::of(Kind::topology));
    // The analyzer with bytes: a pane that asks for more room than it has.
    DescriptorBlob bytes;
    bytes.bytes = Bytes{0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40};
    model().fileBlob.set(bytes);
    const int onAnalyzer = navigatorWidthOn(WorkspaceSelection::of(Kind::descriptorFile));
    EXPECT_EQ(onDevice, onList);
    EXPECT_EQ(onTopology, onList);
    EXPECT_EQ(onAnalyzer, onList);
    // The navigator's row cuts the name with an ellipsis, the whole name its
    // tooltip.
    QListWidgetItem* row = window.navigator()->item(Navigator::Row::device, ui::qstr(name));
    ASSERT_NE(row, nullptr);
    auto* shown = window.navigator()->list()->itemWidget(row)->findChild<QLabel*>(QStringLiteral("name"));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->text().endsWith(u'…')) << shown->text().toStdString();
    EXPECT_LE(shown->fontMetrics().horizontalAdvance(shown->text()), shown->width());
    EXPECT_EQ(shown->toolTip(), ui::plainToolTipText(ui::qstr(name)));
  }
}

// Every navigator pane in the smallest window, with the inspector switched
// on and off, and at 1280×800 with the inspector: each primary action is
// whole inside the window and inside everything it sits in, without
// scrolling; no label or combo box cuts its text without an ellipsis, and
// neither the pane nor a scroll area in it scrolls sideways (the inspector
// column steps aside first). Walked empty, then with a device, its profile
// and a test sequence.
TEST_F(ShellTest, EveryPanesPrimaryActionsAreWholeInASmallWindow) {
  // A saved profile with an unsaved change, so its editor offers Save.
  DeviceProfile profile = profile_texts::emptyProfile(UUID::random(), Date::fromUnixSeconds(1'797'460'000));
  const UUID profileID = profile.id;
  model().lab().saveProfile(std::move(profile), "Created");
  model().lab().shownProfileID.set(profileID);
  const auto editProfile = [&](QWidget* pane) {
    for (int i = 0; i < 5; ++i) {
      world_->world->runReady();
      ui_test::settle();
    }
    auto* page = dynamic_cast<ui::ProfilesView*>(pane);
    ASSERT_NE(page, nullptr);
    ui::ProfileEditor* editor = page->editor();
    ASSERT_NE(editor, nullptr);
    editor->changeDraft([](DeviceProfile& draft) { draft.name += " (edited)"; });
  };
  const auto chooseSequence = [](QWidget* pane) {
    auto* page = dynamic_cast<ui::TestSequencesView*>(pane);
    ASSERT_NE(page, nullptr);
    page->list()->setCurrentRow(1);  // below the "Sequences" header
    // Its first step, with the step's detail beside the list.
    ui_test::settle();
    if (auto* editor = dynamic_cast<ui::SequenceEditorView*>(page->detail())) {
      editor->stepList()->setCurrentIndex(editor->steps()->index(0));
    }
  };
  const auto buildReport = [&](QWidget* pane) {
    // Built once; shown again, the pane shows the same report.
    if (model().lab().reports.report()) return;
    auto* build = pane->findChild<QPushButton*>(QStringLiteral("buildReport"));
    ASSERT_TRUE(build != nullptr && build->isEnabled());
    build->click();
    for (int i = 0; i < 200 && !model().lab().reports.report(); ++i) {
      world_->world->runReady();
      QTest::qWait(5);
    }
    ASSERT_TRUE(model().lab().reports.report().has_value());
  };
  struct PaneActions {
    Kind kind;
    std::vector<const char*> actions;
    std::function<void(QWidget*)> prepare = {};
    // Scroll areas in the pane that must not scroll sideways.
    std::vector<const char*> wholeWidth = {};
  };
  std::vector<PaneActions> panes{
      {Kind::topology, {"topologyRefresh", "topologyExport"}},
      {Kind::descriptorFile, {"openDescriptorFile", "analyzeHex"}},
      {Kind::monitor, {"captureButton", "exportButton"}},
      {Kind::analyzer, {"analyzeButton"}},
      {Kind::inspector, {"emptyImportCapture"}},
      {Kind::discovery, {"importCaptureButton", "runAnalysisAction"}},
      {Kind::directAnalysis, {"startAnalysisAction", "directExportButton", "saveSessionAction"}},
      {Kind::profiles, {"save", "revert", "importCommands", "exportCommands"}, editProfile},
      {Kind::sequences, {"importSequence", "emergencyStop", "newSequence"}},
      {Kind::sdk, {"copy", "save"}},
      {Kind::reports, {"buildReport"}},
      {Kind::projects, {"newProjectButton", "openMenuButton"}},
      {Kind::extensions, {"reload", "import"}},
  };
  const auto actionsOf = [&](Kind kind) -> const PaneActions* {
    for (const auto& pane : panes) {
      if (pane.kind == kind) return &pane;
    }
    return nullptr;
  };
  ui::MainWindow& window = mainWindow();
  auto* paneScroll = window.findChild<QScrollArea*>(QStringLiteral("paneScroll"));
  ASSERT_NE(paneScroll, nullptr);
  const auto check = [&](QSize size, bool inspector, Kind kind, std::string_view title) {
    SCOPED_TRACE(std::string(title) + " at " + std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                 (inspector ? " with" : " without") + " the inspector");
    model().showInspector.set(inspector);
    window.resize(size);
    model().setSelection(WorkspaceSelection::of(kind));
    // The columns settle over a few rounds of layout requests.
    for (int i = 0; i < 4; ++i) ui_test::settle();
    const PaneActions* actions = actionsOf(kind);
    if (actions != nullptr && actions->prepare) {
      actions->prepare(window.pane());
      for (int i = 0; i < 4; ++i) ui_test::settle();
    }
    EXPECT_EQ(window.size(), size);
    // The navigator keeps its width from pane to pane.
    EXPECT_EQ(window.navigator()->width(), shell::sidebarWidth.ideal);
    EXPECT_LE(window.pane()->width(), paneScroll->viewport()->width())
        << "the pane's least width: " << window.pane()->minimumSizeHint().width();
    // No text is cut without an ellipsis and nothing scrolls sideways.
    EXPECT_EQ(ui_test::cutTexts(paneScroll).join(u'\n').toStdString(), "")
        << "the pane's least width: " << window.pane()->minimumSizeHint().width();
    if (actions == nullptr) return;
    const auto listed = shell::primaryActions(kind);
    for (const char* name : actions->actions) {
      // The program's own list (its geometry report walks it) has each one.
      EXPECT_NE(std::find(listed.begin(), listed.end(), std::string_view(name)), listed.end()) << name;
      QWidget* action = ui::actionWidget(window.pane(), QString::fromLatin1(name));
      ASSERT_NE(action, nullptr) << name;
      EXPECT_EQ(ui::cutBy(action, &window), "") << name;
    }
    for (const char* name : actions->wholeWidth) {
      auto* scroll = window.pane()->findChild<QScrollArea*>(QString::fromLatin1(name));
      ASSERT_NE(scroll, nullptr) << name;
      EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << name;
    }
  };
  const auto walk = [&] {
    for (const bool inspector : {true, false}) {
      for (const auto& section : shell::navigatorSections()) {
        for (const auto& row : section.rows) check(QSize(980, 600), inspector, row.kind, row.title);
      }
    }
    // A common laptop screen, beside the inspector where it fits.
    for (const auto& section : shell::navigatorSections()) {
      for (const auto& row : section.rows) check(QSize(1280, 800), true, row.kind, row.title);
    }
  };
  walk();

  // A device with its profile (an LED feature in it, for Control Studio's
  // feature panel) and a sequence for it, and a project open.
  DeviceProfile led = testing::widgetLEDProfile();
  {
    ProfileFeature light;
    light.id = UUID::random();
    light.kind = ProfileFeature::Kind::led;
    light.name = "Status LED";
    light.actions = {{ProfileFeature::Action::on, led.commands[0].id},
                     {ProfileFeature::Action::off, led.commands[0].id}};
    led.features = {light};
  }
  testing::connect(*world_, testing::widgetBuilder().build());
  model().lab().saveProfile(led, "");
  model().lab().saveSequence(TestSequence::make(UUID::random(), "Blink", led.id,
                                                {TestStep::make(TestStep::Command{led.commands[0].id})}, true, 600));
  testing::TemporaryFolder projects("pollwick-shell-projects-");
  const auto url = projects.path() / "Keyboard LEDs.pollwick";
  {
    auto project = ResearchProject::create(url, "Keyboard LEDs", {"hid", "led"}, "test");
    project->addNote("Caps Lock report", "Output report 0x01, bit 1.");
    project->close();
  }
  model().research().open(url, false, false);
  // The device's HID listener runs with nothing arriving: its rows show
  // "Capturing, No Traffic".
  bool listening = false;
  model().lab().startHIDListener(model().devices().front(), [&] { listening = true; });
  testing::awaitOnMain(*world_, [&] { return listening; }, std::chrono::milliseconds(1));
  ui_test::settleWith(*world_->world);
  ASSERT_EQ(CaptureDiagnostics::diagnose(model().devices().front(),
                                         model().lab().captureStatus(model().devices().front()))
                .condition,
            CaptureCondition::runningNoTraffic);
  panes.push_back({Kind::captureStatus, {}, {}, {"captureDetailScroll"}});
  // Control Studio with the device and its profile: the LED test status,
  // the LED feature's panel with its blink test and caption.
  const auto showsLEDFeature = [](QWidget* pane) {
    for (const char* name : {"ledTestStatus", "featurePanel", "blinkTest", "blinkNote"}) {
      auto* shown = pane->findChild<QWidget*>(QString::fromLatin1(name));
      EXPECT_TRUE(shown != nullptr && shown->isVisible()) << name;
    }
  };
  panes.push_back({Kind::control, {"clearLog"}, showsLEDFeature});
  panes.push_back({Kind::researchNotes, {"newNoteButton"}});
  panes.push_back({Kind::annotations, {"newProjectNoteButton"}});
  // The Protocol Inspector with a saved capture's control request chosen:
  // its detail beside the list, or in the list's place at 980 px.
  model().lab().inspectorCaptureID.set(testing::storeSavedCapture(model().lab(), "Pad", padCapture()));
  const auto showTransfer = [&](QWidget* pane) {
    auto* view = dynamic_cast<ui::ProtocolInspectorView*>(pane);
    ASSERT_NE(view, nullptr);
    model().lab().selectedEventID.set(1);
    ui_test::settle();
    view->openDetailInPlace();
  };
  for (auto& pane : panes) {
    if (pane.kind == Kind::sequences) {
      pane.actions = {"importSequence", "emergencyStop", "runSequence", "sequenceFileMenu", "newSequence",
                      "deleteItem", "addStep", "duplicateStep", "removeStep"};
      pane.prepare = chooseSequence;
    } else if (pane.kind == Kind::reports) {
      pane.actions = {"buildReport", "exportPDF", "exportHTML", "exportMarkdown", "exportJSON", "exportAll"};
      pane.prepare = buildReport;
    } else if (pane.kind == Kind::projects) {
      pane.actions = {"newProjectButton", "openMenuButton", "addMenuButton", "projectMenuButton"};
    } else if (pane.kind == Kind::inspector) {
      pane.actions = {};
      pane.prepare = showTransfer;
    }
  }
  walk();

  // A finished run of the sequence, its result chosen: the run's detail and
  // its log.
  std::optional<std::optional<StoredTestRun>> run;
  testing::answerVendorOut(*world_->bus, model().devices().front().id);
  model().lab().runSequence(model().lab().sequences().front(), model().devices().front(), {},
                            [&run](std::optional<StoredTestRun> r) { run = std::move(r); });
  testing::awaitOnMain(*world_, [&] { return run.has_value(); }, std::chrono::milliseconds(1));
  ASSERT_TRUE(run && *run);
  const auto chooseResult = [](QWidget* pane) {
    auto* page = dynamic_cast<ui::TestSequencesView*>(pane);
    ASSERT_NE(page, nullptr);
    page->list()->setCurrentRow(3);  // below the "Results" header
    ASSERT_EQ(page->selection(), sequences::TestAutomationItem::run(page->selection()->id));
  };
  panes = {{Kind::sequences, {"importSequence", "emergencyStop"}, chooseResult}};
  for (const bool inspector : {true, false}) check(QSize(980, 600), inspector, Kind::sequences, "Test Sequences");
  check(QSize(1280, 800), true, Kind::sequences, "Test Sequences");

  // A direct analysis of the device, run once, and a discovery session for
  // it with no capture yet, at 1280×800 beside the inspector.
  model().lab().createDirectSession(model().devices().front());
  ASSERT_TRUE(model().lab().startDirectAnalysis());
  model().lab().waitForProbe();
  ui_test::settleWith(*world_->world);
  model().lab().createDiscoverySession("Caps Lock LED", model().devices().front(), "Find the LED on/off commands");
  ui_test::settleWith(*world_->world);
  panes = {{Kind::directAnalysis, {"startAnalysisAction"}}, {Kind::discovery, {"importCaptureButton"}}};
  check(QSize(1280, 800), true, Kind::directAnalysis, "Direct Device Analysis");
  check(QSize(1280, 800), true, Kind::discovery, "Command Discovery");
  model().research().closeProject();
  ui_test::settleWith(*world_->world);
}

// Device Profiles' Safety tab does not fit beside the inspector column at
// 980 px: the column steps aside (its switch stays on), and comes back in a
// wider window. On every tab, an edit that makes the profile dirty, and the
// edit back, never show or hide it: where the saved profile just fits beside
// the column, and one pixel narrower.
TEST_F(ShellTest, TheInspectorStepsAsideForDeviceProfilesAndAnEditNeverMovesIt) {
  DeviceProfile profile = profile_texts::emptyProfile(UUID::random(), Date::fromUnixSeconds(1'797'460'000));
  const UUID profileID = profile.id;
  model().lab().saveProfile(std::move(profile), "Created");
  model().lab().shownProfileID.set(profileID);
  ui::MainWindow& window = mainWindow();
  model().showInspector.set(true);
  window.resize(980, 600);
  model().setSelection(WorkspaceSelection::of(Kind::profiles));
  for (int i = 0; i < 5; ++i) {
    world_->world->runReady();
    ui_test::settle();
  }
  auto* page = dynamic_cast<ui::ProfilesView*>(window.pane());
  ASSERT_NE(page, nullptr);
  ui::ProfileEditor* editor = page->editor();
  ASSERT_NE(editor, nullptr);
  auto* paneScroll = window.findChild<QScrollArea*>(QStringLiteral("paneScroll"));
  ASSERT_NE(paneScroll, nullptr);
  const auto settled = [&] {
    for (int i = 0; i < 4; ++i) ui_test::settle();
    EXPECT_FALSE(paneScroll->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(model().showInspector());
    return window.inspectorShown();
  };
  const auto at = [&](int width) {
    window.resize(width, 600);
    return settled();
  };
  editor->setTab(5);
  EXPECT_FALSE(at(980));
  auto* safety = window.pane()->findChild<QScrollArea*>(QStringLiteral("safetyTab"));
  ASSERT_NE(safety, nullptr);
  EXPECT_FALSE(safety->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(at(1600));

  auto* columns = static_cast<ui::YieldingSplitter*>(window.columns());
  for (int tab = 0; tab < editor->tabPicker()->count(); ++tab) {
    SCOPED_TRACE("tab " + std::to_string(tab));
    editor->setTab(tab);
    EXPECT_TRUE(at(1600));
    const int fits = window.width() - columns->width() + columns->roomWithColumn();
    const auto edit = [&](int width) {
      SCOPED_TRACE(width);
      const bool shown = at(width);
      editor->changeDraft([](DeviceProfile& p) { p.safety.allowCommands = !p.safety.allowCommands; });
      EXPECT_TRUE(editor->isDirty());
      EXPECT_EQ(settled(), shown);
      editor->changeDraft([](DeviceProfile& p) { p.safety.allowCommands = !p.safety.allowCommands; });
      EXPECT_FALSE(editor->isDirty());
      EXPECT_EQ(settled(), shown);
      return shown;
    };
    EXPECT_TRUE(edit(fits));
    EXPECT_FALSE(edit(fits - 1));
  }
  // The checkbox itself, clicked.
  editor->setTab(5);
  const int fits = (at(1600), window.width() - columns->width() + columns->roomWithColumn());
  EXPECT_TRUE(at(fits));
  auto* allow = editor->tabView()->findChild<QCheckBox*>(QStringLiteral("allowCommands"));
  ASSERT_NE(allow, nullptr);
  QTest::mouseClick(allow, Qt::LeftButton);
  EXPECT_TRUE(editor->isDirty());
  EXPECT_TRUE(settled());
}

// Device Profiles' header at 980×600: clean, the name and its VID:PID show
// whole in the room the hidden Save, Revert and note leave them; edited, what
// no longer fits ends in "…", and the editor's least width stays the same.
TEST_F(ShellTest, TheProfileHeaderShowsTheNameAndItsIdentityWhole) {
  DeviceProfile profile = profile_texts::emptyProfile(UUID::random(), Date::fromUnixSeconds(1'797'460'000));
  profile.name = "Quillory Wireless Receiver";
  const UUID profileID = profile.id;
  model().lab().saveProfile(std::move(profile), "Created");
  model().lab().shownProfileID.set(profileID);
  model().showInspector.set(true);
  ui::MainWindow& window = mainWindow();
  window.resize(980, 600);
  model().setSelection(WorkspaceSelection::of(Kind::profiles));
  for (int i = 0; i < 4; ++i) ui_test::settleWith(*world_->world);
  auto* page = dynamic_cast<ui::ProfilesView*>(window.pane());
  ASSERT_TRUE(page != nullptr && page->editor() != nullptr);
  auto* name = page->editor()->findChild<ui::ElidedLabel*>(QStringLiteral("profileName"));
  auto* identity = page->editor()->findChild<ui::ElidedLabel*>(QStringLiteral("profileIdentity"));
  ASSERT_TRUE(name != nullptr && identity != nullptr);
  EXPECT_EQ(name->text(), name->fullText());
  EXPECT_EQ(identity->text(), identity->fullText());
  const int least = page->editor()->minimumSizeHint().width();
  page->editor()->changeDraft([](DeviceProfile& p) { p.name += " for Keyboard and Mouse"; });
  for (int i = 0; i < 3; ++i) ui_test::settle();
  for (const ui::ElidedLabel* label : {name, identity}) {
    EXPECT_TRUE(label->text() == label->fullText() || label->text().endsWith(u'\u2026'))
        << label->text().toStdString();
  }
  EXPECT_EQ(page->editor()->minimumSizeHint().width(), least);
}

// Whether the inspector shows beside a pane at 980×600 follows from the pane,
// the window's width and the switch only: the same whichever pane was shown
// before it and in a window opened again.
TEST_F(ShellTest, TheInspectorBesideAPaneNeverDependsOnThePaneBefore) {
  model().showInspector.set(true);
  const auto shownOn = [&](Kind before, Kind kind) {
    ui::MainWindow& window = mainWindow();
    window.resize(980, 600);
    model().setSelection(WorkspaceSelection::of(before));
    for (int i = 0; i < 4; ++i) ui_test::settleWith(*world_->world);
    model().setSelection(WorkspaceSelection::of(kind));
    for (int i = 0; i < 4; ++i) ui_test::settleWith(*world_->world);
    return window.inspectorShown();
  };
  std::map<Kind, bool> fromDevices;
  for (const auto& section : shell::navigatorSections()) {
    for (const auto& row : section.rows) {
      SCOPED_TRACE(row.title);
      fromDevices[row.kind] = shownOn(Kind::devices, row.kind);
      EXPECT_EQ(shownOn(Kind::sequences, row.kind), fromDevices[row.kind]);
    }
  }
  // Opened again, the window decides as before.
  windows().open("main")->close();
  ui_test::settle();
  EXPECT_EQ(shownOn(Kind::remoteLab, Kind::profiles), fromDevices[Kind::profiles]);
  EXPECT_EQ(shownOn(Kind::sdk, Kind::sequences), fromDevices[Kind::sequences]);
}

// A pane shown again shows what it showed when it was left: Device Profiles
// its tab (for another profile too) and its chosen command row with the
// buttons that follow it, Test Sequences its chosen sequence and step.
TEST_F(ShellTest, APaneShownAgainShowsWhatItShowedWhenLeft) {
  const DeviceProfile led = testing::widgetLEDProfile();
  model().lab().saveProfile(led, "");
  model().lab().shownProfileID.set(led.id);
  const TestSequence blink = TestSequence::make(UUID::random(), "Blink", led.id,
                                                {TestStep::make(TestStep::Command{led.commands[0].id}),
                                                 TestStep::make(TestStep::Command{led.commands[0].id}),
                                                 TestStep::make(TestStep::Command{led.commands[0].id})},
                                                true, 600);
  model().lab().saveSequence(blink);
  ui::MainWindow& window = mainWindow();
  window.resize(1280, 800);
  const auto show = [&](Kind kind) {
    model().setSelection(WorkspaceSelection::of(kind));
    for (int i = 0; i < 3; ++i) ui_test::settleWith(*world_->world);
    return window.pane();
  };
  const auto editor = [&] {
    auto* page = dynamic_cast<ui::ProfilesView*>(show(Kind::profiles));
    return page != nullptr ? page->editor() : nullptr;
  };
  ASSERT_NE(editor(), nullptr);
  QTest::mouseClick(editor()->tabPicker()->segment(5), Qt::LeftButton);
  ASSERT_EQ(editor()->tab(), 5);
  show(Kind::devices);
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(editor()->tab(), 5);
  EXPECT_EQ(editor()->tabPicker()->currentIndex(), 5);

  // The command row chosen by a click, and Edit and Duplicate with it.
  const auto commands = [&] {
    ui::ProfileEditor* shown = editor();
    if (shown == nullptr) return static_cast<ui::CommandLibraryTab*>(nullptr);
    if (shown->tab() != profile_texts::commandsTab) {
      QTest::mouseClick(shown->tabPicker()->segment(profile_texts::commandsTab), Qt::LeftButton);
    }
    return dynamic_cast<ui::CommandLibraryTab*>(shown->tabView());
  };
  ui::CommandLibraryTab* tab = commands();
  ASSERT_NE(tab, nullptr);
  const int lastCommand = tab->table()->model()->rowCount() - 1;
  ASSERT_GE(lastCommand, 0);
  const QModelIndex row = tab->table()->model()->index(lastCommand, 0);
  tab->table()->scrollTo(row);
  QTest::mouseClick(tab->table()->viewport(), Qt::LeftButton, {}, tab->table()->visualRect(row).center());
  const std::set<UUID> chosenCommands = tab->selection();
  ASSERT_EQ(chosenCommands.size(), 1u);
  const auto buttonOn = [](QWidget* in, const char* name) {
    auto* button = in->findChild<QPushButton*>(QLatin1String(name));
    return button != nullptr && button->isEnabled();
  };
  ASSERT_TRUE(buttonOn(tab, "editCommand"));
  show(Kind::devices);
  tab = commands();
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->selection(), chosenCommands);
  EXPECT_EQ(tab->table()->currentIndex().row(), lastCommand);
  EXPECT_TRUE(buttonOn(tab, "editCommand"));
  EXPECT_TRUE(buttonOn(tab, "duplicateCommands"));

  auto* sequences = dynamic_cast<ui::TestSequencesView*>(show(Kind::sequences));
  ASSERT_NE(sequences, nullptr);
  for (int row = 0; row < sequences->list()->count(); ++row) {
    if (sequences->selection() != sequences::TestAutomationItem::sequence(blink.id)) sequences->list()->setCurrentRow(row);
  }
  ASSERT_EQ(sequences->selection(), sequences::TestAutomationItem::sequence(blink.id));
  const int chosenRow = sequences->list()->currentRow();
  show(Kind::devices);
  sequences = dynamic_cast<ui::TestSequencesView*>(show(Kind::sequences));
  ASSERT_NE(sequences, nullptr);
  EXPECT_EQ(sequences->selection(), sequences::TestAutomationItem::sequence(blink.id));
  EXPECT_EQ(sequences->list()->currentRow(), chosenRow);
  EXPECT_NE(sequences->detail()->objectName(), QStringLiteral("noSequenceSelected"));

  // Its third step chosen by a click, and the step buttons with it.
  auto* sequenceEditor = dynamic_cast<ui::SequenceEditorView*>(sequences->detail());
  ASSERT_NE(sequenceEditor, nullptr);
  const QModelIndex third = sequenceEditor->stepList()->model()->index(2, 0);
  QTest::mouseClick(sequenceEditor->stepList()->viewport(), Qt::LeftButton, {},
                    sequenceEditor->stepList()->visualRect(third).center());
  ui_test::settle();
  ASSERT_EQ(sequenceEditor->stepList()->currentIndex().row(), 2);
  show(Kind::devices);
  sequences = dynamic_cast<ui::TestSequencesView*>(show(Kind::sequences));
  ASSERT_NE(sequences, nullptr);
  sequenceEditor = dynamic_cast<ui::SequenceEditorView*>(sequences->detail());
  ASSERT_NE(sequenceEditor, nullptr);
  EXPECT_EQ(sequenceEditor->stepList()->currentIndex().row(), 2);
  EXPECT_TRUE(sequenceEditor->stepList()->selectionModel()->isSelected(
      sequenceEditor->stepList()->model()->index(2, 0)));
  EXPECT_TRUE(sequenceEditor->findChild<QToolButton*>(QStringLiteral("duplicateStep"))->isEnabled());
  EXPECT_TRUE(sequenceEditor->findChild<QToolButton*>(QStringLiteral("removeStep"))->isEnabled());

  // The other panes with tabs or a chosen row: each is given a place, left
  // for Device Explorer and shown again.
  const USBDevice widget = testing::connect(*world_, testing::widgetBuilder().build());
  testing::TemporaryFolder projects("pollwick-shell-projects-");
  const auto url = projects.path() / "Bench.pollwick";
  {
    auto project = ResearchProject::create(url, "Bench", {"hid"}, "test");
    project->addNote("First", "One.");
    project->addNote("Second", "Two.");
    project->close();
  }
  model().research().open(url, false, false);
  model().lab().createDiscoverySession("Keys", std::nullopt, "");
  model().lab().createDirectSession(widget);
  ui_test::settleWith(*world_->world);
  const auto clickTab = [](ui::SegmentedControl* tabs, int index) {
    ASSERT_NE(tabs, nullptr);
    ASSERT_LT(index, tabs->count());
    QTest::mouseClick(tabs->segment(index), Qt::LeftButton);
  };
  struct Place {
    const char* pane;
    WorkspaceSelection selection;
    std::function<void(QWidget*)> choose;
    // What the pane shows of its place, as text.
    std::function<std::string(QWidget*)> shown;
  };
  const auto tabOf = [](ui::SegmentedControl* tabs) {
    return tabs != nullptr ? "tab " + std::to_string(tabs->currentIndex()) : std::string("no tabs");
  };
  const std::vector<Place> places{
      {"device detail", WorkspaceSelection::device(widget.id),
       [&](QWidget* pane) { clickTab(dynamic_cast<ui::DeviceDetailView&>(*pane).tabControl(), 2); },
       [&](QWidget* pane) { return tabOf(dynamic_cast<ui::DeviceDetailView&>(*pane).tabControl()); }},
      {"Command Discovery", WorkspaceSelection::of(Kind::discovery),
       [&](QWidget* pane) { clickTab(dynamic_cast<ui::CommandDiscoveryView&>(*pane).tabPicker(), 2); },
       [&](QWidget* pane) { return tabOf(dynamic_cast<ui::CommandDiscoveryView&>(*pane).tabPicker()); }},
      {"Direct Device Analysis", WorkspaceSelection::of(Kind::directAnalysis),
       [&](QWidget* pane) { clickTab(dynamic_cast<ui::DirectAnalysisView&>(*pane).tabPicker(), 2); },
       [&](QWidget* pane) { return tabOf(dynamic_cast<ui::DirectAnalysisView&>(*pane).tabPicker()); }},
      {"Research Notes", WorkspaceSelection::of(Kind::researchNotes),
       [&](QWidget* pane) {
         auto& notes = dynamic_cast<ui::ResearchNotesView&>(*pane);
         QListWidget* list = notes.notesList();
         // The note that is not chosen on the pane's first showing.
         const int first = list->currentRow();
         for (int row = 0; row < list->count(); ++row) {
           if (row != first && !list->item(row)->data(Qt::AccessibleTextRole).toString().isEmpty()) {
             list->setCurrentRow(row);
           }
         }
         ASSERT_NE(list->currentRow(), first);
         ui_test::settle();
         ASSERT_NE(notes.editor(), nullptr);
         clickTab(notes.editor()->modePicker(), 0);
       },
       [&](QWidget* pane) {
         auto& notes = dynamic_cast<ui::ResearchNotesView&>(*pane);
         const QListWidgetItem* row = notes.notesList()->currentItem();
         return (row != nullptr ? row->data(Qt::AccessibleTextRole).toString().toStdString() : std::string("no row")) +
                ", " +
                (notes.editor() != nullptr ? tabOf(notes.editor()->modePicker()) : std::string("no editor"));
       }},
      {"Extensions", WorkspaceSelection::of(Kind::extensions),
       [&](QWidget* pane) {
         auto* list = pane->findChild<QTreeWidget*>(QStringLiteral("extensionList"));
         ASSERT_NE(list, nullptr);
         // The last built-in module: not the row the pane chooses first.
         QTreeWidgetItem* modules = list->topLevelItem(0);
         ASSERT_NE(modules, nullptr);
         ASSERT_GT(modules->childCount(), 1);
         list->setCurrentItem(modules->child(modules->childCount() - 1));
       },
       [&](QWidget* pane) {
         auto* list = pane->findChild<QTreeWidget*>(QStringLiteral("extensionList"));
         const QTreeWidgetItem* row = list != nullptr ? list->currentItem() : nullptr;
         return row != nullptr ? row->data(0, Qt::UserRole + 1).toString().toStdString() : std::string("no row");
       }},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.pane);
    model().setSelection(place.selection);
    for (int i = 0; i < 3; ++i) ui_test::settleWith(*world_->world);
    place.choose(window.pane());
    for (int i = 0; i < 3; ++i) ui_test::settleWith(*world_->world);
    const std::string left = place.shown(window.pane());
    show(Kind::devices);
    model().setSelection(place.selection);
    for (int i = 0; i < 3; ++i) ui_test::settleWith(*world_->world);
    EXPECT_EQ(place.shown(window.pane()), left);
  }
  model().research().closeProject();
  ui_test::settleWith(*world_->world);
}

// Clicks the row, scrolled into view first.
void click(QListWidget* list, QListWidgetItem* item) {
  ASSERT_NE(item, nullptr);
  list->scrollToItem(item);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

TEST_F(ShellTest, NavigatorRowsSelectionStarAndRecentlySeen) {
  model().history.set({});
  model().favorites.set({});
  Navigator navigator(model());
  navigator.resize(260, 900);
  navigator.show();
  QListWidget* list = navigator.list();
  ASSERT_NE(navigator.item(Navigator::Row::none, "None"), nullptr);
  EXPECT_EQ(navigator.item(Navigator::Row::header, "Recently Seen"), nullptr);

  // A selection change makes no rows again.
  const int rebuilds = navigator.rebuildCount();
  model().setSelection(WorkspaceSelection::of(Kind::analyzer));
  ui_test::settle();
  EXPECT_EQ(navigator.rebuildCount(), rebuilds);
  click(list, navigator.item(Navigator::Row::none, "None"));
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::analyzer));
  click(list, navigator.item(Navigator::Row::header, "Control"));
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::analyzer));
  // The row of the selection stays highlighted.
  EXPECT_TRUE(navigator.item(Navigator::Row::pane, "Signal Analyzer")->isSelected());
  click(list, navigator.item(Navigator::Row::pane, "Bus Topology"));
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::topology));

  // A connection: one refresh and a device row; a device connected now has
  // no Recently Seen row.
  const int refreshes = navigator.refreshCount();
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Connected{device(9, "Pad & Co", 0x0009)}});
  ui_test::settle();
  EXPECT_EQ(navigator.refreshCount(), refreshes + 1);
  EXPECT_EQ(navigator.item(Navigator::Row::none, "None"), nullptr);
  QListWidgetItem* pad = navigator.item(Navigator::Row::device, "Pad & Co");
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(navigator.item(Navigator::Row::history, "Pad & Co"), nullptr);
  EXPECT_EQ(navigator.item(Navigator::Row::header, "Recently Seen"), nullptr);
  click(list, pad);
  EXPECT_EQ(model().selection(), WorkspaceSelection::device(9));

  // The star and its menu.
  std::unique_ptr<QMenu> menu(navigator.contextMenu(pad));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_EQ(menu->actions()[0]->text(), "Add to Favorites");
  EXPECT_TRUE(menu->actions()[1]->isSeparator());
  EXPECT_EQ(menu->actions()[2]->text(), "Copy Details");
  menu->actions()[0]->trigger();
  ui_test::settle();
  pad = navigator.item(Navigator::Row::device, "Pad & Co");
  EXPECT_NE(list->itemWidget(pad)->findChild<QLabel*>(QStringLiteral("favoriteStar")), nullptr);
  menu.reset(navigator.contextMenu(pad));
  EXPECT_EQ(menu->actions()[0]->text(), "Remove from Favorites");

  // Gone, it becomes the first Recently Seen row, which can't be chosen;
  // back under another registry ID, its row goes again.
  model().setSelection(WorkspaceSelection::of(Kind::topology));
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{9, "Pad & Co"}});
  ui_test::settle();
  EXPECT_EQ(navigator.item(Navigator::Row::device, "Pad & Co"), nullptr);
  QListWidgetItem* seen = navigator.item(Navigator::Row::history, "Pad & Co");
  ASSERT_NE(seen, nullptr);
  EXPECT_FALSE(seen->flags() & Qt::ItemIsSelectable);
  click(list, seen);
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::topology));
  EXPECT_EQ(navigator.contextMenu(navigator.item(Navigator::Row::history, "Pad & Co")), nullptr);
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Connected{device(19, "Pad & Co", 0x0009)}});
  ui_test::settle();
  EXPECT_EQ(navigator.item(Navigator::Row::history, "Pad & Co"), nullptr);

  // Recently Seen: the newest 8 devices, newest first, each once however
  // many times it was connected.
  std::vector<ConnectionRecord> history;
  for (int start = 0; start < 3; ++start) {
    for (int i = 0; i < 20; ++i) {
      ConnectionRecord r;
      r.registryID = static_cast<std::uint64_t>(100 + start * 20 + i);
      r.name = "Old " + std::to_string(i);
      r.vidPid = (i < 10 ? "1209:010" : "1209:01") + std::to_string(i);
      r.connectedAt = Date::fromUnixSeconds(1'797'460'000 + (start * 20 + i) * 60);
      r.disconnectedAt = r.connectedAt;
      history.push_back(r);
    }
  }
  model().history.set(history);
  ui_test::settle();
  QStringList rows;
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->data(Navigator::rowRole).toInt() == static_cast<int>(Navigator::Row::history)) {
      rows << list->item(i)->data(Qt::UserRole).toString();
    }
  }
  EXPECT_EQ(rows, (QStringList{"Old 19", "Old 18", "Old 17", "Old 16", "Old 15", "Old 14", "Old 13", "Old 12"}));
}

// The arrow keys step over headers, "None" and Recently Seen rows to the
// next row that can be chosen, and stay put where none is left.
TEST_F(ShellTest, NavigatorArrowsPassRowsThatCannotBeChosen) {
  model().history.set({ConnectionRecord{7, "Old Pad", "1209:0007", {}, Date::fromUnixSeconds(1'797'460'000), {}}});
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Connected{device(9, "Pad", 0x0009)}});
  model().setSelection(WorkspaceSelection::of(Kind::descriptorFile));
  Navigator navigator(model());
  navigator.resize(260, 900);
  navigator.show();
  QListWidget* list = navigator.list();
  list->setFocus();
  ui_test::settle();
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::monitor));
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::descriptorFile));
  // The last row that can be chosen is the device, above Recently Seen.
  QTest::keyClick(list, Qt::Key_End);
  EXPECT_EQ(model().selection(), WorkspaceSelection::device(9));
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(model().selection(), WorkspaceSelection::device(9));
  QTest::keyClick(list, Qt::Key_Home);
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::devices));
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::devices));
}

// A paint device that keeps the texts drawn on it and draws nothing else.
class DrawnTexts final : public QPaintDevice {
 public:
  explicit DrawnTexts(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  const QStringList& texts() const { return engine_.texts; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
      case PdmDepth: return 32;
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
      default: return 1;
    }
  }

 private:
  struct Engine final : QPaintEngine {
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
    Type type() const override { return User; }
    QStringList texts;
  };
  QSize size_;
  mutable Engine engine_;
};

// A pane title the row has no room for ends in an ellipsis; with room it is whole.
TEST_F(ShellTest, NavigatorTitlesWithoutRoomEndInAnEllipsis) {
  Navigator navigator(model());
  navigator.show();
  QWidget* viewport = navigator.list()->viewport();
  const QString title = QStringLiteral("Biometric Device Toolkit");
  for (const int width : {shell::sidebarWidth.minimum, shell::sidebarWidth.maximum}) {
    SCOPED_TRACE(width);
    navigator.resize(width, 400);  // rows past the bottom: the list scrolls, its bar takes width
    navigator.list()->scrollToItem(navigator.item(Navigator::Row::pane, title));
    ui_test::settle();
    DrawnTexts drawn(viewport->size());
    viewport->render(&drawn);
    const auto shown = std::find_if(drawn.texts().begin(), drawn.texts().end(),
                                    [&](const QString& text) { return text.startsWith(QStringLiteral("Biometric")); });
    ASSERT_NE(shown, drawn.texts().end()) << drawn.texts().join(u'|').toStdString();
    if (width == shell::sidebarWidth.minimum) {
      EXPECT_TRUE(shown->endsWith(QStringLiteral("\u2026"))) << shown->toStdString();
      EXPECT_LT(shown->size(), title.size());
    } else {
      EXPECT_EQ(*shown, title);
    }
  }
}

// Ctrl+W closes a secondary window; the main window has no such key.
TEST_F(ShellTest, ControlWClosesASecondaryWindow) {
  for (const char* id : {"extensions", "monitor"}) {
    SCOPED_TRACE(id);
    QPointer<QWidget> window = windows().open(id);
    ASSERT_TRUE(window);
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    ui_test::settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
  }
}

TEST(ShellSymbols, EveryRowAndIndicatorHasItsDrawing) {
  for (const auto& section : shell::navigatorSections()) {
    for (const auto& row : section.rows) {
      EXPECT_TRUE(ui::hasSymbol(row.symbol)) << row.symbol;
      if (row.indicator != shell::Indicator::none) {
        EXPECT_TRUE(ui::hasSymbol(shell::indicatorSymbol(row.indicator)));
      }
    }
  }
  for (const char* name : {"cable.connector.slash", "lock", "record.circle", "sidebar.right",
                           "rectangle.bottomthird.inset.filled", "star.fill"}) {
    EXPECT_TRUE(ui::hasSymbol(name)) << name;
  }
}

TEST_F(ShellTest, CaptureCountsInTheNavigatorAndTheStatusBar) {
  Navigator navigator(model());
  ui::StatusBar status(model());
  EXPECT_FALSE(navigator.indicatorShown(Kind::monitor));
  EXPECT_EQ(status.captureText(), "Passive: no requests sent to devices");
  EXPECT_TRUE(status.captureHelp().contains("Pollwick reads what Linux publishes"));
  EXPECT_EQ(status.deviceCountText(), "0 devices");
  EXPECT_EQ(status.backendText(), QString::fromStdString(model().backend()->name()));

  const int navigatorRefreshes = navigator.refreshCount();
  const int statusRefreshes = status.refreshCount();
  model().lab().hid.set({{1, nullptr}});
  ui_test::settle();
  EXPECT_TRUE(navigator.indicatorShown(Kind::monitor));
  EXPECT_TRUE(status.showsCapturing());
  EXPECT_EQ(status.captureText(), "Capturing: 1 source");
  EXPECT_EQ(status.captureHelp(), ui::plainToolTipText("Capture sources are running. See Capture Status."));
  model().lab().interfaces.set({{2, {{0, nullptr}, {1, nullptr}}}});
  ui_test::settle();
  EXPECT_EQ(status.captureText(), "Capturing: 3 sources");
  EXPECT_EQ(navigator.refreshCount(), navigatorRefreshes + 2);
  EXPECT_EQ(status.refreshCount(), statusRefreshes + 2);
  model().lab().hid.set({});
  model().lab().interfaces.set({});
  ui_test::settle();
  EXPECT_FALSE(navigator.indicatorShown(Kind::monitor));
  EXPECT_EQ(status.captureText(), "Passive: no requests sent to devices");

  // One refresh per event, the newest message shortened in the middle.
  EXPECT_TRUE(status.message()->fullText().isEmpty());
  const int before = status.refreshCount();
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Connected{device(4, std::string(300, 'x') + "END", 4)}});
  ui_test::settle();
  EXPECT_EQ(status.refreshCount(), before + 1);
  EXPECT_EQ(status.deviceCountText(), "1 device");
  status.resize(700, ui::StatusBar::barHeight);
  status.show();
  ui_test::settle();
  EXPECT_TRUE(status.message()->fullText().startsWith("Connected: xxx"));
  EXPECT_TRUE(status.message()->text().contains(QChar(0x2026)));
  EXPECT_TRUE(status.message()->text().endsWith("END (1209:0004)"));
}

// Whatever sends requests to a device ends the passive label: the count is
// taken where every sender reaches the platform, so it equals the requests
// the bus saw. Reading what the system cached sends nothing.
TEST(ShellStatusBar, EveryPathThatSendsRequestsEndsThePassiveLabel) {
  using Op = SimulatedBusOperation::Kind;
  using World = testing::AppModelWorld;
  const auto await = [](World& w, const bool& done) { testing::awaitOnMain(w, [&] { return done; }); };
  const auto sendCommand = [&](World& w, const USBDevice& d, const CommandDefinition& command) {
    const DeviceProfile profile = testing::sendingProfile(0x0001);
    bool done = false;
    w.model->lab().send(command, profile, d, [&](const Lab::SendOutcome& outcome) {
      EXPECT_TRUE(std::holds_alternative<CommandResult>(outcome));
      done = true;
    });
    await(w, done);
  };
  struct Path {
    const char* name;
    std::function<void(World&, const USBDevice&)> act;
    bool sends;
  };
  const std::vector<Path> paths = {
      {"cached descriptors",
       [&](World& w, const USBDevice& d) {
         bool done = false;
         w.model->loadCachedDescriptors(d, [&] { done = true; });
         await(w, done);
       },
       false},
      {"Read from Device",
       [&](World& w, const USBDevice& d) {
         bool done = false;
         w.model->readDescriptorsFromDevice(d, [&] { done = true; });
         await(w, done);
       },
       true},
      {"Direct Analysis",
       [](World& w, const USBDevice& d) {
         Lab& lab = w.model->lab();
         lab.createDirectSession(d);
         ASSERT_TRUE(lab.startDirectAnalysis());
         lab.waitForProbe();
         testing::awaitOnMain(w, [&] { return !lab.probeRunning(); });
       },
       true},
      {"control command",
       [&](World& w, const USBDevice& d) {
         testing::answerVendorOut(*w.bus, d.id);
         sendCommand(w, d, testing::widgetLEDProfile().commands[0]);
       },
       true},
      {"HID report command",
       [&](World& w, const USBDevice& d) {
         bool started = false;
         w.model->lab().startHIDListener(d, [&] { started = true; });
         await(w, started);
         CommandDefinition blink = testing::verifiedCommand("Blink", 0x0001, CommandTransport::hidOutputReport(0),
                                                            Bytes{1, 2, 0, 0, 0, 0, 0, 0});
         blink.interfaceNumber = 1;
         sendCommand(w, d, blink);
         w.model->lab().stopHIDListener(d);
       },
       true},
      {"test run",
       [&](World& w, const USBDevice& d) {
         Lab& lab = w.model->lab();
         testing::answerVendorOut(*w.bus, d.id);
         const DeviceProfile profile = testing::widgetLEDProfile();
         lab.saveProfile(profile, "");
         const TestSequence sequence = TestSequence::make(
             UUID::random(), "Blink", profile.id, {TestStep::make(TestStep::Command{profile.commands[0].id})}, true, 60);
         std::optional<std::optional<StoredTestRun>> out;
         lab.runSequence(sequence, d, {}, [&](std::optional<StoredTestRun> run) { out = std::move(run); });
         testing::awaitOnMain(w, [&] { return out.has_value(); }, std::chrono::milliseconds(1));
         ASSERT_TRUE(out && *out);
       },
       true},
      {"claimed interface, released",
       [](World& w, const USBDevice& d) {
         w.model->lab().claimInterface(d, d.interfaces.at(0));
         testing::awaitOnMain(w, [&] { return testing::operationCount(*w.bus, Op::readPipeAsync) > 0; });
         w.model->lab().releaseInterface(d, 0);
       },
       true},
  };

  testing::TemporaryXDGFolders xdg;
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    World w;
    const USBDevice widget = testing::connect(w, testing::widgetBuilder().build());
    ui::StatusBar status(*w.model);
    EXPECT_EQ(status.captureText(), "Passive: no requests sent to devices");
    path.act(w, widget);
    w.world->advance(AppModel::requestsSentDelay);
    ui_test::settle();

    // A control request answered "not open" (sent again once the device is
    // open) never reached the device.
    const std::set<Op> sending = {Op::deviceRequest, Op::readPipeAsync, Op::readPipe,   Op::writePipe,
                                  Op::writePipeUntimed, Op::hidSetReport, Op::hidGetReport};
    const std::vector<SimulatedBusOperation> log = w.bus->operations();
    const std::int64_t reached = std::count_if(log.begin(), log.end(), [&](const SimulatedBusOperation& op) {
      return sending.contains(op.kind) && !(op.kind == Op::deviceRequest && op.result == IOReturn::notOpen);
    });
    EXPECT_EQ(w.model->requestsSent(), reached);
    EXPECT_EQ(reached > 0, path.sends);
    EXPECT_FALSE(status.showsCapturing());
    if (path.sends) {
      EXPECT_EQ(status.captureText(), QString::fromStdString(shell::requestsSentText(reached)));
      EXPECT_EQ(status.captureHelp(), ui::plainToolTipText(QString::fromStdString(std::string(shell::requestsSentHelp))));
    } else {
      EXPECT_EQ(status.captureText(), "Passive: no requests sent to devices");
    }
  }
}

// File and device names in the newest console line are shown as written:
// markup, "&" and "*" as characters, and an underscore that is drawn (a
// label one font height tall cut it off below the baseline).
TEST_F(ShellTest, TheStatusBarShowsNamesAsWritten) {
  ui::StatusBar status(model());
  status.resize(900, ui::StatusBar::barHeight);
  status.show();
  for (const char* name : {"orig_open_close.16.pcapng", "R&D notes.pcapng", "*draft*.pcapng", "<b>bold</b>.pcapng"}) {
    SCOPED_TRACE(name);
    const QString line = QStringLiteral("Added %1 to the project.").arg(QString::fromUtf8(name));
    model().appendConsole(ConsoleEntry::Level::info, line.toStdString());
    ui_test::settle();
    EXPECT_EQ(status.message()->text(), line);
    EXPECT_EQ(status.message()->textFormat(), Qt::PlainText);
  }

  model().clearConsole();
  ui_test::settle();
  const QImage empty = status.grab().toImage();
  model().appendConsole(ConsoleEntry::Level::info, "_");
  ui_test::settle();
  EXPECT_NE(status.grab().toImage(), empty) << "the underscore is drawn";
}

// Runs `settle` until `done` or about a second has passed.
template <class Done>
void settleUntil(Done done) {
  for (int i = 0; i < 100 && !done(); ++i) {
    ui_test::settle();
    QTest::qWait(10);
  }
}

// A later launch hands its arguments over (one holding a line feed, which a
// file name may), and a launch without any is told apart from none.
TEST(ShellInstanceChannel, ALaterLaunchHandsItsArgumentsOver) {
  ASSERT_TRUE(ui::InstanceChannel::socketPath().has_value());
  std::vector<std::vector<std::filesystem::path>> received;
  {
    ui::InstanceChannel channel({});
    ASSERT_EQ(channel.launch(), ui::InstanceChannel::Launch::first);
    ASSERT_TRUE(channel.listening());
    channel.receive([&](std::vector<std::filesystem::path> paths) { received.push_back(std::move(paths)); });
    const std::vector<std::filesystem::path> given{"/p/One.pollwick", "/p/two\nlines.pollwick", "/p/three.txt"};
    for (const auto& paths : {given, std::vector<std::filesystem::path>{}}) {
      // The copy answers once the event loop reads the hand-over.
      std::thread launch([&] { EXPECT_EQ(ui::InstanceChannel(paths, 5000).launch(), ui::InstanceChannel::Launch::handedOver); });
      settleUntil([&] { return received.size() == (paths.empty() ? 2u : 1u); });
      launch.join();
      ASSERT_EQ(received.size(), paths.empty() ? 2u : 1u);
      EXPECT_EQ(received.back(), paths);
    }
  }
  // The copy gone (its socket file with it), the next launch is the first.
  ui::InstanceChannel again({"/p/Three.pollwick"}, 200);
  EXPECT_EQ(again.launch(), ui::InstanceChannel::Launch::first);
  EXPECT_TRUE(again.listening());
  // A folder as shell completion writes it loses its trailing "/".
  EXPECT_EQ(ui::absoluteArguments({"a/B.pollwick", "/c/D.pollwick/", "../E.pollwick", "F.pollwick/", "/"}, "/home/u"),
            (std::vector<std::filesystem::path>{"/home/u/a/B.pollwick", "/c/D.pollwick", "/home/E.pollwick",
                                                "/home/u/F.pollwick", "/"}));
}

// The first launch holds the channel from its check on: a launch made while
// it is still starting (checked, nothing taken yet) hands its paths over
// and waits until the first copy takes them; a socket file left by a copy
// that was killed is taken over by the next first copy.
TEST(ShellInstanceChannel, ALaunchWhileTheFirstStartsHandsItsPathsOver) {
  const auto socket = ui::InstanceChannel::socketPath();
  ASSERT_TRUE(socket.has_value());
  {
    // What a killed copy leaves: a socket file nobody listens on.
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::strncpy(where.sun_path, socket->c_str(), sizeof where.sun_path - 1);
    ASSERT_EQ(::bind(left, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
    ::close(left);
    ASSERT_TRUE(std::filesystem::exists(*socket));
  }
  ui::InstanceChannel first({"/p/First.pollwick"});
  ASSERT_EQ(first.launch(), ui::InstanceChannel::Launch::first);

  std::optional<ui::InstanceChannel::Launch> later;
  std::thread launch([&] { later = ui::InstanceChannel({"/p/Later.pollwick"}, 5000).launch(); });
  // The later launch waits: the first copy has not taken anything yet.
  QTest::qWait(300);
  ui_test::settle();
  std::vector<std::vector<std::filesystem::path>> received;
  first.receive([&](std::vector<std::filesystem::path> paths) { received.push_back(std::move(paths)); });
  settleUntil([&] { return !received.empty(); });
  launch.join();
  EXPECT_EQ(later, ui::InstanceChannel::Launch::handedOver);
  EXPECT_EQ(received, (std::vector<std::vector<std::filesystem::path>>{{"/p/Later.pollwick"}}));
}

// The navigator's "Protocol Inspector" row shows the inspector pane, with no
// placeholder left in the window.
TEST_F(ShellTest, TheProtocolInspectorRowShowsTheInspectorPane) {
  ui::MainWindow& window = mainWindow();
  window.resize(1360, 860);
  window.show();
  ui_test::settle();
  Navigator* navigator = window.navigator();
  click(navigator->list(), navigator->item(Navigator::Row::pane, "Protocol Inspector"));
  ui_test::settle();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::inspector));
  auto* inspector = dynamic_cast<ui::ProtocolInspectorView*>(window.pane());
  ASSERT_NE(inspector, nullptr);
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("placeholder")), nullptr);
  EXPECT_NE(ui_test::findWidget<ui::CaptureSourcesPane>(window.pane()), nullptr);
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("sourcesPlaceholder")), nullptr);
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("lanesPlaceholder")), nullptr);
  EXPECT_NE(window.findChild<QWidget*>(QStringLiteral("laneCanvas")), nullptr);

  // A selected transfer shows in the detail column.
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("detailPlaceholder")), nullptr);
  model().showInspector.set(true);
  Lab& lab = model().lab();
  TransferEvent event = testing::transferAt(1.5, "A", "Pad");
  event.payload = PayloadState::captured({0x01, 0x02}, 2);
  lab.live().append(std::vector<TransferEvent>{event});
  lab.liveRevision.set(lab.live().revision());
  lab.selectedEventID.set(lab.live()[0].id);
  ui_test::settle();
  ASSERT_EQ(window.pane(), inspector);
  ui::TransferDetailPane* detail = inspector->detailPane();
  EXPECT_TRUE(detail->isVisible());
  ASSERT_NE(detail->shown(), nullptr);
  EXPECT_EQ(detail->shown()->id, lab.live()[0].id);
  EXPECT_TRUE(detail->split()->isVisible());

  // Its import and exports sit in the window's toolbar, beside the device
  // "Export", and leave with the pane.
  QPointer<QWidget> items = inspector->toolbarItems();
  ASSERT_NE(items, nullptr);
  EXPECT_TRUE(window.toolbar()->isAncestorOf(items));
  EXPECT_TRUE(window.toolbar()->isAncestorOf(inspector->importButton()));
  EXPECT_TRUE(items->isVisible());
  EXPECT_TRUE(inspector->importButton()->isVisible());
  EXPECT_FALSE(inspector->isAncestorOf(items));

  // Ctrl+5: the capture status pane.
  QApplication::setActiveWindow(&window);
  QTest::keyClick(&window, Qt::Key_5, Qt::ControlModifier);
  ui_test::settle();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::captureStatus));
  EXPECT_NE(dynamic_cast<ui::CaptureStatusView*>(window.pane()), nullptr);
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("placeholder")), nullptr);
  EXPECT_EQ(items, nullptr);
  EXPECT_FALSE(window.toolbar()->findChild<QWidget*>(QStringLiteral("paneToolbarItems"))->isVisible());
}

// The navigator's "Command Discovery" row shows the discovery workspace, with
// no placeholder left in the window.
TEST_F(ShellTest, TheCommandDiscoveryRowShowsTheWorkspace) {
  ui::MainWindow& window = mainWindow();
  window.resize(1360, 860);
  window.show();
  ui_test::settle();
  Navigator* navigator = window.navigator();
  click(navigator->list(), navigator->item(Navigator::Row::pane, "Command Discovery"));
  ui_test::settle();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::discovery));
  EXPECT_NE(dynamic_cast<ui::CommandDiscoveryView*>(window.pane()), nullptr);
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("placeholder")), nullptr);
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("sidebarPlaceholder")), nullptr);
  EXPECT_NE(window.findChild<QWidget*>(QStringLiteral("discoverySidebar")), nullptr);
}

}  // namespace pollwick::shell_widgets_test

namespace pollwick::shell_widgets_test {

TEST_F(ShellTest, TheProjectsRowAndMenuShowTheProjectsWorkspaceAndNewProjectMakesAPackage) {
  ui::MainWindow& window = mainWindow();
  window.resize(1360, 860);
  window.show();
  ui_test::settle();
  Navigator* navigator = window.navigator();
  click(navigator->list(), navigator->item(Navigator::Row::pane, "Projects"));
  ui_test::settle();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::projects));
  EXPECT_NE(dynamic_cast<ui::ProjectsView*>(window.pane()), nullptr);

  model().setSelection(WorkspaceSelection::of(Kind::devices));
  ui_test::settle();
  windows().actions().action("Projects")->trigger();
  ui_test::settle();
  EXPECT_NE(dynamic_cast<ui::ProjectsView*>(window.pane()), nullptr);

  // "New Project…": the pane first, then its sheet; Create makes the
  // package in the library.
  model().setSelection(WorkspaceSelection::of(Kind::devices));
  ui_test::settle();
  windows().actions().action("New Project\u2026")->trigger();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::projects));
  auto run = [&] { ui_test::settleWith(*world_->world); };
  run();
  auto* view = dynamic_cast<ui::ProjectsView*>(window.pane());
  ASSERT_NE(view, nullptr);
  ui::NewProjectSheet* sheet = view->newProjectSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  sheet->nameField()->setText(QStringLiteral("Shell bench"));
  sheet->createButton()->click();
  run();
  EXPECT_FALSE(model().research().showNewProject());
  const auto package = std::filesystem::path(qgetenv("XDG_DATA_HOME").toStdString()) / "Pollwick" / "Projects" /
                       "Shell bench.pollwick";
  EXPECT_TRUE(std::filesystem::is_directory(package)) << package;
  ASSERT_NE(model().research().current(), nullptr);
  model().research().closeProject();
  run();
  std::filesystem::remove_all(package);
}

}  // namespace pollwick::shell_widgets_test

namespace pollwick::shell_widgets_test {

// The research controller's files panel answers with the chosen files, or
// with none when cancelled.
TEST(ResearchPanels, TheFilesPanelAnswersWithTheChosenFiles) {
  auto dialogs = std::make_shared<ui_test::FakeDialogs>();
  ui::QtProjectPanels panels(dialogs, [] { return nullptr; });
  std::vector<std::vector<std::filesystem::path>> answers;
  const auto record = [&](std::vector<std::filesystem::path> files) { answers.push_back(std::move(files)); };
  dialogs->openFilesAnswer = {"/srv/bench/notes.md", "/srv/bench/more.md"};
  panels.chooseFiles(ResearchProjects::addFilesMessage(ResearchItemKind::notes), record);
  dialogs->openFilesAnswer.clear();
  panels.chooseFiles(ResearchProjects::addFilesMessage(ResearchItemKind::notes), record);
  EXPECT_EQ(answers,
            (std::vector<std::vector<std::filesystem::path>>{{"/srv/bench/notes.md", "/srv/bench/more.md"}, {}}));
  // Titled with the message, files of any type.
  const QString request = ui::qstr(ResearchProjects::addFilesMessage(ResearchItemKind::notes)) + QLatin1Char('\n');
  EXPECT_EQ(dialogs->openFilesRequests, (std::vector<QString>{request, request}));
}

}  // namespace pollwick::shell_widgets_test

namespace pollwick::shell_widgets_test {

TEST_F(ShellTest, AnnotationsShowFromTheNavigatorAndTheMenuAndARequestOpensTheEditorOnTheWindow) {
  ui::MainWindow& window = mainWindow();
  window.resize(1360, 860);
  window.show();
  ui_test::settle();
  Navigator* navigator = window.navigator();
  click(navigator->list(), navigator->item(Navigator::Row::pane, "Annotations"));
  ui_test::settle();
  EXPECT_NE(dynamic_cast<ui::AnnotationsView*>(window.pane()), nullptr);
  model().setSelection(WorkspaceSelection::of(Kind::devices));
  ui_test::settle();
  windows().actions().action("Annotations")->trigger();
  ui_test::settle();
  EXPECT_NE(dynamic_cast<ui::AnnotationsView*>(window.pane()), nullptr);

  // A request opens the sheet on the window; a second replaces it;
  // closing clears the request.
  ResearchProjects& research = model().research();
  research.annotateProject();
  ui_test::settle();
  auto* first = dynamic_cast<ui::AnnotationEditorSheet*>(window.annotationEditor());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowModality(), Qt::WindowModal);
  EXPECT_EQ(first->parentWidget(), &window);
  research.annotateProject();
  ui_test::settle();
  auto* second = dynamic_cast<ui::AnnotationEditorSheet*>(window.annotationEditor());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->request().id, research.annotationRequest()->id);
  EXPECT_EQ(window.findChildren<ui::AnnotationEditorSheet*>().size(), 1);
  second->cancelButton()->click();
  ui_test::settle();
  EXPECT_FALSE(research.annotationRequest().has_value());
  EXPECT_EQ(window.annotationEditor(), nullptr);
}

// With two main windows over one model, a request shows one sheet: on the
// window whose pane asked, even while the other is active; a request that
// comes from no window shows on the active one.
TEST_F(ShellTest, AnAnnotationRequestShowsOneSheetOnTheWindowItCameFrom) {
  ui::PaneRegistry panes;
  panes.addPane(shell::Pane::topology, [](const ui::PaneContext& context, QWidget* parent) {
    auto* ask = new QPushButton(QStringLiteral("Annotate"), parent);
    ask->setObjectName(QStringLiteral("askButton"));
    QObject::connect(ask, &QPushButton::clicked, ask,
                     [&research = context.model.research()] { research.annotateProject(); });
    return ask;
  });
  panes.setAnnotationEditor([](AppModel&, const AnnotationRequest&, QWidget* parent) { return new QDialog(parent); });
  model().setSelection(WorkspaceSelection::of(Kind::topology));
  ui::MainWindow first(model(), router_, panes, {});
  ui::MainWindow second(model(), router_, panes, {});
  for (ui::MainWindow* window : {&first, &second}) {
    window->resize(1100, 700);
    window->show();
  }
  ui_test::settle();
  QApplication::setActiveWindow(&first);
  ui_test::settle();
  ASSERT_EQ(QApplication::activeWindow(), &first);

  auto* ask = qobject_cast<QPushButton*>(second.pane());
  ASSERT_NE(ask, nullptr);
  QTest::mouseClick(ask, Qt::LeftButton);
  ui_test::settle();
  ResearchProjects& research = model().research();
  ASSERT_TRUE(research.annotationRequest().has_value());
  EXPECT_EQ(first.annotationEditor(), nullptr);
  ASSERT_NE(second.annotationEditor(), nullptr);
  EXPECT_TRUE(second.annotationEditor()->isVisible());
  EXPECT_EQ(first.findChildren<QDialog*>().size(), 0u);
  second.annotationEditor()->reject();
  ui_test::settle();
  EXPECT_FALSE(research.annotationRequest().has_value());

  research.annotateProject();
  ui_test::settle();
  ASSERT_NE(first.annotationEditor(), nullptr);
  EXPECT_TRUE(first.annotationEditor()->isVisible());
  EXPECT_EQ(second.annotationEditor(), nullptr);
  EXPECT_EQ(second.findChildren<QDialog*>().size(), 0u);

  // A newer request from the other window takes the sheet over there.
  QTest::mouseClick(ask, Qt::LeftButton);
  ui_test::settle();
  EXPECT_EQ(first.annotationEditor(), nullptr);
  ASSERT_NE(second.annotationEditor(), nullptr);
  EXPECT_EQ(second.annotationEditor()->property("requestID").toString(),
            ui::qstr(research.annotationRequest()->id.text()));
  second.annotationEditor()->reject();
  ui_test::settle();
}

}  // namespace pollwick::shell_widgets_test
