// The Direct Device Analysis workspace over an application model in virtual
// time, the probe's real requests on the simulated bus with the recorded
// keyboard (usbkbd.umockdev): the empty state and the toolbar's enabling,
// "+" in the sidebar, Start with its progress and Stop, what the run read
// and sent, options changed during a run, the probe options popover, the
// Trash confirmation, the step selection across tabs, Save Session's error
// line and the exports' suggested names.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "../app_lab/direct_analysis_world.hpp"
#include "app_model_world.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/ui_direct/direct_analysis_view.hpp"
#include "pollwick/ui_direct/direct_parts.hpp"
#include "pollwick/ui_direct/direct_tabs.hpp"
#include "pollwick/ui_direct/panes.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "pollwick/ui_shell/navigator.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_shell/window_registry.hpp"
#include "pollwick/ui_devices/source_badge.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/hex_inspector.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "scoped_environment.hpp"
#include "test_paths.hpp"
#include "shell_windows.hpp"
#include "ui_test_support.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::direct_analysis_ui_test {

using ui::DirectAnalysisView;
using Level = ConsoleEntry::Level;

class DirectAnalysisViewTest : public ::testing::Test {
 protected:
  DirectAnalysisViewTest()
      : world_([this](LabEnvironment& environment) {
          // Each run holds after its first activity entry until released.
          environment.probe = [this](const DirectProbeContext& context, DirectProbeTransport& transport,
                                     const DirectProbeOptions& options, std::uint64_t first,
                                     const DirectProbe::ActivityCallback& activity,
                                     const DirectProbe::CancellationCheck& cancelled) {
            std::shared_ptr<testing::ProbeGate> gate = gate_;
            bool held = false;
            return DirectProbe::run(context, transport, options, first,
                                    [&](const ActivityEntry& entry) {
                                      activity(entry);
                                      if (!held && gate) {
                                        held = true;
                                        gate->hold();
                                      }
                                    },
                                    cancelled);
          };
        }) {}
  void TearDown() override {
    view_.reset();
    if (gate_) gate_->release();
    lab().cancelDirectAnalysis();
    lab().waitForProbe();
    world_.world->runReady();
  }

  Lab& lab() { return world_.model->lab(); }
  DirectAnalysisView& view() {
    return ui_test::shownView(view_, *world_.model, dialogs_, 1280, 820);
  }
  void turn() {
    world_.world->runReady();
    ui_test::settle();
  }
  // The recorded keyboard, listed; none without the fixtures.
  std::optional<USBDevice> addKeyboard() {
    for (const auto& file : testing::umockdevRecordings()) {
      if (file.filename() == "usbkbd.umockdev") world_.addRecordings({file});
    }
    for (const USBDevice& d : world_.model->devices()) {
      if (d.vidPidText() == "05F3:0007") return d;
    }
    return std::nullopt;
  }
  // Starts a held run from the toolbar and waits until it holds.
  void startHeld() {
    gate_ = std::make_shared<testing::ProbeGate>();
    view().startAction()->trigger();
    gate_->awaitReached();
    turn();
  }
  void finishRun() {
    gate_->release();
    lab().waitForProbe();
    turn();
  }
  ui::ProbeOptionsForm* openOptions() {
    view().optionsAction()->trigger();
    ui_test::settle();
    return view().optionsForm();
  }

  // Each test's own folders: sessions saved by one never load in another.
  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld world_;
  ui_test::FakeDialogs dialogs_;
  std::shared_ptr<testing::ProbeGate> gate_;
  std::unique_ptr<DirectAnalysisView> view_;
};

