// The first-run flow over the main window: it covers the window until
// "Open Pollwick", keys and buttons move between its pages, Help › Show
// Welcome Screen brings it back, the settings that reduce motion and
// transparency, the compact layout, and the Input Monitoring row (hidraw
// access) on the simulated bus.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <QAction>
#include <QImage>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include "app_model_world.hpp"
#include "pollwick/app_shell/project_open_router.hpp"
#include "pollwick/app_shell/setup_flow.hpp"
#include "pollwick/ui_kit/announce.hpp"
#include "pollwick/ui_shell/app_actions.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "pollwick/ui_shell/navigator.hpp"
#include "pollwick/ui_shell/setup_chrome.hpp"
#include "pollwick/ui_shell/setup_view.hpp"
#include "pollwick/ui_shell/window_registry.hpp"
#include "pollwick/usb_access_simulator/simulated_device.hpp"
#include "shell_windows.hpp"
#include "ui_test_support.hpp"

namespace pollwick::setup_flow_widgets_test {

using setup::Step;

// A keyboard whose hidraw access the bus decides.
SimulatedDevice keyboard() {
  SimulatedDescriptors::InterfaceFacts hid;
  hid.interfaceClass = 3;
  hid.interfaceSubClass = 1;
  hid.interfaceProtocol = 1;
  hid.endpoints = {{0x81, 3, 8, 10}};
  return SimulatedDeviceBuilder(0x1209, 0x0001)
      .interface(hid, std::string("usbhid"), Bytes{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0})
      .build();
}

// Counts what is announced to assistive tools while it lives.
class AlertCounter {
 public:
  int count() const { return count_; }

 private:
  int count_ = 0;
  Connection listening_ = ui::announced().connectChange([this] { ++count_; });
};

class SetupFlowTest : public ::testing::Test {
 protected:
  SetupFlowTest() {
    // Only this flow's tests start from empty settings.
    world_->settings->remove(setup::setupCompletedSetting);
    setup::SetupPresenter::shared().step.set(Step::welcome);
  }
  ~SetupFlowTest() override {
    windows_.reset();
    for (const std::string_view key : {setup::reduceMotionSetting, setup::reduceTransparencySetting}) {
      world_->settings->remove(key);
    }
    for (const char* key : {"PollwickMainWindow", "consoleHeight"}) world_->settings->remove(key);
    world_->settings->setBoolean(setup::setupCompletedSetting, true);
    world_->settings->flush();
    setup::SetupPresenter::shared().step.set(Step::welcome);
  }

  AppModel& model() { return *world_->model; }
  ui::WindowRegistry& windows() {
    if (!windows_) windows_ = ui_test::programWindows(model(), router_);
    return *windows_;
  }
  ui::MainWindow& mainWindow() {
    auto* window = static_cast<ui::MainWindow*>(windows().open("main"));
    QApplication::setActiveWindow(window);
    return *window;
  }
  static void press(QWidget* window, Qt::Key key, int times = 1) {
    for (int i = 0; i < times; ++i) QTest::keyClick(window, key);
    ui_test::settle();
  }
  static ui::SetupScaffold& scaffold(ui::MainWindow& window) {
    EXPECT_NE(window.setupView(), nullptr);
    return *window.setupView()->scaffold();
  }

