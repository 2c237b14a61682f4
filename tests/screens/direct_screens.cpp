// The Direct Device Analysis workspace: its empty state with a connected
// device, a session of the recorded keyboard with a finished run on the
// results tab, and the probe options popover.

#include "app_model_world.hpp"
#include "pollwick/app_direct/direct_workspace.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/ui_direct/direct_analysis_view.hpp"
#include "pollwick/ui_direct/direct_parts.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "screens.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::screens {

namespace direct_screens {

ui::Dialogs& dialogs() {
  static ui::QtDialogs d;
  return d;
}

// Each screen's own model, so one's sessions never show in another.
testing::AppModelWorld& emptyWorld() {
  static testing::AppModelWorld world;
  return world;
}
testing::AppModelWorld& sessionWorld() {
  static testing::AppModelWorld world;
  return world;
}

QWidget* emptyWorkspace() {
  testing::AppModelWorld& world = emptyWorld();
  if (world.model->devices().empty()) world.model->upsertDevice(testing::listedDevice(7, "Macro Pad", 0x0042));
  return new ui::DirectAnalysisView(*world.model, dialogs());
}

// The recorded keyboard's session after one whole run, on the results tab
// with a step selected.
QWidget* sessionWorkspace() {
  testing::AppModelWorld& world = sessionWorld();
  Lab& lab = world.model->lab();
  if (lab.directSessions().empty()) {
    for (const auto& file : testing::umockdevRecordings()) {
      if (file.filename() == "usbkbd.umockdev") world.addRecordings({file});
    }
    for (const USBDevice& d : world.model->devices()) {
      if (d.vidPidText() == "05F3:0007") lab.createDirectSession(d);
    }
    if (lab.startDirectAnalysis()) {
      lab.waitForProbe();
      world.world->runReady();
    }
    lab.directTab.set(DirectAnalysisTab::results);
    if (const auto session = lab.currentDirectSession(); session && session->lastRun()) {
      const auto& steps = session->lastRun()->steps;
      if (steps.size() > 1) lab.directSelectedStep.set(steps[1].id);
    }
  }
  return new ui::DirectAnalysisView(*world.model, dialogs());
}

QWidget* optionsPopover() {
  static direct_pane::DirectWorkspace workspace(*emptyWorld().model);
  return new ui::ProbeOptionsForm(workspace);
}

}  // namespace direct_screens

void addDirectScreens(std::vector<Screen>& screens) {
  using namespace direct_screens;
  screens.push_back({"direct-empty", QSize(1200, 720), emptyWorkspace, {}});
  screens.push_back({"direct-session-results", QSize(1400, 860), sessionWorkspace, {}, true});
  screens.push_back({"direct-probe-options", QSize(360, 240), optionsPopover, {}});
}

}  // namespace pollwick::screens