TEST_F(DirectAnalysisViewTest, WithoutASessionTheEmptyStateAndOnlyProbeOptions) {
  DirectAnalysisView& v = view();
  EXPECT_TRUE(v.emptyState()->isVisible());
  EXPECT_TRUE(v.emptyState()->message().contains(QStringLiteral("this computer can learn")));
  EXPECT_FALSE(v.startAction()->isEnabled());
  EXPECT_FALSE(v.sendAction()->isEnabled());
  EXPECT_FALSE(v.exportButton()->isEnabled());
  EXPECT_FALSE(v.saveAction()->isEnabled());
  EXPECT_TRUE(v.optionsAction()->isEnabled());
  EXPECT_FALSE(v.stopAction()->isVisible());
  // No session: no detail column even with the inspector on; the log
  // follows the console.
  EXPECT_TRUE(world_.model->showInspector());
  EXPECT_FALSE(v.detailColumn()->isVisible());
  EXPECT_TRUE(v.logPane()->isVisible());
  EXPECT_EQ(v.logPane()->counts()->text(), QStringLiteral("0 warnings · 0 errors"));
  EXPECT_TRUE(v.logPane()->rows()->shownIDs().empty());
  world_.model->showConsole.set(false);
  ui_test::settle();
  EXPECT_FALSE(v.logPane()->isVisible());
  // The sidebar says no device is connected.
  QTreeWidget* tree = v.sidebar()->tree();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("No USB device connected."));
  EXPECT_FALSE(tree->topLevelItem(0)->child(0)->flags().testFlag(Qt::ItemIsSelectable));
  EXPECT_EQ(ui_test::inaccessibleControls(&v), QStringList());
}

TEST_F(DirectAnalysisViewTest, PlusTwiceMakesTwoSessionsAndTheNewerIsSelected) {
  POLLWICK_REQUIRE_FIXTURES();
  const auto keyboard = addKeyboard();
  ASSERT_TRUE(keyboard);
  DirectAnalysisView& v = view();
  QToolButton* plus = v.sidebar()->newSessionButton(keyboard->id);
  ASSERT_NE(plus, nullptr);
  QTest::mouseClick(plus, Qt::LeftButton);
  ui_test::settle();
  QTest::mouseClick(v.sidebar()->newSessionButton(keyboard->id), Qt::LeftButton);
  ui_test::settle();
  ASSERT_EQ(lab().directSessions().size(), 2u);
  const UUID newer = lab().directSessions()[0].id;
  EXPECT_EQ(lab().currentDirectID(), newer);
  QTreeWidgetItem* selected = v.sidebar()->tree()->currentItem();
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected, v.sidebar()->sessionItem(newer));
  EXPECT_TRUE(selected->isSelected());
  // Hubs of the recording are not listed: only the keyboard has a "+".
  EXPECT_EQ(v.sidebar()->tree()->findChildren<QToolButton*>().size(), 1);

  // The header and the ladder of a session without runs.
  EXPECT_TRUE(v.header()->isVisible());
  EXPECT_EQ(v.header()->state().subtitle, "05F3:0007 · Connected");
  EXPECT_EQ(v.ladder()->cells().size(), 7u);
  EXPECT_EQ(v.ladder()->cellWidgets().front()->toolTip().isEmpty(), false);
  EXPECT_GE(v.ladder()->cellWidgets().front()->width(), 200);
  EXPECT_TRUE(v.detailColumn()->isVisible());
  EXPECT_TRUE(v.startAction()->isEnabled());
  EXPECT_FALSE(v.exportButton()->isEnabled());
  EXPECT_TRUE(v.saveAction()->isEnabled());

  // Clearing the selection leaves no current session.
  v.sidebar()->tree()->clearSelection();
  ui_test::settle();
  EXPECT_EQ(lab().currentDirectID(), std::nullopt);
  EXPECT_TRUE(v.emptyState()->isVisible());
}

