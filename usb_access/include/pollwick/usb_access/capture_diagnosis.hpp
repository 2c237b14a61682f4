#pragma once

// The capture diagnosis: for one attached device, can its traffic be
// captured here, through which source, and if not, why not and what to do
// next. `CaptureRuntimeState` is what the workspace knows about the device's
// capture; `CaptureDiagnostics::diagnose` turns a device and that state into
// a `DeviceCaptureDiagnosis` (an overall condition with a summary, one
// diagnosis per capture source with its checks and suggested actions, the
// payload availability and a ladder of six readiness stages).
//
// Every function here is pure: it reads only its arguments, touches no
// device, file or system service and cannot fail, so the same inputs always
// give the same answer. Every sentence is shown to the user word for word.
//
// On Linux, capture needs two accesses a user may lack: to the device's
// hidraw nodes (the HID listener; `listenAccess`) and write access to its
// USB device node (Pollwick's own requests and interface claims;
// `deviceNodeAccess`), each judged from that device's own nodes. Either one
// missing is the permission case, and the texts name the udev rule that
// grants it. Where this departs from a design made for a per-program
// permission, it follows the Linux rules listed (and applied) in one place
// in capture_diagnosis.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/usb_access/access_rules.hpp"
#include "pollwick/usb_access/native_capture_probe.hpp"
#include "pollwick/usb_access/usb_access_error.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

// How well a device or a source can be captured. Ordered by rank (see
// `rank`), not by declaration: a higher rank is a better situation.
enum class CaptureCondition {
  notConnected,
  detectedOnly,
  available,
  running,
  runningNoTraffic,
  permissionRequired,
  accessDenied,
  inUseByDriver,
  externalHardwareRequired,
  importOnly,
  stopped,
  notApplicable,
};

// Every case in declaration order.
const std::array<CaptureCondition, 12>& allCaptureConditions();
// The case name.
std::string_view rawValue(CaptureCondition condition);
std::optional<CaptureCondition> captureConditionFromRaw(std::string_view raw);
// "Not Connected", "Backend Available · Not Started", ...
std::string_view title(CaptureCondition condition);
// 0 (notApplicable) to 11 (running).
int rank(CaptureCondition condition);

// Comparisons go by rank; equality stays identity.
inline bool operator<(CaptureCondition a, CaptureCondition b) { return rank(a) < rank(b); }
inline bool operator>(CaptureCondition a, CaptureCondition b) { return rank(a) > rank(b); }
inline bool operator<=(CaptureCondition a, CaptureCondition b) { return rank(a) <= rank(b); }
inline bool operator>=(CaptureCondition a, CaptureCondition b) { return rank(a) >= rank(b); }

// One check of a source, identified by `id` within its source.
struct CaptureCheck {
  enum class State { ok, warning, failed, notApplicable, unknown };

  std::string id;      // "connected", "permission", ...
  std::string title;   // "Device Connected", ...
  State state = State::unknown;
  std::string detail;  // one or two sentences

  friend bool operator==(const CaptureCheck&, const CaptureCheck&) = default;
};

const std::array<CaptureCheck::State, 5>& allCaptureCheckStates();
std::string_view rawValue(CaptureCheck::State state);
std::optional<CaptureCheck::State> captureCheckStateFromRaw(std::string_view raw);

// The diagnosis of one capture source of a device.
struct SourceDiagnosis {
  std::string id;  // "hid", "if2", "requests", "os"
  CaptureSourceKind source = CaptureSourceKind::pollwickRequest;
  std::string title;
  CaptureCondition condition = CaptureCondition::notApplicable;
  std::vector<CaptureCheck> checks;  // in the order the rules build them
  std::int64_t events = 0;           // reports, completed reads or requests
  std::vector<std::string> actions;  // suggested next steps, in order

  friend bool operator==(const SourceDiagnosis&, const SourceDiagnosis&) = default;
};

// One step of the readiness ladder.
struct CaptureStage {
  enum class Kind { deviceDetected, captureBackend, permission, sourceConfigured, capture, nativeCapture };
  enum class Status {
    deviceDetected,
    notConnected,
    backendAvailable,
    backendUnavailable,
    permissionRequired,
    permissionGranted,
    permissionNotNeeded,
    sourceConfigured,
    sourceNotConfigured,
    captureRunning,
    captureRunningNoTraffic,
    captureStopped,
    captureError,
    captureNotStarted,
    importOnly,
  };
  // How a stage is presented (colour and symbol).
  enum class Tone { ok, attention, problem, neutral };

  Kind kind = Kind::deviceDetected;
  Status status = Status::notConnected;
  std::string detail;

  friend bool operator==(const CaptureStage&, const CaptureStage&) = default;
};

const std::array<CaptureStage::Kind, 6>& allCaptureStageKinds();
std::string_view rawValue(CaptureStage::Kind kind);
std::optional<CaptureStage::Kind> captureStageKindFromRaw(std::string_view raw);

const std::array<CaptureStage::Status, 15>& allCaptureStageStatuses();
std::string_view rawValue(CaptureStage::Status status);
std::optional<CaptureStage::Status> captureStageStatusFromRaw(std::string_view raw);
// "Device Detected", "Capture Running · No Traffic Yet", ...
std::string_view title(CaptureStage::Status status);
CaptureStage::Tone tone(CaptureStage::Status status);

