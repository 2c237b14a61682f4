// The approval window: opened by identifier and by the main window's count,
// the oldest request first with how many more wait, its buttons and keys,
// closing itself when nothing waits, a running sequence's question keeping
// it open, and the question of a client's test run answered in it.

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "../app_lab/lab_devices.hpp"
#include "../app_remote_host/remote_host_world.hpp"
#include "pollwick/app_shell/project_open_router.hpp"
#include "pollwick/ui_remote_host/panes.hpp"
#include "pollwick/ui_remote_host/remote_approval_window.hpp"
#include "pollwick/ui_remote_host/remote_run_confirm_sheet.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_shell/window_registry.hpp"
#include "ui_test_support.hpp"

namespace pollwick::remote_approval_test {

using remote_host_world::FakeAttention;

class ApprovalWindowTest : public ::testing::Test {
 protected:
  ApprovalWindowTest() {
    ui::PaneRegistry panes;
    ui::remote_host::registerPanes(panes, world.host);
    windows = std::make_unique<ui::WindowRegistry>(world.model(), router, std::move(panes));
    windows->setAttention(attention);
  }
  ~ApprovalWindowTest() override {
    windows.reset();
    world.app.settings->remove("PollwickMainWindow");
  }

  // Asks in client A's name; the answers land in `answers`.
  void ask(const std::string& title, std::vector<std::string> details = {}) {
    world.host->ask(title, "Pollwick claims interface 0 of Keys and reads its IN pipes.", std::move(details),
                    "Allow Claim", std::string(32, 'a'),
                    [this, title](bool yes) { answers.push_back(title + (yes ? " yes" : " no")); });
  }
  // The text of the child `name` of the open approval window; empty without one.
  QString text(const char* name) {
    QWidget* window = windows->window("remote-approval");
    auto* label = window ? window->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
    return label ? label->text() : QString();
  }
  void settle() {
    ui_test::settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  remote_host_world::World world;
  ProjectOpenRouter router;
  std::shared_ptr<FakeAttention> attention = std::make_shared<FakeAttention>();
  std::unique_ptr<ui::WindowRegistry> windows;
  std::vector<std::string> answers;
};

TEST_F(ApprovalWindowTest, TheFirstOfThreeThenTheNextUntilNoneWaitsAndTheWindowCloses) {
  QPointer<QWidget> window = windows->open("remote-approval");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(windows->open("remote-approval"), window.data());  // one window
  EXPECT_EQ(window->windowTitle(), "Remote Lab Request");
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(text("noRequests"), "No requests from an iPad.");
  // 30 points around the text.
  const QLabel* none = window->findChild<QLabel*>(QStringLiteral("noRequests"));
  EXPECT_EQ(window->size(), none->fontMetrics().size(0, none->text()) + QSize(60, 60));

  ask("Pad asks to claim Keys", {"Interface 0: HID", "Endpoint 0x81"});
  ask("Pad asks to claim Lamp");
  ask("Pad asks to claim Dial");
  settle();
  EXPECT_EQ(text("approvalTitle"), "Pad asks to claim Keys");
  EXPECT_EQ(text("moreRequests"), "2 more requests are waiting.");
  // The client's name is its own choice; its key says who asks.
  EXPECT_EQ(text("approvalKey"), "Key AAAA AAAA AAAA AAAA AAAA AAAA AAAA AAAA");
  const auto details = window->findChild<QWidget*>(QStringLiteral("approvalDetails"))->findChildren<QLabel*>();
  ASSERT_EQ(details.size(), 2);
  EXPECT_EQ(details[0]->text(), "\u2022 Interface 0: HID");
  // The wrapped lines get the height they need and no more: 4 points
  // between the detail lines.
  EXPECT_EQ(details[1]->y() - details[0]->geometry().bottom() - 1, 4);
  EXPECT_TRUE(ui_test::inaccessibleControls(window).isEmpty()) << ui_test::inaccessibleControls(window).join(", ").toStdString();
  // The window's size follows its content: nothing to stretch.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());

  window->findChild<QPushButton*>(QStringLiteral("allow"))->click();
  settle();
  EXPECT_EQ(answers, std::vector<std::string>{"Pad asks to claim Keys yes"});
  EXPECT_EQ(text("approvalTitle"), "Pad asks to claim Lamp");
  EXPECT_EQ(text("moreRequests"), "1 more request is waiting.");
  EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("approvalDetails")), nullptr);

