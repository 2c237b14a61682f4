#include "pollwick/app_control/sequence_editor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <set>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "pollwick/app_control/test_sequences.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/automation/example_sequences.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/profiles/command_gate.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::sequences {

std::string limitText(std::int64_t seconds) { return fmt::format("Limit {} s", seconds); }

std::string profileItemText(const DeviceProfile& profile) {
  return fmt::format("{} \u00B7 {}", profile.name, profile.vidPidText());
}

std::string noDeviceReason(const DeviceProfile& profile) {
  return fmt::format("No connected device matches the profile ({}). Connect it to run the sequence.",
                     profile.vidPidText());
}

const std::vector<CompletionStatus>& allCompletionStatuses() {
  static const std::vector<CompletionStatus> all{CompletionStatus::success,   CompletionStatus::timeout,
                                                 CompletionStatus::stall,     CompletionStatus::cancelled,
                                                 CompletionStatus::overrun,   CompletionStatus::error,
                                                 CompletionStatus::pending};
  return all;
}

std::vector<CommandItem> sendCommandItems(const DeviceProfile* profile) {
  std::vector<CommandItem> out;
  if (profile == nullptr) return out;
  for (const CommandDefinition& c : profile->commands) {
    out.push_back({fmt::format("{} ({})", c.name, title(c.verification)), c.id,
                   allowsSending(c.verification) && atMostStateChanging(c.safety)});
  }
  return out;
}

std::size_t indentLevel(const std::vector<TestStep>& steps, std::size_t index) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < index && i < steps.size(); ++i) {
    if (std::holds_alternative<TestStep::LoopStart>(steps[i].kind)) {
      ++depth;
    } else if (std::holds_alternative<TestStep::LoopEnd>(steps[i].kind) && depth > 0) {
      --depth;
    }
  }
  if (index < steps.size() && std::holds_alternative<TestStep::LoopEnd>(steps[index].kind) && depth > 0) --depth;
  return depth;
}

// ---- Step inspector ----
namespace step_inspector {

std::int64_t clampMilliseconds(std::int64_t value) {
  return std::clamp<std::int64_t>(value, 0, TestStep::maximumMilliseconds);
}

std::int64_t answerSeconds(std::int64_t timeoutMs) {
  return timeoutMs == 0 ? defaultAnswerSeconds : timeoutMs / 1000;
}

std::string answerWithinText(std::int64_t seconds) { return fmt::format("Answer within {} s", seconds); }
std::string repeatTimesText(std::int64_t times) { return "Repeat " + countedText(times, "time", "times"); }
std::string statusIsText(CompletionStatus status) { return fmt::format("Status is {}", title(status)); }

std::int64_t effectiveTimeoutMs(const CommandDefinition& command) {
  const std::int64_t response = command.expectedResponse ? command.expectedResponse->timeoutMs : 0;
  return std::max(command.timeoutMs, response) + 1000;
}

std::string defaultTimeoutNote(const CommandDefinition& command) {
  const std::int64_t response = command.expectedResponse ? command.expectedResponse->timeoutMs : 0;
  if (response > command.timeoutMs) {
    return fmt::format("The expected response's {} ms and a 1000 ms margin", response);
  }
  return fmt::format("The command's {} ms and a 1000 ms margin", command.timeoutMs);
}

std::vector<CommandEntry> commandEntries(const UUID& commandID, const DeviceProfile* profile) {
  std::vector<CommandEntry> out;
  if (profile == nullptr || !profile->command(commandID)) out.push_back({std::string(missingCommand), commandID});
  if (profile == nullptr) return out;
  for (const CommandDefinition& c : profile->commands) {
    if (allowsSending(c.verification) && atMostStateChanging(c.safety)) out.push_back({c.name, c.id});
  }
  return out;
}

std::vector<device_texts::Fact> commandDetails(const UUID& commandID, const DeviceProfile* profile) {
  if (profile == nullptr) return {};
  const std::optional<CommandDefinition> c = profile->command(commandID);
  if (!c) return {};
  return {{std::string(transferRow), fmt::format("{} {}", c->transport.summary(), c->payloadHex()), {}},
          {std::string(statusRow), std::string(title(c->verification)), {}},
          {std::string(safetyRow), std::string(title(c->safety)), {}},
          {std::string(defaultTimeoutRow), fmt::format("{} ms", effectiveTimeoutMs(*c)), defaultTimeoutNote(*c)}};
}

}  // namespace step_inspector

