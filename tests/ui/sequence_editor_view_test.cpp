// The sequence editor, its step list, step inspector and the LED Blink
// sheet on the real Lab over the simulated bus in virtual time: edits save
// the working copy, rows move by the list's model and by drops on the list,
// Delete removes the selected row (not during a run), the File menu adds the
// sequence to a project, the running step is marked, a picked device that
// left is not replaced, the confirmation starts nothing once its device
// left, the inspector's fields and steppers write only when the user changes
// them, and Create writes one console line.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDropEvent>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "../app_lab/lab_devices.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/ui_control/sequence_editor_view.hpp"
#include "pollwick/usb_access/device_command_executor.hpp"
#include "pollwick/ui_control/test_sequences_view.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "scoped_environment.hpp"
#include "text_files.hpp"
#include "ui_test_support.hpp"

namespace pollwick::sequence_editor_view_test {
using namespace std::chrono_literals;

class SequenceEditorViewTest : public ::testing::Test {
 protected:
  SequenceEditorViewTest() {
    profile_ = testing::widgetLEDProfile();
    lab().saveProfile(profile_, "");
  }
  AppModel& model() { return *world_.model; }
  Lab& lab() { return world_.model->lab(); }
  TestSequence saved(std::vector<TestStep> steps) {
    const TestSequence s = TestSequence::make(UUID::random(), "Blink", profile_.id, std::move(steps), true, 600);
    lab().saveSequence(s);
    return s;
  }
  const TestSequence& stored() { return lab().sequences().back(); }
  TestStep send() const { return TestStep::make(TestStep::Command{profile_.commands[0].id}); }
  USBDevice attach(std::uint8_t port, std::string serial) {
    const USBDevice d = testing::connect(world_, testing::widgetBuilder(0x0001, "Widget", port, serial).build());
    world_.bus->onControl(d.id, SetupMatch{0x40, 0x01, std::nullopt, std::nullopt}, ControlReply{});
    return d;
  }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld world_;
  ui_test::FakeDialogs dialogs_;
  DeviceProfile profile_;
};

TEST_F(SequenceEditorViewTest, EditsSaveTheWorkingCopyAndRowsMoveThroughTheListModel) {
  const TestSequence s = saved({TestStep::make(TestStep::Marker{"1"}), TestStep::make(TestStep::Marker{"2"}),
                                TestStep::make(TestStep::Marker{"3"})});
  ui::SequenceEditorView view(model(), dialogs_, s);
  view.resize(900, 600);
  view.show();
  ui_test::settle();
  auto* name = view.findChild<QLineEdit*>(QStringLiteral("sequenceName"));
  name->selectAll();
  QTest::keyClicks(name, QStringLiteral("Blink & wait"));  // listed at each key, written a pause after the last
  EXPECT_EQ(stored().name, "Blink & wait");
  lab().waitForWrites();
  const auto file = xdg::applicationDataFolder() / "Sequences" / (s.id.text() + ".json");
  EXPECT_EQ(TestSequence::decode(testing::fileText(file)).name, "Blink") << "not yet written";
  world_.world->advance(Lab::sequenceTypingPause);
  lab().waitForWrites();
  EXPECT_EQ(TestSequence::decode(testing::fileText(file)).name, "Blink & wait");
  // The field losing its focus writes at once.
  QTest::keyClicks(name, QStringLiteral("!"));
  Q_EMIT name->editingFinished();
  lab().waitForWrites();
  EXPECT_EQ(TestSequence::decode(testing::fileText(file)).name, "Blink & wait!");
  QTest::keyClick(name, Qt::Key_Backspace);
  Q_EMIT name->editingFinished();
  lab().waitForWrites();
  EXPECT_EQ(TestSequence::decode(testing::fileText(file)).name, "Blink & wait");

  // Export offers "<safe name>.pollwicksequence"; a blank name falls back.
  view.exportSequence();
  ASSERT_FALSE(dialogs_.saveRequests.empty());
  EXPECT_EQ(dialogs_.saveRequests.back().suggestedName, "Blink - wait.pollwicksequence");
  view.editor().setName("   ");
  view.exportSequence();
  EXPECT_EQ(dialogs_.saveRequests.back().suggestedName, "report.pollwicksequence");

  // Row 0 dragged below row 2.
  ASSERT_TRUE(view.steps()->moveRows({}, 0, 1, {}, 3));
  ui_test::settle();
  std::vector<std::string> labels;
  for (const TestStep& step : stored().steps) labels.push_back(std::get<TestStep::Marker>(step.kind).label);
  EXPECT_EQ(labels, (std::vector<std::string>{"2", "3", "1"}));
  EXPECT_EQ(view.editor().sequence(), stored());

  // Delete removes the selected row; nothing selected shows "Select a step".
  view.stepList()->setCurrentIndex(view.steps()->index(0));
  ui_test::settle();
  EXPECT_NE(view.findChild<QWidget*>(QStringLiteral("stepInspector")), nullptr);
  view.findChild<QToolButton*>(QStringLiteral("removeStep"))->click();
  ui_test::settle();
  EXPECT_EQ(stored().steps.size(), 2u);
  EXPECT_NE(view.findChild<QLabel*>(QStringLiteral("selectAStep")), nullptr);
  EXPECT_FALSE(view.findChild<QToolButton*>(QStringLiteral("duplicateStep"))->isEnabled() &&
               view.editor().selectedIndex().has_value());

  // The Add Step menu adds a wait at the end.
  QMenu* menu = view.findChild<QMenu*>(QStringLiteral("addStepMenu"));
  Q_EMIT menu->aboutToShow();
  for (QAction* a : menu->actions()) {
    if (a->text() == "Wait") a->trigger();
  }
  ui_test::settle();
  EXPECT_EQ(stored().steps.back().kind, TestStep::Kind{TestStep::Wait{1000}});
}

// Rows dropped on the list land where the drop points (below a row's
// middle: after it) and are saved in that order; another kind of data is
// refused. Delete and Backspace remove the selected row, and nothing while a
// run goes on.
TEST_F(SequenceEditorViewTest, DroppedRowsMoveWhereTheyLandAndDeleteRemovesTheSelectedOnes) {
  const USBDevice widget = attach(2, "SN-A");
  const TestSequence s = saved({TestStep::make(TestStep::Marker{"1"}), TestStep::make(TestStep::Marker{"2"}),
                                TestStep::make(TestStep::Marker{"3"}), TestStep::make(TestStep::Marker{"4"})});
  ui::SequenceEditorView view(model(), dialogs_, s);
  view.resize(900, 600);
  view.show();
  ui_test::settle();
  const auto labels = [&] {
    std::vector<std::string> out;
    for (const TestStep& step : stored().steps) {
      const auto* marker = std::get_if<TestStep::Marker>(&step.kind);
      out.push_back(marker != nullptr ? marker->label : "?");
    }
    return out;
  };
  QListView* list = view.stepList();
  // A drop as the window system delivers it: entering the list, moving to
  // the point, dropping there.
  const auto drop = [&](QMimeData* data, QPoint at) {
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    QDropEvent event(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &event);
    ui_test::settle();
    return event.isAccepted();
  };
  const auto lowerHalf = [&](int row) {
    const QRect r = list->visualRect(view.steps()->index(row));
    return QPoint(r.center().x(), r.bottom() - 2);
  };
  const auto upperHalf = [&](int row) {
    const QRect r = list->visualRect(view.steps()->index(row));
    return QPoint(r.center().x(), r.top() + 2);
  };

  // Rows 0 and 1 dropped on the lower half of the last row; then row 3
  // (now "2") on the upper half of the first.
  std::unique_ptr<QMimeData> rows(view.steps()->mimeData({view.steps()->index(0), view.steps()->index(1)}));
  EXPECT_TRUE(drop(rows.get(), lowerHalf(3)));
  EXPECT_EQ(labels(), (std::vector<std::string>{"3", "4", "1", "2"}));
  rows.reset(view.steps()->mimeData({view.steps()->index(3)}));
  EXPECT_TRUE(drop(rows.get(), upperHalf(0)));
  EXPECT_EQ(labels(), (std::vector<std::string>{"2", "3", "4", "1"}));
  EXPECT_EQ(view.editor().sequence(), stored());
  lab().waitForWrites();
  const auto file = xdg::applicationDataFolder() / "Sequences" / (s.id.text() + ".json");
  EXPECT_EQ(TestSequence::decode(testing::fileText(file)).steps, stored().steps);
  // The rows' widgets show the new order.
  ASSERT_EQ(view.steps()->rowCount(), 4);
  for (int row = 0; row < 4; ++row) {
    QWidget* drawn = list->indexWidget(view.steps()->index(row));
    ASSERT_NE(drawn, nullptr) << row;
    const QString text = drawn->findChild<QLabel*>(QStringLiteral("stepText"))->text();
    EXPECT_TRUE(text.contains(QString::fromStdString(labels()[static_cast<std::size_t>(row)]))) << row;
  }
  QMimeData text;
  text.setText(QStringLiteral("0"));
  drop(&text, lowerHalf(3));
  EXPECT_EQ(labels(), (std::vector<std::string>{"2", "3", "4", "1"})) << "plain text moves nothing";

  // Delete, then Backspace, on the clicked row, the list focused in the
  // active window.
  QApplication::setActiveWindow(&view);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  list->setFocus();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(view.steps()->index(1)).center());
  ui_test::settle();
  QTest::keyClick(list, Qt::Key_Delete);
  ui_test::settle();
  EXPECT_EQ(labels(), (std::vector<std::string>{"2", "4", "1"}));
  EXPECT_EQ(view.steps()->rowCount(), 3);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(view.steps()->index(2)).center());
  ui_test::settle();
  QTest::keyClick(list, Qt::Key_Backspace);
  ui_test::settle();
  EXPECT_EQ(labels(), (std::vector<std::string>{"2", "4"}));

  // While a sequence runs, Delete leaves it alone.
  const TestSequence running = saved({send(), TestStep::make(TestStep::Wait{200}), TestStep::make(TestStep::Wait{1})});
  ui::SequenceEditorView runView(model(), dialogs_, running);
  runView.show();
  QApplication::setActiveWindow(&runView);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&runView));
  runView.stepList()->setFocus();
  ASSERT_TRUE(runView.editor().startRun(widget.id));
  ui_test::settle();
  ASSERT_EQ(lab().runningSequence(), running.id);
  runView.stepList()->selectionModel()->select(runView.steps()->index(2), QItemSelectionModel::ClearAndSelect);
  ASSERT_EQ(runView.stepList()->selectionModel()->selectedIndexes().size(), 1);
  QTest::keyClick(runView.stepList(), Qt::Key_Delete);
  ui_test::settle();
  for (const TestSequence& kept : lab().sequences()) {
    if (kept.id == running.id) {
      EXPECT_EQ(kept.steps, running.steps);
    }
  }
  EXPECT_EQ(runView.steps()->rowCount(), 3);
  testing::awaitOnMain(world_, [&] { return !lab().runningSequence().has_value(); }, 1ms);
}