  std::unique_ptr<testing::AppModelWorld> world_ = std::make_unique<testing::AppModelWorld>();
  ProjectOpenRouter router_;
  std::unique_ptr<ui::WindowRegistry> windows_;
};

TEST_F(SetupFlowTest, AFreshInstallIsCoveredUntilOpenPollwick) {
  ui::MainWindow& window = mainWindow();
  ASSERT_NE(window.setupView(), nullptr);
  EXPECT_EQ(window.setupView()->step(), Step::welcome);
  EXPECT_TRUE(window.toolbar()->isHidden());
  EXPECT_TRUE(window.columns()->isHidden());
  // Device watching starts all the same.
  EXPECT_TRUE(model().isMonitoring());
  ui::SetupScaffold& flow = scaffold(window);
  EXPECT_TRUE(flow.backButton()->isHidden());
  EXPECT_TRUE(flow.skipButton()->isHidden());
  EXPECT_EQ(flow.indicator()->accessibleName(), "Step 1 of 5");
  EXPECT_TRUE(ui_test::inaccessibleControls(&window).isEmpty())
      << ui_test::inaccessibleControls(&window).join(", ").toStdString();

  // No Escape on the first page; Return goes on, Escape back.
  press(&window, Qt::Key_Escape);
  EXPECT_EQ(window.setupView()->step(), Step::welcome);
  press(&window, Qt::Key_Return, 2);
  EXPECT_EQ(window.setupView()->step(), Step::permissions);
  EXPECT_FALSE(flow.skipButton()->isHidden());
  press(&window, Qt::Key_Escape);
  EXPECT_EQ(window.setupView()->step(), Step::features);
  EXPECT_FALSE(window.setupView()->forward());
  press(&window, Qt::Key_Return, 3);
  EXPECT_EQ(window.setupView()->step(), Step::ready);
  EXPECT_EQ(flow.indicator()->accessibleName(), "Step 5 of 5");
  EXPECT_EQ(flow.primaryButton()->text(), "Open Pollwick");
  EXPECT_FALSE(flow.backButton()->isHidden());
  EXPECT_TRUE(flow.skipButton()->isHidden());
  EXPECT_FALSE(setup::isOn(*world_->settings, setup::setupCompletedSetting));

  QTest::mouseClick(flow.primaryButton(), Qt::LeftButton);
  EXPECT_TRUE(setup::isOn(*world_->settings, setup::setupCompletedSetting));
  EXPECT_EQ(window.setupView(), nullptr);
  EXPECT_FALSE(window.toolbar()->isHidden());
  EXPECT_FALSE(window.columns()->isHidden());
  // Finishing leaves the step where it was.
  EXPECT_EQ(setup::SetupPresenter::shared().step(), Step::ready);
  // The fading flow goes away.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ui::setupParts<ui::SetupView>(&window).isEmpty(); }, 2000));
}

// The widgets a user reaches with Tab from the window, in order, with
// whether each is shown.
QStringList focusChain(QWidget* window) {
  QStringList chain;
  for (QWidget* w = window->nextInFocusChain(); w != nullptr && w != window; w = w->nextInFocusChain()) {
    if ((w->focusPolicy() & Qt::TabFocus) == 0 || w->isWindow()) continue;
    const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    chain << name + (w->isVisibleTo(window) ? "" : " (hidden)");
  }
  return chain;
}

TEST_F(SetupFlowTest, TheCoveredColumnsComeAfterTheFirstFrameAsAReturningUserHasThem) {
  ui::MainWindow* window = &mainWindow();
  ASSERT_NE(window->setupView(), nullptr);
  // Shown and painted: then the columns and the toolbar are built, hidden
  // under the flow.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->bodyBuilt(); }, 2000));
  EXPECT_TRUE(window->columns()->isHidden());
  EXPECT_TRUE(window->toolbar()->isHidden());
  ASSERT_NE(window->pane(), nullptr);
  EXPECT_EQ(window->paneBuilds(), 1);
  press(window, Qt::Key_Return, 4);
  ASSERT_EQ(window->setupView()->step(), Step::ready);
  QTest::mouseClick(window->setupView()->scaffold()->primaryButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui::setupParts<ui::SetupView>(window).isEmpty(); }, 2000));
  const QStringList afterFlow = focusChain(window);
  EXPECT_GE(afterFlow.size(), 8) << afterFlow.join(", ").toStdString();
  const QString title = window->windowTitle();
  const QString subtitle = window->subtitle();
  const bool console = window->consoleShown();
  const bool inspector = window->inspectorShown();

  // The same window opened with the flow done.
  windows_.reset();
  ui_test::settle();
  ui::MainWindow* returning = &mainWindow();
  ASSERT_EQ(returning->setupView(), nullptr);
  EXPECT_TRUE(returning->bodyBuilt());
  ui_test::settle();
  EXPECT_EQ(focusChain(returning), afterFlow);
  EXPECT_EQ(returning->windowTitle(), title);
  EXPECT_EQ(returning->subtitle(), subtitle);
  EXPECT_EQ(returning->consoleShown(), console);
  EXPECT_EQ(returning->inspectorShown(), inspector);
  EXPECT_EQ(returning->paneBuilds(), 1);
}