// ---- The editor ----

SequenceEditor::SequenceEditor(AppModel& model, TestSequence sequence)
    : model_(model), sequence_(std::move(sequence)) {}

const DeviceProfile* SequenceEditor::profile() const { return model_.lab().profile(sequence_.profileID); }

std::vector<std::string> SequenceEditor::problems() const {
  const DeviceProfile* p = profile();
  if (p == nullptr) return {std::string(profileIsMissing)};
  return sequence_.validate(*p);
}

std::vector<USBDevice> SequenceEditor::matchingDevices() const {
  std::vector<USBDevice> out;
  const DeviceProfile* p = profile();
  if (p == nullptr) return out;
  for (const USBDevice& d : model_.devices()) {
    if (d.vendorID.hasValue() && d.productID.hasValue() && d.vendorID.value() == p->vendorID &&
        d.productID.value() == p->productID) {
      out.push_back(d);
    }
  }
  return out;
}

std::optional<USBDevice> SequenceEditor::chosenDevice() const {
  std::vector<USBDevice> matches = matchingDevices();
  if (matches.empty()) return std::nullopt;
  if (!deviceID_) return std::move(matches.front());
  for (USBDevice& d : matches) {
    if (d.id == *deviceID_) return std::move(d);
  }
  return std::nullopt;  // the picked device has left: no other takes its place
}

bool SequenceEditor::isRunning() const { return model_.lab().runningSequence() == sequence_.id; }

std::vector<std::string> SequenceEditor::gateRefusals() const {
  std::vector<std::string> out;
  const DeviceProfile* p = profile();
  const std::optional<USBDevice> device = chosenDevice();
  if (p == nullptr || !device) return out;
  const Lab& lab = model_.lab();
  const TargetDeviceFacts facts = lab.targetFacts(*device);
  // A profile not marked biometric is judged as one on a device the Lab
  // deems biometric; the stored profile stays as it is.
  std::optional<DeviceProfile> biometric;
  if (!p->safety.isBiometricDevice && lab.isBiometric(*device)) {
    biometric = *p;
    biometric->safety.isBiometricDevice = true;
  }
  const DeviceProfile& judged = biometric ? *biometric : *p;
  std::unordered_set<UUID> met;
  for (const TestStep& step : sequence_.steps) {
    const auto* command = std::get_if<TestStep::Command>(&step.kind);
    if (command == nullptr || !met.insert(command->commandID).second) continue;
    const std::optional<CommandDefinition> definition = p->command(command->commandID);
    if (!definition) continue;  // the validation names it
    const CommandGate::Decision decision = CommandGate::evaluate(*definition, judged, facts);
    if (decision.allowed()) continue;
    std::string line = definition->name + ":";
    for (const std::string& message : decision.failureMessages()) line += " " + message;
    out.push_back(std::move(line));
  }
  return out;
}

std::size_t SequenceEditor::commandStepCount() const {
  return static_cast<std::size_t>(std::count_if(sequence_.steps.begin(), sequence_.steps.end(), [](const TestStep& s) {
    return std::holds_alternative<TestStep::Command>(s.kind);
  }));
}

bool SequenceEditor::repeatsACommand() const {
  // Whether a command step lies inside a repeat block that runs more than
  // once, counting nested blocks: only then do more transfers go out than
  // there are command steps.
  std::vector<std::int64_t> open;
  for (const TestStep& s : sequence_.steps) {
    if (const auto* loop = std::get_if<TestStep::LoopStart>(&s.kind)) {
      open.push_back(loop->times);
    } else if (std::holds_alternative<TestStep::LoopEnd>(s.kind)) {
      if (!open.empty()) open.pop_back();
    } else if (std::holds_alternative<TestStep::Command>(s.kind) &&
               std::any_of(open.begin(), open.end(), [](std::int64_t times) { return times > 1; })) {
      return true;
    }
  }
  return false;
}

std::vector<SequenceEditor::ProfileItem> SequenceEditor::profileItems() const {
  std::vector<ProfileItem> out;
  if (profile() == nullptr) out.push_back({std::string(missingProfileItem), sequence_.profileID});
  for (const DeviceProfile* p : profileChoices(model_.lab())) out.push_back({profileItemText(*p), p->id});
  return out;
}