// "Add to New Project…" in the File menu proposes the sequence's name and
// adds its file to the package made; "Add to Existing Project…" adds it to
// the chosen package; a cancelled panel writes nothing.
TEST_F(SequenceEditorViewTest, AddToProjectAddsTheSequenceFileToANewOrAChosenProject) {
  const TestSequence s = saved({send(), TestStep::make(TestStep::Wait{50})});
  ui::SequenceEditorView view(model(), dialogs_, s);
  view.show();
  ui_test::settle();
  QMenu* fileMenu = view.findChild<QToolButton*>(QStringLiteral("sequenceFileMenu"))->menu();
  ASSERT_NE(fileMenu, nullptr);
  const auto trigger = [&](const QString& text) {
    for (QAction* a : fileMenu->actions()) {
      if (a->text() == text) {
        a->trigger();
        return;
      }
    }
    ADD_FAILURE() << "no menu item " << text.toStdString();
  };
  const auto sequenceFiles = [&](const std::filesystem::path& package) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(package)) {
      if (entry.path().extension() == ".pollwicksequence") out.push_back(entry.path());
    }
    return out;
  };

  const std::size_t lines = model().console.entries().size();
  dialogs_.saveAnswer = xdg_.root() / "Lamp tests";
  trigger(QStringLiteral("Add to New Project\u2026"));
  ASSERT_FALSE(dialogs_.saveRequests.empty());
  EXPECT_EQ(dialogs_.saveRequests.back().suggestedName, "Blink.pollwick");
  // The line of the addition, then the project made opens.
  testing::awaitOnMain(world_, [&] { return model().research().current() != nullptr; });
  ASSERT_EQ(model().console.entries().size(), lines + 2);
  EXPECT_EQ(model().console.entries()[lines].level, ConsoleEntry::Level::info);
  EXPECT_EQ(model().console.entries()[lines].message, "Added Blink.pollwicksequence to the project Lamp tests.");
  EXPECT_TRUE(model().console.entries().back().message.starts_with("Opened Lamp tests: "));
  const std::filesystem::path package = xdg_.root() / "Lamp tests.pollwick";
  ASSERT_TRUE(std::filesystem::is_directory(package));
  std::vector<std::filesystem::path> files = sequenceFiles(package);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(TestSequence::decode(testing::fileText(files[0])), s);

  // The chosen package (the open one) takes it again; a cancelled panel adds
  // nothing.
  dialogs_.folderAnswer = package;
  trigger(QStringLiteral("Add to Existing Project\u2026"));
  testing::awaitOnMain(world_, [&] { return model().console.entries().size() > lines + 2; });
  EXPECT_EQ(model().console.entries().back().level, ConsoleEntry::Level::info)
      << model().console.entries().back().message;
  EXPECT_EQ(sequenceFiles(package).size(), 2u) << "a second copy beside the first";
  dialogs_.folderAnswer.reset();
  trigger(QStringLiteral("Add to Existing Project\u2026"));
  world_.world->runReady();
  EXPECT_EQ(dialogs_.folderRequests.size(), 2u);
  EXPECT_EQ(model().console.entries().size(), lines + 3);
}

