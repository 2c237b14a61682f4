// The sequence editor's rules over the real application model: what is
// derived from the working copy (problems, matching and chosen devices, the
// gate's refusals, the run button), the step edits and rows, the start of a
// run on the device a confirmation names, the step inspector's values and
// the LED Blink example's eligibility and Create.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../app_lab/lab_devices.hpp"
#include "pollwick/app_control/sequence_editor.hpp"
#include "pollwick/automation/example_sequences.hpp"
#include "scoped_environment.hpp"
#include "umockdev_recording.hpp"
#include "test_paths.hpp"

namespace pollwick::sequence_editor_test {
using sequences::SequenceEditor;
using Strings = std::vector<std::string>;

std::vector<std::string> texts(const std::vector<sequences::StepRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.text);
  return out;
}

class SequenceEditorTest : public ::testing::Test {
 protected:
  SequenceEditorTest() {
    profile_ = testing::widgetLEDProfile();
    lab().saveProfile(profile_, "");
  }
  Lab& lab() { return w_.model->lab(); }
  AppModel& model() { return *w_.model; }
  TestSequence sequenceOf(std::vector<TestStep> steps) {
    TestSequence s = TestSequence::make(UUID::random(), "Blink", profile_.id, std::move(steps), true, 600);
    lab().saveSequence(s);
    return s;
  }
  TestStep send() const { return TestStep::make(TestStep::Command{profile_.commands[0].id}); }
  const TestSequence& stored() { return lab().sequences().back(); }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld w_;
  DeviceProfile profile_;
};

TEST_F(SequenceEditorTest, AMissingProfileIsTheOneProblemAndLeavesNoDevicesReasonOrRefusals) {
  TestSequence s = sequenceOf({send()});
  s.profileID = UUID::random();
  testing::connect(w_, testing::widgetBuilder().build());
  SequenceEditor editor(model(), s);
  EXPECT_EQ(editor.problems(), Strings{"The profile is missing."});
  EXPECT_TRUE(editor.matchingDevices().empty());
  EXPECT_FALSE(editor.reason().has_value());
  EXPECT_TRUE(editor.gateRefusals().empty());
  EXPECT_FALSE(editor.canRun());
  const auto items = editor.profileItems();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front(), (SequenceEditor::ProfileItem{"Missing profile", s.profileID}));
  EXPECT_EQ(texts(editor.stepRows()), Strings{"Send missing command"});
  EXPECT_TRUE(sequences::sendCommandItems(editor.profile()).empty());

  // Choosing a profile repairs the sequence and saves it.
  editor.setProfileID(profile_.id);
  EXPECT_TRUE(editor.problems().empty());
  EXPECT_EQ(stored().profileID, profile_.id);
  EXPECT_EQ(editor.profileItems().front(), (SequenceEditor::ProfileItem{"Widget \u00B7 1209:0001", profile_.id}));
}

TEST_F(SequenceEditorTest, DevicesMatchOnBothIdsAndAPickedDeviceThatLeftIsNotReplaced) {
  SequenceEditor editor(model(), sequenceOf({send()}));
  EXPECT_EQ(editor.reason(),
            "No connected device matches the profile (1209:0001). Connect it to run the sequence.");
  EXPECT_FALSE(editor.canRun());

  const USBDevice a = testing::connect(w_, testing::widgetBuilder(0x0001, "Widget", 2, "SN-A").build());
  const USBDevice b = testing::connect(w_, testing::widgetBuilder(0x0001, "Widget", 3, "SN-B").build());
  USBDevice noProduct = testing::listedDevice(900, "No product", 0x0001);
  noProduct.productID = Observed<std::uint16_t>::unavailable();
  model().upsertDevice(noProduct);
  ASSERT_EQ(editor.matchingDevices().size(), 2u);
  EXPECT_FALSE(editor.reason().has_value());
  // Nothing picked: the first match, which the confirmation names.
  EXPECT_EQ(editor.chosenDevice()->id, a.id);
  EXPECT_EQ(editor.confirmation().deviceID, a.id);
  EXPECT_TRUE(editor.canRun());

  // B picked, then detached: no chosen device, A is not taken instead.
  editor.pickDevice(b.id);
  EXPECT_EQ(editor.chosenDevice()->id, b.id);
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{b.id, "Widget"}});
  EXPECT_FALSE(editor.chosenDevice().has_value());
  EXPECT_FALSE(editor.canRun());
  EXPECT_EQ(editor.confirmation().deviceID, std::nullopt);
  EXPECT_NE(editor.confirmation().message.find(" to ?, "), std::string::npos);
  EXPECT_FALSE(editor.startRun(b.id));
  EXPECT_FALSE(lab().runningSequence().has_value());
  EXPECT_TRUE(w_.bus->trafficTo(a.id).empty());
}