std::optional<std::string> SequenceEditor::reason() const {
  const DeviceProfile* p = profile();
  if (p == nullptr || !matchingDevices().empty()) return std::nullopt;
  return noDeviceReason(*p);
}

bool SequenceEditor::canRun() const {
  return problems().empty() && chosenDevice().has_value() && !model_.lab().runningSequence() &&
         gateRefusals().empty();
}

std::vector<StepRow> SequenceEditor::stepRows() const {
  const DeviceProfile* p = profile();
  std::optional<std::int64_t> runningIndex;
  if (isRunning()) {
    const auto& log = model_.lab().runLog();
    if (!log.empty()) runningIndex = log.back().stepIndex;
  }
  std::vector<StepRow> out;
  out.reserve(sequence_.steps.size());
  std::size_t depth = 0;  // indentLevel, walked once
  for (std::size_t i = 0; i < sequence_.steps.size(); ++i) {
    const TestStep& step = sequence_.steps[i];
    const bool isEnd = std::holds_alternative<TestStep::LoopEnd>(step.kind);
    const std::size_t level = isEnd && depth > 0 ? depth - 1 : depth;
    StepRow row;
    row.number = std::to_string(i + 1);
    row.text = std::string(level * 4, ' ') + step.title(p);
    const auto* command = std::get_if<TestStep::Command>(&step.kind);
    if ((command != nullptr || std::holds_alternative<TestStep::Confirm>(step.kind)) && step.timeoutMs >= 1) {
      row.timeout = fmt::format("timeout {} ms", step.timeoutMs);
    }
    if (command != nullptr && p != nullptr) {
      if (const auto definition = p->command(command->commandID);
          definition && !allowsSending(definition->verification)) {
        row.tag = definition->verification;
      }
    }
    row.running = runningIndex && *runningIndex == static_cast<std::int64_t>(i);
    out.push_back(std::move(row));
    if (std::holds_alternative<TestStep::LoopStart>(step.kind)) {
      ++depth;
    } else if (isEnd && depth > 0) {
      --depth;
    }
  }
  return out;
}

std::optional<std::size_t> SequenceEditor::selectedIndex() const {
  if (!selectedStep_) return std::nullopt;
  for (std::size_t i = 0; i < sequence_.steps.size(); ++i) {
    if (sequence_.steps[i].id == *selectedStep_) return i;
  }
  return std::nullopt;
}

std::vector<TestLogEntry> SequenceEditor::logEntries() const {
  const Lab& lab = model_.lab();
  if (isRunning()) return lab.runLog();
  for (const StoredTestRun& run : lab.runs()) {
    if (run.result.sequenceID == sequence_.id) return run.result.log;
  }
  return {};
}

void SequenceEditor::save() { model_.lab().saveSequence(sequence_); }

void SequenceEditor::setName(std::string name) {
  if (sequence_.name == name) return;
  sequence_.name = std::move(name);
  // Written a pause after the last key, not at each one.
  model_.lab().saveSequence(sequence_, Lab::SequenceWrite::afterTyping);
}

void SequenceEditor::nameEditingEnded() { model_.lab().writeHeldSequences(); }

void SequenceEditor::setProfileID(const UUID& id) {
  if (sequence_.profileID == id) return;
  sequence_.profileID = id;
  save();
}

void SequenceEditor::setStopOnError(bool stop) {
  if (sequence_.stopOnError == stop) return;
  sequence_.stopOnError = stop;
  save();
}

void SequenceEditor::setMaximumDuration(std::int64_t seconds) {
  if (sequence_.maximumDurationSeconds == seconds) return;
  sequence_.maximumDurationSeconds = seconds;
  save();
}

void SequenceEditor::replaceStep(const TestStep& step) {
  for (TestStep& s : sequence_.steps) {
    if (s.id != step.id) continue;
    if (s == step) return;
    s = step;
    save();
    return;
  }
}

void SequenceEditor::addStep(TestStep::Kind kind, std::optional<CompletionStatus> expected) {
  TestStep step = TestStep::make(std::move(kind));
  step.expectedStatus = expected;
  const std::optional<std::size_t> at = selectedIndex();
  const auto where = at ? sequence_.steps.begin() + static_cast<std::ptrdiff_t>(*at + 1) : sequence_.steps.end();
  selectedStep_ = step.id;
  sequence_.steps.insert(where, std::move(step));
  save();
}

void SequenceEditor::addRepeat() {
  addStep(TestStep::LoopStart{5});
  addStep(TestStep::LoopEnd{});
}