TEST_F(DirectAnalysisViewTest, StartShowsProgressStopEndsTheRunAndTheProbeOnlyReads) {
  POLLWICK_REQUIRE_FIXTURES();
  const auto keyboard = addKeyboard();
  ASSERT_TRUE(keyboard);
  lab().createDirectSession(*keyboard);
  DirectAnalysisView& v = view();

  startHeld();
  EXPECT_FALSE(v.startAction()->isVisible());
  EXPECT_TRUE(v.stopAction()->isVisible());
  EXPECT_TRUE(v.progressAction()->isVisible());
  EXPECT_FALSE(v.optionsAction()->isEnabled());
  // An option changed during the run (as by a form open before it started)
  // is for the next run.
  v.workspace().setReadAttempts(5);
  v.stopAction()->trigger();
  finishRun();
  EXPECT_TRUE(v.startAction()->isVisible());
  EXPECT_FALSE(v.stopAction()->isVisible());
  ASSERT_EQ(lab().currentDirectSession()->runs.size(), 1u);
  const DirectProbeRun stopped = lab().currentDirectSession()->runs.back();
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_EQ(stopped.options.readAttempts, 2);

  startHeld();
  finishRun();
  const DirectProbeRun full = lab().currentDirectSession()->runs.back();
  EXPECT_FALSE(full.cancelled);
  EXPECT_EQ(full.options.readAttempts, 5);
  // Stopped after the request in progress: fewer steps than a whole run.
  EXPECT_LT(stopped.steps.size(), full.steps.size());

  // The steps read the recording's descriptors.
  std::optional<Bytes> recorded;
  for (const auto& device : testing::recordedUSBDevices()) {
    if (device.recording.filename() == "usbkbd.umockdev" && device.attribute("idProduct") == "0007") {
      recorded = device.descriptors;
    }
  }
  ASSERT_TRUE(recorded);
  const Bytes deviceDescriptor(recorded->begin(), recorded->begin() + 18);
  const Bytes configuration(recorded->begin() + 18, recorded->end());
  const auto read = [&](const Bytes& wanted) {
    return std::any_of(full.steps.begin(), full.steps.end(),
                       [&](const ProbeStep& s) { return s.bytes && *s.bytes == wanted; });
  };
  EXPECT_TRUE(read(deviceDescriptor));
  EXPECT_TRUE(read(configuration));
  // Every request to the device is a standard GET; nothing is written.
  for (const auto& op : world_.bus->trafficTo(keyboard->id)) {
    EXPECT_NE(op.kind, SimulatedBusOperation::Kind::writePipe) << op.description();
    EXPECT_NE(op.kind, SimulatedBusOperation::Kind::writePipeUntimed) << op.description();
    EXPECT_NE(op.kind, SimulatedBusOperation::Kind::hidSetReport) << op.description();
    if (op.kind != SimulatedBusOperation::Kind::deviceRequest) continue;
    ASSERT_TRUE(op.setup) << op.description();
    EXPECT_EQ(op.setup->bmRequestType & 0xE0, 0x80) << op.description();  // device-to-host, standard
    EXPECT_TRUE(op.setup->bRequest == 0x00 || op.setup->bRequest == 0x06 || op.setup->bRequest == 0x08 ||
                op.setup->bRequest == 0x0A)
        << op.description();
  }

  // The results show the newest run.
  view().tabPicker()->segment(static_cast<int>(DirectAnalysisTab::results))->click();
  ui_test::settle();
  EXPECT_EQ(lab().directTab(), DirectAnalysisTab::results);
  EXPECT_EQ(v.results()->shownRun(), full.id);
  EXPECT_EQ(v.results()->table()->model()->rowCount(), static_cast<int>(full.steps.size()));
  EXPECT_TRUE(v.exportButton()->isEnabled());
  EXPECT_TRUE(v.sendAction()->isEnabled());
  EXPECT_FALSE(v.header()->state().lastRun == std::nullopt);
}

TEST_F(DirectAnalysisViewTest, TheStepSelectionIsTheLabsAndSurvivesTabSwitches) {
  POLLWICK_REQUIRE_FIXTURES();
  const auto keyboard = addKeyboard();
  ASSERT_TRUE(keyboard);
  lab().createDirectSession(*keyboard);
  lab().directTab.set(DirectAnalysisTab::results);
  DirectAnalysisView& v = view();
  EXPECT_TRUE(v.results()->emptyState()->isVisible());
  EXPECT_EQ(v.results()->emptyState()->title(), QStringLiteral("No Results Yet"));
  startHeld();
  finishRun();
  QTableView* table = v.results()->table();
  ASSERT_GT(table->model()->rowCount(), 2);
  table->selectRow(2);
  ui_test::settle();
  const auto chosen = lab().directSelectedStep();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, lab().currentDirectSession()->runs.back().steps[2].id);
  v.tabPicker()->segment(0)->click();
  ui_test::settle();
  EXPECT_EQ(lab().directTab(), DirectAnalysisTab::activity);
  EXPECT_EQ(v.tabPane(DirectAnalysisTab::activity), v.activityList());
  EXPECT_FALSE(v.activityList()->rows()->shownIDs().empty());
  v.tabPicker()->segment(1)->click();
  ui_test::settle();
  EXPECT_EQ(lab().directSelectedStep(), chosen);
  ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(table->selectionModel()->selectedRows().front().row(), 2);
  // A pane built again shows the same tab and step.
  view_.reset();
  EXPECT_EQ(view().tabPicker()->currentIndex(), 1);
  EXPECT_EQ(view().results()->table()->selectionModel()->selectedRows().front().row(), 2);
}

