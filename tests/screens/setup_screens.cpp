#include <memory>
#include <string>

#include <QMenuBar>

#include "app_model_world.hpp"
#include "external_tools.hpp"
#include "pollwick/app_shell/project_open_router.hpp"
#include "pollwick/app_shell/setup_flow.hpp"
#include "pollwick/ui_devices/panes.hpp"
#include "pollwick/ui_shell/app_actions.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "pollwick/ui_shell/setup_view.hpp"
#include "pollwick/ui_shell/window_registry.hpp"
#include "pollwick/usb_access_simulator/simulated_device.hpp"
#include "screens.hpp"

namespace pollwick::screens {

namespace setup_screens {
// A bus with a keyboard, whose hidraw access each screen sets.
testing::AppModelWorld& world() {
  return testing::worldFor<struct Tag>([](testing::AppModelWorld& made) {
    SimulatedDescriptors::InterfaceFacts hid;
    hid.interfaceClass = 3;
    hid.interfaceSubClass = 1;
    hid.interfaceProtocol = 1;
    hid.endpoints = {{0x81, 3, 8, 10}};
    made.attach(SimulatedDeviceBuilder(0x1209, 0x0001)
                    .strings("Pollwick", "Test Keyboard")
                    .interface(hid, std::string("usbhid"), Bytes{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0})
                    .build());
  });
}

// Settings of their own, with transparency reduced or not.
std::shared_ptr<Settings> settings(bool reduceTransparency) {
  static testing::TemporaryFolder folder("pollwick-setup-screens-");
  static const auto plain = std::make_shared<Settings>(folder.path() / "plain.json", world().world);
  static const auto reduced = [] {
    auto made = std::make_shared<Settings>(folder.path() / "reduced.json", world().world);
    made->setBoolean(setup::reduceTransparencySetting, true);
    return made;
  }();
  return reduceTransparency ? reduced : plain;
}

QWidget* flow(setup::Step step, HIDListenAccess access = HIDListenAccess::denied, bool reduceTransparency = false) {
  static setup::SetupPresenter presenter;
  presenter.step.set(step);
  world().bus->setListenAccess(access);
  return new ui::SetupView(presenter, {}, {settings(reduceTransparency), world().bus, world().world, {}});
}

// The main window at its smallest, covered by the flow.
QWidget* coveredWindow() {
  static ProjectOpenRouter router;
  static ui::WindowRegistry windows(*world().model, router, [] {
    ui::PaneRegistry panes;
    ui::devices::registerPanes(panes);
    return panes;
  }());
  world().settings->remove(setup::setupCompletedSetting);
  setup::SetupPresenter::shared().step.set(setup::Step::permissions);
  auto* window = new ui::MainWindow(*world().model, router, windows.panes(), [] {});
  windows.actions().fillMenuBar(window->menuBar());
  return window;
}
}  // namespace setup_screens

void addSetupScreens(std::vector<Screen>& screens) {
  using namespace setup_screens;
  using setup::Step;
  const std::pair<Step, const char*> pages[] = {
      {Step::welcome, "welcome"}, {Step::features, "features"}, {Step::permissions, "permissions"},
      {Step::privacy, "privacy"}, {Step::ready, "ready"},
  };
  for (const auto& page : pages) {
    const Step step = page.first;
    const std::string name = page.second;
    screens.push_back({"setup-" + name, QSize(1360, 860), [step] { return flow(step); }, {}});
    screens.push_back({"setup-" + name + "-600x800", QSize(600, 800), [step] { return flow(step); }, {}});
  }
  screens.push_back({"setup-permissions-reduce-transparency", QSize(1360, 860),
                     [] { return flow(Step::permissions, HIDListenAccess::denied, true); }, {}});
  screens.push_back({"setup-permissions-granted", QSize(1360, 860),
                     [] { return flow(Step::permissions, HIDListenAccess::granted); }, {}});
  screens.push_back({"setup-main-window-980x600", QSize(980, 600), [] { return coveredWindow(); }, {}});
}

}  // namespace pollwick::screens
