// The first-run flow without Qt: the moves between its steps, Show Welcome
// Screen, its settings, the headline markup, the scaffold's and backdrop's
// geometry, the indicator's text, the spring, and the watch over HID input
// access on the simulated bus.

#include <algorithm>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/app_shell/setup_chrome.hpp"
#include "pollwick/app_shell/setup_flow.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/usb_access_simulator/simulated_device.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"

namespace pollwick::setup_flow_test {

using setup::Step;

TEST(SetupFlow, EveryStepMovesAsItsButtonsSay) {
  struct Case {
    Step from;
    std::optional<Step> next;  // none: "Open Pollwick" finishes
    std::optional<Step> back;
    std::optional<Step> skip;
    const char* primary;
  };
  const Case cases[] = {
      {Step::welcome, Step::features, {}, {}, "Continue"},
      {Step::features, Step::permissions, Step::welcome, Step::ready, "Continue"},
      {Step::permissions, Step::privacy, Step::features, Step::ready, "Continue"},
      {Step::privacy, Step::ready, Step::permissions, Step::ready, "Continue"},
      {Step::ready, {}, Step::privacy, {}, "Open Pollwick"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(setup::rawValue(c.from));
    EXPECT_EQ(setup::primaryTitle(c.from), c.primary);
    EXPECT_EQ(setup::offersBack(c.from), c.back.has_value());
    EXPECT_EQ(setup::offersSkip(c.from), c.skip.has_value());

    setup::SetupPresenter presenter;
    int finished = 0;
    setup::SetupNavigation navigation(presenter, [&] { ++finished; });
    const auto moved = [&](auto move) {
      presenter.step.set(c.from);
      move();
      return presenter.step();
    };
    EXPECT_EQ(moved([&] { navigation.advance(); }), c.next.value_or(Step::ready));
    EXPECT_EQ(finished, c.next ? 0 : 1);
    if (c.next) {
      EXPECT_TRUE(navigation.forward());
    }
    if (c.back) {
      EXPECT_EQ(moved([&] { navigation.goBack(); }), *c.back);
      EXPECT_FALSE(navigation.forward());
    }
    if (c.skip) {
      EXPECT_EQ(moved([&] { navigation.skipToReady(); }), *c.skip);
      EXPECT_TRUE(navigation.forward());
    }
  }
  EXPECT_EQ(setup::stepFromRaw(-1), std::nullopt);
  EXPECT_EQ(setup::stepFromRaw(5), std::nullopt);
  for (const Step step : setup::allSteps()) EXPECT_EQ(setup::stepFromRaw(setup::rawValue(step)), step);
  EXPECT_EQ(static_cast<std::int64_t>(setup::allSteps().size()), setup::pageCount);
}

class SetupSettingsTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder_{"pollwick-setup-"};
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  Settings settings_{folder_.path() / "settings.json", executor_};
};

TEST_F(SetupSettingsTest, ShowWelcomeScreenStartsOverFromTheFirstPage) {
  setup::SetupPresenter presenter;
  int changes = 0;
  const Connection counting = presenter.step.connectChange([&] { ++changes; });

  // While the flow shows, on privacy.
  presenter.step.set(Step::privacy);
  setup::showWelcomeScreen(presenter, settings_);
  EXPECT_EQ(presenter.step(), Step::welcome);
  EXPECT_EQ(settings_.boolean(setup::setupCompletedSetting), false);
  // Already there: observers hear nothing.
  setup::showWelcomeScreen(presenter, settings_);
  EXPECT_EQ(changes, 2);

  // After "Open Pollwick" on ready: finishing leaves the step as it is.
  presenter.step.set(Step::ready);
  settings_.setBoolean(setup::setupCompletedSetting, true);
  setup::showWelcomeScreen(presenter, settings_);
  EXPECT_EQ(presenter.step(), Step::welcome);
  EXPECT_FALSE(setup::isOn(settings_, setup::setupCompletedSetting));
}

TEST_F(SetupSettingsTest, OnlyABooleanTrueTurnsASettingOn) {
  const std::pair<std::optional<json::Value>, bool> cases[] = {
      {std::nullopt, false},       {json::Value(true), true},           {json::Value(false), false},
      {json::Value("true"), false}, {json::Value(std::int64_t{1}), false}, {json::Value(nullptr), false},
  };
  for (const std::string_view key :
       {setup::setupCompletedSetting, setup::reduceMotionSetting, setup::reduceTransparencySetting}) {
    for (const auto& [value, on] : cases) {
      if (value) {
        settings_.setValue(key, *value);
      } else {
        settings_.remove(key);
      }
      EXPECT_EQ(setup::isOn(settings_, key), on) << key << " " << (value ? json::write(*value) : "absent");
    }
  }
}

TEST(SetupHeadline, MarkupSplitsIntoPlainAndEmphasizedRuns) {
  using Runs = std::vector<setup::HeadlineRun>;
  const std::pair<const char*, Runs> cases[] = {
      {"Precision at\n*every connection.*", {{"Precision at\n", false}, {"every connection.", true}}},
      {"plain", {{"plain", false}}},
      {"*all of it*", {{"all of it", true}}},
      {"a *b* c", {{"a ", false}, {"b", true}, {" c", false}}},
      {"2 * 3", {{"2 * 3", false}}},      // no closing star: text
      {"x**y", {{"xy", false}}},          // empty emphasis
      {"", {}},
  };
  for (const auto& [markup, runs] : cases) EXPECT_EQ(setup::headlineRuns(markup), runs) << markup;

  // Every page's headline: two lines, the second emphasized, no star left.
  for (const Step step : setup::allSteps()) {
    const auto runs = setup::headlineRuns(setup::pageContent(step).headline);
    ASSERT_EQ(runs.size(), 2u) << setup::pageContent(step).headline;
    EXPECT_TRUE(runs[0].text.ends_with('\n'));
    EXPECT_TRUE(runs[1].emphasized);
    EXPECT_EQ(runs[1].text.find('*'), std::string::npos);
  }
}

TEST(SetupPages, TheyStateLinuxFactsAndTheRowsTheirPagesName) {
  EXPECT_EQ(setup::pageContent(Step::privacy).headline, "Your data stays\n*on this computer.*");
  const auto permissions = setup::pageContent(Step::permissions);
  ASSERT_EQ(permissions.rows.size(), 3u);
  EXPECT_TRUE(permissions.rows[1].listenAccess);
  // The three access titles in one case, the listener's given by its texts.
  EXPECT_EQ(permissions.rows[0].title, "USB device access");
  EXPECT_EQ(setup::listenAccessTexts(HIDListenAccess::granted).title, "HID input access");
  EXPECT_EQ(permissions.rows[2].title, "Local network");
  EXPECT_EQ(setup::pageContent(Step::features).rows.size(), 4u);
  EXPECT_EQ(setup::pageContent(Step::privacy).rows.size(), 3u);
  EXPECT_FALSE(setup::pageContent(Step::ready).rowsInStack);
  EXPECT_TRUE(setup::pageContent(Step::welcome).rows.empty());
  // Nothing on the pages names a macOS facility or place.
  for (const Step step : setup::allSteps()) {
    const auto page = setup::pageContent(step);
    std::vector<std::string_view> texts{page.eyebrow, page.headline, page.subline};
    for (const auto& row : page.rows) texts.insert(texts.end(), {row.title, row.detail});
    for (const auto access : {HIDListenAccess::granted, HIDListenAccess::denied}) {
      const auto t = setup::listenAccessTexts(access);
      texts.insert(texts.end(), {t.title, t.detail, t.button, t.badge});
    }
    for (const std::string_view text : texts) {
      for (const char* word : {"Mac", "System Settings", "Input Monitoring", "entitlement"}) {
        EXPECT_EQ(text.find(word), std::string_view::npos) << text;
      }
    }
  }
  const auto help = setup::listenAccessHelp();
  EXPECT_EQ(help.rule,
            R"(KERNEL=="hidraw*", ATTRS{idVendor}=="xxxx", ATTRS{idProduct}=="yyyy", MODE="0660", TAG+="uaccess")");
  EXPECT_NE(help.message.find("/etc/udev/rules.d/70-pollwick.rules"), std::string::npos);
}

TEST(SetupGeometry, CompactBelow640AndTheArtworkAtItsRatio) {
  const auto narrow = setup::scaffoldGeometry(639);
  EXPECT_EQ(narrow, (setup::ScaffoldGeometry{true, 24, 16, 560, 0.7}));
  EXPECT_EQ(setup::scaffoldGeometry(640), (setup::ScaffoldGeometry{false, 56, 36, 528, 1.0}));
  EXPECT_EQ(setup::scaffoldGeometry(1360).columnWidth, 560);
  EXPECT_EQ(setup::scaffoldGeometry(600).columnWidth, 552);
  EXPECT_DOUBLE_EQ(setup::headlineSize(1, true), 35);
  EXPECT_DOUBLE_EQ(setup::headlineSize(1, false), 50);

  // Not laid out yet, or transparency reduced: the plain colour only.
  EXPECT_FALSE(setup::backdropLayout(0, 0, false).artwork);
  EXPECT_FALSE(setup::backdropLayout(1360, 0, false).artwork);
  EXPECT_FALSE(setup::backdropLayout(1360, 860, true).artwork);
  // min(1.3 H, max(H, W × 1017/736)).
  const auto wide = setup::backdropLayout(1360, 860, false);
  EXPECT_TRUE(wide.artwork);
  EXPECT_DOUBLE_EQ(wide.artworkWidth, 1360);
  EXPECT_DOUBLE_EQ(wide.artworkHeight, 1118);
  EXPECT_NEAR(setup::backdropLayout(600, 800, false).artworkHeight, 600 * 1017.0 / 736, 1e-9);
  EXPECT_DOUBLE_EQ(setup::backdropLayout(300, 800, false).artworkHeight, 800);

  // The application font's size sets the headline's and primary button's.
  EXPECT_DOUBLE_EQ(setup::textScale(9), 1);  // Qt's own default
  EXPECT_DOUBLE_EQ(setup::textScale(10), 1);
  EXPECT_DOUBLE_EQ(setup::textScale(12), 1.2);
  EXPECT_DOUBLE_EQ(setup::textScale(40), 2);
  EXPECT_DOUBLE_EQ(setup::textScale(-1), 1);  // a font sized in pixels
  EXPECT_DOUBLE_EQ(setup::primaryButtonHeight(1.2), 58 * 1.2);

  EXPECT_EQ(setup::stepIndicatorText(setup::stepIndicatorKey, 1, 5), "Step 2 of 5");
}

TEST(SetupMotion, TheSpringOvershootsOnceAndSettlesAtOne) {
  EXPECT_EQ(setup::springEasing(0), 0);
  EXPECT_EQ(setup::springEasing(1), 1);
  double peak = 0;
  for (int i = 0; i <= 1000; ++i) peak = std::max(peak, setup::springEasing(i / 1000.0));
  // A damping fraction of 0.7 overshoots by e^(-0.7π/√0.51), 4.6 %.
  EXPECT_NEAR(peak, 1.046, 0.002);
  EXPECT_NEAR(setup::springSettlingSeconds(), 0.74, 0.01);
  EXPECT_NEAR(setup::springPosition(setup::springSettlingSeconds()), 1, 0.001);
}

class ListenAccessTest : public ::testing::Test {
 protected:
  ListenAccessTest() {
    SimulatedDescriptors::InterfaceFacts keyboard;
    keyboard.interfaceClass = 3;
    keyboard.endpoints = {{0x81, 3, 8, 10}};
    bus_->attach(SimulatedDeviceBuilder(0x1209, 0x0001)
                     .interface(keyboard, std::string("usbhid"), Bytes{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0})
                     .build());
  }
  ~ListenAccessTest() override { world_->stop(); }

