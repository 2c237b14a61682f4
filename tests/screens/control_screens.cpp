// The Device Control Studio: with no device, with a device no profile
// applies to, with the chosen device unplugged, and with a log holding an
// answered, a failed and a mismatched command (the answer is saved into
// the profile: these screens come last).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QDialog>
#include <QListWidget>

#include "../usb_access/simulated_bus_support.hpp"
#include "app_model_world.hpp"
#include "every_area_panes.hpp"
#include "no_dialogs.hpp"
#include "pollwick/app_control/control_studio.hpp"
#include "pollwick/ui_control/control_studio_view.hpp"
#include "pollwick/ui_control/run_detail_view.hpp"
#include "pollwick/ui_control/sequence_editor_view.hpp"
#include "pollwick/ui_control/test_sequences_view.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "screens.hpp"

namespace pollwick::screens {

namespace control_screens {

CommandDefinition command(std::string name, CommandTransport transport, Bytes payload = {}) {
  CommandDefinition c;
  c.id = UUID::random();
  c.name = std::move(name);
  c.category = CommandCategory::led;
  c.vendorID = 0x1209;
  c.productID = 0x0001;
  c.transport = std::move(transport);
  c.payload = std::move(payload);
  c.timeoutMs = 1000;
  c.safety = SafetyClass::indicator;
  c.verification = VerificationStatus::verified;
  c.sourceReference = "Widget datasheet §4.2";
  return c;
}

// The widget's profile that allows indicator commands, `interval` apart.
DeviceProfile widgetProfile(std::int64_t interval) {
  DeviceProfile profile;
  profile.id = UUID::random();
  profile.name = "Widget LEDs";
  profile.manufacturer = "Quillory";
  profile.vendorID = 0x1209;
  profile.productID = 0x0001;
  profile.safety = SafetyPolicy{.isBiometricDevice = false,
                                .allowPayloadCapture = true,
                                .allowCommands = true,
                                .minimumCommandIntervalMs = interval,
                                .maximumSafetyClass = SafetyClass::indicator};
  return profile;
}

// Moves the world's time on until `done` (sends finish on the executors'
// threads, after the profile's interval).
void until(testing::AppModelWorld& w, const std::function<bool()>& done) {
  for (int i = 0; i < 5000 && !done(); ++i) {
    w.bus->advance(std::chrono::milliseconds(10));
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

enum class State { noDevice, notConfigured, disconnected, log, narrowLog };

QWidget* pane(State state) {
  testing::AppModelWorld& w = testing::worldForKey<struct Tag>(state);
  if (state == State::noDevice) return new ui::ControlStudioView(*w.model);
  const USBDevice widget = w.attach(testing::widgetBuilder().build());
  if (state == State::notConfigured) return new ui::ControlStudioView(*w.model);
  if (state == State::disconnected) {
    w.attach(testing::widgetBuilder(0x0003, "Gadget", 3, "SN-3").build());
    auto* view = new ui::ControlStudioView(*w.model);
    view->studio().chooseDevice(widget.id);
    w.bus->detach(widget.id);
    w.model->handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{widget.id, widget.displayName()}});
    return view;
  }

  const CommandDefinition on = command("LED On", CommandTransport::control({0x40, 0x01, 0, 0, 0}));
  const CommandDefinition off = command("LED Off", CommandTransport::control({0x40, 0x02, 0, 0, 0}));
  CommandDefinition status = command("Read LED state", CommandTransport::control({0xC0, 0x03, 0, 0, 2}));
  status.safety = SafetyClass::readOnly;
  ResponseExpectation expected;
  expected.pattern = {0xAA};
  expected.timeoutMs = 500;
  status.expectedResponse = expected;
  CommandDefinition hid = command("Status light (HID)", CommandTransport::hidOutputReport(0), Bytes{1, 0});
  hid.interfaceNumber = 1;
  DeviceProfile profile = widgetProfile(100);
  profile.commands = {on, off, status, hid};
  // The profile the log screen answered into is on disk: this screen has
  // its own.
  w.model->lab().profiles.set({});
  w.model->lab().saveProfile(profile, "");
  w.bus->onControl(widget.id, SetupMatch{0x40, std::nullopt, std::nullopt, std::nullopt}, ControlReply{});
  w.bus->onControl(widget.id, SetupMatch{0xC0, 0x03, std::nullopt, std::nullopt}, ControlReply{0, Bytes{0x55, 0x00}});
  w.model->lab().controlConfirmed.modify([&](std::set<std::uint64_t>& s) { s.insert(widget.id); });

  auto* view = new ui::ControlStudioView(*w.model);
  ControlStudio& studio = view->studio();
  std::size_t expectedEntries = 0;
  for (const CommandDefinition& c : {on, status, hid, off}) {
    studio.requestSend(c);
    ++expectedEntries;
    until(w, [&] { return studio.log().size() == expectedEntries; });
  }
  // The On answered; the Off still asks.
  studio.answer(studio.log().back().id, VerificationRecord::Outcome::confirmed);
  return view;
}

enum class Features { led, ledBlinking, monitor, ledInMainWindow };

// The widget with an LED feature (colours, levels, the blink test), or a
// button monitor with decoded input; diagnostics close the column.
QWidget* featurePane(Features which) {
  testing::AppModelWorld* w = &testing::worldForKey<struct Tag>(which);
  const USBDevice widget = w->attach(testing::widgetBuilder().build());
  const CommandDefinition on = command("LED On", CommandTransport::control({0x40, 0x01, 0, 0, 0}));
  const CommandDefinition off = command("LED Off", CommandTransport::control({0x40, 0x02, 0, 0, 0}));
  CommandDefinition red = command("Red", CommandTransport::control({0x40, 0x05, 1, 0, 0}));
  CommandDefinition green = command("Green", CommandTransport::control({0x40, 0x05, 2, 0, 0}));
  CommandDefinition candidate = command("Blink", CommandTransport::control({0x40, 0x06, 0, 0, 0}));
  candidate.verification = VerificationStatus::candidate;
  CommandDefinition dim = command("Dim", CommandTransport::control({0x40, 0x07, 25, 0, 0}));
  CommandDefinition bright = command("Bright", CommandTransport::control({0x40, 0x07, 100, 0, 0}));
  DeviceProfile profile = widgetProfile(250);
  profile.commands = {on, off, red, green, candidate, dim, bright};
  ProfileFeature led;
  led.id = UUID::random();
  led.kind = ProfileFeature::Kind::led;
  led.name = "Status & Power LED";
  led.actions = {{ProfileFeature::Action::on, on.id},
                 {ProfileFeature::Action::off, off.id},
                 {ProfileFeature::Action::blink, candidate.id}};
  led.colorCommands = {{"red", red.id}, {"Green", green.id}};
  led.brightnessCommands = {{100, bright.id}, {25, dim.id}};
  led.minimumToggleIntervalMs = 400;
  ResponseDecoder buttons;
  buttons.id = UUID::random();
  buttons.name = "Buttons";
  buttons.endpointAddress = testing::kInterruptIn;
  buttons.prefix = {0x01};
  buttons.verification = VerificationStatus::documented;
  ResponseDecoder::Field pressed;
  pressed.name = "Pressed";
  pressed.offset = 1;
  pressed.encoding = ResponseDecoder::Field::Encoding::bits;
  pressed.values = {{"0", "Released"}, {"1", "Pressed"}};
  ResponseDecoder::Field level;
  level.name = "Level";
  level.offset = 2;
  level.size = 2;
  level.unit = "mV";
  buttons.fields = {pressed, level};
  ProfileFeature monitor;
  monitor.id = UUID::random();
  monitor.kind = ProfileFeature::Kind::buttonMonitor;
  monitor.name = "Front Button";
  monitor.decoderID = buttons.id;
  monitor.actions = {{ProfileFeature::Action::query, on.id}};
  if (which == Features::monitor) {
    profile.decoders = {buttons};
    profile.features = {monitor};
    TransferEvent input;
    input.timestamp = 12.3456;
    input.deviceKey = widget.captureKey();
    input.direction = TransferDirection::deviceToHost;
    input.endpointAddress = Observed<std::uint8_t>(testing::kInterruptIn);
    input.payload = PayloadState::captured(Bytes{0x01, 0x01, 0xE8, 0x03}, 4);
    std::vector<TransferEvent> events{input};
    w->model->lab().live().append(std::move(events));
  } else {
    profile.features = {led};
  }
  // The library on disk is shared by the screens: this one has its own.
  w->model->lab().profiles.set({});
  w->model->lab().saveProfile(profile, "");
  w->model->lab().controlConfirmed.modify([&](std::set<std::uint64_t>& s) { s.insert(widget.id); });
  w->bus->onControl(widget.id, SetupMatch{0x40, std::nullopt, std::nullopt, std::nullopt}, ControlReply{});
  if (which == Features::ledInMainWindow) {
    w->model->showInspector.set(true);
    return areaMainWindow(*w->model, testing::registerEveryArea,
                          WorkspaceSelection::of(WorkspaceSelection::Kind::control));
  }
  auto* view = new ui::ControlStudioView(*w->model);
  if (which == Features::ledBlinking) view->studio().startBlink(on, off, 500, 5, 10);
  return view;
}

// The Test Sequences pane: empty, with full lists, asking the operator, and
// its run detail (passed, legacy) and history entry.
enum class Sequences { empty, lists, question, runPassed, runLegacy, historyEntry };

testing::NoDialogs& noDialogs() {
  static testing::NoDialogs d;
  return d;
}

TestRunResult sequenceResult(std::string name, TestRunResult::Outcome outcome, double started,
                             std::optional<TestStopReason> reason = std::nullopt) {
  TestRunResult r;
  r.id = UUID::random();
  r.sequenceID = UUID::random();
  r.sequenceName = std::move(name);
  r.profileName = "Widget LEDs";
  r.profileRevision = 3;
  r.deviceLabel = "Widget (1209:0001)";
  r.startedAt = Date{started};
  r.finishedAt = Date{started + 6.25};
  r.outcome = outcome;
  r.commandsSent = 10;
  r.stopReason = std::move(reason);
  const double times[] = {0, 0.004, 1.006, 1.010, 2.012, 6.25};
  const std::pair<TestLogEntry::Level, const char*> lines[] = {
      {TestLogEntry::Level::info, "Started LED Blink on Widget (1209:0001)."},
      {TestLogEntry::Level::pass, "LED On: Success"},
      {TestLogEntry::Level::info, "Waited 1000 ms."},
      {TestLogEntry::Level::pass, "LED Off: Success"},
      {TestLogEntry::Level::fail, "Is the LED blinking? No"},
      {TestLogEntry::Level::stop, "Finished."},
  };
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    r.log.push_back(TestLogEntry{UUID::random(), times[i],
                                 i == 0 || i == 5 ? std::nullopt : std::optional<std::int64_t>(std::int64_t(i - 1)),
                                 lines[i].first, lines[i].second});
  }
  return r;
}

StoredTestRun storedRun(TestRunResult result, bool legacy) {
  StoredTestRun run;
  if (!legacy) run.sequence = TestSequence::make(result.sequenceID, result.sequenceName, UUID::random(), {}, true, 600);
  run.result = std::move(result);
  run.generator = "Pollwick 1.0";
  return run;
}

QWidget* sequencesPane(Sequences which) {
  testing::AppModelWorld* w = &testing::worldForKey<struct Tag>(which);
  Lab& lab = w->model->lab();
  lab.profiles.set({});
  lab.sequences.set({});
  lab.runs.set({});
  lab.testHistory.set({});
  const double start = 820'000'000;  // 2026-12-26
  using O = TestRunResult::Outcome;
  using C = TestStopReason::Code;
  if (which == Sequences::runPassed || which == Sequences::runLegacy) {
    TestRunResult r = sequenceResult("LED Blink", which == Sequences::runPassed ? O::passed : O::failed, start,
                                     which == Sequences::runPassed
                                         ? std::nullopt
                                         : std::optional<TestStopReason>(TestStopReason{C::confirmationFailed, 4, "The operator answered No."}));
    return new ui::RunDetailView(*w->model, noDialogs(), storedRun(std::move(r), which == Sequences::runLegacy));
  }
  if (which == Sequences::historyEntry) {
    TestRunResult r = sequenceResult("LED Blink", O::emergencyStopped, start,
                                     TestStopReason{C::emergencyStop, 2, "Stopped from the Test Sequences pane."});
    TestExecutionHistory::Entry e = TestExecutionHistory::Entry::make(r);
    e.failedCommands = 1;
    auto* view = new ui::HistoryEntryView(e);
    return view;
  }
  if (which == Sequences::empty) return new ui::TestSequencesView(*w->model, noDialogs());

  DeviceProfile profile = widgetProfile(100);
  profile.commands = {command("LED On", CommandTransport::control({0x40, 0x01, 0, 0, 0}))};
  lab.saveProfile(profile, "");
  std::vector<TestSequence> list;
  for (const char* name : {"LED Blink", "Power cycle & reconnect", "Status light check"}) {
    list.push_back(TestSequence::make(UUID::random(), name, profile.id,
                                      std::vector<TestStep>(3, TestStep::make(TestStep::Wait{500})), true, 600));
  }
  list.push_back(TestSequence::make(UUID::random(), "Imported from a colleague", UUID::random(), {}, true, 600));
  lab.sequences.set(list);
  std::vector<StoredTestRun> runs;
  TestExecutionHistory history;
  const O outcomes[] = {O::passed, O::failed, O::emergencyStopped, O::passed, O::disconnected};
  for (int i = 0; i < 12; ++i) {
    std::optional<TestStopReason> reason;
    if (outcomes[i % 5] == O::disconnected) reason = TestStopReason{C::deviceDisconnected, 1, ""};
    if (outcomes[i % 5] == O::emergencyStopped) reason = TestStopReason{C::emergencyStop, 0, ""};
    TestRunResult r = sequenceResult(list[std::size_t(i % 3)].name, outcomes[i % 5], start + i * 3600.0, reason);
    history.append(r);
    if (i >= 7) runs.insert(runs.begin(), storedRun(std::move(r), false));
  }
  lab.runs.set(runs);
  lab.testHistory.set(history);
  auto* view = new ui::TestSequencesView(*w->model, noDialogs());
  if (which == Sequences::question) {
    lab.runningSequence.set(list[0].id);
    lab.pendingConfirmation.set(
        PendingConfirmation{UUID::random(), "Is the status LED blinking green on the Widget?", [](std::optional<bool>) {}});
  } else {
    view->select(sequences::TestAutomationItem::run(runs.front().result.id));
  }
  return view;
}

// The view's question, drawn inside it.
void showQuestionInside(QWidget* w) {
  auto* view = static_cast<ui::TestSequencesView*>(w);
  view->refresh();
  if (view->question()) showSheetInside(w, view->question());
}

// The sequence editor: refusals with a command step selected, running with
// the marker, each inspector kind; the LED Blink sheet available, not
// available and refused.
enum class Editor { refusals, running, wait, confirm, repeat, marker, assertion, connected };

QWidget* editorPane(Editor which) {
  testing::AppModelWorld* w = &testing::worldForKey<struct Tag>(which);
  Lab& lab = w->model->lab();
  DeviceProfile profile = widgetProfile(100);
  CommandDefinition on = command("LED On", CommandTransport::control({0x40, 0x01, 1, 0, 0}));
  CommandDefinition off = command("LED Off", CommandTransport::control({0x40, 0x01, 0, 0, 0}));
  CommandDefinition store = command("Store colour & brightness", CommandTransport::control({0x40, 0x09, 0, 0, 0}));
  store.safety = SafetyClass::persistentWrite;
  CommandDefinition maybe = command("Blink fast", CommandTransport::control({0x40, 0x03, 0, 0, 0}));
  maybe.verification = VerificationStatus::candidate;
  profile.commands = {on, off, store, maybe};
  lab.profiles.set({});
  lab.saveProfile(profile, "");
  w->model->upsertDevice(testing::listedDevice(7, "Widget", 0x0001));
  TestStep answer = TestStep::make(TestStep::Confirm{"Is the LED on?"});
  TestStep timed = TestStep::make(TestStep::Command{on.id});
  timed.timeoutMs = 2500;
  TestStep check = TestStep::make(TestStep::AssertLastResponse{});
  check.expectedStatus = CompletionStatus::success;
  check.note = "LED ON completed";
  std::vector<TestStep> steps{TestStep::make(TestStep::AssertConnected{}), TestStep::make(TestStep::LoopStart{5}),
                              timed, check, TestStep::make(TestStep::Wait{1000}),
                              TestStep::make(TestStep::Command{off.id}), TestStep::make(TestStep::Wait{1000}),
                              TestStep::make(TestStep::LoopEnd{}), answer, TestStep::make(TestStep::Marker{"LED ON"})};
  if (which == Editor::refusals) {
    steps.push_back(TestStep::make(TestStep::Command{store.id}));
    steps.push_back(TestStep::make(TestStep::Command{maybe.id}));
  }
  const TestSequence sequence = TestSequence::make(UUID::random(), "LED Blink", profile.id, steps, true, 40);
  lab.sequences.set({sequence});
  auto* view = new ui::SequenceEditorView(*w->model, noDialogs(), sequence);
  const std::map<Editor, std::size_t> selected = {{Editor::refusals, 2}, {Editor::running, 2}, {Editor::wait, 4},
                                                  {Editor::confirm, 8},  {Editor::repeat, 1},  {Editor::marker, 9},
                                                  {Editor::assertion, 3}, {Editor::connected, 0}};
  view->editor().selectStep(sequence.steps[selected.at(which)].id);
  if (which == Editor::running) {
    lab.runningSequence.set(sequence.id);
    lab.runLog.set({TestLogEntry{UUID::random(), 0, std::nullopt, TestLogEntry::Level::info, "Started LED Blink."},
                    TestLogEntry{UUID::random(), 0.004, 2, TestLogEntry::Level::pass, "LED On: Success"},
                    TestLogEntry{UUID::random(), 0.01, 4, TestLogEntry::Level::info, "Waiting 1000 ms."}});
  } else {
    lab.runningSequence.set(std::nullopt);
    lab.runLog.set({});
  }
  view->refresh();
  return view;
}

enum class Blink { available, notAvailable, refused };

QWidget* blinkSheet(Blink which) {
  testing::AppModelWorld* w = &testing::worldForKey<struct Tag>(which);
  Lab& lab = w->model->lab();
  DeviceProfile profile = widgetProfile(100);
  CommandDefinition on = command("LED On", CommandTransport::control({0x40, 0x01, 1, 0, 0}));
  CommandDefinition off = command("LED Off", CommandTransport::control({0x40, 0x01, 0, 0, 0}));
  if (which == Blink::notAvailable) {
    off.verification = VerificationStatus::documented;
    off.sourceReference = " ";
    CommandDefinition lamp = command("Sensor lamp", CommandTransport::control({0x40, 0x05, 0, 0, 0}));
    lamp.category = CommandCategory::illumination;
    profile.commands = {on, off, lamp};
  } else {
    profile.commands = {on, off};
    ProfileFeature led;
    led.kind = ProfileFeature::Kind::led;
    led.actions = {{ProfileFeature::Action::on, on.id}, {ProfileFeature::Action::off, off.id}};
    profile.features = {led};
  }
  lab.profiles.set({});
  lab.saveProfile(profile, "");
  auto* sheet = new ui::LEDBlinkSheet(*w->model, profile.id, {});
  if (which == Blink::refused) {
    auto* cycles = sheet->findChild<ui::Stepper*>(QStringLiteral("blinkCycles"));
    for (int i = 0; i < 15; ++i) cycles->stepBy(1);
    sheet->create();
  }
  return sheet;
}

}  // namespace control_screens

