#pragma once

// The sequence editor apart from its widgets: the working copy of one test
// sequence with its selected step and picked device, what is derived from it
// on every redraw (the profile, the problems, the matching devices, the
// chosen device, the gate's refusals, the run button's state, the step rows
// and menus), the edits (each one saved through Lab::saveSequence), and the
// start of a run, which goes only through Lab::runSequence. The step
// inspector's rules and the LED Blink example's eligibility and Create are
// here too. Names, questions, labels and notes are plain text, kept as they
// are.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_ui_kit/fact.hpp"
#include "pollwick/automation/test_run_result.hpp"
#include "pollwick/automation/test_sequence.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

class AppModel;
class Lab;

namespace sequences {

// ---- Editor texts ----
inline constexpr std::string_view profileIsMissing = "The profile is missing.";
inline constexpr std::string_view missingProfileItem = "Missing profile";
inline constexpr std::string_view namePlaceholder = "Name";
inline constexpr std::string_view profilePicker = "Profile";
inline constexpr std::string_view stopOnErrorLabel = "Stop on Error";
inline constexpr std::string_view devicePicker = "Device";
inline constexpr std::string_view noMatchingDevice = "No matching device";
inline constexpr std::string_view chooseADevice = "Choose a device";
inline constexpr std::string_view runButton = "Run\u2026";
inline constexpr std::string_view runningLabel = "Running";
inline constexpr std::string_view fileMenu = "File";
inline constexpr std::string_view exportSequenceItem = "Export Sequence\u2026";
inline constexpr std::string_view refusalsHeading = "Command Gate refuses these commands for the chosen device:";
inline constexpr std::string_view selectAStep = "Select a step";
inline constexpr std::string_view runAction = "Run";
inline constexpr std::string_view cancelAction = "Cancel";
inline constexpr std::int64_t minimumLimitSeconds = 5;
inline constexpr std::int64_t maximumLimitSeconds = 3600;
inline constexpr std::int64_t limitStepSeconds = 5;

// "Limit <n> s".
std::string limitText(std::int64_t seconds);
// "<name> · <VID:PID>".
std::string profileItemText(const DeviceProfile& profile);
// "No connected device matches the profile (<VID:PID>). Connect it to run
// the sequence."
std::string noDeviceReason(const DeviceProfile& profile);

// ---- Step list texts ----
inline constexpr std::string_view addStepMenu = "Add Step";
inline constexpr std::string_view sendCommandMenu = "Send Command";
inline constexpr std::string_view noCommands = "The profile has no commands.";
inline constexpr std::string_view waitItem = "Wait";
inline constexpr std::string_view repeatItem = "Repeat";
inline constexpr std::string_view endRepeatItem = "End Repeat";
inline constexpr std::string_view assertResponseItem = "Assert Response Matches";
inline constexpr std::string_view assertStatusMenu = "Assert Status";
inline constexpr std::string_view assertConnectedItem = "Assert Device Connected";
inline constexpr std::string_view askToConfirmItem = "Ask to Confirm";
inline constexpr std::string_view markerItem = "Marker";
inline constexpr std::string_view defaultQuestion = "Is the LED on?";
inline constexpr std::string_view defaultMarker = "LED ON";
inline constexpr std::string_view duplicateStepHelp = "Duplicate step";
inline constexpr std::string_view removeStepHelp = "Remove step";

// Every completion status, in declaration order.
const std::vector<CompletionStatus>& allCompletionStatuses();

// An item of "Send Command": "<name> (<verification>)".
struct CommandItem {
  std::string title;
  UUID id;
  bool enabled = false;  // allowsSending ∧ atMostStateChanging
  friend bool operator==(const CommandItem&, const CommandItem&) = default;
};
// Empty without a profile or commands (the menu then says noCommands).
std::vector<CommandItem> sendCommandItems(const DeviceProfile* profile);

// The nesting depth of the step at `index`: Repeats before it open a level,
// End Repeats close one (never below 0); an End Repeat lines up with its
// Repeat.
std::size_t indentLevel(const std::vector<TestStep>& steps, std::size_t index);

struct StepRow {
  std::string number;   // 1-based
  std::string text;     // four spaces per level, then the step's title
  std::string timeout;  // "timeout <n> ms" for a command or confirm step with one; else empty
  std::optional<VerificationStatus> tag;  // a command the profile has that may not be sent
  bool running = false;  // the step the running log names last
  friend bool operator==(const StepRow&, const StepRow&) = default;
};

// ---- Step inspector ----
namespace step_inspector {
inline constexpr std::string_view commandPicker = "Command";
inline constexpr std::string_view missingCommand = "Missing command";
inline constexpr std::string_view transferRow = "Transfer";
inline constexpr std::string_view statusRow = "Status";
inline constexpr std::string_view safetyRow = "Safety";
inline constexpr std::string_view defaultTimeoutRow = "Default timeout";
inline constexpr std::string_view timeoutRow = "Timeout (ms, 0 = command's own)";
inline constexpr std::string_view waitRow = "Wait (ms)";
inline constexpr std::string_view repeatHelp = "Repeats the steps up to the matching End Repeat.";
inline constexpr std::string_view questionField = "Question";
inline constexpr std::string_view confirmHelp =
    "The operator answers Yes or No in a sheet. No answer in time counts as a failure.";
inline constexpr std::string_view labelField = "Label";
inline constexpr std::string_view markerHelp = "Adds a marker to the live capture.";
inline constexpr std::string_view loopEndText = "Ends the nearest Repeat above.";
inline constexpr std::string_view checkPicker = "Check";
inline constexpr std::string_view responseMatches = "Response matches the expected response";
inline constexpr std::string_view assertHelp =
    "Checks the result of the last command sent. With a status, the response must also not contradict an expected "
    "response.";
inline constexpr std::string_view connectedText = "Fails when the device isn't connected, and the run stops.";
inline constexpr std::string_view noteField = "Note";
inline constexpr std::int64_t waitStep = 100;
inline constexpr std::int64_t minimumAnswerSeconds = 5;
inline constexpr std::int64_t maximumAnswerSeconds = 600;
inline constexpr std::int64_t answerStepSeconds = 5;
inline constexpr std::int64_t defaultAnswerSeconds = 120;

// Into 0…600000.
std::int64_t clampMilliseconds(std::int64_t value);
// timeoutMs / 1000 (toward zero), 120 for 0.
std::int64_t answerSeconds(std::int64_t timeoutMs);
// "Answer within <S> s", "Repeat <n> times", "Status is <title>".
std::string answerWithinText(std::int64_t seconds);
std::string repeatTimesText(std::int64_t times);
std::string statusIsText(CompletionStatus status);
// The time the runner gives a command step whose own limit is 0: the larger
// of the command's and its expected response's limits, plus 1000 ms.
std::int64_t effectiveTimeoutMs(const CommandDefinition& command);
// The note under that time: whose limit it grows from and by what margin.
std::string defaultTimeoutNote(const CommandDefinition& command);

struct CommandEntry {
  std::string title;
  UUID id;
  friend bool operator==(const CommandEntry&, const CommandEntry&) = default;
};
// The picker: "Missing command" first when the profile lacks the id (or there
// is no profile), then every command a test may send, in profile order.
std::vector<CommandEntry> commandEntries(const UUID& commandID, const DeviceProfile* profile);
// Transfer, Status, Safety, Default timeout of the profile's command, or
// nothing.
std::vector<device_texts::Fact> commandDetails(const UUID& commandID, const DeviceProfile* profile);
}  // namespace step_inspector

// ---- The editor ----
class SequenceEditor {
 public:
  SequenceEditor(AppModel& model, TestSequence sequence);

