#pragma once

// The records a direct probe run writes down below the level of the whole
// run: the stage ladder (`DirectStage`, `StageState`, `StageResult`), the
// activity log (`ActivityKind`, `AnalysisLevel`, `ActivityEntry`), the steps
// (`ProbeStep` with its kind and outcome), the interfaces the probe looked at
// (`InterfaceAccess`, `ProbePipe`), and the raw result of one transport
// operation (`RawTransfer`, never saved).
//
// JSON: every record is an object whose keys are its field names; an absent
// optional is left out (a missing key or a null reads as absent), every other
// key is required, unknown keys are ignored, enumerations are their case
// names compared exactly. IOReturn codes are signed 32-bit numbers, UUIDs
// upper-case text, bytes arrays of numbers 0 to 255; every integer is read
// range-checked against its field's width. Dates take the form of the
// document that carries the record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

namespace pollwick {

// The seven stages of the analysis ladder, in ladder order.
enum class DirectStage {
  deviceDetected,
  interfaceAccessible,
  standardRequestsAvailable,
  inDataReceived,
  vendorProtocolUnknown,
  ledCommandCandidate,
  ledCommandVerified,
};

enum class StageState { yes, no, notTested };

// Severity of an activity entry.
enum class AnalysisLevel { info, warning, error };

enum class ActivityKind {
  connected,
  enumerated,
  interfaceAvailable,
  interfaceOpened,
  interfaceClosed,
  readAttempt,
  responseReceived,
  timeout,
  disconnected,
  accessDenied,
  requestCompleted,
  requestFailed,
  skipped,
  note,
};

// How a step reached the device.
enum class ProbeStepKind { osCache, control, bulkIn, interruptIn };

// What came of a step.
enum class ProbeStepOutcome { data, zeroLength, timeout, stall, denied, error, notSupported };

// Every case in declaration order.
const std::array<DirectStage, 7>& allDirectStages();
const std::array<ActivityKind, 14>& allActivityKinds();

// Case names; reading a text that is not exactly a case name gives nothing.
std::string_view rawValue(DirectStage stage);
std::string_view rawValue(StageState state);
std::string_view rawValue(AnalysisLevel level);
std::string_view rawValue(ActivityKind kind);
std::string_view rawValue(ProbeStepKind kind);
std::string_view rawValue(ProbeStepOutcome outcome);
std::optional<DirectStage> directStageFromRaw(std::string_view raw);
std::optional<StageState> stageStateFromRaw(std::string_view raw);
std::optional<AnalysisLevel> analysisLevelFromRaw(std::string_view raw);
std::optional<ActivityKind> activityKindFromRaw(std::string_view raw);
std::optional<ProbeStepKind> probeStepKindFromRaw(std::string_view raw);
std::optional<ProbeStepOutcome> probeStepOutcomeFromRaw(std::string_view raw);

// "Device Detected", "USB Interface Accessible", ...
std::string_view title(DirectStage stage);
// "Yes", "No", "Not Tested".
std::string_view title(StageState state);
// "Connected", "Interface Released" (for interfaceClosed), ...
std::string_view title(ActivityKind kind);
AnalysisLevel level(ActivityKind kind);
// "Kernel Cache" (the system's own copy of a descriptor), "Control (EP0)",
// "Bulk IN", "Interrupt IN".
std::string_view title(ProbeStepKind kind);
// "Data Received", "Zero-Length Response", "Timeout (no response)", "STALL", ...
std::string_view title(ProbeStepOutcome outcome);
// The device answered: data or zeroLength.
bool answered(ProbeStepOutcome outcome);

// "0x%08X" of the 32 bits of a signed IOReturn.
std::string ioReturnText(std::int32_t code);

// The state of one stage after a run; identified by its stage.
struct StageResult {
  DirectStage stage = DirectStage::deviceDetected;
  StageState state = StageState::notTested;
  std::string detail;

  nlohmann::json toJSON() const;
  static StageResult fromJSON(const json::In& in);
  friend bool operator==(const StageResult&, const StageResult&) = default;
};

// One line of a probe's activity log; identified by `id`.
struct ActivityEntry {
  UUID id;
  Date date;
  double timestamp = 0;  // capture-clock seconds of the event it reports
  ActivityKind kind = ActivityKind::note;
  std::string title;
  std::string detail;
  std::optional<std::int32_t> ioReturn;
  std::optional<std::uint64_t> transferID;