TEST_F(SetupFlowTest, AskedForBeforeTheFirstFrameTheColumnsAreBuiltThen) {
  auto* window = static_cast<ui::MainWindow*>(windows().open("main"));
  if (window->bodyBuilt()) GTEST_SKIP() << "the window was painted as it opened";
  ui::Navigator* navigator = window->navigator();
  ASSERT_NE(navigator, nullptr);
  EXPECT_TRUE(window->bodyBuilt());
  EXPECT_NE(window->pane(), nullptr);
  EXPECT_TRUE(window->columns()->isHidden());
  EXPECT_TRUE(window->toolbar()->isHidden());
  // The first frame builds nothing again.
  ui_test::settle();
  EXPECT_EQ(window->navigator(), navigator);
  EXPECT_EQ(window->paneBuilds(), 1);
}

TEST_F(SetupFlowTest, AReopenedWindowResumesItsStep) {
  press(&mainWindow(), Qt::Key_Return, 3);
  windows().window("main")->close();
  ui_test::settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(windows().window("main"), nullptr);
  ui::MainWindow& again = mainWindow();
  ASSERT_NE(again.setupView(), nullptr);
  EXPECT_EQ(again.setupView()->step(), Step::privacy);
  EXPECT_TRUE(again.setupView()->forward());
}

TEST_F(SetupFlowTest, ShowWelcomeScreenBringsTheFlowBackOnItsFirstPage) {
  world_->settings->setBoolean(setup::setupCompletedSetting, true);
  ui::MainWindow& window = mainWindow();
  EXPECT_EQ(window.setupView(), nullptr);
  QStringList menus;
  for (QAction* menu : window.menuBar()->actions()) menus << menu->text();
  EXPECT_EQ(menus.last(), "&Help");
  QAction* show = windows().actions().action("Show Welcome Screen");
  ASSERT_NE(show, nullptr);
  auto* help = window.menuBar()->findChild<QMenu*>(QStringLiteral("HelpMenu"));
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->actions().contains(show));

  // After completion: over the open window, from the first page.
  setup::SetupPresenter::shared().step.set(Step::ready);
  show->trigger();
  ASSERT_NE(window.setupView(), nullptr);
  EXPECT_EQ(window.setupView()->step(), Step::welcome);
  EXPECT_FALSE(setup::isOn(*world_->settings, setup::setupCompletedSetting));
  EXPECT_TRUE(window.toolbar()->isHidden());

  // While it shows, on privacy: back to the first page.
  press(&window, Qt::Key_Return, 3);
  show->trigger();
  ui_test::settle();
  EXPECT_EQ(window.setupView()->step(), Step::welcome);

  // With the main window closed: it opens with the flow.
  world_->settings->setBoolean(setup::setupCompletedSetting, true);
  window.close();
  ui_test::settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  show->trigger();
  auto* reopened = static_cast<ui::MainWindow*>(windows().window("main"));
  ASSERT_NE(reopened, nullptr);
  ASSERT_NE(reopened->setupView(), nullptr);
  EXPECT_EQ(reopened->setupView()->step(), Step::welcome);
}

TEST_F(SetupFlowTest, MotionAndTransparencyFollowTheirSettings) {
  // Not a Boolean: as if absent.
  world_->settings->setText(setup::reduceMotionSetting, "yes");
  ui::MainWindow& window = mainWindow();
  ui::SetupScaffold& flow = scaffold(window);
  press(&window, Qt::Key_Return);
  EXPECT_TRUE(flow.transitioning());

  world_->settings->setBoolean(setup::reduceMotionSetting, true);
  press(&window, Qt::Key_Return);
  EXPECT_FALSE(flow.transitioning());

  const QRgb plain = ui::setup_style::backdrop().rgb();
  const auto corner = [&] { return flow.grab().toImage().pixel(4, 4); };
  EXPECT_NE(corner(), plain);
  world_->settings->setBoolean(setup::reduceTransparencySetting, true);
  EXPECT_EQ(corner(), plain);
}

