#include "pollwick/app_control/control_studio.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/app_control/control_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/failure_text.hpp"

namespace pollwick {
namespace {

std::optional<std::uint16_t> releaseOf(const USBDevice& device) {
  if (!device.releaseNumber.hasValue()) return std::nullopt;
  return device.releaseNumber.value();
}

}  // namespace

// What one blink loop works on, fixed when it starts.
struct ControlStudio::BlinkRun {
  std::uint64_t generation = 0;
  CommandDefinition on;
  CommandDefinition off;
  DeviceProfile profile;
  USBDevice device;
  std::int64_t intervalMs = 0;
  std::int64_t count = 0;
  std::chrono::nanoseconds deadline{0};  // on the main executor's clock
  std::int64_t cycle = 0;
};

ControlStudio::ControlStudio(AppModel& model, std::function<Date()> now) : model_(model), now_(std::move(now)) {
  const auto follow = [this] {
    const auto& chosen = model_.tableDevice();
    if (!chosen || chosen == deviceID_()) return;
    const auto& devices = model_.devices();
    if (std::any_of(devices.begin(), devices.end(), [&](const USBDevice& d) { return d.id == *chosen; })) {
      chooseDevice(*chosen);
    }
  };
  follow();
  chosenWatch_ = model_.tableDevice.connectChange(follow);
}

ControlStudio::~ControlStudio() { leave(); }

void ControlStudio::chooseDevice(std::uint64_t registryID) {
  deviceID_.set(registryID);
  profileID_.set(std::nullopt);
  model_.tableDevice.set(registryID);
}

void ControlStudio::chooseProfile(const UUID& id) { profileID_.set(id); }

std::optional<USBDevice> ControlStudio::selectedDevice() const {
  if (!deviceID_().has_value()) return model_.lab().suggestedDevice();
  for (const USBDevice& d : model_.devices()) {
    if (d.id == *deviceID_()) return d;
  }
  return std::nullopt;
}

std::vector<const DeviceProfile*> ControlStudio::applicableProfiles() const {
  const auto device = selectedDevice();
  if (!device) return {};
  return model_.lab().profilesFor(*device);
}

const DeviceProfile* ControlStudio::selectedProfile() const {
  const auto profiles = applicableProfiles();
  if (profiles.empty()) return nullptr;
  if (profileID_()) {
    for (const DeviceProfile* p : profiles) {
      if (p->id == *profileID_()) return p;
    }
  }
  return profiles.front();
}

StudioBody ControlStudio::body() const {
  if (!selectedDevice()) return deviceID_().has_value() && !model_.devices().empty() ? StudioBody::disconnected
                                                                                    : StudioBody::noDevice;
  return selectedProfile() == nullptr ? StudioBody::notConfigured : StudioBody::configured;
}

bool ControlStudio::logEditable() const {
  const DeviceProfile* profile = selectedProfile();
  return profile != nullptr && model_.lab().isUserProfile(*profile);
}

// ---- The road of a command ----

void ControlStudio::requestSend(const CommandDefinition& command) {
  const auto device = selectedDevice();
  const DeviceProfile* profile = selectedProfile();
  if (!device || profile == nullptr) return;
  requestSend(command, *profile, *device);
}

void ControlStudio::requestSend(const CommandDefinition& command, const DeviceProfile& profile,
                                const USBDevice& device) {
  // The first send to the suggestion makes it the choice: a press is never
  // carried over to another device later.
  if (!deviceID_().has_value()) deviceID_.set(device.id);
  if (!model_.lab().controlConfirmed().contains(device.id)) {
    pending_.setAlways(PendingCommand{command, profile, device});
    return;
  }
  sendAndLog(command, profile, device, {});
}

void ControlStudio::confirmPending() {
  auto waiting = pending_();
  pending_.set(std::nullopt);
  if (!waiting) return;
  model_.lab().controlConfirmed.modify([&](std::set<std::uint64_t>& confirmed) { confirmed.insert(waiting->device.id); });
  sendAndLog(waiting->command, waiting->profile, waiting->device, {});
}

void ControlStudio::cancelPending() { pending_.set(std::nullopt); }

std::string ControlStudio::confirmationTitle() const {
  if (!pending_()) return {};
  return fmt::format("Send a command to {}?", pending_()->device.displayName());
}

std::string ControlStudio::confirmationMessage() const {
  if (!pending_()) return {};
  const CommandDefinition& c = pending_()->command;
  return fmt::format("{}: {}, {} ({}, {}). Source: {}. Pollwick asks once per device each launch.", c.name,
                     c.transport.summary(), countedText(static_cast<std::int64_t>(c.payload.size()), "byte", "bytes"),
                     title(c.verification), title(c.safety),
                     c.sourceReference.empty() ? std::string("\u2014") : c.sourceReference);
}

ControlLogEntry ControlStudio::makeEntry(const CommandDefinition& command, const DeviceProfile& profile,
                                         const USBDevice& device,
                                         const std::variant<CommandResult, std::exception_ptr>& outcome, Date now) {
  ControlLogEntry entry;
  entry.id = UUID::random();
  entry.profileID = profile.id;
  entry.deviceID = device.id;
  entry.deviceRevision = releaseOf(device);
  if (const auto* result = std::get_if<CommandResult>(&outcome)) {
    entry.result = *result;
    return entry;
  }
  const std::string text = failureText(std::get<std::exception_ptr>(outcome));
  CommandResult& r = entry.result;
  r.id = UUID::random();
  r.commandID = command.id;
  r.commandName = command.name;
  r.date = now;
  r.status = CompletionStatus::error;
  r.message = text;
  entry.error = text;
  return entry;
}

void ControlStudio::sendAndLog(const CommandDefinition& command, const DeviceProfile& profile, const USBDevice& device,
                               Continue then) {
  model_.lab().send(command, profile, device,
                    [this, alive = std::weak_ptr<int>(alive_), command, profileID = profile.id, device,
                     then = std::move(then)](Lab::SendOutcome outcome) {
                      if (alive.expired()) return;
                      DeviceProfile sentWith;
                      sentWith.id = profileID;
                      ControlLogEntry entry = makeEntry(command, sentWith, device, outcome, now_());
                      const bool passed = !entry.error && entry.result.passed();
                      addEntry(std::move(entry));
                      if (then) then(passed);
                    });
}

void ControlStudio::addEntry(ControlLogEntry entry) {
  entryAboutToBeInserted_.emit();
  log_.push_front(std::move(entry));
  entryInserted_.emit();
}

// ---- The software blink ----
//
// One loop at a time. Each cycle starts only before the deadline (read on
// the main executor's clock, as the waits are): it sends On, waits the
// interval, sends Off, waits again; every send is awaited, and a send that
// does not pass ends the loop. A stop between On and Off sends no Off.

void ControlStudio::startBlink(const CommandDefinition& on, const CommandDefinition& off, std::int64_t intervalMs,
                               std::int64_t count, std::int64_t seconds) {
  const auto device = selectedDevice();
  const DeviceProfile* profile = selectedProfile();
  if (!device || profile == nullptr) return;
  startBlink(on, off, intervalMs, count, seconds, *profile, *device);
}

void ControlStudio::startBlink(const CommandDefinition& on, const CommandDefinition& off, std::int64_t intervalMs,
                               std::int64_t count, std::int64_t seconds, const DeviceProfile& drawnProfile,
                               const USBDevice& drawnDevice) {
  if (blinkTask_) return;
  const DeviceProfile* profile = &drawnProfile;
  const USBDevice* device = &drawnDevice;
  if (!deviceID_().has_value()) deviceID_.set(device->id);
  if (!model_.lab().controlConfirmed().contains(device->id)) {
    pending_.setAlways(PendingCommand{on, *profile, *device});
    return;
  }
  auto run = std::make_shared<BlinkRun>();
  run->generation = ++blinkGeneration_;
  run->on = on;
  run->off = off;
  run->profile = *profile;
  run->device = *device;
  run->intervalMs = std::max(intervalMs, profile->safety.minimumCommandIntervalMs);
  run->count = std::max<std::int64_t>(count, 0);
  run->deadline = clockNow() + std::chrono::seconds(seconds);
  blinkTask_ = run->generation;
  blinking_.set(true);
  model_.lab().addMarker(std::string(control_texts::blinkMarkerLabel),
                         fmt::format("Pollwick software blink {}\u00D7 / {} ms", run->count, run->intervalMs));
  blinkCycle(std::move(run));
}

bool ControlStudio::current(const BlinkRun& run) const { return run.generation == blinkGeneration_; }

std::chrono::nanoseconds ControlStudio::clockNow() const { return model_.mainExecutor()->clock()->now(); }

void ControlStudio::blinkCycle(std::shared_ptr<BlinkRun> run) {
  if (!current(*run) || run->cycle >= run->count || clockNow() > run->deadline) {
    blinkEnded(*run);
    return;
  }
  blinkHalf(run, run->on, [this, run] { blinkOff(run); });
}

void ControlStudio::blinkOff(std::shared_ptr<BlinkRun> run) {
  if (!current(*run)) {
    blinkEnded(*run);
    return;
  }
  blinkHalf(run, run->off, [this, run] {
    ++run->cycle;
    blinkCycle(run);
  });
}

void ControlStudio::blinkHalf(const std::shared_ptr<BlinkRun>& run, const CommandDefinition& command,
                              std::function<void()> next) {
  const DeviceProfile profile = run->profile;
  const USBDevice device = run->device;
  sendAndLog(command, profile, device, [this, alive = std::weak_ptr<int>(alive_), run, next = std::move(next)](bool passed) {
    if (!passed || !current(*run)) {
      blinkEnded(*run);
      return;
    }
    // The whole interval after every send, on the main executor.
    const bool waiting = model_.mainExecutor()->postAfter(std::chrono::milliseconds(run->intervalMs), [alive, next] {
      if (!alive.expired()) next();
    });
    if (!waiting) blinkEnded(*run);
  });
}

void ControlStudio::blinkEnded(const BlinkRun& run) {
  // A stale loop leaves the newer loop's handle in place.
  if (blinkTask_ != run.generation) return;
  blinkTask_.reset();
  blinking_.set(false);
}

void ControlStudio::stopBlink() {
  ++blinkGeneration_;
  blinkTask_.reset();
  blinking_.set(false);
  model_.appendConsole(ConsoleEntry::Level::warning, control_texts::testStopped);
}

void ControlStudio::leave() {
  ++blinkGeneration_;
  blinkTask_.reset();
  blinking_.set(false);
}

// ---- The control log ----

void ControlStudio::clearLog() {
  logAboutToBeCleared_.emit();
  log_.clear();
  logCleared_.emit();
}

void ControlStudio::answer(const UUID& entryID, VerificationRecord::Outcome outcome) {
  const auto found = std::find_if(log_.begin(), log_.end(), [&](const ControlLogEntry& e) { return e.id == entryID; });
  if (found == log_.end() || found->checked) return;
  const std::string effect = outcome == VerificationRecord::Outcome::confirmed ? found->result.commandName : "";
  const std::size_t index = static_cast<std::size_t>(found - log_.begin());
  recordCheck(*found, outcome, effect);
  // recordCheck may have changed nothing in the log; the index still holds.
  log_[index].checked = outcome;
  entryChanged_.emit(index);
}

void ControlStudio::recordCheck(const ControlLogEntry& entry, VerificationRecord::Outcome outcome,
                                const std::string& effect) {
  Lab& lab = model_.lab();
  const auto& saved = lab.profiles();
  const auto profile = std::find_if(saved.begin(), saved.end(), [&](const DeviceProfile& p) { return p.id == entry.profileID; });
  if (profile == saved.end()) return;
  DeviceProfile copy = *profile;
  const auto command = std::find_if(copy.commands.begin(), copy.commands.end(),
                                    [&](const CommandDefinition& c) { return c.id == entry.result.commandID; });
  if (command == copy.commands.end()) return;
  VerificationRecord record;
  record.id = UUID::random();
  record.date = now_();
  record.method = VerificationRecord::Method::sentAndObserved;
  record.outcome = outcome;
  record.observedEffect = effect;
  record.responseHex = entry.result.response ? Hex::string(*entry.result.response, " ") : std::string();
  record.deviceRevision = entry.deviceRevision;
  command->addRecord(std::move(record));
  const std::string note = control_texts::checkNote(command->name, outcome);
  lab.saveProfile(std::move(copy), note);
}

void ControlStudio::createProfile() {
  const auto device = selectedDevice();
  if (!device) return;
  // The draft is saved even when the studio is gone by then.
  std::weak_ptr<AppModel> owner = model_.shared_from_this();
  model_.lab().makeProfile(*device, [owner](DeviceProfile profile) {
    const auto model = owner.lock();
    if (!model) return;
    const UUID id = profile.id;
    model->lab().saveProfile(std::move(profile), "Created");
    model->lab().shownProfileID.set(id);
    model->setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::profiles));
  });
}

}  // namespace pollwick