  // Escape is "Don't Allow"; Return the allow button.
  QTest::keyClick(window->findChild<QWidget*>(QStringLiteral("approvalSheet")), Qt::Key_Escape);
  settle();
  EXPECT_EQ(answers.back(), "Pad asks to claim Lamp no");
  EXPECT_EQ(text("approvalTitle"), "Pad asks to claim Dial");
  EXPECT_TRUE(text("moreRequests").isEmpty());
  ASSERT_FALSE(window.isNull());
  QTest::keyClick(window->findChild<QWidget*>(QStringLiteral("approvalSheet")), Qt::Key_Return);
  settle();
  EXPECT_EQ(answers.back(), "Pad asks to claim Dial yes");
  EXPECT_TRUE(window.isNull()) << "closes when none waits";
}

TEST_F(ApprovalWindowTest, ASequencesOwnQuestionKeepsItOpenWithNoRequest) {
  ask("Pad asks to claim Keys");
  QPointer<QWidget> window = windows->open("remote-approval");
  world.model().lab().pendingConfirmation.setAlways(PendingConfirmation{UUID::random(), "Is the LED on?", {}});
  settle();
  world.host->answerApproval(world.host->approvals().front().id, false);
  settle();
  ASSERT_FALSE(window.isNull());
  EXPECT_EQ(text("noRequests"), "No requests from an iPad.");
  world.model().lab().pendingConfirmation.setAlways(std::nullopt);
  settle();
  EXPECT_TRUE(window.isNull());
}

