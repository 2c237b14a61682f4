#include "pollwick/usb_access/capture_diagnosis.hpp"

#include <utility>

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick {

namespace capture_diagnosis_model {
namespace {

struct ConditionRow {
  CaptureCondition value;
  std::string_view raw;
  std::string_view title;
  int rank;
};

constexpr auto captureConditions = enumTable<ConditionRow>({
    {CaptureCondition::notConnected, "notConnected", "Not Connected", 1},
    {CaptureCondition::detectedOnly, "detectedOnly", "Detected Only", 4},
    {CaptureCondition::available, "available", "Backend Available · Not Started", 9},
    {CaptureCondition::running, "running", "Capturing", 11},
    {CaptureCondition::runningNoTraffic, "runningNoTraffic", "Capturing, No Traffic", 10},
    {CaptureCondition::permissionRequired, "permissionRequired", "Permission Required", 8},
    {CaptureCondition::accessDenied, "accessDenied", "Access Denied", 7},
    {CaptureCondition::inUseByDriver, "inUseByDriver", "In Use by Driver", 6},
    {CaptureCondition::externalHardwareRequired, "externalHardwareRequired", "External Hardware Required", 3},
    {CaptureCondition::importOnly, "importOnly", "Import Only", 2},
    {CaptureCondition::stopped, "stopped", "Capture Stopped", 5},
    {CaptureCondition::notApplicable, "notApplicable", "Not Applicable", 0},
});

constexpr bool ranksAreDistinct() {
  for (const auto& a : captureConditions.rows()) {
    for (const auto& b : captureConditions.rows()) {
      if (a.value != b.value && a.rank == b.rank) return false;
    }
  }
  return true;
}
static_assert(ranksAreDistinct(), "every capture condition has its own rank");

// A case and its raw value, for enumerations without titles.
template <class E>
struct RawRow {
  E value;
  std::string_view raw;
};

constexpr auto nodeAccessValues = enumTable<RawRow<DeviceNodeAccess>>({
    {DeviceNodeAccess::granted, "granted"},
    {DeviceNodeAccess::denied, "denied"},
    {DeviceNodeAccess::unknown, "unknown"},
});

constexpr auto checkStates = enumTable<RawRow<CaptureCheck::State>>({
    {CaptureCheck::State::ok, "ok"},
    {CaptureCheck::State::warning, "warning"},
    {CaptureCheck::State::failed, "failed"},
    {CaptureCheck::State::notApplicable, "notApplicable"},
    {CaptureCheck::State::unknown, "unknown"},
});

constexpr auto stageKinds = enumTable<RawRow<CaptureStage::Kind>>({
    {CaptureStage::Kind::deviceDetected, "deviceDetected"},
    {CaptureStage::Kind::captureBackend, "captureBackend"},
    {CaptureStage::Kind::permission, "permission"},
    {CaptureStage::Kind::sourceConfigured, "sourceConfigured"},
    {CaptureStage::Kind::capture, "capture"},
    {CaptureStage::Kind::nativeCapture, "nativeCapture"},
});

using Status = CaptureStage::Status;
using Tone = CaptureStage::Tone;

struct StatusRow {
  Status value;
  std::string_view raw;
  std::string_view title;
  Tone tone;
};

constexpr auto stageStatuses = enumTable<StatusRow>({
    {Status::deviceDetected, "deviceDetected", "Device Detected", Tone::ok},
    {Status::notConnected, "notConnected", "Not Connected", Tone::neutral},
    {Status::backendAvailable, "backendAvailable", "Capture Backend Available", Tone::ok},
    {Status::backendUnavailable, "backendUnavailable", "Capture Backend Unavailable", Tone::problem},
    {Status::permissionRequired, "permissionRequired", "Permission Required", Tone::attention},
    {Status::permissionGranted, "permissionGranted", "Permission Granted", Tone::ok},
    {Status::permissionNotNeeded, "permissionNotNeeded", "No Permission Needed", Tone::neutral},
    {Status::sourceConfigured, "sourceConfigured", "Source Configured", Tone::ok},
    {Status::sourceNotConfigured, "sourceNotConfigured", "Source Not Configured", Tone::neutral},
    {Status::captureRunning, "captureRunning", "Capture Running", Tone::ok},
    {Status::captureRunningNoTraffic, "captureRunningNoTraffic", "Capture Running · No Traffic Yet", Tone::attention},
    {Status::captureStopped, "captureStopped", "Capture Stopped", Tone::attention},
    {Status::captureError, "captureError", "Capture Error", Tone::problem},
    {Status::captureNotStarted, "captureNotStarted", "Capture Not Started", Tone::neutral},
    {Status::importOnly, "importOnly", "Import Only", Tone::attention},
});

constexpr auto stageTones = enumTable<RawRow<Tone>>({
    {Tone::ok, "ok"},
    {Tone::attention, "attention"},
    {Tone::problem, "problem"},
    {Tone::neutral, "neutral"},
});

void addOptionalText(Hasher& h, const std::optional<std::string>& text) {
  h.add(text ? 1 : 0);
  if (text) h.addText(*text);
}

void addOptionalError(Hasher& h, const std::optional<USBAccessError>& error) {
  h.add(error ? 1 : 0);
  if (error) h.add(hashValue(*error));
}

void addOptionalDouble(Hasher& h, const std::optional<double>& value) {
  h.add(value ? 1 : 0);
  if (value) h.addDouble(*value);
}

void addTexts(Hasher& h, const std::vector<std::string>& texts) {
  h.add(texts.size());
  for (const auto& t : texts) h.addText(t);
}

template <class T>
void addEach(Hasher& h, const std::vector<T>& values) {
  h.add(values.size());
  for (const auto& v : values) h.add(hashValue(v));
}

template <class E>
void addCase(Hasher& h, E value) {
  h.add(static_cast<std::uint64_t>(value));
}

}  // namespace
}  // namespace capture_diagnosis_model

using namespace capture_diagnosis_model;

const std::array<CaptureCondition, 12>& allCaptureConditions() {
  static constexpr auto cases = captureConditions.cases();
  return cases;
}
std::string_view rawValue(CaptureCondition condition) { return captureConditions.rawValue(condition); }
std::optional<CaptureCondition> captureConditionFromRaw(std::string_view raw) {
  return captureConditions.fromRaw(raw);
}
std::string_view title(CaptureCondition condition) { return captureConditions.title(condition); }
int rank(CaptureCondition condition) { return captureConditions.row(condition).rank; }

std::string_view rawValue(DeviceNodeAccess access) { return nodeAccessValues.rawValue(access); }
std::optional<DeviceNodeAccess> deviceNodeAccessFromRaw(std::string_view raw) { return nodeAccessValues.fromRaw(raw); }

const std::array<CaptureCheck::State, 5>& allCaptureCheckStates() {
  static constexpr auto cases = checkStates.cases();
  return cases;
}
std::string_view rawValue(CaptureCheck::State state) { return checkStates.rawValue(state); }
std::optional<CaptureCheck::State> captureCheckStateFromRaw(std::string_view raw) { return checkStates.fromRaw(raw); }

const std::array<CaptureStage::Kind, 6>& allCaptureStageKinds() {
  static constexpr auto cases = stageKinds.cases();
  return cases;
}
std::string_view rawValue(CaptureStage::Kind kind) { return stageKinds.rawValue(kind); }
std::optional<CaptureStage::Kind> captureStageKindFromRaw(std::string_view raw) { return stageKinds.fromRaw(raw); }

const std::array<CaptureStage::Status, 15>& allCaptureStageStatuses() {
  static constexpr auto cases = stageStatuses.cases();
  return cases;
}
std::string_view rawValue(CaptureStage::Status status) { return stageStatuses.rawValue(status); }
std::optional<CaptureStage::Status> captureStageStatusFromRaw(std::string_view raw) {
  return stageStatuses.fromRaw(raw);
}
std::string_view title(CaptureStage::Status status) { return stageStatuses.title(status); }
CaptureStage::Tone tone(CaptureStage::Status status) { return stageStatuses.row(status).tone; }

const std::array<CaptureStage::Tone, 4>& allCaptureStageTones() {
  static constexpr auto cases = stageTones.cases();
  return cases;
}
std::string_view rawValue(CaptureStage::Tone tone) { return stageTones.rawValue(tone); }
std::optional<CaptureStage::Tone> captureStageToneFromRaw(std::string_view raw) { return stageTones.fromRaw(raw); }

CaptureRuntimeState CaptureRuntimeState::make(bool connected, std::optional<HIDState> hid,
                                              std::optional<USBAccessError> hidStartError,
                                              std::map<std::int64_t, InterfaceState> interfaces,
                                              HIDListenAccess listenAccess, std::int64_t requestEvents,
                                              std::optional<double> lastEventTime,
                                              std::optional<std::string> payloadWithheldReason, double now) {
  CaptureRuntimeState state;
  state.connected = connected;
  state.hid = std::move(hid);
  state.hidStartError = std::move(hidStartError);
  state.interfaces = std::move(interfaces);
  state.listenAccess = listenAccess;
  state.requestEvents = requestEvents;
  state.lastEventTime = lastEventTime;
  state.payloadWithheldReason = std::move(payloadWithheldReason);
  state.now = now;
  state.stoppedSources = 0;
  state.native = NativeCaptureProbe::run();
  return state;
}

std::size_t hashValue(const CaptureCheck& c) {
  Hasher h;
  h.addText(c.id);
  h.addText(c.title);
  addCase(h, c.state);
  h.addText(c.detail);
  return h.value();
}

std::size_t hashValue(const SourceDiagnosis& s) {
  Hasher h;
  h.addText(s.id);
  addCase(h, s.source);
  h.addText(s.title);
  addCase(h, s.condition);
  addEach(h, s.checks);
  h.addSigned(s.events);
  addTexts(h, s.actions);
  return h.value();
}

std::size_t hashValue(const CaptureStage& s) {
  Hasher h;
  addCase(h, s.kind);
  addCase(h, s.status);
  h.addText(s.detail);
  return h.value();
}

std::size_t hashValue(const DeviceCaptureDiagnosis& d) {
  Hasher h;
  h.addText(d.deviceKey);
  addCase(h, d.condition);
  h.addText(d.summary);
  addEach(h, d.sources);
  h.addText(d.payloadCapture);
  addOptionalDouble(h, d.lastEventTime);
  addEach(h, d.stages);
  return h.value();
}

std::size_t hashValue(const CaptureRuntimeState::HIDState& s) {
  Hasher h;
  h.add(s.running ? 1 : 0);
  h.addSigned(s.reports);
  h.addSigned(s.matched);
  addOptionalText(h, s.error);
  return h.value();
}

std::size_t hashValue(const CaptureRuntimeState::InterfaceState& s) {
  Hasher h;
  h.add(s.claimed ? 1 : 0);
  h.addSigned(s.reads);
  h.addSigned(s.inPipes);
  addOptionalError(h, s.claimError);
  addTexts(h, s.readErrors);
  return h.value();
}

std::size_t hashValue(const CaptureRuntimeState& s) {
  Hasher h;
  h.add(s.connected ? 1 : 0);
  h.add(s.hid ? 1 : 0);
  if (s.hid) h.add(hashValue(*s.hid));
  addOptionalError(h, s.hidStartError);
  h.add(s.interfaces.size());
  for (const auto& [number, entry] : s.interfaces) {
    h.addSigned(number);
    h.add(hashValue(entry));
  }
  addCase(h, s.listenAccess);
  h.addSigned(s.requestEvents);
  addOptionalDouble(h, s.lastEventTime);
  addOptionalText(h, s.payloadWithheldReason);
  h.addDouble(s.now);
  h.addSigned(s.stoppedSources);
  h.add(hashValue(s.native));
  addCase(h, s.deviceNodeAccess);
  return h.value();
}

}  // namespace pollwick