void addControlScreens(std::vector<Screen>& screens) {
  using namespace control_screens;
  const QSize size(1000, 560);
  screens.push_back({"control-no-device", size, [] { return pane(State::noDevice); }, {}});
  screens.push_back({"control-not-configured", size, [] { return pane(State::notConfigured); }, {}});
  screens.push_back({"control-disconnected", size, [] { return pane(State::disconnected); }, {}});
  screens.push_back({"control-log", size, [] { return pane(State::log); }, {}});
  // The pane at the main window's smallest size, with the inspector shown.
  screens.push_back({"control-led-feature", QSize(1000, 620), [] { return featurePane(Features::led); }, {}});
  // In the main window at 1280×800 beside the inspector.
  screens.push_back({"control-led-feature-1280x800-inspector", QSize(1280, 800),
                     [] { return featurePane(Features::ledInMainWindow); }, {}});
  screens.push_back(
      {"control-led-blinking", QSize(1000, 620), [] { return featurePane(Features::ledBlinking); }, {}});
  screens.push_back(
      {"control-monitor-diagnostics", QSize(1000, 600), [] { return featurePane(Features::monitor); }, {}});
  screens.push_back({"control-log-narrow", QSize(560, 520), [] { return pane(State::narrowLog); }, {}});
  screens.push_back({"sequences-empty", size, [] { return sequencesPane(Sequences::empty); }, {}});
  screens.push_back({"sequences-lists", QSize(1000, 620), [] { return sequencesPane(Sequences::lists); }, {}});
  screens.push_back({"sequences-lists-small", QSize(760, 460), [] { return sequencesPane(Sequences::lists); }, {}});
  screens.push_back({"sequences-question", size, [] { return sequencesPane(Sequences::question); }, showQuestionInside});
  screens.push_back({"sequences-run-passed", QSize(700, 620), [] { return sequencesPane(Sequences::runPassed); }, {}});
  screens.push_back({"sequences-run-legacy", QSize(700, 620), [] { return sequencesPane(Sequences::runLegacy); }, {}});
  screens.push_back({"sequences-history-entry", QSize(700, 420), [] { return sequencesPane(Sequences::historyEntry); }, {}});
  screens.push_back({"sequence-editor-refusals", QSize(1000, 620), [] { return editorPane(Editor::refusals); }, {}});
  screens.push_back({"sequence-editor-running", QSize(1000, 620), [] { return editorPane(Editor::running); }, {}});
  screens.push_back({"sequence-editor-small", QSize(760, 460), [] { return editorPane(Editor::refusals); }, {}});
  const std::pair<const char*, Editor> kinds[] = {{"wait", Editor::wait},       {"confirm", Editor::confirm},
                                                  {"repeat", Editor::repeat},   {"marker", Editor::marker},
                                                  {"assert", Editor::assertion}, {"connected", Editor::connected}};
  for (const auto& [name, kind] : kinds) {
    screens.push_back({std::string("sequence-inspector-") + name, QSize(1000, 620),
                       [kind = kind] { return editorPane(kind); }, {}});
  }
  screens.push_back({"led-blink-available", QSize(520, 460), [] { return blinkSheet(Blink::available); }, {}});
  screens.push_back({"led-blink-not-available", QSize(520, 460), [] { return blinkSheet(Blink::notAvailable); }, {}});
  screens.push_back({"led-blink-refused", QSize(520, 460), [] { return blinkSheet(Blink::refused); }, {}});
}

}  // namespace pollwick::screens