  const TestSequence& sequence() const { return sequence_; }
  const std::optional<UUID>& selectedStep() const { return selectedStep_; }
  void selectStep(const std::optional<UUID>& id) { selectedStep_ = id; }
  const std::optional<std::uint64_t>& deviceID() const { return deviceID_; }
  void pickDevice(std::uint64_t registryID) { deviceID_ = registryID; }

  // ---- Derived on every redraw ----
  const DeviceProfile* profile() const;
  // "The profile is missing." alone, or the validation's problems.
  std::vector<std::string> problems() const;
  // The listed devices whose vendor and product ID both hold the profile's.
  std::vector<USBDevice> matchingDevices() const;
  // The picked device while it matches; nothing once it has left (no other
  // match takes its place); the first match while nothing is picked.
  std::optional<USBDevice> chosenDevice() const;
  bool isRunning() const;
  // One line per distinct command the gate refuses on the chosen device, in
  // the order of their first steps: "<name>: <failed checks' messages>".
  std::vector<std::string> gateRefusals() const;
  // The steps of the command kind, each once.
  std::size_t commandStepCount() const;
  // Whether a repeat block that runs more than once holds a command step.
  bool repeatsACommand() const;
  // The profile picker: "Missing profile" first when it is absent, then the
  // profile choices; each with the id it stands for.
  struct ProfileItem {
    std::string text;
    UUID id;
    friend bool operator==(const ProfileItem&, const ProfileItem&) = default;
  };
  std::vector<ProfileItem> profileItems() const;
  // The reason line: only when the profile exists and no device matches.
  std::optional<std::string> reason() const;
  // "Run…" is enabled: no problems, a chosen device, no run going on and
  // no refusal.
  bool canRun() const;
  std::vector<StepRow> stepRows() const;
  // The index of the first step with the selected id, if any.
  std::optional<std::size_t> selectedIndex() const;
  // The live log while this sequence runs, else its newest stored run's.
  std::vector<TestLogEntry> logEntries() const;