TEST_F(SequenceEditorTest, RunStartsOnlyOnTheDeviceTheConfirmationNamedWhileItIsListed) {
  const USBDevice a = testing::connect(w_, testing::widgetBuilder(0x0001, "Widget", 2, "SN-A").build());
  const USBDevice b = testing::connect(w_, testing::widgetBuilder(0x0001, "Widget", 3, "SN-B").build());
  SequenceEditor editor(model(), sequenceOf({send()}));
  const SequenceEditor::Confirmation c = editor.confirmation();
  EXPECT_EQ(c.title, "Run Blink?");
  ASSERT_EQ(c.deviceID, a.id);
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{a.id, "Widget"}});
  EXPECT_EQ(editor.chosenDevice()->id, b.id);  // nothing was picked
  EXPECT_FALSE(editor.startRun(c.deviceID));
  EXPECT_FALSE(lab().runningSequence().has_value());
  w_.world->runReady();
  EXPECT_TRUE(w_.bus->trafficTo(b.id).empty());

  // Run on a listed device picks it and hands the working copy to the Lab.
  EXPECT_TRUE(editor.startRun(b.id));
  EXPECT_EQ(editor.deviceID(), b.id);
  EXPECT_EQ(lab().runningSequence(), editor.sequence().id);
  EXPECT_EQ(lab().runDeviceID(), b.id);
  EXPECT_TRUE(editor.isRunning());
  lab().emergencyStop();
  testing::awaitOnMain(w_, [&] { return !lab().runningSequence().has_value(); });
}

TEST_F(SequenceEditorTest, TheGateJudgesEachDistinctCommandOnceAndABiometricDeviceUnderACopy) {
  CommandDefinition poke = testing::verifiedCommand("Poke", 0x0001, CommandTransport::control({0x40, 0x02, 0, 0, 0}),
                                                    {}, SafetyClass::stateChanging);
  profile_.commands.push_back(poke);
  profile_.safety.maximumSafetyClass = SafetyClass::stateChanging;
  lab().saveProfile(profile_, "");
  const USBDevice widget = testing::connect(w_, testing::widgetBuilder().build());
  const TestStep pokeStep = TestStep::make(TestStep::Command{poke.id});
  std::vector<TestStep> steps{send()};
  for (int i = 0; i < 5; ++i) steps.push_back(TestStep::make(TestStep::Command{poke.id}));
  SequenceEditor editor(model(), sequenceOf(steps));
  EXPECT_TRUE(editor.gateRefusals().empty());
  EXPECT_TRUE(editor.canRun());

  lab().setBiometric(widget, true);
  EXPECT_EQ(editor.gateRefusals(),
            Strings{"Poke: Biometric device: only read-only and indicator commands are allowed."});
  EXPECT_FALSE(editor.canRun());
  EXPECT_FALSE(lab().profile(profile_.id)->safety.isBiometricDevice);
}

TEST_F(SequenceEditorTest, TheRecordedKeyboardIsRefusedForItsProfile) {
  for (const auto& file : testing::umockdevRecordings()) {
    if (file.filename() == "usbkbd.umockdev") w_.addRecordings({file});
  }
  std::optional<USBDevice> keyboard;
  for (const USBDevice& d : model().devices()) {
    if (d.isSystemInputDevice()) keyboard = d;
  }
  if (!keyboard) POLLWICK_SKIP_FOR_WANT("usbkbd.umockdev is missing");
  profile_.vendorID = keyboard->vendorID.value();
  profile_.productID = keyboard->productID.value();
  profile_.commands[0].vendorID = profile_.vendorID;
  profile_.commands[0].productID = profile_.productID;
  lab().saveProfile(profile_, "");
  SequenceEditor editor(model(), sequenceOf({send()}));
  ASSERT_EQ(editor.chosenDevice()->id, keyboard->id);
  const Strings refusals = editor.gateRefusals();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].rfind("LED on: ", 0), 0u);
  EXPECT_FALSE(editor.canRun());
}

