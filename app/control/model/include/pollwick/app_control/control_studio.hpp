#pragma once

// The Device Control Studio's state, apart from its widgets: the chosen device
// and profile, the road of every command (one confirmation per device and
// launch, then Lab::send, which hands it to the device's command executor and
// its gate), the software blink test on the main executor, and the control
// log with the user's answers. Main thread only.
//
// The studio sends nothing itself: every send, the confirmation's and each
// half of a blink included, is Lab::send. A send that completes after the
// studio is gone is dropped with its log.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "pollwick/core/date.hpp"
#include "pollwick/core/property.hpp"
#include "pollwick/core/signal.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/command_definition.hpp"
#include "pollwick/profiles/command_sending.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

class AppModel;

// One row of the control log. Besides the outcome it keeps what the command
// was sent with, so that an answer lands on that profile and device revision
// whatever is chosen when it is given.
struct ControlLogEntry {
  UUID id;
  CommandResult result;
  std::optional<std::string> error;                     // the send failed: its text
  std::optional<VerificationRecord::Outcome> checked;   // the user's answer
  UUID profileID;
  std::uint64_t deviceID = 0;
  std::optional<std::uint16_t> deviceRevision;  // bcdDevice, when the device reported it
};

// The command waiting for the user's confirmation, with the profile and the
// device it is meant for.
struct PendingCommand {
  CommandDefinition command;
  DeviceProfile profile;
  USBDevice device;

  friend bool operator==(const PendingCommand&, const PendingCommand&) = default;
};

// What the studio's body shows.
enum class StudioBody {
  noDevice,       // nothing listed
  disconnected,   // the chosen device is no longer listed
  notConfigured,  // a device, no profile applies
  configured,
};

class ControlStudio {
 public:
  // The blink test's limits the feature panels offer.
  static constexpr std::int64_t maximumBlinkCycles = 20;
  static constexpr std::int64_t maximumBlinkSeconds = 30;

  // `now` dates results the studio makes and the answers' records.
  explicit ControlStudio(AppModel& model, std::function<Date()> now = &Date::now);
  // Ends a running blink silently; sends still in flight are dropped.
  ~ControlStudio();
  ControlStudio(const ControlStudio&) = delete;
  ControlStudio& operator=(const ControlStudio&) = delete;

  AppModel& model() const { return model_; }

  // The user's choices.
  const Property<std::optional<std::uint64_t>>& deviceID() const { return deviceID_; }
  const Property<std::optional<UUID>>& profileID() const { return profileID_; }
  // The command waiting for confirmation; set = the confirmation is shown.
  const Property<std::optional<PendingCommand>>& pending() const { return pending_; }
  // Whether a blink test runs.
  const Property<bool>& blinking() const { return blinking_; }

  // Chooses the device (clearing the profile choice) and the profile. The
  // device is the application's device chosen last, both ways: the studio
  // opens on it and follows it when it is chosen elsewhere.
  void chooseDevice(std::uint64_t registryID);
  void chooseProfile(const UUID& id);

  // Worked out afresh from the model's lists. While no device was chosen,
  // the Lab's suggestion; once one was, that device or none (no fallback to
  // another device).
  std::optional<USBDevice> selectedDevice() const;
  std::vector<const DeviceProfile*> applicableProfiles() const;
  const DeviceProfile* selectedProfile() const;
  StudioBody body() const;
  bool logEditable() const;

  // The road of one command for the selected profile and device: asks first
  // when the device is not confirmed in this launch; nothing without both.
  void requestSend(const CommandDefinition& command);
  // The same for the profile and device a panel was drawn for: a press made
  // after the device went reaches the gate, which refuses it.
  void requestSend(const CommandDefinition& command, const DeviceProfile& profile, const USBDevice& device);
  void confirmPending();
  void cancelPending();
  // "Send a command to <device>?" and its message; empty when nothing waits.
  std::string confirmationTitle() const;
  std::string confirmationMessage() const;

  // The software blink test (see the .cpp for its timing rules).
  void startBlink(const CommandDefinition& on, const CommandDefinition& off, std::int64_t intervalMs,
                  std::int64_t count, std::int64_t seconds);
  void startBlink(const CommandDefinition& on, const CommandDefinition& off, std::int64_t intervalMs,
                  std::int64_t count, std::int64_t seconds, const DeviceProfile& profile, const USBDevice& device);
  // The Stop Test button: ends the test and says "Test stopped.".
  void stopBlink();
  // The pane is hidden: ends the test without a console line.
  void leave();

  // The control log, newest first.
  const std::deque<ControlLogEntry>& log() const { return log_; }
  // An entry is about to be put at the front, and was; the entry at an
  // index changed; the log is about to be emptied, and was.
  const Signal<>& entryAboutToBeInserted() const { return entryAboutToBeInserted_; }
  const Signal<>& entryInserted() const { return entryInserted_; }
  const Signal<>& logAboutToBeCleared() const { return logAboutToBeCleared_; }
  const Signal<std::size_t>& entryChanged() const { return entryChanged_; }
  const Signal<>& logCleared() const { return logCleared_; }
  void clearLog();
  // Puts an entry at the top of the log, as each send does.
  void addEntry(ControlLogEntry entry);
  // The log's answer to "Did the device do it?": records it (recordCheck)
  // and marks the entry answered, once.
  void answer(const UUID& entryID, VerificationRecord::Outcome outcome);
  // Saves the answer into the profile the entry was sent with, when it is
  // one of the user's and still has the command; else nothing.
  void recordCheck(const ControlLogEntry& entry, VerificationRecord::Outcome outcome, const std::string& effect);

  // "Create Profile from Device": drafts, saves and shows the profile library.
  void createProfile();

  // For tests: the entry a send outcome makes.
  static ControlLogEntry makeEntry(const CommandDefinition& command, const DeviceProfile& profile,
                                   const USBDevice& device, const std::variant<CommandResult, std::exception_ptr>& outcome,
                                   Date now);

 private:
  struct BlinkRun;
  using Continue = std::function<void(bool passed)>;

  void sendAndLog(const CommandDefinition& command, const DeviceProfile& profile, const USBDevice& device,
                  Continue then);
  void blinkCycle(std::shared_ptr<BlinkRun> run);
  void blinkOff(std::shared_ptr<BlinkRun> run);
  // Sends one half of a cycle; once it passed, runs `next` after the
  // interval unless the loop is stale by then.
  void blinkHalf(const std::shared_ptr<BlinkRun>& run, const CommandDefinition& command, std::function<void()> next);
  void blinkEnded(const BlinkRun& run);
  bool current(const BlinkRun& run) const;
  std::chrono::nanoseconds clockNow() const;

  AppModel& model_;
  std::function<Date()> now_;
  Property<std::optional<std::uint64_t>> deviceID_;
  Property<std::optional<UUID>> profileID_;
  Property<std::optional<PendingCommand>> pending_;
  Property<bool> blinking_{false};
  std::deque<ControlLogEntry> log_;
  Connection chosenWatch_;
  Signal<> entryAboutToBeInserted_;
  Signal<> entryInserted_;
  Signal<> logAboutToBeCleared_;
  Signal<std::size_t> entryChanged_;
  Signal<> logCleared_;
  // Each blink loop carries the generation it started in; stopping or
  // leaving starts a new one, so an old loop sends nothing more and leaves a
  // newer loop's state alone.
  std::uint64_t blinkGeneration_ = 0;
  std::optional<std::uint64_t> blinkTask_;
  // Held by the studio only: callbacks that find it expired drop their work.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace pollwick