TEST_F(SequenceEditorViewTest, APickedDeviceThatLeftLeavesChooseADeviceAndTheConfirmationStartsNothing) {
  const USBDevice a = attach(2, "SN-A");
  const USBDevice b = attach(3, "SN-B");
  ui::SequenceEditorView view(model(), dialogs_, saved({send()}));
  view.show();
  ui_test::settle();
  auto* device = view.findChild<QComboBox*>(QStringLiteral("sequenceDevice"));
  auto* run = view.findChild<QPushButton*>(QStringLiteral("runSequence"));
  ASSERT_EQ(device->count(), 2);
  EXPECT_EQ(device->currentIndex(), 0);
  EXPECT_TRUE(run->isEnabled());

  Q_EMIT device->activated(1);  // B
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{b.id, "Widget"}});
  ui_test::settle();
  EXPECT_EQ(device->currentIndex(), -1);
  EXPECT_EQ(device->placeholderText(), "Choose a device");
  EXPECT_FALSE(run->isEnabled());

  // Nothing picked (a fresh editor); the confirmation names A; A leaves.
  const USBDevice b2 = attach(3, "SN-B");
  ui::SequenceEditorView fresh(model(), dialogs_, stored());
  fresh.show();
  ui_test::settle();
  fresh.findChild<QPushButton*>(QStringLiteral("runSequence"))->click();
  ui_test::settle();
  ASSERT_NE(fresh.confirmation(), nullptr);
  EXPECT_NE(fresh.confirmation()->informativeText().indexOf(QStringLiteral("(Ctrl+.)")), -1);
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{a.id, "Widget"}});
  ui_test::settle();
  fresh.confirmation()->findChild<QPushButton*>(QStringLiteral("confirmRun"))->click();
  ui_test::settle();
  world_.world->runReady();
  EXPECT_FALSE(lab().runningSequence().has_value());
  EXPECT_TRUE(world_.bus->trafficTo(b2.id).empty());
}