TEST_F(SequenceEditorTest, StepsAreAddedAfterTheSelectionDuplicatedRemovedMovedAndEachChangeIsSaved) {
  SequenceEditor editor(model(), sequenceOf({}));
  editor.addStep(TestStep::Wait{1000});
  ASSERT_EQ(stored().steps.size(), 1u);
  EXPECT_EQ(stored().steps[0].kind, TestStep::Kind{TestStep::Wait{1000}});
  EXPECT_EQ(editor.selectedStep(), stored().steps[0].id);

  const TestSequence four = sequenceOf({TestStep::make(TestStep::Marker{"1"}), TestStep::make(TestStep::Marker{"2"}),
                                        TestStep::make(TestStep::Marker{"3"}), TestStep::make(TestStep::Marker{"4"})});
  SequenceEditor e(model(), four);
  e.selectStep(four.steps[1].id);
  e.addRepeat();
  EXPECT_EQ(texts(e.stepRows()),
            (Strings{"Marker: 1", "Marker: 2", "Repeat 5 times", "End Repeat", "Marker: 3", "Marker: 4"}));
  EXPECT_EQ(e.selectedIndex(), 3u);
  EXPECT_EQ(stored().steps, e.sequence().steps);

  // A duplicate copies everything but the id and stands after its original.
  e.selectStep(four.steps[2].id);
  TestStep noted = four.steps[2];
  noted.note = "n";
  noted.timeoutMs = 5000;
  noted.expectedStatus = CompletionStatus::stall;
  e.replaceStep(noted);
  e.duplicateSelectedStep();
  ASSERT_EQ(e.sequence().steps.size(), 7u);
  const TestStep& copy = e.sequence().steps[5];
  EXPECT_NE(copy.id, noted.id);
  EXPECT_EQ(copy.kind, noted.kind);
  EXPECT_EQ(copy.note, "n");
  EXPECT_EQ(copy.timeoutMs, 5000);
  EXPECT_EQ(copy.expectedStatus, CompletionStatus::stall);
  EXPECT_EQ(e.selectedStep(), copy.id);

  // Removing keeps the removed id selected: nothing is selected any more.
  e.removeSelectedStep();
  EXPECT_EQ(e.sequence().steps.size(), 6u);
  EXPECT_FALSE(e.selectedIndex().has_value());
  e.duplicateSelectedStep();  // names no step: nothing
  EXPECT_EQ(e.sequence().steps.size(), 6u);
  e.addStep(TestStep::AssertConnected{});  // appended
  EXPECT_EQ(e.sequence().steps.back().kind, TestStep::Kind{TestStep::AssertConnected{}});

  // Rows 0 and 1 moved before row 4 (Marker: 3); row 6 deleted.
  e.moveSteps({1, 0}, 4);
  e.deleteSteps({6});
  EXPECT_EQ(texts(e.stepRows()),
            (Strings{"Repeat 5 times", "End Repeat", "Marker: 1", "Marker: 2", "Marker: 3", "Marker: 4"}));
  EXPECT_EQ(stored().steps, e.sequence().steps);
  EXPECT_EQ(stored().id, four.id);
}