void SequenceEditor::duplicateSelectedStep() {
  const std::optional<std::size_t> at = selectedIndex();
  if (!at) return;
  TestStep copy = sequence_.steps[*at];
  copy.id = UUID::random();
  selectedStep_ = copy.id;
  sequence_.steps.insert(sequence_.steps.begin() + static_cast<std::ptrdiff_t>(*at + 1), std::move(copy));
  save();
}

void SequenceEditor::removeSelectedStep() {
  if (!selectedStep_) return;
  const std::size_t removed =
      std::erase_if(sequence_.steps, [&](const TestStep& s) { return s.id == *selectedStep_; });
  if (removed > 0) save();
}

void SequenceEditor::moveSteps(std::vector<std::size_t> sources, std::size_t destination) {
  std::sort(sources.begin(), sources.end());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  std::erase_if(sources, [&](std::size_t i) { return i >= sequence_.steps.size(); });
  if (sources.empty()) return;
  destination = std::min(destination, sequence_.steps.size());
  std::vector<TestStep> moved;
  std::vector<TestStep> rest;
  std::size_t before = 0;  // rows that stay and stood before the destination
  std::size_t next = 0;
  for (std::size_t i = 0; i < sequence_.steps.size(); ++i) {
    if (next < sources.size() && sources[next] == i) {
      moved.push_back(sequence_.steps[i]);
      ++next;
    } else {
      if (i < destination) ++before;
      rest.push_back(sequence_.steps[i]);
    }
  }
  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(before), moved.begin(), moved.end());
  if (rest == sequence_.steps) return;
  sequence_.steps = std::move(rest);
  save();
}

void SequenceEditor::deleteSteps(std::vector<std::size_t> offsets) {
  std::set<std::size_t> doomed(offsets.begin(), offsets.end());
  std::vector<TestStep> kept;
  for (std::size_t i = 0; i < sequence_.steps.size(); ++i) {
    if (!doomed.contains(i)) kept.push_back(sequence_.steps[i]);
  }
  if (kept.size() == sequence_.steps.size()) return;
  sequence_.steps = std::move(kept);
  save();
}

SequenceEditor::Confirmation SequenceEditor::confirmation() const {
  const std::optional<USBDevice> device = chosenDevice();
  Confirmation c;
  c.title = fmt::format("Run {}?", sequence_.name);
  c.message = fmt::format(
      "Sends {}{} to {}, no faster than the profile's minimum interval. "
      "Each command is checked by Command Gate before it is sent. {}",
      countedText(static_cast<std::int64_t>(commandStepCount()), "command step", "command steps"),
      repeatsACommand() ? " (with repeats, more transfers)" : "",
      device ? device->captureLabel() : std::string("?"),
      PlatformTexts::text(PlatformTexts::Key::sequencesRunEmergencyStop));
  if (device) c.deviceID = device->id;
  return c;
}

bool SequenceEditor::startRun(const std::optional<std::uint64_t>& device) {
  if (!device || !problems().empty()) return false;
  for (const USBDevice& d : matchingDevices()) {
    if (d.id != *device) continue;
    deviceID_ = d.id;
    model_.lab().runSequence(sequence_, d, {}, {});
    return true;
  }
  return false;
}

// ---- LED Blink example ----