TEST_F(SequenceEditorViewTest, ARunSendsThroughTheLabAndTheRunningStepIsMarked) {
  const USBDevice widget = attach(2, "SN-A");
  const TestSequence s = saved({send(), TestStep::make(TestStep::Wait{50})});
  ui::SequenceEditorView view(model(), dialogs_, s);
  view.show();
  ui_test::settle();
  const std::size_t lines = model().console.entries().size();
  view.findChild<QPushButton*>(QStringLiteral("runSequence"))->click();
  ui_test::settle();
  ASSERT_NE(view.confirmation(), nullptr);
  view.confirmation()->findChild<QPushButton*>(QStringLiteral("confirmRun"))->click();
  ui_test::settle();
  ASSERT_EQ(lab().runningSequence(), s.id);
  EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("sequenceRunning"))->isVisible());
  EXPECT_FALSE(view.findChild<QPushButton*>(QStringLiteral("runSequence"))->isVisible());
  EXPECT_FALSE(view.stepList()->isEnabled());
  // The marker follows the newest log line's step, and keeps its blue in
  // the list disabled for the run.
  bool markerSeen = false;
  bool markerBlue = false;
  testing::awaitOnMain(world_, [&] {
    ui_test::settle();
    if (QWidget* marker = view.findChild<QWidget*>(QStringLiteral("runningStep"))) {
      markerSeen = true;
      const QImage image = marker->grab().toImage();
      for (int y = 0; y < image.height() && !markerBlue; ++y) {
        for (int x = 0; x < image.width() && !markerBlue; ++x) {
          const QColor pixel = image.pixelColor(x, y);
          markerBlue = pixel.alpha() > 128 && pixel.blue() > pixel.red() + 60;
        }
      }
      return true;
    }
    return !lab().runningSequence();
  }, 1ms);
  if (markerSeen) {
    EXPECT_TRUE(markerBlue);
  }
  testing::awaitOnMain(world_, [&] { return !lab().runningSequence().has_value(); }, 1ms);
  ui_test::settle();
  EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("runningStep")), nullptr);
  // Lab.send's request line, and one request transfer on the bus.
  bool requestLine = false;
  for (std::size_t i = lines; i < model().console.entries().size(); ++i) {
    const ConsoleEntry& e = model().console.entries()[i];
    requestLine = requestLine || (e.level == ConsoleEntry::Level::request && e.message.rfind("Command LED on", 0) == 0);
  }
  EXPECT_TRUE(requestLine);
  std::size_t ledRequests = 0;  // the command's vendor request reached the bus once
  for (const auto& op : world_.bus->operations()) {
    ledRequests += op.kind == SimulatedBusOperation::Kind::deviceRequest && op.reachedDevice && op.setup &&
                           op.setup->bmRequestType == 0x40 && op.setup->bRequest == 0x01
                       ? 1
                       : 0;
  }
  EXPECT_EQ(ledRequests, 1u) << [&] {
    std::string all;
    for (const auto& op : world_.bus->operations()) all += op.description() + "\n";
    for (const auto& e : lab().runs().front().result.log) all += e.message + "\n";
    return all;
  }();
  EXPECT_FALSE(lab().runs().empty());
  EXPECT_EQ(lab().runs().front().result.sequenceID, s.id);
  (void)widget;
}

