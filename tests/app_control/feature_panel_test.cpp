// The feature, monitor and diagnostics panels' model over the real Lab and
// gate: resolving mapped commands (the Lab's biometric judgement without
// touching the stored profile), the rows of each feature kind, the blink
// section's floor and note, the monitor's bounded scan and the diagnosis.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../app_lab/lab_devices.hpp"
#include "pollwick/app_control/feature_panel.hpp"
#include "pollwick/profiles/command_gate.hpp"
#include "scoped_environment.hpp"

namespace pollwick::feature_panel_test {
using Action = ProfileFeature::Action;
using FeatureKind = ProfileFeature::Kind;

CommandDefinition ledCommand(std::string name, std::uint8_t request) {
  return testing::verifiedCommand(std::move(name), 0x0001, CommandTransport::control({0x40, request, 0, 0, 0}));
}

std::vector<std::string> titles(const std::vector<ActionButtonModel>& buttons) {
  std::vector<std::string> out;
  for (const auto& b : buttons) out.push_back(b.title);
  return out;
}

class FeaturePanelTest : public ::testing::Test {
 protected:
  FeaturePanelTest() {
    on_ = ledCommand("LED On", 0x01);
    off_ = ledCommand("LED Off", 0x02);
    candidate_ = ledCommand("LED Off?", 0x03);
    candidate_.verification = VerificationStatus::candidate;
    profile_ = testing::sendingProfile(0x0001);
    profile_.commands = {on_, off_, candidate_};
    led_.kind = FeatureKind::led;
    led_.name = "Status & Power";
    led_.actions = {{Action::on, on_.id}, {Action::off, off_.id}};
  }
  Lab& lab() { return w_.model->lab(); }
  USBDevice widget() {
    if (!widget_) widget_ = testing::connect(w_, testing::widgetBuilder().build());
    return *widget_;
  }
  FeaturePanelModel panel(const ProfileFeature& f, bool blinking = false) {
    const USBDevice d = widget();
    return featurePanel(f, FeatureResolver(lab(), profile_, d), blinking);
  }
  // An IN interrupt event of a device with a captured payload.
  static TransferEvent input(std::string key, Bytes bytes, double at) {
    TransferEvent e;
    e.timestamp = at;
    e.deviceKey = key;
    e.direction = TransferDirection::deviceToHost;
    e.endpointAddress = Observed<std::uint8_t>(std::uint8_t{0x81});
    const auto n = static_cast<std::int64_t>(bytes.size());
    e.payload = PayloadState::captured(std::move(bytes), n);
    return e;
  }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld w_;
  std::optional<USBDevice> widget_;
  CommandDefinition on_, off_, candidate_;
  DeviceProfile profile_;
  ProfileFeature led_;
};

TEST_F(FeaturePanelTest, ResolveGivesNotConfiguredTheGatesFirstRefusalOrTheCommand) {
  const USBDevice d = widget();
  const FeatureResolver resolver(lab(), profile_, d);
  const auto candidateReason =
      CommandGate::evaluate(candidate_, profile_, lab().targetFacts(d)).failures().front().message;
  const struct {
    std::optional<UUID> id;
    ResolvedCommand expected;
  } cases[] = {
      {std::nullopt, {std::nullopt, "Not Configured"}},
      {UUID::random(), {std::nullopt, "Not Configured"}},
      {on_.id, {on_, std::nullopt}},
      {candidate_.id, {candidate_, candidateReason}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolver.resolve(c.id), c.expected);

  ProfileFeature f = led_;
  f.actions[Action::off] = candidate_.id;
  const auto blink = panel(f).blink;
  ASSERT_TRUE(blink);
  EXPECT_FALSE(blink->startEnabled);
  EXPECT_EQ(blink->note, "Off: " + candidateReason);
  EXPECT_TRUE(blink->noteWarning);
}

TEST_F(FeaturePanelTest, ADeviceTheLabHoldsBiometricIsJudgedSoWithoutChangingTheStoredProfile) {
  CommandDefinition changing = ledCommand("Mode", 0x04);
  changing.safety = SafetyClass::stateChanging;
  profile_ = testing::sendingProfile(0x0001, SafetyClass::stateChanging);
  profile_.commands = {changing};
  lab().saveProfile(profile_, "");
  const USBDevice d = widget();
  ASSERT_TRUE(CommandGate::evaluate(changing, profile_, lab().targetFacts(d)).allowed());
  lab().setBiometric(d, true);
  ASSERT_TRUE(lab().isBiometric(d));

  const DeviceProfile stored = *lab().profile(profile_.id);
  const FeatureResolver resolver(lab(), stored, d);
  const auto resolved = resolver.resolve(changing.id);
  DeviceProfile biometric = profile_;
  biometric.safety.isBiometricDevice = true;
  const auto failures = CommandGate::evaluate(changing, biometric, lab().targetFacts(d)).failures();
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures.front().id, "biometric");
  EXPECT_EQ(resolved.reason, failures.front().message);
  EXPECT_FALSE(lab().profile(profile_.id)->safety.isBiometricDevice);
  EXPECT_EQ(*lab().profile(profile_.id), stored);
}

TEST_F(FeaturePanelTest, AnLEDFeatureWithAnEmptyMapShowsDisabledButtonsTwoNotesAndAnOrangeNote) {
  ProfileFeature f = led_;
  f.actions.clear();
  const auto p = panel(f);
  EXPECT_EQ(p.kindTitle, "LED Control");
  EXPECT_EQ(titles(p.actions), (std::vector<std::string>{"On", "Off", "Blink (device)", "Stop Blink"}));
  for (const auto& b : p.actions) {
    EXPECT_FALSE(b.enabled);
    EXPECT_EQ(b.help, "Not Configured");
  }
  ASSERT_TRUE(p.colors && p.levels && p.blink);
  EXPECT_EQ(p.colors->title, "Color");
  EXPECT_TRUE(p.colors->buttons.empty());
  EXPECT_EQ(p.levels->title, "Brightness");
  EXPECT_TRUE(p.levels->buttons.empty());
  EXPECT_FALSE(p.blink->startEnabled);
  EXPECT_EQ(p.blink->note, "Not Configured");
  EXPECT_TRUE(p.blink->noteWarning);
}

TEST_F(FeaturePanelTest, BuzzerDisplayAndGPIOShowOnlyOnAndOffAndChoicesKeepByteAndNumericOrder) {
  for (const auto kind : {FeatureKind::buzzer, FeatureKind::display, FeatureKind::gpio}) {
    ProfileFeature f = led_;
    f.kind = kind;
    f.colorCommands = {{"red", on_.id}};
    const auto p = panel(f);
    EXPECT_EQ(titles(p.actions), (std::vector<std::string>{"On", "Off"}));
    EXPECT_FALSE(p.colors || p.levels || p.blink || p.query);
  }
  ProfileFeature f = led_;
  f.colorCommands = {{"red", on_.id}, {"Blue", on_.id}, {"green", on_.id}};
  f.brightnessCommands = {{100, on_.id}, {25, on_.id}, {50, on_.id}};
  const auto p = panel(f);
  EXPECT_EQ(titles(p.colors->buttons), (std::vector<std::string>{"Blue", "green", "red"}));
  EXPECT_EQ(titles(p.levels->buttons), (std::vector<std::string>{"25", "50", "100"}));
  EXPECT_TRUE(p.blink->startEnabled);

  // While blinking every button and Start are disabled.
  const auto blinking = panel(f, true);
  for (const auto* row : {&blinking.actions, &blinking.colors->buttons, &blinking.levels->buttons}) {
    for (const auto& b : *row) EXPECT_FALSE(b.enabled) << b.title;
  }
  EXPECT_FALSE(blinking.blink->startEnabled);
}

TEST_F(FeaturePanelTest, TheBlinkFloorIsTheLargerMinimumAndStartPassesAtLeastIt) {
  const struct {
    std::int64_t feature, profile, floor, minimum, maximum, shown;
  } cases[] = {
      {800, 250, 800, 800, 5000, 800},
      {100, 100, 100, 100, 5000, 500},
      {6000, 250, 6000, 6000, 6000, 6000},  // the stepper's one value is the floor
  };
  for (const auto& c : cases) {
    ProfileFeature f = led_;
    f.minimumToggleIntervalMs = c.feature;
    profile_.safety.minimumCommandIntervalMs = c.profile;
    const auto blink = *panel(f).blink;
    EXPECT_EQ(blink.floor, c.floor);
    EXPECT_EQ(blink.intervalMinimum, c.minimum);
    EXPECT_EQ(blink.intervalMaximum, c.maximum);
    EXPECT_EQ(blink.shownInterval(BlinkSection::initialInterval), c.shown);
    EXPECT_EQ(blink.startInterval(BlinkSection::initialInterval), c.shown);
    EXPECT_EQ(blink.note, "Alternates the verified On and Off commands. Never faster than " +
                              std::to_string(c.floor) + " ms; Stop (Ctrl+.) ends it at once.");
    EXPECT_FALSE(blink.noteWarning);
  }
}

TEST_F(FeaturePanelTest, HelpTextsQueryByKeyAndDiagnostics) {
  CommandDefinition report = testing::verifiedCommand("Report", 0x0001, CommandTransport::control({0x40, 5, 0, 0, 0}),
                                                      Bytes{0x0A, 0xFF});
  profile_.commands.push_back(report);
  EXPECT_EQ(actionHelpText(on_), "LED On: " + on_.transport.summary() + "  (Verified)");
  EXPECT_EQ(actionHelpText(report), "Report: " + report.transport.summary() + " 0A FF (Verified)");
  EXPECT_EQ(actionButton("On", {on_, std::nullopt}, false).help, actionHelpText(on_));
  EXPECT_EQ(actionButton("On", {std::nullopt, std::nullopt}, false).help, "");

  ProfileFeature diagnostics;
  diagnostics.kind = FeatureKind::diagnostics;
  EXPECT_EQ(panel(diagnostics).notConfigured, "No diagnostic command configured.");
  EXPECT_FALSE(panel(diagnostics).query);
  diagnostics.actions = {{Action::query, UUID::random()}};  // a key whose command is gone
  const auto p = panel(diagnostics);
  ASSERT_TRUE(p.query);
  EXPECT_EQ(p.query->title, "Query");
  EXPECT_FALSE(p.query->enabled);
  EXPECT_EQ(p.query->help, "Not Configured");

  ProfileFeature status;
  status.kind = FeatureKind::deviceStatus;
  status.actions = {{Action::query, on_.id}};
  EXPECT_EQ(panel(status).content, FeaturePanelModel::Content::monitor);
  EXPECT_TRUE(panel(status).query->enabled);
  EXPECT_FALSE(panel(status, true).query->enabled);
}

TEST_F(FeaturePanelTest, TheMonitorShowsTheNewestMatchOfTheDeviceWithinTheNewest2000Events) {
  const USBDevice d = widget();
  ResponseDecoder decoder;
  decoder.id = UUID::random();
  decoder.prefix = {0x01};
  decoder.verification = VerificationStatus::candidate;
  decoder.fields = {{.name = "Button", .offset = 1}};
  profile_.decoders = {decoder};
  ProfileFeature monitor;
  monitor.kind = FeatureKind::buttonMonitor;
  const auto state = [&] { return monitorState(lab(), monitor, profile_, d); };

  EXPECT_EQ(state().note, "No decoder configured for this feature.");
  monitor.decoderID = UUID::random();
  EXPECT_EQ(state().note, "No decoder configured for this feature.");
  monitor.decoderID = decoder.id;
  EXPECT_EQ(state().note,
            "No capture source runs. Start the HID listener or claim the interface in Live Signal Monitor \u2192 "
            "Sources.");

  const std::string key = d.captureKey();
  std::vector<TransferEvent> events{input(key, {0x01, 0x07}, 1.0), input(key, {0x01, 0x09}, 2.25),
                                    input("other", {0x01, 0x05}, 3.0)};
  TransferEvent withheld = input(key, {0x01, 0x03}, 4.0);
  withheld.payload = PayloadState::withheld("biometric");
  events.push_back(withheld);
  lab().live().append(std::move(events));
  const auto shown = state();
  ASSERT_EQ(shown.kind, MonitorState::Kind::decoded);
  ASSERT_EQ(shown.fields.size(), 1u);
  EXPECT_EQ(shown.fields[0].raw, "09");
  EXPECT_EQ(shown.caption, "From event #2 at 2.250 s \u00B7 decoder Candidate");

  decoder.fields.clear();
  profile_.decoders = {decoder};
  EXPECT_TRUE(state().fields.empty());
  EXPECT_EQ(state().caption, "From event #2 at 2.250 s \u00B7 decoder Candidate");

  // 2000 newer events of another device hide the match.
  std::vector<TransferEvent> noise(MonitorState::scanLimit, input("other", {0x01, 0x01}, 5.0));
  lab().live().append(std::move(noise));
  EXPECT_EQ(newestMatch(lab().live(), key, decoder), nullptr);
  EXPECT_EQ(state().kind, MonitorState::Kind::noMatch);

  bool started = false;
  lab().startHIDListener(d, [&] { started = true; });
  testing::awaitOnMain(w_, [&] { return started; });
  ASSERT_EQ(lab().activeSourceCount(), 1);
  EXPECT_EQ(state().note, "No matching input yet. Operate the device.");
}

TEST_F(FeaturePanelTest, DiagnosticsNameTheSpeedAndTheReleaseOrWhyNot) {
  USBDevice d = widget();
  const struct {
    Observed<USBSpeed> speed;
    Observed<std::uint16_t> release;
    std::string line;
  } cases[] = {
      {Observed<USBSpeed>(USBSpeed::high), Observed<std::uint16_t>(std::uint16_t{0x1a2}),
       "Speed: High Speed \u00B7 bcdDevice 01A2 \u00B7 "},
      {Observed<USBSpeed>::unavailable(), Observed<std::uint16_t>::unavailable(),
       "Speed: Unavailable \u00B7 bcdDevice ? \u00B7 "},
      {Observed<USBSpeed>::notSupported(), Observed<std::uint16_t>::notSupported(),
       "Speed: Not Supported \u00B7 bcdDevice ? \u00B7 "},
  };
  for (const auto& c : cases) {
    d.speed = c.speed;
    d.releaseNumber = c.release;
    const auto state = diagnosticsState(lab(), d);
    EXPECT_EQ(state.line, c.line + std::to_string(d.interfaces.size()) + " interfaces");
    EXPECT_FALSE(state.summary.empty());
  }
}

}  // namespace pollwick::feature_panel_test
