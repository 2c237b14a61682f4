// The Command Discovery workspace: its empty state, a session with two
// captures, a report and the analysis console while an analysis runs, and
// the new-session sheet with a connected device and the reference profile;
// the sidebar with every kind of capture row, events and pins, also in the
// smallest main window with the inspector on; the capture
// editor of a file with three devices; the observation sheet with its
// baseline warning; the export menu; the result panes (comparison,
// patterns, timeline).

#include <set>

#include <QCheckBox>
#include <QCoreApplication>
#include <QMenu>

#include "app_model_world.hpp"
#include "pollwick/app_discovery/discovery_workspace.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/ui_discovery/command_discovery_view.hpp"
#include "pollwick/ui_discovery/panes.hpp"
#include "pollwick/ui_discovery/capture_comparison_pane.hpp"
#include "pollwick/ui_discovery/capture_editor.hpp"
#include "pollwick/ui_discovery/discovery_timeline_pane.hpp"
#include "pollwick/ui_discovery/patterns_pane.hpp"
#include "pollwick/ui_discovery/observation_sheet.hpp"
#include "pollwick/ui_discovery/session_settings_sheet.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "screens.hpp"
#include "transfer_builders.hpp"
#include "../app_discovery/transfer_keys.hpp"

namespace pollwick::screens {

namespace discovery_screens {

// Each screen's own model, so one's sessions never show in another.
testing::AppModelWorld& emptyWorld() { return testing::worldFor<struct Tag>(); }
testing::AppModelWorld& runningWorld() { return testing::worldFor<struct Tag>(); }
testing::AppModelWorld& sheetWorld() { return testing::worldFor<struct Tag>(); }

QWidget* emptyWorkspace() { return new ui::CommandDiscoveryView(*emptyWorld().model, systemDialogs()); }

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
  return new ui::CommandDiscoveryView(*world.model, systemDialogs());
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

testing::AppModelWorld& sidebarWorld() { return testing::worldFor<struct Tag>(); }

// A biometric session with an experiment, a baseline, a synthetic and an
// unloaded capture, observations on them, two pins and a report.
DiscoverySession sidebarSession() {
  testing::AppModelWorld& world = sidebarWorld();
  Lab& lab = world.model->lab();
  // The data folder is shared with the other screens' worlds: this one's
  // session is made once and found by its id.
  static std::optional<UUID> made;
  if (!made) {
    USBDevice keyboard = testing::listedDevice(1, "Keyboard K120", 0xC31C);
    lab.createDiscoverySession("Caps Lock LED", std::nullopt, "Find the LED on/off commands");
    world.world->runReady();
    const UUID id = *lab.currentDiscoveryID();
    made = id;
    const auto device = [](double t, const char* key) { return testing::transferAt(t, key, "Keyboard K120"); };
    const UUID pressed = testing::storeSavedCapture(
        lab, "Caps Lock on and off",
        {device(0.5, "046D:C31C@1-1"), device(1.25, "046D:C31C@1-1"), device(1.5, "046D:C31C@1-2"),
         device(1.75, "1A2B:0001@1-3")});
    const UUID idle = testing::storeSavedCapture(lab, "Idle keyboard", {device(0.5, "046D:C31C@1-1")});
    const UUID generated = testing::storeSavedCapture(lab, "Generated pattern", {device(0.5, "046D:C31C@1-1")});
    lab.addCaptureToDiscoverySession(pressed, id, SessionCaptureRole::experiment);
    lab.addCaptureToDiscoverySession(idle, id, SessionCaptureRole::baseline);
    lab.addCaptureToDiscoverySession(generated, id, SessionCaptureRole::experiment);
    lab.updateDiscoverySession(id, [&](DiscoverySession& s) {
      s.deviceName = "Keyboard K120";
      s.vendorID = 0x046D;
      s.productID = 0xC31C;
      s.isBiometricDevice = true;
      s.captures[0].condition = "Caps Lock pressed twice";
      s.captures[0].eventTimeOffset = -0.3;
      s.captures[0].sourceFileName = "caps-lock.pcapng";
      s.captures[0].transferCount = 1204;
      s.captures[1].sourceFileName = "idle.pcapng";
      s.captures[1].transferCount = 311;
      s.captures[2].provenance = SessionCaptureProvenance::synthetic;
      s.captures[2].sourceFileName = "pattern.pcapng";
      SessionCapture gone = s.captures[1];
      gone.id = UUID::random();
      gone.label = "Capture D";
      gone.condition = "";
      gone.sourceFileName = "old-recording.pcapng";
      s.captures.push_back(gone);
      const auto observe = [&](const UUID& capture, ObservationKind kind, double t, double correction) {
        ObservationEvent e;
        e.id = UUID::random();
        e.captureID = capture;
        e.kind = kind;
        e.label = std::string(title(kind));
        e.timestamp = t;
        e.correction = correction;
        s.events.push_back(e);
      };
      observe(pressed, ObservationKind::ledOnObserved, 12.5, -0.2);
      observe(pressed, ObservationKind::ledOffObserved, 14.25, 0);
      observe(idle, ObservationKind::idle, 3, 0);
      EvidenceReference pin;
      pin.id = UUID::random();
      pin.captureID = pressed;
      pin.captureLabel = s.captures[0].label;
      pin.transferID = 1841;
      pin.note = "SET_REPORT 0x02";
      s.pinned.push_back(pin);
      pin.id = UUID::random();
      pin.transferID = 1907;
      pin.note = "";
      s.pinned.push_back(pin);
    });
    lab.discoveryReports.update([&](std::map<UUID, DiscoveryReport>& m) { m[id] = DiscoveryReport{}; });
    lab.discoveryTab.set(CommandDiscoveryTab::timeline);
    (void)keyboard;
  }
  lab.currentDiscoveryID.set(made);
  return *lab.currentDiscoverySession();
}

QWidget* sidebarWorkspace() {
  sidebarSession();
  auto* view = new ui::CommandDiscoveryView(*sidebarWorld().model, systemDialogs());
  view->workspace().timelineCapture.set(sidebarSession().captures[0].id);
  return view;
}

// The same session in the main window at its smallest, the inspector on.
QWidget* smallestWindow() {
  sidebarSession();
  AppModel& model = *sidebarWorld().model;
  model.showInspector.set(true);
  return areaMainWindow(model, ui::discovery::registerPanes,
                        WorkspaceSelection::of(WorkspaceSelection::Kind::discovery));
}

QWidget* captureEditor() {
  const DiscoverySession s = sidebarSession();
  SessionCapture capture = s.captures[0];
  capture.deviceKeys = {"046D:C31C@1-1", "046D:C31C@1-2"};
  auto* editor = new ui::CaptureEditor(sidebarWorld().model->lab(), s.id, capture);
  editor->setWindowFlags(Qt::Window);
  return editor;
}

QWidget* observationSheet() {
  const DiscoverySession s = sidebarSession();
  return new ui::ObservationSheet(sidebarWorld().model->lab(), s,
                                  discovery_pane::ObservationDraft{UUID::random(), s.captures[1].id, 3.25},
                                  std::nullopt);
}

QWidget* exportMenu() {
  sidebarSession();
  static ui::CommandDiscoveryView* view = new ui::CommandDiscoveryView(*sidebarWorld().model, systemDialogs());
  QMenu* menu = view->exportMenu();
  Q_EMIT menu->aboutToShow();
  menu->setParent(nullptr, Qt::Window);
  return menu;
}

}  // namespace discovery_screens


// The comparison and patterns panes, each in a world of its own.
namespace result_pane_screens {

constexpr auto IN = TransferDirection::deviceToHost;
constexpr auto OUT = TransferDirection::hostToDevice;

testing::AppModelWorld& comparisonWorld() { return testing::worldFor<struct Tag>(); }

testing::AppModelWorld& patternsWorld() { return testing::worldFor<struct Tag>(); }

testing::AppModelWorld& timelineWorld() { return testing::worldFor<struct Tag>(); }

// Idle: the keyboard's status report every 250 ms. LED on: the same, its
// second byte changed, and the SET_REPORT-like OUT transfers.
void comparisonSession(testing::AppModelWorld& world) {
  Lab& lab = world.model->lab();
  // Once per world (the worlds share their folders, so a world may load
  // another's sessions).
  static std::set<const Lab*> made;
  if (!made.insert(&lab).second) return;
  lab.createDiscoverySession("Caps Lock LED", std::nullopt, "");
  world.world->runReady();
  const UUID id = *lab.currentDiscoveryID();
  for (int side = 0; side < 2; ++side) {
    std::vector<TransferPointer> events;
    std::uint64_t n = 1;
    for (int k = 0; k < 40; ++k) {
      events.push_back(testing::labTransfer(n++, k * 0.25, "kbd", 0x81, IN,
                                            {0x01, static_cast<std::uint8_t>(side == 0 ? 0x00 : 0x02), 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x00}));
      if (side == 1 && k % 8 == 0) {
        events.push_back(testing::labTransfer(n++, k * 0.25 + 0.05, "kbd", 0x02, OUT, {0xAA, 0x01, 0x02}));
      }
    }
    if (side == 0) events.push_back(testing::labTransfer(n++, 9.9, "kbd", 0x83, IN, {0x10, 0x20}));
    std::map<std::string, std::string> devices{{"kbd", "kbd device"}};
    const auto document = std::make_shared<const CaptureDocument>(CaptureDocument::make(
        UUID::random(), side == 0 ? "Idle" : "LED on", CaptureDocument::Role::live,
        Date::fromUnixSeconds(1'797'400'000), "Pollwick", {CaptureSourceKind::interfaceMonitor}, std::move(devices),
        std::move(events), {}, 0, {}));
    lab.storeCapture(document, false);
    lab.addCaptureToDiscoverySession(document->id, id,
                                     side == 0 ? SessionCaptureRole::baseline : SessionCaptureRole::experiment);
    lab.updateDiscoverySession(id, [&](DiscoverySession& s) {
      s.captures.back().label = side == 0 ? "Idle" : "LED on";
      s.captures.back().condition = side == 0 ? "after connect" : "Caps Lock pressed";
    });
  }
  world.world->runReady();
}

QWidget* comparison() {
  comparisonSession(comparisonWorld());
  return new ui::CaptureComparisonPane(*comparisonWorld().model);
}

void finishComparison(QWidget* widget) {
  auto* pane = static_cast<ui::CaptureComparisonPane*>(widget);
  comparisonWorld().model->lab().waitForComparisons();
  comparisonWorld().world->runReady();
  pane->showUnchangedBox()->setChecked(true);
  QCoreApplication::processEvents();
}

using testing::interruptKey;

QWidget* patterns() {
  Lab& lab = patternsWorld().model->lab();
  static bool made = false;
  if (!made) {
    made = true;
    lab.createDiscoverySession("Caps Lock LED", std::nullopt, "");
    patternsWorld().world->runReady();
    DiscoveryReport r;
    r.analyzedAt = Date::fromUnixSeconds(1'797'400'000);
    RepeatedFinding repeated;
    repeated.key = interruptKey(0x81, IN, 8, "01000000");
    repeated.count = 160;
    repeated.period = 0.25;
    repeated.jitter = 0.034;
    repeated.inBaseline = true;
    r.repeated = {repeated};
    UniqueFinding unique;
    unique.key = interruptKey(0x02, OUT, 3, "AA0102");
    unique.label = "LED on";
    unique.eventsMatched = 4;
    unique.eventsOfLabel = 5;
    r.unique = {unique};
    ByteVariationFinding bytes;
    bytes.group = "EP 0x81 Interrupt IN \u00B7 8 B";
    bytes.samples = 160;
    bytes.distinctPayloads = 3;
    bytes.constantPrefix = {0x01};
    for (int i = 0; i < 8; ++i) {
      OffsetVariation v;
      v.offset = i;
      v.distinctValues = {static_cast<std::uint8_t>(i == 0 ? 1 : 0)};
      if (i == 1) {
        v.behavior = OffsetBehavior::varying;
        v.distinctValues = {0x00, 0x02};
        v.valuesByLabel = {{"LED on", {0x02}}, {"LED off", {0x00}}};
        v.separatesLabels = true;
      }
      if (i == 7) v.behavior = OffsetBehavior::counter;
      bytes.offsets.push_back(v);
    }
    r.byteVariations = {bytes};
    SequenceFinding sequence;
    sequence.label = "LED on";
    sequence.occurrences = 5;
    sequence.commonSequence = {interruptKey(0x02, OUT, 3, "AA0102"), interruptKey(0x81, IN, 8, "01020000")};
    sequence.similarity = {1.0, 0.83, 0.8};
    r.sequences = {sequence};
    TimingFinding timing;
    timing.key = interruptKey(0x02, OUT, 3, "AA0102");
    timing.label = "LED on";
    timing.median = 0.042;
    timing.minimum = -0.012;
    timing.maximum = 0.09;
    r.timing = {timing};
    RequestResponseFinding rr;
    rr.request = interruptKey(0x02, OUT, 3, "AA0102");
    rr.response = interruptKey(0x81, IN, 8, "?");
    rr.count = 4;
    rr.requestCount = 5;
    rr.medianLatency = 0.0081;
    r.requestResponse = {rr};
    r.openQuestions = {"Whether byte 1 of EP 0x81 follows the LED or the key press."};
    const UUID id = *lab.currentDiscoveryID();
    lab.discoveryReports.update([&](std::map<UUID, DiscoveryReport>& m) { m[id] = r; });
  }
  return new ui::PatternsPane(*patternsWorld().model);
}

// The "LED on" capture with three observations as flags, a transfer
// selected and a range dragged on the lanes.
QWidget* timeline() {
  testing::AppModelWorld& world = timelineWorld();
  Lab& lab = world.model->lab();
  comparisonSession(world);
  static discovery_pane::DiscoveryWorkspace workspace(*world.model);
  const DiscoverySession session = *lab.currentDiscoverySession();
  const UUID captureID = session.captures.back().id;
  if (session.events.empty()) {
    lab.updateDiscoverySession(session.id, [&](DiscoverySession& s) {
      for (int k = 0; k < 3; ++k) {
        s.events.push_back(ObservationEvent::make(UUID::random(), captureID, ObservationKind::ledOnObserved, "LED on",
                                                  k * 3.5 + 1.9, 0.05, "", Date::fromUnixSeconds(1'797'400'000),
                                                  std::nullopt));
      }
    });
    world.world->runReady();
  }
  workspace.timelineCapture.set(captureID);
  lab.selectedEventID.set(std::nullopt);
  return new ui::DiscoveryTimelinePane(workspace);
}

void finishTimeline(QWidget* widget) {
  auto* pane = static_cast<ui::DiscoveryTimelinePane*>(widget);
  const LaneModel& lanes = pane->lanes()->canvas()->model();
  if (lanes.count() > 3) timelineWorld().model->lab().selectedEventID.set(lanes.id(3));
  pane->lanes()->canvas()->onRange(ui::LaneRange{1.8, 4.2});
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

}  // namespace result_pane_screens

void addDiscoveryScreens(std::vector<Screen>& screens) {
  using namespace discovery_screens;
  screens.push_back({"discovery-empty", QSize(1100, 700), emptyWorkspace, {}});
  screens.push_back({"discovery-session-running", QSize(1360, 760), runningWorkspace, {}});
  screens.push_back({"discovery-new-session-sheet", QSize(520, 320), newSessionSheet, {}});
  screens.push_back({"discovery-sidebar", QSize(1360, 760), sidebarWorkspace, {}});
  screens.push_back({"discovery-main-window-980x600", QSize(980, 600), smallestWindow, {}});
  screens.push_back({"discovery-capture-editor", QSize(380, 420), captureEditor, {}});
  screens.push_back({"discovery-observation-sheet", QSize(460, 400), observationSheet, {}});
  screens.push_back({"discovery-export-menu", QSize(260, 200), exportMenu, {}});
  screens.push_back({"discovery-comparison", QSize(1000, 720), result_pane_screens::comparison,
                     result_pane_screens::finishComparison});
  screens.push_back({"discovery-patterns", QSize(700, 760), result_pane_screens::patterns, {}});
  screens.push_back({"discovery-timeline", QSize(760, 480), result_pane_screens::timeline,
                     result_pane_screens::finishTimeline});
}

}  // namespace pollwick::screens