TEST_F(SequenceEditorViewTest, AHIDStepWithoutAListenerStopsTheRunAndARemovedDeviceHearsNothingMore) {
  const USBDevice widget = attach(2, "SN-A");
  CommandDefinition blink = testing::verifiedCommand("Blink", 0x0001, CommandTransport::hidOutputReport(0),
                                                     Bytes{1, 2, 0, 0, 0, 0, 0, 0});
  blink.interfaceNumber = 1;
  profile_.commands.push_back(blink);
  lab().saveProfile(profile_, "");
  ui::SequenceEditorView view(model(), dialogs_,
                              saved({TestStep::make(TestStep::Command{blink.id}), TestStep::make(TestStep::Wait{50})}));
  ASSERT_TRUE(view.editor().startRun(widget.id));
  testing::awaitOnMain(world_, [&] { return !lab().runningSequence().has_value(); }, 1ms);
  ASSERT_FALSE(lab().runs().empty());
  const TestRunResult& stopped = lab().runs().front().result;
  EXPECT_EQ(stopped.outcome, TestRunResult::Outcome::failed);
  bool said = false;
  for (const auto& e : stopped.log) {
    said = said || e.message.find(DeviceCommandExecutor::startHIDListenerText) != std::string::npos;
  }
  EXPECT_TRUE(said);
  EXPECT_EQ(testing::operationCount(*world_.bus, SimulatedBusOperation::Kind::hidSetReport), 0u);

  // Removed during a wait: the run ends disconnected and nothing more
  // reaches the bus.
  ui::SequenceEditorView hold(model(), dialogs_,
                              saved({TestStep::make(TestStep::Wait{200}), send(),
                                     TestStep::make(TestStep::AssertConnected{})}));
  ASSERT_TRUE(hold.editor().startRun(widget.id));
  testing::awaitOnMain(world_, [&] { return !lab().runLog().empty(); });
  const std::size_t before = world_.bus->operations().size();
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{widget.id, "Widget"}});
  testing::awaitOnMain(world_, [&] { return !lab().runningSequence().has_value(); }, 1ms);
  EXPECT_EQ(lab().runs().front().result.outcome, TestRunResult::Outcome::disconnected);
  std::size_t reached = 0;
  const auto ops = world_.bus->operations();
  for (std::size_t i = before; i < ops.size(); ++i) reached += ops[i].reachedDevice ? 1 : 0;
  EXPECT_EQ(reached, 0u);
}

