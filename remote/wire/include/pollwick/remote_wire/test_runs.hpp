#pragma once

// Remote test runs: the client asks for the Mac's test sequences, starts one
// on a device attached to the Mac, or stops its run (`TestRunRequest`); the
// Mac answers every request with one or more `TestRunUpdate`s carrying the
// request's ID, the last one marked final. A log line and the result
// document travel in the automation library's own JSON forms, dates as
// seconds since 2001.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pollwick/automation/test_result_file.hpp"
#include "pollwick/automation/test_run_result.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/remote_wire/handshake.hpp"

namespace pollwick {

// One test sequence as a client sees it in a list; identified by `id`.
struct RemoteSequenceSummary {
  UUID id;
  std::string name;
  UUID profileID;  // the device profile the sequence is written for
  std::optional<std::string> profileName;
  std::int64_t stepCount = 0;
  std::optional<std::uint16_t> vendorID;
  std::optional<std::uint16_t> productID;
  // Why the Mac cannot run the sequence; absent when it can.
  std::optional<std::string> notRunnableReason;

  void writeJSON(json::Writer& writer) const;
  static RemoteSequenceSummary readJSON(const json::In& in);
  friend bool operator==(const RemoteSequenceSummary&, const RemoteSequenceSummary&) = default;
};

// The cases of TestRunAction.
namespace test_run_action {

// The Mac's sequences, each judged against the device when one is given.
struct List {
  std::optional<std::uint64_t> deviceID;
  friend bool operator==(const List&, const List&) = default;
};
struct Start {
  UUID sequenceID;
  std::uint64_t deviceID = 0;
  friend bool operator==(const Start&, const Start&) = default;
};
// Stops the run this client started.
struct Stop {
  std::string reason;
  friend bool operator==(const Stop&, const Stop&) = default;
};

}  // namespace test_run_action

// What a client asks for. JSON: the case name as the one key, its values in
// an object under it ({"list":{}} without a device).
struct TestRunAction {
  enum class Kind { list, start, stop };

  using List = test_run_action::List;
  using Start = test_run_action::Start;
  using Stop = test_run_action::Stop;

  std::variant<List, Start, Stop> value;

  static TestRunAction list(std::optional<std::uint64_t> deviceID = std::nullopt) { return {List{deviceID}}; }
  static TestRunAction start(UUID sequenceID, std::uint64_t deviceID) { return {Start{sequenceID, deviceID}}; }
  static TestRunAction stop(std::string reason) { return {Stop{std::move(reason)}}; }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  // testAutomation to start a run; viewOnly to list or stop.
  PermissionLevel requiredPermission() const;

  void writeJSON(json::Writer& writer) const;
  static TestRunAction readJSON(const json::In& in);
  friend bool operator==(const TestRunAction&, const TestRunAction&) = default;
};

struct TestRunRequest {
  std::uint32_t requestID = 0;  // chosen by the client, echoed in every update
  TestRunAction action;

  void writeJSON(json::Writer& writer) const;
  static TestRunRequest readJSON(const json::In& in);
  friend bool operator==(const TestRunRequest&, const TestRunRequest&) = default;
};

// The cases of TestRunPhase.
namespace test_run_phase {

// The answer to `list`.
struct Sequences {
  std::vector<RemoteSequenceSummary> sequences;
  friend bool operator==(const Sequences&, const Sequences&) = default;
};
// The run waits for the Mac's user to confirm it.
struct AwaitingMacConfirmation {
  std::string message;
  friend bool operator==(const AwaitingMacConfirmation&, const AwaitingMacConfirmation&) = default;
};
// The run has begun: the sequence's and the device's names.
struct Started {
  std::string sequence;
  std::string device;
  friend bool operator==(const Started&, const Started&) = default;
};
// One line of the run's log, sent when it is written.
struct Log {
  TestLogEntry entry;
  friend bool operator==(const Log&, const Log&) = default;
};
// The run is over: its result document.
struct Finished {
  TestResultFile result;
  friend bool operator==(const Finished&, const Finished&) = default;
};
// The request was not carried out.
struct Refused {
  std::string reason;
  friend bool operator==(const Refused&, const Refused&) = default;
};
// The run did not take place or did not complete.
struct Failed {
  std::string reason;
  friend bool operator==(const Failed&, const Failed&) = default;
};
// The run was stopped, or a stop found no run.
struct Stopped {
  std::string message;
  friend bool operator==(const Stopped&, const Stopped&) = default;
};

}  // namespace test_run_phase

// One step of the answer to a request. JSON: the case name as the one key;
// `started` holds "sequence" and "device", every other case its one value
// under "_0".
struct TestRunPhase {
  enum class Kind { sequences, awaitingMacConfirmation, started, log, finished, refused, failed, stopped };

  using Sequences = test_run_phase::Sequences;
  using AwaitingMacConfirmation = test_run_phase::AwaitingMacConfirmation;
  using Started = test_run_phase::Started;
  using Log = test_run_phase::Log;
  using Finished = test_run_phase::Finished;
  using Refused = test_run_phase::Refused;
  using Failed = test_run_phase::Failed;
  using Stopped = test_run_phase::Stopped;

  std::variant<Sequences, AwaitingMacConfirmation, Started, Log, Finished, Refused, Failed, Stopped> value;

  Kind kind() const { return static_cast<Kind>(value.index()); }

  void writeJSON(json::Writer& writer) const;
  static TestRunPhase readJSON(const json::In& in);
  friend bool operator==(const TestRunPhase&, const TestRunPhase&) = default;
};

struct TestRunUpdate {
  std::uint32_t requestID = 0;
  bool final = false;  // true on the last update of the request
  TestRunPhase phase;

  void writeJSON(json::Writer& writer) const;
  static TestRunUpdate readJSON(const json::In& in);
  friend bool operator==(const TestRunUpdate&, const TestRunUpdate&) = default;
};

std::size_t hashValue(const RemoteSequenceSummary& summary);
std::size_t hashValue(const TestRunAction& action);
std::size_t hashValue(const TestRunRequest& request);
std::size_t hashValue(const TestRunPhase& phase);
std::size_t hashValue(const TestRunUpdate& update);

}  // namespace pollwick

template <>
struct std::hash<pollwick::RemoteSequenceSummary> {
  std::size_t operator()(const pollwick::RemoteSequenceSummary& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::TestRunAction> {
  std::size_t operator()(const pollwick::TestRunAction& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::TestRunRequest> {
  std::size_t operator()(const pollwick::TestRunRequest& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::TestRunPhase> {
  std::size_t operator()(const pollwick::TestRunPhase& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::TestRunUpdate> {
  std::size_t operator()(const pollwick::TestRunUpdate& v) const { return pollwick::hashValue(v); }
};
