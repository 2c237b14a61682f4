#pragma once

// Sending one profile command through the Mac (`CommandRequest`, answered by
// a `CommandReply`) and steering capture (`CaptureControlRequest` with one
// `CaptureControlAction`, answered by a `CaptureControlReply`). Carried
// records keep their own JSON with dates as seconds since 2001: the
// command's `CommandResult`, the device's `RemoteCaptureState`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/command_sending.hpp"
#include "pollwick/remote_wire/capture_state.hpp"
#include "pollwick/remote_wire/handshake.hpp"

namespace pollwick {

// Every key required.
struct CommandRequest {
  std::uint32_t requestID = 0;
  std::uint64_t deviceID = 0;  // as in the device list
  UUID profileID;              // the profile on the Mac that defines the command
  UUID commandID;              // the command within that profile

  void writeJSON(json::Writer& writer) const;
  static CommandRequest readJSON(const json::In& in);
  friend bool operator==(const CommandRequest&, const CommandRequest&) = default;
};

struct CommandReply {
  // What became of the request. JSON: the case name.
  enum class Outcome {
    sent,     // the command went to the device; `result` tells what happened there
    refused,  // nothing was sent: the safety gate or the Mac refused it
    failed,   // the send itself broke off with an error
  };

  std::uint32_t requestID = 0;
  Outcome outcome = Outcome::sent;
  // The send's result, exactly when sent (a reply without one still reads).
  std::optional<CommandResult> result;
  // Empty when sent; why not sent when refused; one text of the error when
  // failed.
  std::vector<std::string> reasons;

  void writeJSON(json::Writer& writer) const;
  static CommandReply readJSON(const json::In& in);
  friend bool operator==(const CommandReply&, const CommandReply&) = default;
};

// "sent", "refused", "failed".
std::string_view rawValue(CommandReply::Outcome outcome);
// Exactly a case name; nothing otherwise.
std::optional<CommandReply::Outcome> commandOutcomeFromRaw(std::string_view raw);

// The cases of CaptureControlAction.
namespace capture_control_action {

// A marker on the Mac's live capture timeline.
struct AddMarker {
  std::string label;
  friend bool operator==(const AddMarker&, const AddMarker&) = default;
};
struct StartHIDListener {
  std::uint64_t deviceID = 0;
  friend bool operator==(const StartHIDListener&, const StartHIDListener&) = default;
};
struct StopHIDListener {
  std::uint64_t deviceID = 0;
  friend bool operator==(const StopHIDListener&, const StopHIDListener&) = default;
};
// Without an interface: every interface of the device with IN endpoints.
struct StartInterfaceReader {
  std::uint64_t deviceID = 0;
  std::optional<std::int64_t> interface;
  friend bool operator==(const StartInterfaceReader&, const StartInterfaceReader&) = default;
};
// Without an interface: every interface of the device being read.
struct StopInterfaceReader {
  std::uint64_t deviceID = 0;
  std::optional<std::int64_t> interface;
  friend bool operator==(const StopInterfaceReader&, const StopInterfaceReader&) = default;
};
// The device's capture state, changing nothing.
struct Status {
  std::uint64_t deviceID = 0;
  friend bool operator==(const Status&, const Status&) = default;
};

}  // namespace capture_control_action

// One capture-control action. JSON: the case name as the one key naming a
// case (other keys are ignored), its values in an object under it
// ({"status":{"deviceID":42}}); only `interface` may be missing or null.
struct CaptureControlAction {
  enum class Kind { addMarker, startHIDListener, stopHIDListener, startInterfaceReader, stopInterfaceReader, status };

  using AddMarker = capture_control_action::AddMarker;
  using StartHIDListener = capture_control_action::StartHIDListener;
  using StopHIDListener = capture_control_action::StopHIDListener;
  using StartInterfaceReader = capture_control_action::StartInterfaceReader;
  using StopInterfaceReader = capture_control_action::StopInterfaceReader;
  using Status = capture_control_action::Status;

  std::variant<AddMarker, StartHIDListener, StopHIDListener, StartInterfaceReader, StopInterfaceReader, Status> value;

  static CaptureControlAction addMarker(std::string label) { return {AddMarker{std::move(label)}}; }
  static CaptureControlAction startHIDListener(std::uint64_t deviceID) { return {StartHIDListener{deviceID}}; }
  static CaptureControlAction stopHIDListener(std::uint64_t deviceID) { return {StopHIDListener{deviceID}}; }
  static CaptureControlAction startInterfaceReader(std::uint64_t deviceID,
                                                   std::optional<std::int64_t> interface = std::nullopt) {
    return {StartInterfaceReader{deviceID, interface}};
  }
  static CaptureControlAction stopInterfaceReader(std::uint64_t deviceID,
                                                  std::optional<std::int64_t> interface = std::nullopt) {
    return {StopInterfaceReader{deviceID, interface}};
  }
  static CaptureControlAction status(std::uint64_t deviceID) { return {Status{deviceID}}; }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  // The case name, which is also the JSON key.
  std::string_view caseName() const;
  // The device the action names; nothing for addMarker.
  std::optional<std::uint64_t> deviceID() const;
  // viewOnly for status, captureControl for every other action.
  PermissionLevel requiredPermission() const;
  // interfaceReader for the interface reader's two actions and status;
  // nothing for the others.
  std::optional<RemoteFeature> feature() const;
  // The one-line text of the audit log: `Add marker "LED on"`, "Start
  // interface reader on device 42, all interfaces with IN endpoints", ...
  std::string summary() const;

  void writeJSON(json::Writer& writer) const;
  static CaptureControlAction readJSON(const json::In& in);
  friend bool operator==(const CaptureControlAction&, const CaptureControlAction&) = default;
};

struct CaptureControlRequest {
  std::uint32_t requestID = 0;
  CaptureControlAction action;

  void writeJSON(json::Writer& writer) const;
  static CaptureControlRequest readJSON(const json::In& in);
  friend bool operator==(const CaptureControlRequest&, const CaptureControlRequest&) = default;
};

struct CaptureControlReply {
  std::uint32_t requestID = 0;
  bool succeeded = false;  // whether the Mac carried the action out
  std::string message;     // the Mac's sentence on the outcome
  // The device's capture state after the action, for clients that asked for
  // protocol minor 1 or later and actions naming a device.
  std::optional<RemoteCaptureState> state;

  void writeJSON(json::Writer& writer) const;
  static CaptureControlReply readJSON(const json::In& in);
  friend bool operator==(const CaptureControlReply&, const CaptureControlReply&) = default;
};

std::size_t hashValue(const CommandRequest& request);
std::size_t hashValue(const CommandReply& reply);
std::size_t hashValue(const CaptureControlAction& action);
std::size_t hashValue(const CaptureControlRequest& request);
std::size_t hashValue(const CaptureControlReply& reply);

}  // namespace pollwick

template <>
struct std::hash<pollwick::CommandRequest> {
  std::size_t operator()(const pollwick::CommandRequest& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::CommandReply> {
  std::size_t operator()(const pollwick::CommandReply& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::CaptureControlAction> {
  std::size_t operator()(const pollwick::CaptureControlAction& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::CaptureControlRequest> {
  std::size_t operator()(const pollwick::CaptureControlRequest& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::CaptureControlReply> {
  std::size_t operator()(const pollwick::CaptureControlReply& v) const { return pollwick::hashValue(v); }
};