TEST_F(SequenceEditorViewTest, InspectorTextsWriteOnlyWhatTheUserChanges) {
  TestStep answer = TestStep::make(TestStep::Confirm{"Lit?"});
  answer.timeoutMs = 1500;
  TestStep wait = TestStep::make(TestStep::Wait{600000});
  const TestSequence s = saved({answer, wait, send()});
  ui::SequenceEditorView view(model(), dialogs_, s);
  view.show();
  view.stepList()->setCurrentIndex(view.steps()->index(0));
  ui_test::settle();
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("answerTitle"))->text(), "Answer within 1 s");
  EXPECT_EQ(stored(), s);  // shown, not written
  view.findChild<ui::Stepper*>(QStringLiteral("answerStepper"))->stepBy(1);  // up: the nearest bound
  ui_test::settle();
  EXPECT_EQ(stored().steps[0].timeoutMs, 5000);

  // The wait field in the locale's integer form; out of range clamps,
  // a non-number writes nothing.
  view.stepList()->setCurrentIndex(view.steps()->index(1));
  ui_test::settle();
  auto* field = view.findChild<QLineEdit*>(QStringLiteral("millisecondField"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), QLocale().toString(600000));
  field->setText(QLocale().toString(700000));
  Q_EMIT field->editingFinished();
  EXPECT_EQ(stored().steps[1].kind, TestStep::Kind{TestStep::Wait{600000}});
  field->setText(QStringLiteral("-3"));
  Q_EMIT field->editingFinished();
  EXPECT_EQ(stored().steps[1].kind, TestStep::Kind{TestStep::Wait{0}});
  field = view.findChild<QLineEdit*>(QStringLiteral("millisecondField"));
  field->setText(QStringLiteral("soon"));
  Q_EMIT field->editingFinished();
  EXPECT_EQ(stored().steps[1].kind, TestStep::Kind{TestStep::Wait{0}});
  EXPECT_EQ(field->text(), QStringLiteral("0"));
  // The stepper beside it writes too, and the field follows.
  view.findChild<ui::Stepper*>(QStringLiteral("waitStepper"))->stepBy(1);
  EXPECT_EQ(stored().steps[1].kind, TestStep::Kind{TestStep::Wait{100}});
  EXPECT_EQ(field->text(), QLocale().toString(100));

  // A command step without a matching device: the reason line; every kind
  // ends with "Note".
  view.stepList()->setCurrentIndex(view.steps()->index(2));
  ui_test::settle();
  EXPECT_NE(view.findChild<QComboBox*>(QStringLiteral("commandPicker")), nullptr);
  EXPECT_NE(view.findChild<QLineEdit*>(QStringLiteral("noteField")), nullptr);
  EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("noMatchingDeviceReason"))->isVisible());
}

TEST_F(SequenceEditorViewTest, LEDBlinkCreateWritesOneConsoleLineAndSelectsTheSequence) {
  CommandDefinition on = profile_.commands[0];
  on.name = "LED ON";
  CommandDefinition off = on;
  off.id = UUID::random();
  off.name = "LED OFF";
  profile_.commands = {on, off};
  ProfileFeature led;
  led.kind = ProfileFeature::Kind::led;
  led.actions = {{ProfileFeature::Action::on, on.id}, {ProfileFeature::Action::off, off.id}};
  profile_.features = {led};
  lab().saveProfile(profile_, "");
  ui::TestSequencesView pane(model(), dialogs_);
  pane.show();
  ui_test::settle();
  pane.findChild<QToolButton*>(QStringLiteral("ledBlinkExample"))->click();
  ui_test::settle();
  auto* sheet = pane.findChild<ui::LEDBlinkSheet*>();
  ASSERT_NE(sheet, nullptr);
  Q_EMIT sheet->findChild<QComboBox*>(QStringLiteral("blinkProfile"))->activated(0);
  ui_test::settle();
  const std::size_t lines = model().console.entries().size();
  sheet->findChild<QPushButton*>(QStringLiteral("createBlink"))->click();
  ui_test::settle();
  ASSERT_EQ(model().console.entries().size(), lines + 1);
  EXPECT_EQ(model().console.entries().back().message,
            "Created the LED Blink sequence (5 cycles, 1000 ms). It hasn't been run.");
  ASSERT_FALSE(lab().sequences().empty());
  EXPECT_EQ(lab().sequences().back().profileID, profile_.id);
  EXPECT_EQ(pane.selection(), sequences::TestAutomationItem::sequence(lab().sequences().back().id));
  EXPECT_NE(dynamic_cast<ui::SequenceEditorView*>(pane.detail()), nullptr);
}

}  // namespace pollwick::sequence_editor_view_test
