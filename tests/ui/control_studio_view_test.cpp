// The Device Control Studio pane over the real application model on the
// simulated bus: reached from the navigator and Ctrl+7, the confirmation's
// buttons and Escape, Ctrl+. only while a blink runs, the body's states and
// the control log's answer buttons.

#include <algorithm>
#include <functional>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "../app_lab/lab_devices.hpp"
#include "pollwick/app_control/control_studio.hpp"
#include "pollwick/ui_control/control_log_view.hpp"
#include "pollwick/ui_control/control_studio_view.hpp"
#include "pollwick/ui_control/panes.hpp"
#include "pollwick/ui_kit/elided_combo_box.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_profiles/profiles_view.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "pollwick/ui_shell/navigator.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_shell/window_registry.hpp"
#include "scoped_environment.hpp"
#include "shell_windows.hpp"
#include "ui_test_support.hpp"

namespace pollwick::control_studio_view_test {
using Kind = WorkspaceSelection::Kind;

class ControlStudioViewTest : public ::testing::Test {
 protected:
  ControlStudioViewTest() {
    on_ = testing::verifiedCommand("LED On", 0x0001, CommandTransport::control({0x40, 0x01, 0, 0, 0}));
    off_ = testing::verifiedCommand("LED Off", 0x0001, CommandTransport::control({0x40, 0x02, 0, 0, 0}));
    profile_ = testing::sendingProfile(0x0001);
    profile_.name = "Widget & LEDs";
    profile_.commands = {on_, off_};
  }
  AppModel& model() { return *world_.model; }
  USBDevice connectWidget() {
    const USBDevice d = testing::connect(world_, testing::widgetBuilder().build());
    for (std::uint8_t request : {0x01, 0x02}) {
      world_.bus->onControl(d.id, SetupMatch{0x40, request, std::nullopt, std::nullopt}, ControlReply{});
    }
    return d;
  }
  void until(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) {
      world_.world->runReady();
      QTest::qWait(1);
    }
    ASSERT_TRUE(done());
  }
  bool consoleHas(std::string_view message) const {
    const auto all = testing::consoleMessages(*world_.model);
    return std::find(all.begin(), all.end(), std::string(message)) != all.end();
  }
  QWidget* currentBody(ui::ControlStudioView& view) {
    return view.findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly)->currentWidget();
  }

  // Profiles saved by one test stay out of the next.
  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld world_;
  CommandDefinition on_;
  CommandDefinition off_;
  DeviceProfile profile_;
};

TEST_F(ControlStudioViewTest, TheNavigatorRowAndCtrl7ShowTheStudio) {
  ProjectOpenRouter router;
  const ui_test::AreaWindow main = ui_test::openAreaWindow(model(), router, ui::control::registerPanes);
  ui::MainWindow* window = main.window;
  EXPECT_NE(ui_test::paneOfNavigatorRow<ui::ControlStudioView>(*window, QStringLiteral("Device Control Studio")),
            nullptr);
  EXPECT_NE(ui_test::paneOfShortcut<ui::ControlStudioView>(model(), *window, Qt::Key_7), nullptr);
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(Kind::control));
  EXPECT_TRUE(ui_test::inaccessibleControls(window).isEmpty())
      << ui_test::inaccessibleControls(window).join(", ").toStdString();
}

// A device's name too long for the box ends in "…" rather than losing its
// VID:PID unseen; the whole text is the box's tooltip.
TEST_F(ControlStudioViewTest, TheDeviceBoxEndsInAnEllipsisWithTheWholeTextAsTooltip) {
  ui::ControlStudioView view(model());
  view.resize(1000, 600);
  view.show();
  ui_test::settle();
  testing::connect(world_, testing::widgetBuilder(0x0001, "Widget of a Maker Fond of Long Product Names").build());
  ui_test::settle();
  auto* devices = dynamic_cast<ui::ElidedComboBox*>(view.findChild<QComboBox*>(QStringLiteral("devicePicker")));
  ASSERT_NE(devices, nullptr);
  EXPECT_TRUE(devices->currentText().contains(QStringLiteral("1209:0001"))) << devices->currentText().toStdString();
  EXPECT_TRUE(devices->shownText().endsWith(u'…')) << devices->shownText().toStdString();
  EXPECT_EQ(devices->toolTip(), ui::plainToolTipText(devices->currentText()));
}