BlinkEligibility BlinkEligibility::evaluate(const DeviceProfile& profile) {
  BlinkEligibility out;
  bool anyCandidate = false;
  for (const CommandDefinition& c : profile.commands) {
    const bool candidate = c.category == CommandCategory::led || c.category == CommandCategory::indicator ||
                           c.category == CommandCategory::illumination || c.safety == SafetyClass::indicator;
    if (!candidate) continue;
    anyCandidate = true;
    if (c.category == CommandCategory::illumination) {
      out.reasons.push_back(profile.safety.isBiometricDevice
                                ? fmt::format("{}: sensor illumination on a biometric device is never controlled.",
                                              c.name)
                                : fmt::format("{}: illumination, not an indicator LED.", c.name));
    } else if (!allowsSending(c.verification)) {
      out.reasons.push_back(fmt::format("{}: {}. Only Documented (with a source) or Verified commands are used.", c.name,
                                        title(c.verification)));
    } else if (c.verification == VerificationStatus::documented &&
               c.sourceReference.find_first_not_of(" \t\r\n\v\f") == std::string::npos) {
      out.reasons.push_back(fmt::format("{}: Documented without a source.", c.name));
    } else if (c.safety > SafetyClass::indicator) {
      out.reasons.push_back(
          fmt::format("{}: safety class {}; the example uses indicator commands only.", c.name, title(c.safety)));
    } else {
      out.eligible.push_back(c);
    }
  }
  if (!anyCandidate) {
    out.reasons = {"The profile has no LED or indicator commands."};
    return out;
  }
  const auto isEligible = [&](const UUID& id) {
    return std::any_of(out.eligible.begin(), out.eligible.end(), [&](const CommandDefinition& c) { return c.id == id; });
  };
  for (const ProfileFeature& f : profile.features) {
    if (f.kind != ProfileFeature::Kind::led && f.kind != ProfileFeature::Kind::indicator) continue;
    const auto on = f.actions.find(ProfileFeature::Action::on);
    const auto off = f.actions.find(ProfileFeature::Action::off);
    if (on == f.actions.end() || off == f.actions.end() || on->second == off->second) continue;
    if (!isEligible(on->second) || !isEligible(off->second)) continue;
    out.suggestedOn = on->second;
    out.suggestedOff = off->second;
    break;
  }
  return out;
}

std::string notAvailableText(std::size_t eligible) {
  return fmt::format(
      "The LED Blink example needs two Documented (with a source) or Verified indicator LED commands, such as LED ON "
      "and LED OFF. This profile has {}.",
      eligible);
}

std::string blinkFooter() {
  return fmt::format(
      "Only Documented (with a source) or Verified indicator commands are accepted. Blink tests are limited to {} "
      "cycles and {} s.",
      ExampleSequences::maximumCycles, ExampleSequences::maximumSeconds);
}

std::string waitText(std::int64_t waitMs) { return fmt::format("Wait: {} ms", waitMs); }
std::string cyclesText(std::int64_t cycles) { return fmt::format("Cycles: {}", cycles); }

std::string blinkCommandText(const CommandDefinition& command) {
  return fmt::format("{} \u00B7 {}", command.name, title(command.verification));
}

std::int64_t minimumBlinkWait(const DeviceProfile& profile) {
  return std::clamp<std::int64_t>(profile.safety.minimumCommandIntervalMs, minimumBlinkWaitMs, maximumBlinkWaitMs);
}

void LEDBlinkState::pickProfile(const UUID& id) {
  profileID = id;
  onID.reset();
  offID.reset();
  refusal.reset();
}

const DeviceProfile* ledBlinkProfile(const Lab& lab, const std::optional<UUID>& initialProfileID,
                                     const LEDBlinkState& state) {
  const std::vector<const DeviceProfile*> offered = profileChoices(lab);
  if (offered.empty()) return nullptr;
  const std::optional<UUID> wanted = state.profileID ? state.profileID : initialProfileID;
  if (wanted) {
    for (const DeviceProfile* p : offered) {
      if (p->id == *wanted) return p;
    }
  }
  return offered.front();
}

std::optional<TestSequence> createLEDBlink(AppModel& model, const DeviceProfile* shown, LEDBlinkState& state) {
  std::optional<UUID> on = state.onID;
  std::optional<UUID> off = state.offID;
  if (shown != nullptr && (!on || !off)) {
    const BlinkEligibility eligibility = BlinkEligibility::evaluate(*shown);
    if (!on) on = eligibility.suggestedOn;
    if (!off) off = eligibility.suggestedOff;
  }
  if (shown == nullptr || !on || !off) {
    state.refusal = std::string(chooseBothCommands);
    return std::nullopt;
  }
  TestSequence sequence;
  try {
    sequence = ExampleSequences::ledBlink(*shown, *on, *off, state.waitMs, state.cycles, std::string(ledBlinkName));
  } catch (const ExampleSequenceFailure& failure) {
    state.refusal = failure.error.description();
    return std::nullopt;
  } catch (const std::exception& failure) {
    state.refusal = failure.what();
    return std::nullopt;
  }
  state.refusal.reset();
  model.lab().saveSequence(sequence);
  model.appendConsole(ConsoleEntry::Level::info,
                      fmt::format("Created the LED Blink sequence ({}, {} ms). It hasn't been run.",
                                  countedText(state.cycles, "cycle", "cycles"), state.waitMs));
  return sequence;
}

}  // namespace pollwick::sequences