TEST_F(SetupFlowTest, BelowSixHundredFortyTheLayoutIsCompact) {
  ui::SetupView view(setup::SetupPresenter::shared(), {}, {world_->settings, world_->bus, world_->world, {}});
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  const auto headline = [&] { return ui::setupParts<ui::SetupHeadline>(&view).value(0); };
  for (const auto& [width, margin, size] : {std::tuple{639, 24, 35}, std::tuple{640, 56, 50}}) {
    view.resize(width, 800);
    ui_test::settle();
    EXPECT_EQ(view.scaffold()->column()->x(), margin) << width;
    EXPECT_NEAR(headline()->font().pixelSize(), size * ui::setup_style::textScale(), 0.5) << width;
  }
  // The column sits at the lower left: the Back and Skip row 16 above the bottom.
  view.resize(1360, 860);
  ui_test::settle();
  const QWidget* column = view.scaffold()->column();
  EXPECT_EQ(column->width(), 560);
  EXPECT_EQ(column->geometry().bottom() + 1, 860 - 36);
}

class ListenAccessRowTest : public SetupFlowTest {
 protected:
  ListenAccessRowTest() {
    world_->attach(keyboard());
    presenter_.step.set(Step::permissions);
  }

  // The flow on the permissions page, shown, with fake dialogs.
  std::unique_ptr<ui::SetupView> open() {
    auto view = std::make_unique<ui::SetupView>(
        presenter_, [] {},
        ui::SetupView::Services{world_->settings, world_->bus, world_->world,
                                [this]() -> ui::Dialogs& { return dialogs_; }});
    view->resize(1360, 860);
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    ui_test::settle();
    return view;
  }
  // Waits for the badge or the button to settle in the row's slot.
  static bool shows(ui::InputMonitoringSetupRow* row, bool badge) {
    return QTest::qWaitFor([&] { return row->badge()->isVisible() == badge && row->button()->isHidden() == badge; },
                           3000);
  }

  setup::SetupPresenter presenter_;
  ui_test::FakeDialogs dialogs_;
};

TEST_F(ListenAccessRowTest, GrantedAtOpenShowsTheBadgeWithoutAnAlert) {
  world_->bus->setListenAccess(HIDListenAccess::granted);
  AlertCounter alerts;
  const auto view = open();
  ui::InputMonitoringSetupRow* row = view->listenAccessRow();
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->watching());
  EXPECT_TRUE(shows(row, true));
  EXPECT_EQ(row->row()->detailLabel()->text().toStdString(),
            setup::listenAccessTexts(HIDListenAccess::granted).detail);
  world_->world->advance(std::chrono::seconds(2));
  EXPECT_EQ(row->celebrations(), 0);
  EXPECT_EQ(alerts.count(), 0);
  EXPECT_TRUE(ui_test::inaccessibleControls(view.get()).isEmpty());
}

TEST_F(ListenAccessRowTest, AGrantIsCelebratedOnceAndARevocationIsQuiet) {
  world_->bus->setListenAccess(HIDListenAccess::denied);
  AlertCounter alerts;
  const auto view = open();
  ui::InputMonitoringSetupRow* row = view->listenAccessRow();
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(shows(row, false));

  // Granted elsewhere: the badge at the next reading, one bounce, one alert.
  world_->bus->setListenAccess(HIDListenAccess::granted);
  world_->world->advance(std::chrono::milliseconds(999));
  EXPECT_EQ(row->access(), HIDListenAccess::denied);
  world_->world->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(row->access(), HIDListenAccess::granted);
  EXPECT_TRUE(shows(row, true));
  world_->world->advance(std::chrono::seconds(3));
  EXPECT_EQ(row->celebrations(), 1);
  EXPECT_EQ(alerts.count(), 1);

  // Revoked: the button again, silently.
  world_->bus->setListenAccess(HIDListenAccess::denied);
  world_->world->advance(std::chrono::seconds(1));
  EXPECT_TRUE(shows(row, false));
  EXPECT_EQ(row->row()->detailLabel()->text().toStdString(),
            setup::listenAccessTexts(HIDListenAccess::denied).detail);
  EXPECT_EQ(alerts.count(), 1);

  // Coming back to the application reads it at once.
  world_->bus->setListenAccess(HIDListenAccess::granted);
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(row->access(), HIDListenAccess::granted);
  EXPECT_EQ(alerts.count(), 2);

  // Another page: the row and its readings are gone.
  presenter_.step.set(Step::privacy);
  ui_test::settle();
  EXPECT_EQ(view->listenAccessRow(), nullptr);
}