TEST_F(DirectAnalysisViewTest, ProbeOptionsWriteOneFieldAtOnceAndStayInRange) {
  view();
  ui::ProbeOptionsForm* form = openOptions();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::Popup));
  EXPECT_EQ(form->width(), 360);
  EXPECT_TRUE(form->standardRequests()->isChecked());
  EXPECT_TRUE(form->readInPipes()->isChecked());
  EXPECT_FALSE(form->keepLargePayloads()->isChecked());
  EXPECT_EQ(form->timeoutLabel()->text(), QStringLiteral("Read timeout: 500 ms"));
  EXPECT_EQ(form->attemptsLabel()->text(), QStringLiteral("Reads per IN pipe: 2"));

  form->standardRequests()->click();
  EXPECT_FALSE(lab().directOptions().standardRequests);
  EXPECT_TRUE(lab().directOptions().readInPipes);
  form->timeout()->stepBy(-9);
  EXPECT_EQ(lab().directOptions().readTimeoutMs, 50);
  form->timeout()->stepBy(-1);
  EXPECT_EQ(lab().directOptions().readTimeoutMs, 50);
  form->timeout()->stepBy(200);
  EXPECT_EQ(lab().directOptions().readTimeoutMs, 5000);
  form->attempts()->stepBy(10);
  EXPECT_EQ(lab().directOptions().readAttempts, 5);
  ui_test::settle();
  EXPECT_EQ(form->timeoutLabel()->text(), QStringLiteral("Read timeout: 5000 ms"));
  EXPECT_EQ(ui_test::inaccessibleControls(form), QStringList());

  // Closing and opening again shows the Lab's options.
  form->close();
  ui_test::settle();
  EXPECT_FALSE(view().workspace().showOptions());
  form = openOptions();
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->standardRequests()->isChecked());
  EXPECT_EQ(form->attemptsLabel()->text(), QStringLiteral("Reads per IN pipe: 5"));
  form->close();
}

TEST_F(DirectAnalysisViewTest, TheTrashConfirmationNamesTheChosenSessionAndCancelClearsIt) {
  const USBDevice device = testing::listedDevice(7, "Pad & Co", 0x0042);
  world_.model->upsertDevice(device);
  lab().createDirectSession(device);
  const UUID older = lab().directSessions()[0].id;
  lab().createDirectSession(device);
  const UUID current = *lab().currentDirectID();
  DirectAnalysisView& v = view();

  // The row's context menu puts the session forward; the selection stays.
  QTreeWidget* tree = v.sidebar()->tree();
  const QPoint at = tree->visualItemRect(v.sidebar()->sessionItem(older)).center();
  Q_EMIT tree->customContextMenuRequested(at);
  ui_test::settle();
  auto* menu = v.sidebar()->findChild<QMenu*>(QStringLiteral("sessionContextMenu"));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Move to Trash…"));
  menu->actions().front()->trigger();
  menu->close();
  ui_test::settle();
  EXPECT_EQ(lab().currentDirectID(), current);
  QMessageBox* box = v.trashConfirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->text(), QStringLiteral("Move this Direct Analysis session to the Trash?"));
  EXPECT_EQ(box->informativeText(),
            QStringLiteral("Pad & Co — Direct Analysis 1: its runs and LED observations are removed. Command "
                           "Discovery sessions it fed are kept."));
  box->findChild<QPushButton*>(QStringLiteral("cancelTrash"))->click();
  ui_test::settle();
  EXPECT_EQ(v.workspace().confirmDelete(), std::nullopt);
  EXPECT_EQ(lab().directSessions().size(), 2u);

  v.sidebar()->askToTrash(older);
  ui_test::settle();
  ASSERT_NE(v.trashConfirmation(), nullptr);
  v.trashConfirmation()->findChild<QPushButton*>(QStringLiteral("confirmTrash"))->click();
  ui_test::settle();
  EXPECT_EQ(v.workspace().confirmDelete(), std::nullopt);
  ASSERT_EQ(lab().directSessions().size(), 1u);
  EXPECT_EQ(lab().currentDirectID(), current);
  EXPECT_EQ(v.sidebar()->sessionItem(older), nullptr);
}

