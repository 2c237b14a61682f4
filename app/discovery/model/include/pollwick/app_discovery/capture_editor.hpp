#pragma once

// The capture editor without its widgets: a working copy of one capture of a
// session, the device keys its loaded file holds, the target device
// switches, the offset (finite values only, stepped by 0.05 s without bound)
// and Save onto the Lab's current copy of the session.

#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"

namespace pollwick {
class Lab;
}

namespace pollwick::discovery_pane {

namespace capture_editor_texts {
inline constexpr int width = 380;
inline constexpr int offsetFieldWidth = 70;
inline constexpr std::string_view label = "Label";
inline constexpr std::string_view condition = "Condition";
inline constexpr std::string_view conditionPlaceholder = "e.g. LED on, idle after connect";
inline constexpr std::string_view role = "Role";
inline constexpr std::string_view origin = "Origin";
inline constexpr std::string_view recordedFromDevice = "Recorded from Device";
inline constexpr std::string_view synthetic = "Synthetic Test Data";
inline constexpr std::string_view unknownOrigin = "Unknown Origin";
inline constexpr std::string_view offset = "Event Time Offset";
inline constexpr std::string_view seconds = "s";
inline constexpr std::string_view offsetNote =
    "Added to every observation in this capture, e.g. −0.3 s when marks were pressed late.";
inline constexpr std::string_view targetDevices = "Target Device in File";
inline constexpr std::string_view cancel = "Cancel";
inline constexpr std::string_view save = "Save";
}  // namespace capture_editor_texts

// The step of the offset and correction steppers, in seconds.
inline constexpr double timeStep = 0.05;

// "Recorded from Device", "Synthetic Test Data" or "Unknown Origin".
std::string_view originTitle(SessionCaptureProvenance provenance);

// The distinct device keys of the saved capture with that id, sorted as
// bytes; empty when the Lab does not hold it.
std::vector<std::string> deviceKeysInFile(const Lab& lab, const UUID& captureID);

// Whether the switch of `key` shows on: every key when `selected` is empty,
// else the keys it holds.
bool targetDeviceOn(const std::vector<std::string>& selected, const std::string& key);
// The keys after switching `key`: every key of `inFile` on is stored as the
// empty list, any other set sorted as bytes.
std::vector<std::string> switchTargetDevice(const std::vector<std::string>& selected,
                                            const std::vector<std::string>& inFile, const std::string& key, bool on);

class CaptureEditorForm {
 public:
  CaptureEditorForm(Lab& lab, const UUID& sessionID, SessionCapture capture);

  SessionCapture capture;  // the working copy
  const std::vector<std::string>& keysInFile() const { return keysInFile_; }
  // The section shows for two or more keys.
  bool showsTargetDevices() const { return keysInFile_.size() >= 2; }
  bool targetOn(const std::string& key) const { return targetDeviceOn(capture.deviceKeys, key); }
  void setTarget(const std::string& key, bool on);
  // A value that is not finite keeps the previous one.
  void setOffset(double seconds);
  void stepOffset(int steps);
  // Replaces the capture with its id in the Lab's current copy of the
  // session and saves it (also when no capture was replaced); nothing when
  // the session has gone.
  void save();

 private:
  Lab& lab_;
  UUID sessionID_;
  std::vector<std::string> keysInFile_;
};

}  // namespace pollwick::discovery_pane
