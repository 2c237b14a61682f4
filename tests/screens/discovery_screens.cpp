// The Command Discovery workspace: its empty state, a session with two
// captures, a report and the analysis console while an analysis runs, and
// the new-session sheet with a connected device and the reference profile.

#include "app_model_world.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/ui_discovery/command_discovery_view.hpp"
#include "pollwick/ui_discovery/session_settings_sheet.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "screens.hpp"
#include "transfer_builders.hpp"

namespace pollwick::screens {

namespace discovery_screens {

ui::Dialogs& dialogs() {
  static ui::QtDialogs d;
  return d;
}

// Each screen's own model, so one's sessions never show in another.
testing::AppModelWorld& emptyWorld() {
  static testing::AppModelWorld world;
  return world;
}
testing::AppModelWorld& runningWorld() {
  static testing::AppModelWorld world;
  return world;
}
testing::AppModelWorld& sheetWorld() {
  static testing::AppModelWorld world;
  return world;
}

QWidget* emptyWorkspace() { return new ui::CommandDiscoveryView(*emptyWorld().model, dialogs()); }

// A session with a baseline and an experiment capture, in the middle of an
// analysis: its progress in the toolbar and the console, the log so far.
QWidget* runningWorkspace() {
  testing::AppModelWorld& world = runningWorld();
  Lab& lab = world.model->lab();
  if (lab.discoverySessions().empty()) {
    lab.createDiscoverySession("Caps Lock LED", std::nullopt, "Find the LED on/off commands");
    world.world->runReady();
    const UUID id = *lab.currentDiscoveryID();
    std::vector<TransferEvent> quiet{testing::transferAt(0.5, "046D:C31C@1-1", "Keyboard K120")};
    std::vector<TransferEvent> pressed{testing::transferAt(0.5, "046D:C31C@1-1", "Keyboard K120"),
                                       testing::transferAt(1.25, "046D:C31C@1-1", "Keyboard K120")};
    lab.addCaptureToDiscoverySession(testing::storeSavedCapture(lab, "Idle keyboard", std::move(quiet)), id,
                                     SessionCaptureRole::baseline);
    lab.addCaptureToDiscoverySession(testing::storeSavedCapture(lab, "Caps Lock on and off", std::move(pressed)), id,
                                     SessionCaptureRole::experiment);
    using Level = AnalysisLogLine::Level;
    lab.discoveryLog.set({
        AnalysisLogLine::make(Level::info, "Analysis started: 2 captures, 4 observations."),
        AnalysisLogLine::make(Level::info, "Periodic background: 1 stream (interrupt IN 0x81, 8 ms)."),
        AnalysisLogLine::make(Level::warning, "Observation \"LED off\" has no transfer within 0.50 s."),
        AnalysisLogLine::make(Level::error, "Capture B: 3 transfers without a timestamp were left out."),
        AnalysisLogLine::make(Level::done, "Previous run: 5 candidates, 2 strong."),
        AnalysisLogLine::make(Level::info, "Analysis started: 2 captures, 4 observations."),
    });
    lab.analysisRunning.set(true);
    lab.analysisProgress.set(0.42);
    lab.discoveryTab.set(CommandDiscoveryTab::candidates);
  }
  return new ui::CommandDiscoveryView(*world.model, dialogs());
}

// The new-session sheet with a keyboard connected (a hub left out of the
// picker) and the reference profile.
QWidget* newSessionSheet() {
  testing::AppModelWorld& world = sheetWorld();
  if (world.model->devices().empty()) {
    USBDevice keyboard = testing::listedDevice(1, "Keyboard K120", 0xC31C);
    keyboard.deviceClass = Observed<std::uint8_t>(0);
    USBDevice hub = testing::listedDevice(2, "USB2.0 Hub", 0x0608);
    hub.deviceClass = Observed<std::uint8_t>(9);
    world.model->upsertDevice(keyboard);
    world.model->upsertDevice(hub);
  }
  auto* sheet = new ui::SessionSettingsSheet(*world.model, std::nullopt);
  return sheet;
}

}  // namespace discovery_screens

void addDiscoveryScreens(std::vector<Screen>& screens) {
  using namespace discovery_screens;
  screens.push_back({"discovery-empty", QSize(1100, 700), emptyWorkspace, {}});
  screens.push_back({"discovery-session-running", QSize(1360, 760), runningWorkspace, {}});
  screens.push_back({"discovery-new-session-sheet", QSize(520, 320), newSessionSheet, {}});
}

}  // namespace pollwick::screens
