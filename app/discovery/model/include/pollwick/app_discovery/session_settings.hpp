#pragma once

// The session settings sheet without its widgets: what a new session
// describes (nothing, a connected device or a built-in reference profile),
// the device picker's entries, the suggested biometric flag, the prefill,
// and Create and Save. The sheet keeps nothing after it closes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {
class AppModel;
}

namespace pollwick::discovery_pane {

struct SessionTarget {
  enum class Kind { none, device, reference };
  Kind kind = Kind::none;
  std::uint64_t deviceID = 0;  // a connected device's registry entry ID
  UUID profileID;              // a built-in reference profile's id

  static SessionTarget none() { return {}; }
  static SessionTarget device(std::uint64_t id) { return {Kind::device, id, {}}; }
  static SessionTarget reference(const UUID& id) { return {Kind::reference, 0, id}; }
  bool operator==(const SessionTarget& other) const {
    if (kind != other.kind) return false;
    if (kind == Kind::device) return deviceID == other.deviceID;
    if (kind == Kind::reference) return profileID == other.profileID;
    return true;
  }
};

inline constexpr std::string_view notSpecifiedTitle = "Not specified";
inline constexpr std::string_view connectedGroupTitle = "Connected";
inline constexpr std::string_view referenceGroupTitle = "Reference Profiles";

// One line of the device picker: a group header (no target, not choosable)
// or an entry with its target.
struct PickerEntry {
  std::string title;
  std::optional<SessionTarget> target;
  bool operator==(const PickerEntry&) const = default;
};
// "Not specified"; the header "Connected" and each listed device but hubs
// ("<name> (<VID:PID>)"; a device whose class is unknown is listed); the
// header "Reference Profiles" and each profile ("<manufacturer> <name>
// (<VID:PID>)").
std::vector<PickerEntry> devicePickerEntries(const std::vector<USBDevice>& devices,
                                             const std::vector<DeviceProfile>& profiles);

// Whether the device is a hub (class 9).
bool isHub(const USBDevice& device);

// `text` without leading and trailing spaces and tabs (line breaks stay).
std::string trimmedName(std::string_view text);

// The suggested flag for a target: the Lab's judgement of a listed device,
// the reference profile's safety policy, else false.
bool defaultBiometric(const AppModel& model, const SessionTarget& target);

class SessionSettingsForm {
 public:
  // Prefilled: a new session targets the Lab's suggested device unless it
  // is a hub (its biometric flag the Lab's judgement); an edited session
  // gives its name, purpose, notes and flag.
  SessionSettingsForm(AppModel& model, std::optional<DiscoverySession> session);

  bool creating() const { return !session_.has_value(); }
  const std::optional<DiscoverySession>& session() const { return session_; }
  // "New Analysis Session" or "Session Settings"; "Create" or "Save".
  std::string_view header() const;
  std::string_view commitTitle() const;

  std::string name;
  std::string purpose;
  std::string notes;
  bool biometric = false;

  const SessionTarget& target() const { return target_; }
  // A new target suggests its biometric flag; the same target changes
  // nothing.
  void setTarget(const SessionTarget& target);

  // The trimmed name is not empty.
  bool canCommit() const;
  // Create: starts the job on the main executor (the session made by the
  // Lab, then completed with the reference profile's identity, the notes and
  // the flag) and returns at once. Save: updates the edited session's name,
  // purpose, notes and flag (nothing when it has gone). Nothing without a
  // committable name.
  void commit();

 private:
  AppModel& model_;
  std::optional<DiscoverySession> session_;
  SessionTarget target_;
};

}  // namespace pollwick::discovery_pane