  // ---- Edits: each saves the working copy through the Lab ----
  // The name's file write waits for a pause in the typing
  // (Lab::sequenceTypingPause), or for nameEditingEnded (the field lost its
  // focus); the list shows it at once.
  void setName(std::string name);
  void nameEditingEnded();
  void setProfileID(const UUID& id);
  void setStopOnError(bool stop);
  void setMaximumDuration(std::int64_t seconds);
  // Replaces the first step with the step's id.
  void replaceStep(const TestStep& step);
  // A new step after the selected one (or last), selected.
  void addStep(TestStep::Kind kind, std::optional<CompletionStatus> expected = std::nullopt);
  // A Repeat of 5 times and its End Repeat, the End Repeat selected.
  void addRepeat();
  void duplicateSelectedStep();
  void removeSelectedStep();
  // Moves the rows at `sources` to stand, in their order, before the row
  // at `destination` (counted before the move).
  void moveSteps(std::vector<std::size_t> sources, std::size_t destination);
  void deleteSteps(std::vector<std::size_t> offsets);

  // ---- Running ----
  struct Confirmation {
    std::string title;    // "Run <name>?"
    std::string message;  // "Sends <N> command steps … to <device> …"
    std::optional<std::uint64_t> deviceID;  // the device it names
  };
  Confirmation confirmation() const;
  // "Run" of a confirmation naming `device`: starts the working copy on
  // that device through Lab::runSequence only while it is listed and
  // matches, and picks it; otherwise nothing. Nothing either while the
  // sequence has problems. Gives whether the run was asked for.
  bool startRun(const std::optional<std::uint64_t>& device);

 private:
  void save();

  AppModel& model_;
  TestSequence sequence_;
  std::optional<UUID> selectedStep_;
  std::optional<std::uint64_t> deviceID_;
};

// ---- LED Blink example ----
inline constexpr std::string_view ledBlinkAction = "LED Blink Example\u2026";
inline constexpr std::string_view ledBlinkName = "LED Blink";
inline constexpr std::string_view ledOnPicker = "LED ON";
inline constexpr std::string_view ledOffPicker = "LED OFF";
inline constexpr std::string_view chooseCommand = "Choose\u2026";
inline constexpr std::string_view notAvailableTitle = "Not Available for This Profile";
inline constexpr std::string_view refusedTitle = "Refused";
inline constexpr std::string_view chooseBothCommands = "Choose the LED ON and LED OFF commands.";
inline constexpr std::string_view createAction = "Create";
inline constexpr std::int64_t maximumBlinkWaitMs = 15000;
inline constexpr std::int64_t minimumBlinkWaitMs = 50;
inline constexpr std::int64_t blinkWaitStep = 50;

struct BlinkEligibility {
  std::vector<CommandDefinition> eligible;
  std::vector<std::string> reasons;
  std::optional<UUID> suggestedOn;
  std::optional<UUID> suggestedOff;

  static BlinkEligibility evaluate(const DeviceProfile& profile);
};

// "The LED Blink example needs two … This profile has <count>."
std::string notAvailableText(std::size_t eligible);
// The footer under the commands.
std::string blinkFooter();
std::string waitText(std::int64_t waitMs);    // "Wait: <wait> ms"
std::string cyclesText(std::int64_t cycles);  // "Cycles: <cycles>"
// "<name> · <verification>".
std::string blinkCommandText(const CommandDefinition& command);
// The wait stepper's lower bound: the profile's interval, within 50…15000.
std::int64_t minimumBlinkWait(const DeviceProfile& profile);

// The sheet's state, as it starts at each presentation.
struct LEDBlinkState {
  std::optional<UUID> profileID;
  std::optional<UUID> onID;
  std::optional<UUID> offID;
  std::int64_t waitMs = 1000;
  std::int64_t cycles = 5;
  std::optional<std::string> refusal;

  // Picking a profile clears the commands and the refusal.
  void pickProfile(const UUID& id);
};

// The profile shown: the picked one, else the initial one, else the first
// offered; none without profiles.
const DeviceProfile* ledBlinkProfile(const Lab& lab, const std::optional<UUID>& initialProfileID,
                                     const LEDBlinkState& state);
// Create: refuses into `state.refusal` (nothing saved, nothing logged), or
// saves the sequence, writes the console line and gives the sequence.
std::optional<TestSequence> createLEDBlink(AppModel& model, const DeviceProfile* shown, LEDBlinkState& state);

}  // namespace sequences
}  // namespace pollwick
