// The Direct Device Analysis workspace: its empty state with a connected
// device; a session of the recorded keyboard with a finished run on the
// results tab, the activity tab with the detailed log (all, then warnings
// and errors only), the LED tab with its notice, the command information
// with a saved profile's commands and the detail column's three views, its
// hex view also in the smallest main window; and the probe options popover.

#include <algorithm>

#include <QAbstractButton>
#include <QCheckBox>

#include "app_model_world.hpp"
#include "pollwick/app_direct/direct_workspace.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/ui_direct/direct_analysis_view.hpp"
#include "pollwick/ui_direct/direct_parts.hpp"
#include "pollwick/ui_direct/direct_tabs.hpp"
#include "pollwick/ui_direct/panes.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "screens.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::screens {

namespace direct_screens {

// Each screen's own model, so one's sessions never show in another.
testing::AppModelWorld& emptyWorld() { return testing::worldFor<struct Tag>(); }
testing::AppModelWorld& sessionWorld() { return testing::worldFor<struct Tag>(); }

QWidget* emptyWorkspace() {
  testing::AppModelWorld& world = emptyWorld();
  if (world.model->devices().empty()) world.model->upsertDevice(testing::listedDevice(7, "Macro Pad", 0x0042));
  return new ui::DirectAnalysisView(*world.model, systemDialogs());
}

// The recorded keyboard's session after one whole run, with the second step
// selected.
void probeKeyboard(testing::AppModelWorld& world) {
  Lab& lab = world.model->lab();
  if (!lab.directSessions().empty()) return;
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
  if (const auto session = lab.currentDirectSession(); session && session->lastRun()) {
    const auto& steps = session->lastRun()->steps;
    if (steps.size() > 1) lab.directSelectedStep.set(steps[1].id);
  }
}

QWidget* workspaceOn(testing::AppModelWorld& world, DirectAnalysisTab tab, bool console = false) {
  probeKeyboard(world);
  world.model->lab().directTab.set(tab);
  world.model->showConsole.set(console);
  return new ui::DirectAnalysisView(*world.model, systemDialogs());
}

// On the results tab.
QWidget* sessionWorkspace() { return workspaceOn(sessionWorld(), DirectAnalysisTab::results); }

// The activity tab with the detailed log below it.
QWidget* activityWorkspace() { return workspaceOn(sessionWorld(), DirectAnalysisTab::activity, true); }

void problemsOnly(QWidget* view) {
  static_cast<ui::DirectAnalysisView*>(view)->logPane()->problemsOnly()->setChecked(true);
}

// Two observations, one conclusive: the notice shows.
QWidget* ledWorkspace() {
  testing::AppModelWorld& world = sessionWorld();
  probeKeyboard(world);
  Lab& lab = world.model->lab();
  if (lab.currentDirectSession() && lab.currentDirectSession()->observations.empty()) {
    lab.addLEDObservation(LEDState::on, ObservationCause::usbPowerOrConnect, "Green after plugging in");
    lab.addLEDObservation(LEDState::noChange, ObservationCause::afterHostCommand, "");
  }
  return workspaceOn(world, DirectAnalysisTab::led);
}

// A saved profile of the keyboard with two commands.
QWidget* commandsWorkspace() {
  testing::AppModelWorld& world = sessionWorld();
  probeKeyboard(world);
  Lab& lab = world.model->lab();
  const auto& profiles = lab.profiles();
  if (std::none_of(profiles.begin(), profiles.end(),
                   [](const DeviceProfile& p) { return p.name == "Keyboard (manual)"; })) {
    DeviceProfile profile;
    profile.id = UUID::random();
    profile.name = "Keyboard (manual)";
    profile.vendorID = 0x05F3;
    profile.productID = 0x0007;
    profile.safety.isBiometricDevice = false;
    CommandDefinition caps;
    caps.id = UUID::random();
    caps.name = "Caps Lock LED";
    caps.vendorID = 0x05F3;
    caps.productID = 0x0007;
    caps.transport = CommandTransport::hidOutputReport(0);
    caps.payload = {0x02};
    caps.safety = SafetyClass::indicator;
    caps.verification = VerificationStatus::documented;
    caps.sourceReference = "HID usage tables, LED page";
    CommandDefinition probe = caps;
    probe.id = UUID::random();
    probe.name = "Unknown vendor read";
    probe.transport = CommandTransport::bulkOut();
    probe.payload = {};
    probe.safety = SafetyClass::readOnly;
    probe.verification = VerificationStatus::candidate;
    probe.sourceReference.clear();
    profile.commands = {caps, probe};
    lab.saveProfile(profile, "");
    lab.waitForWrites();
    world.world->runReady();
  }
  return workspaceOn(world, DirectAnalysisTab::commands);
}

// The detail column on one of its three views.
std::function<void(QWidget*)> detailTab(int index) {
  return [index](QWidget* view) {
    static_cast<ui::DirectAnalysisView*>(view)->detailColumn()->tabPicker()->segment(index)->click();
  };
}

// The session in the main window at its smallest, the detail column on its
// hex view.
QWidget* smallestWindow() {
  testing::AppModelWorld& world = sessionWorld();
  probeKeyboard(world);
  world.model->lab().directTab.set(DirectAnalysisTab::results);
  world.model->showConsole.set(false);
  world.model->showInspector.set(true);
  return areaMainWindow(*world.model, ui::direct::registerPanes,
                        WorkspaceSelection::of(WorkspaceSelection::Kind::directAnalysis));
}

void smallestWindowOnHex(QWidget* window) {
  if (auto* view = dynamic_cast<ui::DirectAnalysisView*>(static_cast<ui::MainWindow*>(window)->pane())) {
    detailTab(2)(view);
  }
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
  screens.push_back({"direct-activity", QSize(1400, 860), activityWorkspace, {}, true});
  screens.push_back({"direct-log-problems", QSize(1400, 860), activityWorkspace, problemsOnly, true});
  screens.push_back({"direct-detail-descriptors", QSize(1400, 860), sessionWorkspace, detailTab(0), true});
  screens.push_back({"direct-detail-transfer", QSize(1400, 860), sessionWorkspace, detailTab(1), true});
  screens.push_back({"direct-detail-hex", QSize(1400, 860), sessionWorkspace, detailTab(2), true});
  screens.push_back({"direct-main-window-980x600-hex", QSize(980, 600), smallestWindow, smallestWindowOnHex, true});
  // These two add to the session's world: after the others.
  screens.push_back({"direct-led", QSize(1400, 860), ledWorkspace, {}, true});
  screens.push_back({"direct-commands", QSize(1400, 860), commandsWorkspace, {}, true});
  screens.push_back({"direct-probe-options", QSize(360, 240), optionsPopover, {}});
}

}  // namespace pollwick::screens
