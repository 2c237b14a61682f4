#pragma once

// What the studio's feature, monitor and diagnostics panels show, worked out
// without widgets: each mapped command resolved and judged by the gate
// against the chosen device, the rows of one feature's panel, the software
// blink test's floor and note, the newest decoded input of a monitor, and the
// device's capture diagnosis. The panels send nothing: a press goes to the
// studio (ControlStudio::requestSend / startBlink), which sends through the
// Lab and its gate. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/capture/capture_store.hpp"
#include "pollwick/profiles/command_definition.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/profiles/response_decoder.hpp"
#include "pollwick/profiles/target_device_facts.hpp"
#include "pollwick/usb_access/capture_diagnosis.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

class Lab;

namespace feature_texts {
inline constexpr std::string_view notConfigured = "Not Configured";
inline constexpr std::string_view color = "Color";
inline constexpr std::string_view brightness = "Brightness";
inline constexpr std::string_view query = "Query";
inline constexpr std::string_view blinkTitle = "Software Blink Test";
inline constexpr std::string_view start = "Start";
inline constexpr std::string_view intervalLabel = "Interval";
inline constexpr std::string_view countLabel = "Count";
inline constexpr std::string_view limitLabel = "Limit";
inline constexpr std::string_view noDiagnosticCommand = "No diagnostic command configured.";
inline constexpr std::string_view noDecoder = "No decoder configured for this feature.";
inline constexpr std::string_view noMatchingInput = "No matching input yet. Operate the device.";
inline constexpr std::string_view noCaptureSource =
    "No capture source runs. Start the HID listener or claim the interface in Live Signal Monitor \u2192 Sources.";
inline constexpr std::string_view deviceStatus = "Device Status";
inline constexpr std::string_view captureStatus = "Capture Status";
}  // namespace feature_texts

// A mapped command and why it cannot be sent (none when it can).
struct ResolvedCommand {
  std::optional<CommandDefinition> command;
  std::optional<std::string> reason;

  bool sendable() const { return command.has_value() && !reason.has_value(); }
  friend bool operator==(const ResolvedCommand&, const ResolvedCommand&) = default;
};

// Resolves the mapped commands of one profile for one device. The device's
// facts and whether the Lab holds it biometric are read once, when made; a
// refresh makes a new one.
class FeatureResolver {
 public:
  FeatureResolver(const Lab& lab, const DeviceProfile& profile, const USBDevice& device);

  // "Not Configured" without a mapping or a command of that id; else the
  // command with the message of the gate's first failing check, if any. A
  // device the Lab holds biometric is judged under the biometric rules
  // whatever the profile says (the stored profile is left as it is).
  ResolvedCommand resolve(const std::optional<UUID>& id) const;

  const DeviceProfile& profile() const { return profile_; }
  const DeviceProfile& judgedProfile() const { return judged_; }

 private:
  const DeviceProfile& profile_;
  DeviceProfile judged_;
  TargetDeviceFacts facts_;
};

// "<name>: <transport summary> <payload hex> (<verification>)".
std::string actionHelpText(const CommandDefinition& command);

// One ActionButton: shown as titled, enabled only when its command can be
// sent and nothing else disables it; its help is the reason, else the
// command's help text, else empty.
struct ActionButtonModel {
  std::string title;
  ResolvedCommand resolved;
  bool enabled = false;
  std::string help;
};
ActionButtonModel actionButton(std::string title, ResolvedCommand resolved, bool disabled);

// The software blink test of an LED or indicator feature.
struct BlinkSection {
  ResolvedCommand on;
  ResolvedCommand off;
  std::int64_t floor = 0;        // the larger of the feature's and the profile's minimum
  std::int64_t intervalMinimum = 0;  // the Interval stepper's range
  std::int64_t intervalMaximum = 5000;
  bool startEnabled = false;
  std::string note;
  bool noteWarning = false;  // orange, else secondary

  static constexpr std::int64_t initialInterval = 500;
  static constexpr std::int64_t initialCount = 5;
  static constexpr std::int64_t initialSeconds = 10;
  static constexpr std::int64_t intervalStep = 50;
  static constexpr std::int64_t maximumInterval = 5000;

  // The interval once the section is on screen: raised to the floor.
  std::int64_t shownInterval(std::int64_t interval) const { return interval < floor ? floor : interval; }
  // What Start passes as the interval.
  std::int64_t startInterval(std::int64_t interval) const { return shownInterval(interval); }
};

// A row of colour or brightness buttons, or its "Not Configured" note when
// the map is empty.
struct ChoiceRow {
  std::string title;  // "Color" / "Brightness"
  std::vector<ActionButtonModel> buttons;
};

// Everything one feature panel shows.
struct FeaturePanelModel {
  enum class Content { actions, monitor, diagnostics };
  std::string name;
  std::string kindTitle;
  Content content = Content::actions;
  std::vector<ActionButtonModel> actions;  // On, Off (, Blink (device), Stop Blink)
  std::optional<ChoiceRow> colors;         // led and indicator only
  std::optional<ChoiceRow> levels;
  std::optional<BlinkSection> blink;
  std::optional<ActionButtonModel> query;  // by the key's presence alone
  std::string notConfigured;               // diagnostics without a query entry
};
FeaturePanelModel featurePanel(const ProfileFeature& feature, const FeatureResolver& resolver, bool blinking);

// What a monitor panel shows.
struct MonitorState {
  enum class Kind { noDecoder, noMatch, decoded };
  Kind kind = Kind::noDecoder;
  std::string note;  // the not-configured text, when not decoded
  std::vector<ResponseDecoder::Decoded> fields;
  std::string caption;  // "From event #<id> at <t> s · decoder <status>"

  // Newest events of the whole store a monitor looks at.
  static constexpr std::int64_t scanLimit = 2000;

  friend bool operator==(const MonitorState&, const MonitorState&) = default;
};
// The newest of the store's newest `scanLimit` events that is the device's
// (by capture key) and that the decoder matches; null when none.
const TransferEvent* newestMatch(const CaptureStore& store, std::string_view captureKey,
                                 const ResponseDecoder& decoder);
MonitorState monitorState(const Lab& lab, const ProfileFeature& feature, const DeviceProfile& profile,
                          const USBDevice& device);

// What the diagnostics panel shows.
struct DiagnosticsState {
  CaptureCondition condition = CaptureCondition::notConnected;
  std::string summary;
  std::string line;  // "Speed: <speed> · bcdDevice <code> · <n> interfaces"
};
std::string speedTitle(const Observed<USBSpeed>& speed);
DiagnosticsState diagnosticsState(const Lab& lab, const USBDevice& device);

}  // namespace pollwick