TEST_F(DirectAnalysisViewTest, SaveSessionWithTheFolderReplacedByAFileSaysItFailed) {
  const USBDevice device = testing::listedDevice(7, "Pad", 0x0042);
  world_.model->upsertDevice(device);
  lab().createDirectSession(device);
  DirectAnalysisView& v = view();
  const auto folder = xdg::applicationDataFolder() / "Direct";
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  v.saveAction()->trigger();
  const ConsoleEntry& last = world_.model->console.entries().back();
  EXPECT_EQ(last.level, Level::error);
  EXPECT_TRUE(last.message.starts_with("Couldn't save Direct Analysis session Pad — Direct Analysis 1: "))
      << last.message;
  std::filesystem::remove(folder);
  v.saveAction()->trigger();
  EXPECT_EQ(world_.model->console.entries().back().message, "Saved Pad — Direct Analysis 1.");
}

TEST_F(DirectAnalysisViewTest, ExportsOfferTheirNames) {
  const USBDevice device = testing::listedDevice(7, "Pad", 0x00AB);
  world_.model->upsertDevice(device);
  lab().createDirectSession(device);
  DirectAnalysisSession session = *lab().currentDirectSession();
  session.vendorID = 0x0001;
  session.runs.push_back(DirectProbeRun(UUID::random(), Date::fromUnixSeconds(1'797'460'000), {}, {}));
  lab().saveDirectSession(session);
  DirectAnalysisView& v = view();
  EXPECT_TRUE(v.exportButton()->isEnabled());
  v.exportMarkdown();
  v.exportSessionJSON();
  ASSERT_EQ(dialogs_.saveRequests.size(), 2u);
  EXPECT_EQ(dialogs_.saveRequests[0].suggestedName, QStringLiteral("direct-analysis-0001-00AB.md"));
  EXPECT_EQ(dialogs_.saveRequests[1].suggestedName, QStringLiteral("direct-analysis.pollwickdirect"));
  EXPECT_TRUE(dialogs_.saveRequests[1].filter.contains(QStringLiteral("json")));
}

// ---- Activity, log, LED observations, command information, detail ----

TEST_F(DirectAnalysisViewTest, ActivityOldestFirstTheLogNewestFirstAndItsSwitchKeepsTheCounts) {
  POLLWICK_REQUIRE_FIXTURES();
  const auto keyboard = addKeyboard();
  ASSERT_TRUE(keyboard);
  lab().createDirectSession(*keyboard);
  DirectAnalysisView& v = view();
  EXPECT_TRUE(v.activityList()->emptyState()->isVisible());
  EXPECT_EQ(v.activityList()->emptyState()->title(), QStringLiteral("No Activity Yet"));

  // While the run holds, the list shows its live entries.
  startHeld();
  EXPECT_EQ(v.activityList()->rows()->shownIDs().size(), lab().probeLiveActivity().size());
  finishRun();
  const DirectAnalysisSession session = *lab().currentDirectSession();
  const auto& activity = session.runs.back().activity;
  ASSERT_FALSE(activity.empty());
  std::vector<UUID> oldestFirst;
  for (const ActivityEntry& e : direct_pane::activityEntries(session, {})) oldestFirst.push_back(e.id);
  EXPECT_EQ(v.activityList()->rows()->shownIDs(), oldestFirst);
  EXPECT_EQ(v.activityList()->rows()->shownIDs().front(), activity.front().id);

  // Every row's code is a non-zero one; details are selectable.
  for (ui::ActivityRow* row : v.activityList()->rows()->rows()) {
    const QStringList texts = row->texts();
    EXPECT_NE(texts[2], QStringLiteral("0x00000000"));
    if (row->detail() != nullptr) {
      EXPECT_TRUE(row->detail()->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
  }

  world_.model->showConsole.set(true);
  ui_test::settle();
  ui::DirectLog* log = v.logPane();
  const direct_pane::DetailedLog all = direct_pane::detailedLog(&session, {}, false);
  ASSERT_EQ(log->rows()->shownIDs().size(), all.entries.size());
  EXPECT_EQ(log->rows()->shownIDs().front(), all.entries.front().id);
  const QString counts = log->counts()->text();
  EXPECT_EQ(counts, QString::fromStdString(direct_pane::logCounts(all.warnings, all.errors)));
  log->problemsOnly()->click();
  ui_test::settle();
  EXPECT_EQ(log->counts()->text(), counts);
  EXPECT_EQ(log->rows()->shownIDs().size(), static_cast<std::size_t>(all.warnings + all.errors));
  EXPECT_EQ(ui_test::inaccessibleControls(&v), QStringList());
}

TEST_F(DirectAnalysisViewTest, AStateButtonStoresAnObservationInTheSessionFileAndTrashDeletesIt) {
  POLLWICK_REQUIRE_FIXTURES();
  const auto keyboard = addKeyboard();
  ASSERT_TRUE(keyboard);
  const DirectAnalysisSession made = lab().createDirectSession(*keyboard);
  lab().directTab.set(DirectAnalysisTab::led);
  DirectAnalysisView& v = view();
  ui::LEDObservationView* led = v.ledView();
  EXPECT_TRUE(led->isVisible());
  EXPECT_TRUE(led->emptyText()->isVisible());
  EXPECT_FALSE(led->notice()->isVisible());
  for (LEDState state : allLEDStates()) EXPECT_GE(led->stateButton(state)->width(), 170);

  led->causePicker()->setCurrentIndex(2);
  led->causePicker()->activated(2);
  QTest::keyClicks(led->noteField(), QStringLiteral("<b>after plug</b>"));
  QTest::keyClick(led->noteField(), Qt::Key_Return);  // records nothing
  ui_test::settle();
  EXPECT_TRUE(lab().currentDirectSession()->observations.empty());
  led->stateButton(LEDState::on)->click();
  lab().waitForWrites();
  turn();

  const auto observations = lab().currentDirectSession()->observations;
  ASSERT_EQ(observations.size(), 1u);
  EXPECT_EQ(observations[0].state, LEDState::on);
  EXPECT_EQ(observations[0].cause, ObservationCause::usbPowerOrConnect);
  EXPECT_EQ(observations[0].note, "<b>after plug</b>");
  EXPECT_EQ(led->noteField()->text(), QString());
  EXPECT_EQ(led->causePicker()->currentText(), QStringLiteral("USB Power / Connection"));
  // The session file holds it.
  const auto file = xdg::applicationDataFolder() / "Direct" / (made.id.text() + ".pollwickdirect");
  EXPECT_EQ(DirectAnalysisSession::load(file).observations, observations);
  // A conclusive observation in a session of the system's own requests only.
  EXPECT_TRUE(led->notice()->isVisible());
  EXPECT_FALSE(led->emptyText()->isVisible());
  ASSERT_EQ(led->observationRows().size(), 1u);
  QWidget* row = led->observationRows().front();
  auto* note = row->findChild<ui::ElidedLabel*>(QStringLiteral("note"));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->fullText(), QStringLiteral("— <b>after plug</b>"));
  EXPECT_EQ(note->textFormat(), Qt::PlainText);
  EXPECT_EQ(ui_test::inaccessibleControls(led), QStringList());

  row->findChild<QToolButton*>(QStringLiteral("deleteObservation"))->click();
  lab().waitForWrites();
  turn();
  EXPECT_TRUE(lab().currentDirectSession()->observations.empty());
  EXPECT_TRUE(DirectAnalysisSession::load(file).observations.empty());
  EXPECT_TRUE(led->emptyText()->isVisible());
  EXPECT_FALSE(led->notice()->isVisible());
}

TEST_F(DirectAnalysisViewTest, CommandInformationCountsTheRunsListsNoCommandAndOpensTheProfiles) {
  POLLWICK_REQUIRE_FIXTURES();
  const auto keyboard = addKeyboard();
  ASSERT_TRUE(keyboard);
  lab().createDirectSession(*keyboard);
  lab().directTab.set(DirectAnalysisTab::commands);
  DirectAnalysisView& v = view();
  ui::CommandInformationView* info = v.commandInformation();
  ASSERT_EQ(info->sourceCounts().size(), 3u);
  EXPECT_EQ(info->sourceCounts()[0]->text(), QStringLiteral("0"));
  EXPECT_TRUE(info->emptyText()->isVisible());
  EXPECT_TRUE(info->emptyText()->text().startsWith(QStringLiteral("No command is known for 05F3:0007.")));
  EXPECT_TRUE(info->cards().empty());
  startHeld();
  finishRun();
  EXPECT_EQ(info->sourceCounts()[0]->text(), QStringLiteral("1"));
  info->openProfiles()->click();
  ui_test::settle();
  EXPECT_EQ(world_.model->selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::profiles));
}

TEST_F(DirectAnalysisViewTest, TheDetailColumnDecodesTheRecordingsConfigurationShowsTheStepAndItsBytes) {
  POLLWICK_REQUIRE_FIXTURES();
  const auto keyboard = addKeyboard();
  ASSERT_TRUE(keyboard);
  lab().createDirectSession(*keyboard);
  world_.model->settings()->setText(ui::HexInspector::interpretationKey, "uint16");
  DirectAnalysisView& v = view();
  ui::DirectDetailPane* detail = v.detailColumn();
  ASSERT_TRUE(detail->isVisible());
  EXPECT_EQ(detail->descriptorStack()->currentWidget(), detail->descriptorsEmpty());
  detail->tabPicker()->segment(1)->click();
  ui_test::settle();
  EXPECT_EQ(detail->transferStack()->currentWidget(), detail->transferEmpty());
  detail->tabPicker()->segment(2)->click();
  ui_test::settle();
  EXPECT_EQ(detail->hexStack()->currentWidget(), detail->hexEmpty());
  detail->tabPicker()->segment(0)->click();

  startHeld();
  finishRun();
  const DirectProbeRun run = lab().currentDirectSession()->runs.back();
  ASSERT_FALSE(run.descriptors.empty());
  ASSERT_EQ(detail->blobPicker()->count(), static_cast<int>(run.descriptors.size()));
  EXPECT_EQ(detail->blobPicker()->currentIndex(), 0);

  // The recording's configuration, field by field as the parser reads it.
  std::optional<Bytes> recorded;
  for (const auto& device : testing::recordedUSBDevices()) {
    if (device.recording.filename() == "usbkbd.umockdev" && device.attribute("idProduct") == "0007") {
      recorded = device.descriptors;
    }
  }
  ASSERT_TRUE(recorded);
  const Bytes configuration(recorded->begin() + 18, recorded->end());
  int index = -1;
  for (std::size_t i = 0; i < run.descriptors.size(); ++i) {
    if (run.descriptors[i].bytes == configuration && index < 0) index = static_cast<int>(i);
  }
  ASSERT_GE(index, 0);
  detail->blobPicker()->setCurrentIndex(index);
  ui_test::settle();
  const DescriptorAnalysis parsed = DescriptorParser::parse(configuration, run.descriptors[index].kind);
  QStringList expected;
  std::function<void(const ParsedDescriptor&)> add = [&](const ParsedDescriptor& d) {
    expected << QString::fromStdString(d.name.str());
    for (const DescriptorField& f : d.fields) expected << QString::fromStdString(f.name.str());
    for (const ParsedDescriptor& c : d.children) add(c);
  };
  for (const ParsedDescriptor& d : parsed.descriptors) add(d);
  QStringList shown;
  for (int i = 0; i < detail->fields()->topLevelItemCount(); ++i) shown << detail->fields()->topLevelItem(i)->text(0);
  EXPECT_EQ(shown, expected);
  // A value with its meaning wraps within the column: every row is tall
  // enough for its text at the column's width, so nothing ends in "…".
  QTreeWidget* fields = detail->fields();
  const QFontMetrics metrics(fields->topLevelItem(1)->font(1));
  const int column = fields->columnWidth(1);
  int wrapped = 0;
  for (int i = 0; i < fields->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = fields->topLevelItem(i);
    if (!item->text(1).contains(QLatin1Char('\n'))) continue;
    const QRect needed = metrics.boundingRect(QRect(0, 0, column - 8, 10000), Qt::TextWordWrap, item->text(1));
    EXPECT_GE(fields->visualItemRect(item).height(), needed.height()) << item->text(0).toStdString();
    if (needed.height() > 2 * metrics.lineSpacing()) ++wrapped;
  }
  EXPECT_GT(wrapped, 0);  // some meaning is longer than the column at this width
  EXPECT_EQ(detail->sourceBadge()->title()->fullText(), QString::fromStdString(std::string(title(run.descriptors[index].source))));
  // A redraw decodes nothing again.
  const auto decodes = detail->decodeCount();
  lab().directSelectedStep.set(run.steps.front().id);
  turn();
  EXPECT_EQ(detail->decodeCount(), decodes);
  EXPECT_EQ(detail->blobPicker()->currentIndex(), index);

  // The device descriptor's control step.
  const auto found = std::find_if(run.steps.begin(), run.steps.end(), [](const ProbeStep& s) {
    return s.setup && s.setup->wValue == 0x0100 && s.bytes && !s.bytes->empty();
  });
  ASSERT_NE(found, run.steps.end());
  lab().directSelectedStep.set(found->id);
  detail->tabPicker()->segment(1)->click();
  turn();
  ASSERT_EQ(detail->transferStack()->currentWidget(), detail->transfer()->parentWidget()->parentWidget());
  auto* setup = detail->transfer()->findChild<QLabel*>(QStringLiteral("setupBytes"));
  ASSERT_NE(setup, nullptr);
  EXPECT_TRUE(setup->text().startsWith(QStringLiteral("SETUP 80 06 00 01 00 00")));
  EXPECT_EQ(detail->transfer()->findChild<QLabel*>(QStringLiteral("outcome"))->text(), QStringLiteral("Data Received"));

  detail->tabPicker()->segment(2)->click();
  turn();
  ui::HexInspector* hex = detail->hexInspector();
  ASSERT_NE(hex, nullptr);
  EXPECT_EQ(detail->hexStack()->currentWidget(), hex);
  EXPECT_EQ(*hex->payload().bytes, *found->bytes);
  EXPECT_EQ(hex->interpretation(), ByteInterpretation::uint16);
  EXPECT_EQ(ui_test::inaccessibleControls(detail), QStringList());
}

TEST_F(DirectAnalysisViewTest, TheNavigatorRowShowsTheWorkspaceWithItsTabsDetailAndLogBuilt) {
  POLLWICK_REQUIRE_FIXTURES();
  const auto keyboard = addKeyboard();
  ASSERT_TRUE(keyboard);
  lab().createDirectSession(*keyboard);
  ASSERT_TRUE(lab().startDirectAnalysis());
  lab().waitForProbe();
  turn();
  ProjectOpenRouter router;
  ui_test::AreaWindow main = ui_test::openAreaWindow(*world_.model, router, ui::direct::registerPanes);
  auto* pane = ui_test::paneOfNavigatorRow<DirectAnalysisView>(*main.window, QStringLiteral("Direct Device Analysis"));
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(pane->activityList()->isVisibleTo(pane));
  EXPECT_FALSE(pane->activityList()->rows()->shownIDs().empty());
  EXPECT_TRUE(pane->detailColumn()->isVisibleTo(pane));
  EXPECT_EQ(pane->findChild<QWidget*>(QStringLiteral("placeholder")), nullptr);
  main.windows.reset();
}

// A live run's activity grows at its end: the rows shown stay and only the
// new entries get rows; any other change makes the rows again.
TEST(DirectActivityRows, AnAppendKeepsTheShownRows) {
  auto entry = [](const char* title) {
    ActivityEntry e;
    e.id = UUID::random();
    e.title = title;
    return e;
  };
  const ActivityEntry a = entry("Opened the device"), b = entry("Read the device descriptor"), c = entry("Closed");
  ui::ActivityRows rows;
  rows.setEntries({a, b});
  ASSERT_EQ(rows.rows().size(), 2u);
  ui::ActivityRow* first = rows.rows().front();
  rows.setEntries({a, b, c});
  ASSERT_EQ(rows.rows().size(), 3u);
  EXPECT_EQ(rows.rows().front(), first);
  EXPECT_EQ(rows.shownIDs(), (std::vector<UUID>{a.id, b.id, c.id}));
  rows.setEntries({c, a});
  EXPECT_EQ(rows.shownIDs(), (std::vector<UUID>{c.id, a.id}));
  ASSERT_EQ(rows.rows().size(), 2u);
  rows.setEntries({});
  EXPECT_TRUE(rows.rows().empty());
  EXPECT_TRUE(rows.shownIDs().empty());
}

}  // namespace pollwick::direct_analysis_ui_test