const std::array<CaptureStage::Tone, 4>& allCaptureStageTones();
std::string_view rawValue(CaptureStage::Tone tone);
std::optional<CaptureStage::Tone> captureStageToneFromRaw(std::string_view raw);

// The answer for one device.
struct DeviceCaptureDiagnosis {
  std::string deviceKey;  // USBDevice::captureKey
  CaptureCondition condition = CaptureCondition::notConnected;
  std::string summary;
  std::vector<SourceDiagnosis> sources;  // HID, interfaces, requests, native
  std::string payloadCapture;            // "Recorded" or "Withheld (<reason>)"
  std::optional<double> lastEventTime;
  std::vector<CaptureStage> stages;  // the six stages, in kind order

  friend bool operator==(const DeviceCaptureDiagnosis&, const DeviceCaptureDiagnosis&) = default;
};

// What the workspace knows about one device's capture.
struct CaptureRuntimeState {
  struct HIDState {
    bool running = false;             // the listener runs
    std::int64_t reports = 0;         // input reports received
    std::int64_t matched = 0;         // HID devices (hidraw nodes) of this device the listener opened
    std::optional<std::string> error;  // the listener's last error, for display only

    friend bool operator==(const HIDState&, const HIDState&) = default;
  };

  struct InterfaceState {
    bool claimed = false;                      // an interface monitor holds the interface
    std::int64_t reads = 0;                    // completed reads
    std::int64_t inPipes = 0;                  // bulk and interrupt IN pipes the monitor reads
    std::optional<USBAccessError> claimError;  // the last failed claim
    std::vector<std::string> readErrors;       // oldest first

    friend bool operator==(const InterfaceState&, const InterfaceState&) = default;
  };

  bool connected = false;
  std::optional<HIDState> hid;                // none when no listener exists for the device
  std::optional<USBAccessError> hidStartError;
  std::map<std::int64_t, InterfaceState> interfaces;  // by interface number
  // Access to the device's own hidraw nodes (HIDInputMonitor::listenAccess).
  HIDListenAccess listenAccess = HIDListenAccess::unknown;
  std::int64_t requestEvents = 0;  // Pollwick's own requests among the newest live events
  std::optional<double> lastEventTime;  // capture-clock seconds of the device's newest event
  std::optional<std::string> payloadWithheldReason;
  double now = 0;  // the present moment on the capture clock
  std::int64_t stoppedSources = 0;  // how often the user stopped a source of this device
  NativeCaptureProbe::Result native;
  // Access to the device's own USB device node
  // (USBUserClientAccess::deviceNodeAccess).
  DeviceNodeAccess deviceNodeAccess = DeviceNodeAccess::unknown;

  // The first nine fields as given, no stops, and a fresh probe result
  // (this runs the probe; the workspace replaces it by the one it keeps).
  static CaptureRuntimeState make(bool connected, std::optional<HIDState> hid,
                                  std::optional<USBAccessError> hidStartError,
                                  std::map<std::int64_t, InterfaceState> interfaces, HIDListenAccess listenAccess,
                                  std::int64_t requestEvents, std::optional<double> lastEventTime,
                                  std::optional<std::string> payloadWithheldReason, double now);

  friend bool operator==(const CaptureRuntimeState&, const CaptureRuntimeState&) = default;
};

namespace CaptureDiagnostics {

// The whole diagnosis of `device` in `state`.
DeviceCaptureDiagnosis diagnose(const USBDevice& device, const CaptureRuntimeState& state);

// The six readiness stages, one per kind in kind order, from the sources
// `diagnose` built.
std::vector<CaptureStage> stages(const USBDevice& device, const CaptureRuntimeState& state,
                                 const std::vector<SourceDiagnosis>& sources);

// What a udev rule grants access to.
enum class UdevTarget {
  hidraw,      // the device's hidraw nodes
  deviceNode,  // its USB device node
};

// The file a user puts Pollwick's udev rules in.
inline constexpr std::string_view kUdevRuleFile = "/etc/udev/rules.d/70-pollwick.rules";

// One rule line that gives the logged-in user access to this device's
// nodes, matched by vendor and product ID (lower-case hex, as sysfs writes
// them); a missing ID is written "xxxx", which matches no device.
std::string udevRule(const USBDevice& device, UdevTarget target);

}  // namespace CaptureDiagnostics

std::size_t hashValue(const CaptureCheck& c);
std::size_t hashValue(const SourceDiagnosis& s);
std::size_t hashValue(const CaptureStage& s);
std::size_t hashValue(const DeviceCaptureDiagnosis& d);
std::size_t hashValue(const CaptureRuntimeState::HIDState& h);
std::size_t hashValue(const CaptureRuntimeState::InterfaceState& i);
std::size_t hashValue(const CaptureRuntimeState& s);

}  // namespace pollwick

template <>
struct std::hash<pollwick::CaptureCheck> {
  std::size_t operator()(const pollwick::CaptureCheck& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::SourceDiagnosis> {
  std::size_t operator()(const pollwick::SourceDiagnosis& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::CaptureStage> {
  std::size_t operator()(const pollwick::CaptureStage& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::DeviceCaptureDiagnosis> {
  std::size_t operator()(const pollwick::DeviceCaptureDiagnosis& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::CaptureRuntimeState> {
  std::size_t operator()(const pollwick::CaptureRuntimeState& v) const { return pollwick::hashValue(v); }
};