  std::shared_ptr<ManualExecutor> world_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<SimulatedUSBBus> bus_ = std::make_shared<SimulatedUSBBus>(world_);
};

TEST_F(ListenAccessTest, ReadEverySecondWhileRunningAndToldOnlyOnAChange) {
  bus_->setListenAccess(HIDListenAccess::denied);
  const auto watch = setup::ListenAccessWatch::create(bus_, world_);
  EXPECT_EQ(watch->access(), HIDListenAccess::denied);
  std::vector<std::pair<HIDListenAccess, bool>> heard;
  const Connection listening =
      watch->changed().connect([&](const HIDListenAccess& a, const bool& granted) { heard.emplace_back(a, granted); });

  watch->start();
  world_->advance(std::chrono::seconds(3));
  EXPECT_TRUE(heard.empty());
  bus_->setListenAccess(HIDListenAccess::granted);
  world_->advance(std::chrono::milliseconds(999));
  EXPECT_TRUE(heard.empty());
  world_->advance(std::chrono::milliseconds(1));
  bus_->setListenAccess(HIDListenAccess::denied);
  world_->advance(std::chrono::seconds(1));
  EXPECT_EQ(heard, (std::vector<std::pair<HIDListenAccess, bool>>{{HIDListenAccess::granted, true},
                                                                   {HIDListenAccess::denied, false}}));

  // Stopped, it reads nothing more; started again, it reads at once.
  watch->stop();
  bus_->setListenAccess(HIDListenAccess::granted);
  world_->advance(std::chrono::seconds(5));
  EXPECT_EQ(heard.size(), 2u);
  watch->start();
  EXPECT_EQ(heard.size(), 3u);
  watch->stop();
  watch->start();
  bus_->setListenAccess(HIDListenAccess::denied);
  world_->advance(std::chrono::seconds(1));
  EXPECT_EQ(heard.size(), 4u);
}

TEST_F(ListenAccessTest, ARequestGrantsOnlyWhereThePlatformDoes) {
  bus_->setListenAccess(HIDListenAccess::denied);
  const auto watch = setup::ListenAccessWatch::create(bus_, world_);
  int changes = 0;
  const Connection counting = watch->changed().connectChange([&] { ++changes; });
  EXPECT_FALSE(watch->request());
  EXPECT_EQ(changes, 0);
  bus_->setListenAccess(HIDListenAccess::denied, true);
  EXPECT_TRUE(watch->request());
  EXPECT_EQ(watch->access(), HIDListenAccess::granted);
  EXPECT_EQ(changes, 1);

  // A watch that is gone leaves its pending reading harmless.
  std::weak_ptr<setup::ListenAccessWatch> gone;
  {
    auto other = setup::ListenAccessWatch::create(bus_, world_);
    other->start();
    gone = other;
  }
  world_->advance(std::chrono::seconds(2));
  EXPECT_TRUE(gone.expired());
}

}  // namespace pollwick::setup_flow_test
