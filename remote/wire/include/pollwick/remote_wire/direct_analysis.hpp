#pragma once

// Direct Analysis driven from a client: the action a client asks for (with
// the permission it needs and the text the audit log keeps), the request
// that carries it, the Mac's replies, and the snapshot of the device's
// analysis a reply may carry, cut to bounded size before it leaves the Mac.
//
// The records the snapshot carries (stage results, activity entries, probe
// steps, interface records, LED observations) keep their own JSON forms,
// dates as seconds since 2001.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/direct_analysis_session.hpp"
#include "pollwick/probe_records/probe_records.hpp"
#include "pollwick/remote_wire/handshake.hpp"

namespace pollwick {

// The cases of DirectAnalysisAction.
namespace direct_analysis_action {

struct Status {
  std::uint64_t deviceID = 0;
  friend bool operator==(const Status&, const Status&) = default;
};
struct Start {
  std::uint64_t deviceID = 0;
  friend bool operator==(const Start&, const Start&) = default;
};
struct Cancel {
  std::uint64_t deviceID = 0;
  friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct AddObservation {
  std::uint64_t deviceID = 0;
  LEDState state = LEDState::undetermined;
  ObservationCause cause = ObservationCause::unknown;
  std::string note;
  friend bool operator==(const AddObservation&, const AddObservation&) = default;
};
struct SendToDiscovery {
  std::uint64_t deviceID = 0;
  friend bool operator==(const SendToDiscovery&, const SendToDiscovery&) = default;
};

}  // namespace direct_analysis_action

// What a client asks of the Mac's Direct Analysis of one device. JSON: the
// case name as the one key, its values in an object under it.
struct DirectAnalysisAction {
  enum class Kind { status, start, cancel, addObservation, sendToDiscovery };

  using Status = direct_analysis_action::Status;
  using Start = direct_analysis_action::Start;
  using Cancel = direct_analysis_action::Cancel;
  using AddObservation = direct_analysis_action::AddObservation;
  using SendToDiscovery = direct_analysis_action::SendToDiscovery;

  std::variant<Status, Start, Cancel, AddObservation, SendToDiscovery> value;

  static DirectAnalysisAction status(std::uint64_t deviceID) { return {Status{deviceID}}; }
  static DirectAnalysisAction start(std::uint64_t deviceID) { return {Start{deviceID}}; }
  static DirectAnalysisAction cancel(std::uint64_t deviceID) { return {Cancel{deviceID}}; }
  static DirectAnalysisAction addObservation(std::uint64_t deviceID, LEDState state, ObservationCause cause,
                                             std::string note) {
    return {AddObservation{deviceID, state, cause, std::move(note)}};
  }
  static DirectAnalysisAction sendToDiscovery(std::uint64_t deviceID) { return {SendToDiscovery{deviceID}}; }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  // The device of any case.
  std::uint64_t deviceID() const;
  // viewOnly for status; deviceDiagnostics to start or cancel a run;
  // captureControl to add an observation or send the analysis to Command
  // Discovery.
  PermissionLevel requiredPermission() const;
  // The audit text: "Direct Analysis status of device 42", "Add LED
  // observation \"LED Blinking Confirmed\" for device 4097", ... (the device
  // in decimal; an observation's cause and note are left out).
  std::string summary() const;

  void writeJSON(json::Writer& writer) const;
  static DirectAnalysisAction readJSON(const json::In& in);
  friend bool operator==(const DirectAnalysisAction&, const DirectAnalysisAction&) = default;
};

struct DirectAnalysisRequest {
  std::uint32_t requestID = 0;  // chosen by the client, echoed by every reply
  DirectAnalysisAction action;

  void writeJSON(json::Writer& writer) const;
  static DirectAnalysisRequest readJSON(const json::In& in);
  friend bool operator==(const DirectAnalysisRequest&, const DirectAnalysisRequest&) = default;
};

// The state of a device's Direct Analysis on the Mac.
struct DirectAnalysisSnapshot {
  // The most activity entries and the most steps a snapshot carries, and the
  // most payload bytes of one step. A snapshot over them is neither written
  // nor read.
  static constexpr std::size_t maxEntries = 500;
  static constexpr std::size_t maxBytesPerStep = 512;

  std::optional<UUID> sessionID;  // absent before the device has a session
  std::string sessionName;        // empty without a session
  std::uint64_t deviceID = 0;
  std::string deviceName;
  std::string vidPid;  // "%04X:%04X"
  bool isBiometricDevice = false;
  bool running = false;
  std::vector<StageResult> stages;        // in stage order
  std::vector<ActivityEntry> activity;    // oldest first
  std::vector<ProbeStep> steps;           // of the last run
  std::vector<InterfaceAccess> interfaces;  // of the last run
  std::vector<LEDObservation> observations;
  std::int64_t runCount = 0;
  std::optional<Date> lastRunStartedAt;
  bool lastRunCancelled = false;
  std::int64_t transfersByPollwick = 0;
  std::int64_t readTimeouts = 0;
  std::optional<UUID> discoverySessionID;
  bool payloadsIncluded = false;
  std::string payloadNote;  // why the bytes are left out; empty when included
  std::vector<std::string> limitations;

  // A copy cut for sending: the newest `maxEntries` activity entries and
  // steps in their order; then either each step's bytes cut to their first
  // `maxBytesPerStep` (`keepPayloads`), or every step's bytes removed with
  // `reason` as its withheld reason (a step without bytes keeps its own),
  // `payloadsIncluded` false and `payloadNote` `reason`. Nothing else
  // changes.
  DirectAnalysisSnapshot bounded(bool keepPayloads, std::string_view reason) const;

  void writeJSON(json::Writer& writer) const;
  static DirectAnalysisSnapshot readJSON(const json::In& in);
  friend bool operator==(const DirectAnalysisSnapshot&, const DirectAnalysisSnapshot&) = default;
};

struct DirectAnalysisReply {
  std::uint32_t requestID = 0;
  bool final = false;  // false on an interim reply while the action goes on
  bool succeeded = false;
  std::string message;
  std::optional<DirectAnalysisSnapshot> snapshot;

  void writeJSON(json::Writer& writer) const;
  static DirectAnalysisReply readJSON(const json::In& in);
  friend bool operator==(const DirectAnalysisReply&, const DirectAnalysisReply&) = default;
};

std::size_t hashValue(const DirectAnalysisAction& action);
std::size_t hashValue(const DirectAnalysisRequest& request);
std::size_t hashValue(const DirectAnalysisSnapshot& snapshot);
std::size_t hashValue(const DirectAnalysisReply& reply);

}  // namespace pollwick

template <>
struct std::hash<pollwick::DirectAnalysisAction> {
  std::size_t operator()(const pollwick::DirectAnalysisAction& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::DirectAnalysisRequest> {
  std::size_t operator()(const pollwick::DirectAnalysisRequest& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::DirectAnalysisSnapshot> {
  std::size_t operator()(const pollwick::DirectAnalysisSnapshot& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::DirectAnalysisReply> {
  std::size_t operator()(const pollwick::DirectAnalysisReply& v) const { return pollwick::hashValue(v); }
};
