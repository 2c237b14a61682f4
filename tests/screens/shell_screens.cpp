#include <map>
#include <memory>
#include <string>

#include <QMenuBar>

#include "app_model_world.hpp"
#include "external_tools.hpp"
#include "pollwick/app_shell/project_open_router.hpp"
#include "pollwick/ui_devices/panes.hpp"
#include "pollwick/ui_inspector/panes.hpp"
#include "pollwick/ui_shell/app_actions.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_shell/window_registry.hpp"
#include "pollwick/usb_access_simulator/simulated_device.hpp"
#include "screens.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::screens {

namespace shell_screens {
// Every recorded machine of the fixtures, with a history of their arrival.
testing::AppModelWorld& world() {
  return testing::worldFor<struct Tag>([](testing::AppModelWorld& made) {
    made.addRecordings(testing::umockdevRecordings());
    for (const auto& device : made.model->devices()) made.model->recordConnection(device);
  });
}

ui::WindowRegistry& registry() {
  static ProjectOpenRouter router;
  static ui::WindowRegistry windows(*world().model, router, [] {
    ui::PaneRegistry panes;
    ui::devices::registerPanes(panes);
    ui::inspector::registerPanes(panes);
    return panes;
  }());
  return windows;
}

// The main window at its first size, showing `selection`.
QWidget* mainWindow(std::optional<WorkspaceSelection> selection) {
  AppModel& model = *world().model;
  model.searchText.set("");
  model.setSelection(selection);
  auto* window = new ui::MainWindow(model, registry().router(), registry().panes(), [] {});
  registry().actions().fillMenuBar(window->menuBar());
  return window;
}

// A receiver with a long name (an input device, so the caution shows too),
// for the device header at the window's sizes.
testing::AppModelWorld& longNameWorld() {
  return testing::worldFor<struct Tag>([](testing::AppModelWorld& made) {
    made.attach(SimulatedDeviceBuilder(0x046D, 0xC52B)
                    .strings("Quillory", "Quillory Wireless Receiver for Keyboard, Mouse and Presenter (Unifying Edition)")
                    .interface({.number = 0, .interfaceClass = 3, .interfaceSubClass = 1, .interfaceProtocol = 1},
                               std::string("usbhid"), Bytes{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0})
                    .build());
  });
}

QWidget* longNameWindow() {
  AppModel& model = *longNameWorld().model;
  model.setSelection(WorkspaceSelection::device(model.devices().front().id));
  auto* window = new ui::MainWindow(model, registry().router(), registry().panes(), [] {});
  registry().actions().fillMenuBar(window->menuBar());
  return window;
}

// The main window on the Projects pane with a project open for editing
// (the navigator's indicator, the console's line); the project closes with
// the window, so the other screens show none.
QWidget* mainWindowWithProject() {
  static testing::TemporaryFolder folder("pollwick-screens-projects-");
  const auto url = folder.path() / "Keyboard LEDs.pollwick";
  if (!std::filesystem::exists(url)) {
    auto project = ResearchProject::create(url, "Keyboard LEDs", {"hid", "led"}, "screens");
    project->addNote("Caps Lock report", "Output report 0x01, bit 1.");
    project->addNote("Open questions", "- Does the scroll lock LED answer?");
    project->close();
  }
  AppModel& model = *world().model;
  model.research().open(url, false, false);
  while (world().world->runReady() > 0) {
  }
  QWidget* window = mainWindow(WorkspaceSelection::of(WorkspaceSelection::Kind::projects));
  QObject::connect(window, &QObject::destroyed, [] {
    world().model->research().closeProject();
    while (world().world->runReady() > 0) {
    }
  });
  return window;
}

std::uint64_t firstHIDDevice() {
  for (const auto& d : world().model->devices()) {
    if (d.primaryClass() == 0x03) return d.id;
  }
  return world().model->devices().empty() ? 0 : world().model->devices().front().id;
}
}  // namespace shell_screens

QWidget* areaMainWindow(AppModel& model, void (*registerPanes)(ui::PaneRegistry&), const WorkspaceSelection& selection) {
  static ProjectOpenRouter router;
  static std::map<AppModel*, std::unique_ptr<ui::WindowRegistry>> registries;
  std::unique_ptr<ui::WindowRegistry>& windows = registries[&model];
  if (!windows) {
    ui::PaneRegistry panes;
    registerPanes(panes);
    windows = std::make_unique<ui::WindowRegistry>(model, router, std::move(panes));
  }
  model.setSelection(selection);
  auto* window = new ui::MainWindow(model, windows->router(), windows->panes(), [] {});
  windows->actions().fillMenuBar(window->menuBar());
  return window;
}

void addShellScreens(std::vector<Screen>& screens) {
  using namespace shell_screens;
  const QSize size(1360, 860);
  screens.push_back({"main-window", size, [] { return mainWindow(WorkspaceSelection::of(WorkspaceSelection::Kind::devices)); }, {}, true});
  screens.push_back({"main-window-device", size, [] { return mainWindow(WorkspaceSelection::device(firstHIDDevice())); }, {}, true});
  screens.push_back({"main-window-disconnected", size, [] { return mainWindow(WorkspaceSelection::device(0xDEAD)); }, {}});
  screens.push_back({"main-window-project", size, [] { return mainWindowWithProject(); }, {}});
  screens.push_back({"main-window-placeholder", size,
                     [] { return mainWindow(WorkspaceSelection::of(WorkspaceSelection::Kind::reports)); }, {}});
  // The protocol inspector at the smallest window and the first.
  for (const QSize at : {QSize(980, 600), QSize(1360, 860)}) {
    screens.push_back({"main-window-inspector-" + std::to_string(at.width()) + "x" + std::to_string(at.height()), at,
                       [] { return mainWindow(WorkspaceSelection::of(WorkspaceSelection::Kind::inspector)); }, {}});
  }
  // The device header at the smallest window, a middle size and the first.
  for (const QSize at : {QSize(980, 600), QSize(1200, 800), QSize(1360, 860)}) {
    screens.push_back({"device-header-" + std::to_string(at.width()) + "x" + std::to_string(at.height()), at,
                       [] { return longNameWindow(); }, {}});
  }
}

}  // namespace pollwick::screens