TEST_F(ControlStudioViewTest, TheBodyShowsNoDeviceNotConfiguredDisconnectedAndThePanels) {
  ui::ControlStudioView view(model());
  view.resize(1000, 600);
  view.show();
  ui_test::settle();
  auto* devices = view.findChild<QComboBox*>(QStringLiteral("devicePicker"));
  auto* profiles = view.findChild<QComboBox*>(QStringLiteral("profilePicker"));
  EXPECT_EQ(currentBody(view)->objectName(), "noDevices");
  EXPECT_EQ(devices->currentText(), "No device");

  const USBDevice widget = connectWidget();
  ui_test::settle();
  EXPECT_EQ(currentBody(view)->objectName(), "notConfigured");
  EXPECT_EQ(profiles->currentText(), "Not Configured");
  EXPECT_EQ(static_cast<ui::EmptyState*>(currentBody(view))->message(),
            "No profile for 1209:0001. Pollwick doesn't send commands to a device it has no verified information "
            "about.");

  model().lab().saveProfile(profile_, "");
  ui_test::settle();
  EXPECT_EQ(profiles->currentText(), "Widget & LEDs rev 1");  // literally
  EXPECT_NE(view.findChild<QWidget*>(QStringLiteral("gateSummary")), nullptr);
  EXPECT_NE(view.findChild<QWidget*>(QStringLiteral("ledTestStatus")), nullptr);
  EXPECT_NE(view.findChild<QWidget*>(QStringLiteral("notConfiguredPanel")), nullptr);
  EXPECT_NE(view.findChild<QWidget*>(QStringLiteral("diagnosticsPanel")), nullptr);
  EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("placeholder")), nullptr);

  view.studio().chooseDevice(widget.id);
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{widget.id, "Widget"}});
  connectWidget();  // back under a new ID
  ui_test::settle();
  EXPECT_EQ(currentBody(view)->objectName(), "deviceDisconnected");
  EXPECT_EQ(devices->currentText(), "Choose a device");
}

// The gate summary of a biometric device's profile in a narrow studio: the
// headline and the biometric rule each take the column's width and wrap.
TEST_F(ControlStudioViewTest, TheGateSummaryWrapsItsLinesInTheColumnsWidth) {
  connectWidget();
  profile_.safety.isBiometricDevice = true;
  model().lab().saveProfile(profile_, "");
  ui::ControlStudioView view(model());
  view.resize(560, 600);
  view.show();
  ui_test::settle();
  auto* summary = view.findChild<QWidget*>(QStringLiteral("gateSummary"));
  ASSERT_NE(summary, nullptr);
  for (const char* name : {"gateHeadline", "gateBiometric"}) {
    auto* line = summary->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(line, nullptr) << name;
    EXPECT_GE(line->width(), summary->width() - 2) << name;
  }
  for (QLabel* label : summary->findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;
    // Whole: as wide as its text, or wrapping with the height for it.
    const bool whole = label->fontMetrics().horizontalAdvance(label->text()) <= label->width() ||
                       (label->wordWrap() && label->height() >= label->heightForWidth(label->width()));
    EXPECT_TRUE(whole) << label->text().toStdString();
  }
}

// Create Profile from Device leaves the studio for the library, which opens
// on the new profile: its row chosen, its editor shown.
TEST_F(ControlStudioViewTest, CreateProfileFromDeviceOpensTheLibraryOnTheNewProfile) {
  ProjectOpenRouter router;
  const auto windows = ui_test::programWindows(model(), router);
  auto* window = static_cast<ui::MainWindow*>(windows->open("main"));
  connectWidget();
  model().setSelection(WorkspaceSelection::of(Kind::control));
  ui_test::settleWith(*world_.world);
  auto* create = window->pane()->findChild<QPushButton*>(QStringLiteral("createProfile"));
  ASSERT_NE(create, nullptr);
  create->click();
  until([&] { return !model().lab().profiles().empty() && dynamic_cast<ui::ProfilesView*>(window->pane()); });
  ui_test::settle();
  const DeviceProfile made = model().lab().profiles().front();
  auto* library = dynamic_cast<ui::ProfilesView*>(window->pane());
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->selectedID(), made.id);
  ASSERT_NE(library->list()->currentItem(), nullptr);
  EXPECT_EQ(library->list()->currentItem()->text().toStdString(), made.name);
  EXPECT_NE(library->editor(), nullptr);
}