TEST_F(SequenceEditorTest, RowsIndentRepeatsShowTimeoutsTagsAndTheRunningStep) {
  struct Case {
    std::vector<TestStep::Kind> kinds;
    std::vector<std::size_t> levels;
  };
  const std::vector<Case> cases = {
      {{TestStep::LoopStart{5}, TestStep::LoopStart{5}, TestStep::Wait{1}, TestStep::LoopEnd{}, TestStep::LoopEnd{}},
       {0, 1, 2, 1, 0}},
      {{TestStep::LoopStart{5}, TestStep::Wait{1}, TestStep::LoopEnd{}, TestStep::Wait{1}}, {0, 1, 0, 0}},
      {{TestStep::LoopEnd{}, TestStep::LoopEnd{}, TestStep::Wait{1}}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<TestStep> steps;
    for (const auto& k : c.kinds) steps.push_back(TestStep::make(k));
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(sequences::indentLevel(steps, i), c.levels[i]) << i;
  }

  CommandDefinition candidate = profile_.commands[0];
  candidate.id = UUID::random();
  candidate.name = "Maybe";
  candidate.verification = VerificationStatus::candidate;
  CommandDefinition write = profile_.commands[0];
  write.id = UUID::random();
  write.name = "Store";
  write.safety = SafetyClass::persistentWrite;
  profile_.commands.push_back(candidate);
  profile_.commands.push_back(write);
  lab().saveProfile(profile_, "");
  TestStep timed = send();
  timed.timeoutMs = 5000;
  TestStep confirm = TestStep::make(TestStep::Confirm{"Lit?"});
  TestStep wait = TestStep::make(TestStep::Wait{10});
  wait.timeoutMs = 7;
  SequenceEditor editor(model(), sequenceOf({timed, TestStep::make(TestStep::Command{candidate.id}), confirm, wait}));
  const auto rows = editor.stepRows();
  EXPECT_EQ(rows[0].timeout, "timeout 5000 ms");
  EXPECT_EQ(rows[0].tag, std::nullopt);
  EXPECT_EQ(rows[1].tag, VerificationStatus::candidate);
  EXPECT_EQ(rows[2].timeout, "");  // a confirm step without a time-out
  EXPECT_EQ(rows[3].timeout, "");  // a wait never shows one
  EXPECT_EQ(rows[3].number, "4");
  EXPECT_EQ(sequences::sendCommandItems(editor.profile()),
            (std::vector<sequences::CommandItem>{{"LED on (Verified)", profile_.commands[0].id, true},
                                                 {"Maybe (Candidate)", candidate.id, false},
                                                 {"Store (Verified)", write.id, false}}));

  // While it runs, the marker follows the newest log line's step.
  lab().runningSequence.set(editor.sequence().id);
  lab().runLog.set({TestLogEntry{UUID::random(), 0, 2, TestLogEntry::Level::info, "asks"}});
  EXPECT_TRUE(editor.stepRows()[2].running);
  EXPECT_EQ(editor.logEntries().size(), 1u);
  lab().runLog.update([](auto& log) { log.push_back(TestLogEntry{UUID::random(), 1, std::nullopt, TestLogEntry::Level::info, "x"}); });
  for (const auto& row : editor.stepRows()) EXPECT_FALSE(row.running);
  lab().runningSequence.set(std::nullopt);
  EXPECT_TRUE(editor.logEntries().empty());  // no stored run of this sequence
  EXPECT_FALSE(editor.canRun());             // no device
}

TEST_F(SequenceEditorTest, TheConfirmationCountsCommandStepsOnceAndShowingChangesNothing) {
  TestStep answer = TestStep::make(TestStep::Confirm{"Lit?"});
  answer.timeoutMs = 1500;
  const TestSequence s =
      sequenceOf({TestStep::make(TestStep::LoopStart{5}), send(), TestStep::make(TestStep::LoopEnd{}), answer});
  testing::connect(w_, testing::widgetBuilder().build());
  SequenceEditor editor(model(), s);
  EXPECT_EQ(editor.commandStepCount(), 1u);
  EXPECT_EQ(editor.confirmation().message,
            "Sends 1 command step (with repeats, more transfers) to Widget (1209:0001), no faster than the profile's "
            "minimum interval. Each command is checked by Command Gate before it is sent. Emergency Stop (Ctrl+.) "
            "ends the run at once.");
  (void)editor.stepRows();
  (void)editor.gateRefusals();
  EXPECT_EQ(sequences::step_inspector::answerSeconds(editor.sequence().steps[3].timeoutMs), 1);
  EXPECT_EQ(stored(), s);  // nothing written by being shown

  // Only a block that runs a command more than once sends more transfers
  // than there are command steps.
  const std::pair<std::vector<TestStep>, bool> cases[] = {
      {{send()}, false},
      {{TestStep::make(TestStep::LoopStart{1}), send(), TestStep::make(TestStep::LoopEnd{})}, false},
      {{TestStep::make(TestStep::LoopStart{3}), TestStep::make(TestStep::LoopEnd{}), send()}, false},
      {{TestStep::make(TestStep::LoopStart{2}), TestStep::make(TestStep::LoopStart{1}), send(),
        TestStep::make(TestStep::LoopEnd{}), TestStep::make(TestStep::LoopEnd{})},
       true},
  };
  for (const auto& [steps, repeats] : cases) {
    const SequenceEditor other(model(), sequenceOf(steps));
    EXPECT_EQ(other.repeatsACommand(), repeats);
    EXPECT_EQ(other.confirmation().message.starts_with("Sends 1 command step (with repeats, more transfers) to "),
              repeats);
    EXPECT_EQ(other.confirmation().message.starts_with("Sends 1 command step to "), !repeats);
  }
}

TEST(StepInspectorTest, ValuesClampAndDeriveAsTheRunnerReadsThem) {
  using namespace sequences::step_inspector;
  const std::pair<std::int64_t, std::int64_t> clamps[] = {{700000, 600000}, {-5, 0}, {600000, 600000}, {42, 42}};
  for (const auto& [typed, stored] : clamps) EXPECT_EQ(clampMilliseconds(typed), stored) << typed;
  const std::pair<std::int64_t, std::int64_t> answers[] = {{0, 120}, {1500, 1}, {5000, 5}, {125999, 125}};
  for (const auto& [ms, seconds] : answers) EXPECT_EQ(answerSeconds(ms), seconds) << ms;
  EXPECT_EQ(answerWithinText(120), "Answer within 120 s");

  CommandDefinition c = testing::verifiedCommand("LED on", 1, CommandTransport::control({0x40, 0x01, 1, 0, 0}), {0xAB});
  c.timeoutMs = 500;
  c.expectedResponse = ResponseExpectation{};
  c.expectedResponse->timeoutMs = 2000;
  EXPECT_EQ(effectiveTimeoutMs(c), 3000);
  c.timeoutMs = 0;
  c.expectedResponse.reset();
  EXPECT_EQ(effectiveTimeoutMs(c), 1000);

  // Without a profile: only "Missing command", no detail rows.
  EXPECT_EQ(commandEntries(c.id, nullptr), (std::vector<CommandEntry>{{"Missing command", c.id}}));
  EXPECT_TRUE(commandDetails(c.id, nullptr).empty());
  // A command the profile has but a test may not send: no entry of its own,
  // no "Missing command", the detail rows.
  DeviceProfile p = testing::sendingProfile(1);
  CommandDefinition ok = c;
  ok.id = UUID::random();
  ok.name = "OK";
  c.verification = VerificationStatus::candidate;
  p.commands = {c, ok};
  EXPECT_EQ(commandEntries(c.id, &p), (std::vector<CommandEntry>{{"OK", ok.id}}));
  const auto details = commandDetails(c.id, &p);
  ASSERT_EQ(details.size(), 4u);
  EXPECT_EQ(details[1].value, "Candidate");
  EXPECT_EQ(details[2].value, "Indicator");
  EXPECT_EQ(details[3].value, "1000 ms");
  EXPECT_EQ(details[3].note, "The command's 0 ms and a 1000 ms margin");
  c.timeoutMs = 500;
  c.expectedResponse = ResponseExpectation{};
  c.expectedResponse->timeoutMs = 2000;
  EXPECT_EQ(defaultTimeoutNote(c), "The expected response's 2000 ms and a 1000 ms margin");
  EXPECT_EQ(details[0].value.substr(details[0].value.size() - 2), "AB");
}

// ---- LED Blink ----

CommandDefinition blinkCommand(std::string name, CommandCategory category, SafetyClass safety,
                               VerificationStatus verification, std::string source = "Datasheet p. 4") {
  CommandDefinition c = testing::verifiedCommand(std::move(name), 1, CommandTransport::control({0x40, 1, 0, 0, 0}));
  c.category = category;
  c.safety = safety;
  c.verification = verification;
  c.sourceReference = std::move(source);
  return c;
}

TEST(BlinkEligibilityTest, EachLEDOrIndicatorCommandIsEligibleOrExplained) {
  using C = CommandCategory;
  using S = SafetyClass;
  using V = VerificationStatus;
  struct Case {
    CommandDefinition command;
    bool biometric;
    std::string reason;  // empty: eligible
  };
  const std::vector<Case> cases = {
      {blinkCommand("Lamp", C::illumination, S::indicator, V::verified), true,
       "Lamp: sensor illumination on a biometric device is never controlled."},
      {blinkCommand("Lamp", C::illumination, S::indicator, V::verified), false,
       "Lamp: illumination, not an indicator LED."},
      {blinkCommand("Seen", C::led, S::indicator, V::candidate), false,
       "Seen: Candidate. Only Documented (with a source) or Verified commands are used."},
      {blinkCommand("Doc", C::led, S::indicator, V::documented, " \n\t"), false, "Doc: Documented without a source."},
      {blinkCommand("Doc", C::led, S::indicator, V::verified, " \n\t"), false, ""},
      {blinkCommand("Beep", C::buzzer, S::indicator, V::documented), false, ""},
      {blinkCommand("Strong", C::led, S::stateChanging, V::verified), false,
       "Strong: safety class State Changing; the example uses indicator commands only."},
      {blinkCommand("Quiet", C::led, S::readOnly, V::verified), false, ""},
  };
  for (const Case& c : cases) {
    DeviceProfile p = testing::sendingProfile(1);
    p.safety.isBiometricDevice = c.biometric;
    p.commands = {c.command};
    const auto e = sequences::BlinkEligibility::evaluate(p);
    if (c.reason.empty()) {
      EXPECT_EQ(e.eligible.size(), 1u) << c.command.name;
      EXPECT_TRUE(e.reasons.empty()) << c.command.name;
    } else {
      EXPECT_TRUE(e.eligible.empty()) << c.command.name;
      EXPECT_EQ(e.reasons, Strings{c.reason});
    }
  }

  DeviceProfile none = testing::sendingProfile(1);
  none.commands = {blinkCommand("Read", C::status, S::readOnly, V::verified)};
  const auto e = sequences::BlinkEligibility::evaluate(none);
  EXPECT_EQ(e.reasons, Strings{"The profile has no LED or indicator commands."});
  EXPECT_TRUE(sequences::notAvailableText(0).ends_with(" This profile has 0."));

  // The first LED feature whose on and off are two eligible commands.
  DeviceProfile p = testing::sendingProfile(1);
  const CommandDefinition on = blinkCommand("On", C::led, S::indicator, V::verified);
  const CommandDefinition off = blinkCommand("Off", C::led, S::indicator, V::verified);
  p.commands = {on, off};
  ProfileFeature same;
  same.kind = ProfileFeature::Kind::led;
  same.actions = {{ProfileFeature::Action::on, on.id}, {ProfileFeature::Action::off, on.id}};
  ProfileFeature good = same;
  good.kind = ProfileFeature::Kind::indicator;
  good.actions[ProfileFeature::Action::off] = off.id;
  p.features = {same, good};
  const auto suggested = sequences::BlinkEligibility::evaluate(p);
  EXPECT_EQ(suggested.suggestedOn, on.id);
  EXPECT_EQ(suggested.suggestedOff, off.id);
  p.features = {same};
  EXPECT_FALSE(sequences::BlinkEligibility::evaluate(p).suggestedOn.has_value());
}

TEST_F(SequenceEditorTest, LEDBlinkCreateRefusesInPlaceOrSavesLogsOnceAndGivesTheSequence) {
  const CommandDefinition on = blinkCommand("On", CommandCategory::led, SafetyClass::indicator, VerificationStatus::verified);
  const CommandDefinition off = blinkCommand("Off", CommandCategory::led, SafetyClass::indicator, VerificationStatus::verified);
  profile_.commands = {on, off};
  profile_.safety.minimumCommandIntervalMs = 0;
  lab().saveProfile(profile_, "");

  // An initial profile that is not offered: the first offered is shown.
  sequences::LEDBlinkState state;
  const DeviceProfile* shown = sequences::ledBlinkProfile(lab(), UUID::random(), state);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->id, profile_.id);

  const std::size_t lines = model().console.entries().size();
  const std::size_t before = lab().sequences().size();
  EXPECT_FALSE(sequences::createLEDBlink(model(), shown, state).has_value());  // nothing chosen or suggested
  EXPECT_EQ(state.refusal, "Choose the LED ON and LED OFF commands.");
  state.onID = on.id;
  state.offID = on.id;
  EXPECT_FALSE(sequences::createLEDBlink(model(), shown, state).has_value());
  EXPECT_EQ(state.refusal, ExampleSequenceError::sameCommand().message());
  state.offID = off.id;
  state.cycles = 16;  // 16 × 2 × 1000 ms of waits
  EXPECT_FALSE(sequences::createLEDBlink(model(), shown, state).has_value());
  EXPECT_TRUE(state.refusal.has_value());
  EXPECT_EQ(lab().sequences().size(), before);
  EXPECT_EQ(model().console.entries().size(), lines);

  state.cycles = 15;
  const auto made = sequences::createLEDBlink(model(), shown, state);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->profileID, profile_.id);
  EXPECT_EQ(made->name, "LED Blink");
  EXPECT_EQ(lab().sequences().back(), *made);
  ASSERT_EQ(model().console.entries().size(), lines + 1);
  EXPECT_EQ(testing::lastConsoleLine(model()),
            std::make_pair(ConsoleEntry::Level::info,
                           std::string("Created the LED Blink sequence (15 cycles, 1000 ms). It hasn't been run.")));

  // Picking a profile clears the choices and the refusal.
  state.refusal = "x";
  state.pickProfile(profile_.id);
  EXPECT_FALSE(state.onID || state.offID || state.refusal);
}

}  // namespace pollwick::sequence_editor_test