  // Absent without an IOReturn, else "0x%08X".
  std::optional<std::string> ioReturnText() const;

  nlohmann::json toJSON(DateForm dateForm) const;
  static ActivityEntry fromJSON(const json::In& in, DateForm dateForm);
  friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};

// One request or read of the probe; identified by `id`.
struct ProbeStep {
  using Kind = ProbeStepKind;
  using Outcome = ProbeStepOutcome;

  UUID id;
  std::string name;
  ProbeStepKind kind = ProbeStepKind::control;
  std::optional<SetupPacket> setup;     // control steps only
  std::optional<std::uint8_t> endpoint; // 0 for a control step; absent when no endpoint was used
  ProbeStepOutcome outcome = ProbeStepOutcome::error;
  std::int32_t ioReturn = 0;
  std::string reason;  // empty when the step succeeded
  std::int64_t requested = 0;
  std::int64_t received = 0;
  std::optional<Bytes> bytes;
  std::optional<std::string> withheldReason;
  std::vector<std::string> decoded;
  std::optional<std::uint64_t> transferID;
  double timestamp = 0;
  std::optional<double> duration;

  // "0x%08X", "0x00000000" on success.
  std::string ioReturnText() const;

  nlohmann::json toJSON() const;
  static ProbeStep fromJSON(const json::In& in);
  friend bool operator==(const ProbeStep&, const ProbeStep&) = default;
};

// One pipe of an interface the probe opened.
struct ProbePipe {
  std::uint8_t address = 0;  // bit 7 set for IN
  TransferType type = TransferType::control;
  std::int64_t maxPacketSize = 0;
  std::int64_t interval = 0;

  bool isIn() const { return (address & 0x80) != 0; }

  nlohmann::json toJSON() const;
  static ProbePipe fromJSON(const json::In& in);
  friend bool operator==(const ProbePipe&, const ProbePipe&) = default;
};

// What the probe found for one interface; identified by `number`.
struct InterfaceAccess {
  std::int64_t number = 0;
  std::optional<std::uint8_t> interfaceClass;
  std::optional<std::uint8_t> interfaceSubClass;
  std::optional<std::uint8_t> interfaceProtocol;
  std::vector<std::string> owners;  // kernel drivers holding it (no user clients)
  bool opened = false;
  std::optional<std::int32_t> ioReturn;  // absent when no open was tried
  std::string reason;
  std::vector<ProbePipe> pipes;

  nlohmann::json toJSON() const;
  static InterfaceAccess fromJSON(const json::In& in);
  friend bool operator==(const InterfaceAccess&, const InterfaceAccess&) = default;
};

// The result of one control request or pipe read of the transport; never
// saved.
struct RawTransfer {
  std::int32_t ioReturn = 0;
  Bytes data;
  double start = 0;  // capture-clock seconds
  double end = 0;

  friend bool operator==(const RawTransfer&, const RawTransfer&) = default;
};

namespace DirectProbe {

// One label per pipe: "EP 0x81 Interrupt".
std::vector<std::string> pipeLabels(const std::vector<ProbePipe>& pipes);
// "name: display" for every field of each descriptor, in order (children are
// not visited).
std::vector<std::string> fieldLines(const std::vector<ParsedDescriptor>& descriptors);

}  // namespace DirectProbe

std::size_t hashValue(const StageResult& r);
std::size_t hashValue(const ActivityEntry& e);
std::size_t hashValue(const ProbeStep& s);
std::size_t hashValue(const ProbePipe& p);
std::size_t hashValue(const InterfaceAccess& i);

}  // namespace pollwick

template <>
struct std::hash<pollwick::StageResult> {
  std::size_t operator()(const pollwick::StageResult& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::ActivityEntry> {
  std::size_t operator()(const pollwick::ActivityEntry& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::ProbeStep> {
  std::size_t operator()(const pollwick::ProbeStep& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::ProbePipe> {
  std::size_t operator()(const pollwick::ProbePipe& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::InterfaceAccess> {
  std::size_t operator()(const pollwick::InterfaceAccess& v) const { return pollwick::hashValue(v); }
};