TEST_F(ControlStudioViewTest, TheConfirmationSendsOnSendAndNothingOnEscapeOrCancel) {
  const USBDevice widget = connectWidget();
  model().lab().saveProfile(profile_, "");
  ui::ControlStudioView view(model());
  view.resize(1000, 600);
  view.show();
  ui_test::settle();

  for (const bool escape : {true, false}) {
    view.studio().requestSend(on_);
    ui_test::settle();
    QMessageBox* box = view.confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Send a command to Widget?");
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    if (escape) {
      QTest::keyClick(box, Qt::Key_Escape);
    } else {
      box->findChild<QPushButton*>(QStringLiteral("cancelSend"))->click();
    }
    ui_test::settle();
    EXPECT_EQ(view.confirmation(), nullptr);
    EXPECT_FALSE(view.studio().pending()().has_value());
  }
  world_.world->advance(std::chrono::seconds(1));
  EXPECT_TRUE(view.studio().log().empty());
  EXPECT_FALSE(model().lab().controlConfirmed().contains(widget.id));

  view.studio().requestSend(on_);
  ui_test::settle();
  ASSERT_NE(view.confirmation(), nullptr);
  view.confirmation()->findChild<QPushButton*>(QStringLiteral("confirmSend"))->click();
  until([&] { return view.studio().log().size() == 1; });
  ui_test::settle();
  EXPECT_TRUE(model().lab().controlConfirmed().contains(widget.id));
  EXPECT_EQ(view.log()->list()->model()->rowCount(), 1);

  // The log's "Yes" records the answer into the profile.
  QListView* list = view.log()->list();
  const QRect yes = view.log()->answerRect(0, ui::ControlLogView::Answer::yes);
  ASSERT_FALSE(yes.isEmpty());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, yes.center());
  EXPECT_EQ(view.studio().log()[0].checked, VerificationRecord::Outcome::confirmed);
  EXPECT_EQ(model().lab().profile(profile_.id)->revision, profile_.revision + 1);
  EXPECT_TRUE(view.log()->answerRect(0, ui::ControlLogView::Answer::yes).isEmpty());
}

TEST_F(ControlStudioViewTest, CtrlPeriodStopsTheTestOnlyWhileItRunsAndHidingEndsItSilently) {
  const USBDevice widget = connectWidget();
  model().lab().saveProfile(profile_, "");
  model().lab().controlConfirmed.modify([&](std::set<std::uint64_t>& s) { s.insert(widget.id); });
  ui::ControlStudioView view(model());
  view.resize(1000, 600);
  view.show();
  QApplication::setActiveWindow(&view);
  ui_test::settle();
  auto* stop = view.findChild<QPushButton*>(QStringLiteral("stopTest"));
  EXPECT_FALSE(stop->isVisible());
  QTest::keyClick(&view, Qt::Key_Period, Qt::ControlModifier);
  EXPECT_FALSE(consoleHas("Test stopped."));

  view.studio().startBlink(on_, off_, 500, 5, 10);
  ui_test::settle();
  EXPECT_TRUE(stop->isVisible());
  QTest::keyClick(&view, Qt::Key_Period, Qt::ControlModifier);
  EXPECT_FALSE(view.studio().blinking()());
  EXPECT_TRUE(consoleHas("Test stopped."));
  ui_test::settle();
  EXPECT_FALSE(stop->isVisible());

  view.studio().startBlink(on_, off_, 500, 5, 10);
  view.hide();
  EXPECT_FALSE(view.studio().blinking()());
  const auto messages = testing::consoleMessages(model());
  EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string("Test stopped.")), 1);
}

}  // namespace pollwick::control_studio_view_test