TEST_F(ListenAccessRowTest, ARefusedRequestShowsTheRuleToCopy) {
  world_->bus->setListenAccess(HIDListenAccess::denied);
  const auto view = open();
  ui::InputMonitoringSetupRow* row = view->listenAccessRow();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->button()->text().toStdString(), setup::listenAccessTexts(HIDListenAccess::denied).button);
  QTest::mouseClick(row->button(), Qt::LeftButton);
  ASSERT_EQ(dialogs_.copyableTexts.size(), 1u);
  const auto help = setup::listenAccessHelp();
  EXPECT_EQ(dialogs_.copyableTexts[0].toStdString(), help.title + "\n" + help.message + "\n" + help.rule);

  // A request the platform grants shows the badge instead.
  world_->bus->setListenAccess(HIDListenAccess::denied, true);
  QTest::mouseClick(row->button(), Qt::LeftButton);
  EXPECT_EQ(dialogs_.copyableTexts.size(), 1u);
  EXPECT_TRUE(shows(row, true));
  EXPECT_EQ(row->celebrations(), 1);
}

// The backdrop's blur works on two channels in one word: it gives what a
// blur of each channel on its own gives, for narrow windows and for windows
// of 256 pixels and more (where the sums are divided lane by lane).
TEST(SetupBackdropBlur, GivesEachChannelsOwnBoxBlur) {
  const auto reference = [](QImage& image, double sigma) {
    const int radius = std::max(1, static_cast<int>(std::lround((std::sqrt(12 * sigma * sigma / 3 + 1) - 1) / 2)));
    const int window = 2 * radius + 1;
    const auto pass = [&](std::vector<int>& line) {
      const int length = static_cast<int>(line.size());
      std::vector<int> out(line.size());
      for (int i = 0; i < length; ++i) {
        int sum = 0;
        for (int k = i - radius; k <= i + radius; ++k) sum += line[static_cast<std::size_t>(std::clamp(k, 0, length - 1))];
        out[static_cast<std::size_t>(i)] = sum / window;
      }
      line = out;
    };
    const auto blur = [&](int count, int length, auto pixel) {
      for (int n = 0; n < count; ++n) {
        for (int shift : {0, 8, 16, 24}) {
          std::vector<int> line(static_cast<std::size_t>(length));
          for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = static_cast<int>((pixel(n, i) >> shift) & 0xFF);
          for (int p = 0; p < 3; ++p) pass(line);
          for (int i = 0; i < length; ++i) {
            QRgb& target = pixel(n, i);
            target = (target & ~(0xFFu << shift)) | (static_cast<QRgb>(line[static_cast<std::size_t>(i)]) << shift);
          }
        }
      }
    };
    const auto at = [&](int y, int x) -> QRgb& { return reinterpret_cast<QRgb*>(image.scanLine(y))[x]; };
    blur(image.height(), image.width(), at);
    blur(image.width(), image.height(), [&](int x, int y) -> QRgb& { return at(y, x); });
  };
  std::mt19937 random(7);
  for (const double sigma : {0.5, 4.0, 16.0, 90.0, 200.0}) {
    for (const QSize size : {QSize(1, 1), QSize(3, 7), QSize(97, 13), QSize(300, 20)}) {
      SCOPED_TRACE(::testing::Message() << "sigma " << sigma << ", " << size.width() << "x" << size.height());
      QImage image(size, QImage::Format_ARGB32_Premultiplied);
      for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
          const int alpha = static_cast<int>(random() % 256);
          const auto channel = [&] { return static_cast<int>(random() % static_cast<unsigned>(alpha + 1)); };
          image.setPixel(x, y, qRgba(channel(), channel(), channel(), alpha));
        }
      }
      QImage expected = image.copy();
      reference(expected, sigma);
      ui::setup_parts::boxBlur(image, sigma);
      EXPECT_EQ(image, expected);
    }
  }
}

}  // namespace pollwick::setup_flow_widgets_test