TEST_F(ApprovalWindowTest, TheMainWindowOpensItWhenTheCountRisesAndAsksForAttention) {
  QWidget* main = windows->open("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(windows->window("remote-approval"), nullptr);
  ask("Pad asks to claim Keys");
  settle();
  QPointer<QWidget> window = windows->window("remote-approval");
  ASSERT_FALSE(window.isNull());
  EXPECT_EQ(attention->requests, std::vector<Attention::Kind>{Attention::Kind::critical});
  // The host asked for a glance when the request came.
  EXPECT_EQ(world.attention->requests, std::vector<Attention::Kind>{Attention::Kind::informational});
  // Closed by the user, it answers nothing; the next request opens it again.
  window->close();
  settle();
  EXPECT_EQ(world.host->approvals().size(), 1u);
  ask("Pad asks to claim Lamp");
  settle();
  EXPECT_NE(windows->window("remote-approval"), nullptr);
  EXPECT_EQ(attention->requests.size(), 2u);
}

// A client's test run on the simulated widget: its question first, then a
// command to the widget.
class RunQuestionTest : public ApprovalWindowTest {
 protected:
  RunQuestionTest() {
    widget = testing::connect(world.app, testing::widgetBuilder().build());
    world.app.bus->onControl(widget.id, SetupMatch{0x40, 0x01, std::nullopt, std::nullopt}, ControlReply{});
    DeviceProfile profile = testing::sendingProfile(0x0001);
    profile.commands = {testing::verifiedCommand("LED on", 0x0001, CommandTransport::control({0x40, 0x01, 1, 0, 0}))};
    lab().saveProfile(profile, "");
    TestStep ask = TestStep::make(TestStep::Confirm{"Is the LED on? Look at the widget's front."});
    ask.timeoutMs = 600000;
    sequence = TestSequence::make(UUID::random(), "Blink", profile.id,
                                  {ask, TestStep::make(TestStep::Command{profile.commands[0].id})}, true, 600);
    lab().saveSequence(sequence);
  }
  Lab& lab() { return world.model().lab(); }
  // Starts the client's run, allows it, and waits for its question.
  void startRun() {
    world.host->runTest(sequence.id, widget.id,
                        RemoteRequester{"Pad", std::string(32, 'a'), PermissionLevel::testAutomation, false}, {},
                        [this](TestRunPhase p) { outcome = std::move(p); });
    ASSERT_EQ(world.host->approvals().size(), 1u);
    world.host->answerApproval(world.host->approvals().front().id, true);
    testing::awaitOnMain(world.app, [&] { return lab().pendingConfirmation().has_value(); }, std::chrono::milliseconds(1));
    settle();
  }
  // The run's end, in virtual time.
  TestRunResult::Outcome ended() {
    testing::awaitOnMain(world.app, [&] { return outcome.has_value(); }, std::chrono::milliseconds(1));
    const auto* finished = outcome ? std::get_if<TestRunPhase::Finished>(&outcome->value) : nullptr;
    EXPECT_NE(finished, nullptr);
    return finished ? finished->result.result.outcome : TestRunResult::Outcome::invalid;
  }
  std::size_t controlRequests() { return testing::operationCount(*world.app.bus, SimulatedBusOperation::Kind::deviceRequest); }

  USBDevice widget;
  TestSequence sequence;
  std::optional<TestRunPhase> outcome;
};

TEST_F(RunQuestionTest, TheRunsQuestionIsAnsweredInTheWindowAndReturnIsYes) {
  startRun();
  QPointer<QWidget> window = windows->open("remote-approval");
  settle();
  ASSERT_FALSE(window.isNull());
  auto* content = window->findChild<ui::RemoteApprovalWindow*>();
  ASSERT_NE(content, nullptr);
  ui::RemoteRunConfirmSheet* sheet = content->runSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(content->sheet(), nullptr);
  EXPECT_EQ(sheet->size().width(), 420);
  EXPECT_EQ(text("runHeading"), "Test sequence started from an iPad");
  EXPECT_EQ(text("runQuestion"), "Is the LED on? Look at the widget's front.");
  // Emergency Stop at the leading edge, No and Yes at the trailing one.
  const auto* stop = sheet->findChild<QPushButton*>(QStringLiteral("runEmergencyStop"));
  const auto* no = sheet->findChild<QPushButton*>(QStringLiteral("runNo"));
  const auto* yes = sheet->findChild<QPushButton*>(QStringLiteral("runYes"));
  EXPECT_EQ(stop->text(), "Emergency Stop");
  EXPECT_EQ(stop->x(), 20);
  EXPECT_LT(no->x(), yes->x());
  EXPECT_EQ(yes->geometry().right(), 420 - 20 - 1);
  EXPECT_TRUE(yes->isDefault());
  EXPECT_TRUE(ui_test::inaccessibleControls(window).isEmpty()) << ui_test::inaccessibleControls(window).join(", ").toStdString();

  const std::size_t before = controlRequests();
  QTest::keyClick(sheet, Qt::Key_Return);
  settle();
  EXPECT_FALSE(lab().pendingConfirmation().has_value());
  EXPECT_EQ(ended(), TestRunResult::Outcome::passed);
  EXPECT_GT(controlRequests(), before) << "the command after the question was sent";
  settle();
  EXPECT_TRUE(window.isNull()) << "nothing waits any more";
}

TEST_F(RunQuestionTest, NoFailsTheStepAndEscapeIsEmergencyStopWithNothingSentAfter) {
  startRun();
  QPointer<QWidget> window = windows->open("remote-approval");
  settle();
  auto* content = window->findChild<ui::RemoteApprovalWindow*>();
  ASSERT_NE(content->runSheet(), nullptr);
  content->runSheet()->findChild<QPushButton*>(QStringLiteral("runNo"))->click();
  settle();
  EXPECT_FALSE(lab().pendingConfirmation().has_value());
  EXPECT_EQ(ended(), TestRunResult::Outcome::failed);

  // Escape: the whole run stops; the command after the question never goes.
  outcome.reset();
  startRun();
  window = windows->open("remote-approval");
  settle();
  content = window->findChild<ui::RemoteApprovalWindow*>();
  ASSERT_NE(content->runSheet(), nullptr);
  const std::size_t before = controlRequests();
  QTest::keyClick(content->runSheet(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(lab().pendingConfirmation().has_value());
  EXPECT_EQ(ended(), TestRunResult::Outcome::emergencyStopped);
  EXPECT_EQ(controlRequests(), before);
  const auto errors = world.lines(remote_host_world::Level::error);
  EXPECT_NE(std::find(errors.begin(), errors.end(), "Emergency stop."), errors.end());
  const auto closing = world.lines(remote_host_world::Level::warning).back();
  EXPECT_EQ(closing.rfind("Test sequence Blink: Emergency Stop.", 0), 0u) << closing;
}

TEST_F(RunQuestionTest, TheMainWindowLeavesTheQuestionToTheSequencePaneWhenItIsShown) {
  QWidget* main = windows->open("main");
  ASSERT_NE(main, nullptr);
  world.model().setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::sequences));
  startRun();
  settle();
  // The approval opened the window; its answer closed it; the question
  // goes to the sequence pane.
  EXPECT_EQ(windows->window("remote-approval"), nullptr);
  world.model().setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::devices));
  settle();
  QPointer<QWidget> window = windows->window("remote-approval");
  ASSERT_FALSE(window.isNull());
  auto* content = window->findChild<ui::RemoteApprovalWindow*>();
  ASSERT_NE(content->runSheet(), nullptr);
  content->runSheet()->findChild<QPushButton*>(QStringLiteral("runEmergencyStop"))->click();
  settle();
  EXPECT_EQ(ended(), TestRunResult::Outcome::emergencyStopped);
}

}  // namespace pollwick::remote_approval_test
