#include "pollwick/remote_wire/command_messages.hpp"

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "payload_json.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick {

namespace {

constexpr auto outcomes = enumTable<CommandReply::Outcome>({
    {CommandReply::Outcome::sent, "sent", "Sent"},
    {CommandReply::Outcome::refused, "refused", "Refused"},
    {CommandReply::Outcome::failed, "failed", "Failed"},
});

// Every key required.
constexpr auto commandRequestFields = record::fields(record::field("requestID", &CommandRequest::requestID),
                                                     record::field("deviceID", &CommandRequest::deviceID),
                                                     record::field("profileID", &CommandRequest::profileID),
                                                     record::field("commandID", &CommandRequest::commandID));

constexpr auto commandResultForm = record::custom(
    [](json::Writer& w, const CommandResult& r, const record::Style& s) { w.value(r.toJSON(s.dates)); },
    [](const json::In& in, const record::Style& s) { return CommandResult::fromJSON(in, s.dates); });

constexpr auto commandReplyFields =
    record::fields(record::field("requestID", &CommandReply::requestID),
                   record::field("outcome", &CommandReply::outcome, record::rawText(outcomes)),
                   record::field("result", &CommandReply::result, commandResultForm),
                   record::field("reasons", &CommandReply::reasons));

using CaptureMarker = CaptureControlAction::AddMarker;
using CaptureStartHID = CaptureControlAction::StartHIDListener;
using CaptureStopHID = CaptureControlAction::StopHIDListener;
using CaptureStartReader = CaptureControlAction::StartInterfaceReader;
using CaptureStopReader = CaptureControlAction::StopInterfaceReader;
using CaptureStatus = CaptureControlAction::Status;

// Only `interface` may be missing or null.
constexpr auto captureActionCases = record::cases(
    record::alternative<CaptureMarker>("addMarker", record::field("label", &CaptureMarker::label)),
    record::alternative<CaptureStartHID>("startHIDListener", record::field("deviceID", &CaptureStartHID::deviceID)),
    record::alternative<CaptureStopHID>("stopHIDListener", record::field("deviceID", &CaptureStopHID::deviceID)),
    record::alternative<CaptureStartReader>("startInterfaceReader", record::field("deviceID", &CaptureStartReader::deviceID),
                                     record::field("interface", &CaptureStartReader::interface)),
    record::alternative<CaptureStopReader>("stopInterfaceReader", record::field("deviceID", &CaptureStopReader::deviceID),
                                    record::field("interface", &CaptureStopReader::interface)),
    record::alternative<CaptureStatus>("status", record::field("deviceID", &CaptureStatus::deviceID)));

constexpr auto captureControlRequestFields =
    record::fields(record::field("requestID", &CaptureControlRequest::requestID),
                   record::field("action", &CaptureControlRequest::action));

constexpr auto captureControlReplyFields = record::fields(
    record::field("requestID", &CaptureControlReply::requestID),
    record::field("succeeded", &CaptureControlReply::succeeded),
    record::field("message", &CaptureControlReply::message), record::field("state", &CaptureControlReply::state));

}  // namespace

// CommandRequest.

void CommandRequest::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, commandRequestFields); }
CommandRequest CommandRequest::readJSON(const json::In& in) {
  return remote_json::readRecord<CommandRequest>(in, commandRequestFields);
}
std::size_t hashValue(const CommandRequest& request) { return record::hash(request, commandRequestFields); }

// CommandReply.

std::string_view rawValue(CommandReply::Outcome outcome) { return outcomes.rawValue(outcome); }
std::optional<CommandReply::Outcome> commandOutcomeFromRaw(std::string_view raw) { return outcomes.fromRaw(raw); }

void CommandReply::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, commandReplyFields); }
CommandReply CommandReply::readJSON(const json::In& in) {
  return remote_json::readRecord<CommandReply>(in, commandReplyFields);
}
std::size_t hashValue(const CommandReply& reply) { return record::hash(reply, commandReplyFields); }

// CaptureControlAction.

std::string_view CaptureControlAction::caseName() const { return captureActionCases.name(value); }

std::optional<std::uint64_t> CaptureControlAction::deviceID() const {
  return std::visit(remote_json::Cases{
                        [](const AddMarker&) -> std::optional<std::uint64_t> { return std::nullopt; },
                        [](const auto& c) -> std::optional<std::uint64_t> { return c.deviceID; },
                    },
                    value);
}

PermissionLevel CaptureControlAction::requiredPermission() const {
  return kind() == Kind::status ? PermissionLevel::viewOnly : PermissionLevel::captureControl;
}

std::optional<RemoteFeature> CaptureControlAction::feature() const {
  switch (kind()) {
    case Kind::startInterfaceReader:
    case Kind::stopInterfaceReader:
    case Kind::status: return RemoteFeature::interfaceReader;
    case Kind::addMarker:
    case Kind::startHIDListener:
    case Kind::stopHIDListener: return std::nullopt;
  }
  return std::nullopt;
}

std::string CaptureControlAction::summary() const {
  return std::visit(
      remote_json::Cases{
          [](const AddMarker& c) { return fmt::format("Add marker \"{}\"", c.label); },
          [](const StartHIDListener& c) { return fmt::format("Start HID listener on device {}", c.deviceID); },
          [](const StopHIDListener& c) { return fmt::format("Stop HID listener on device {}", c.deviceID); },
          [](const StartInterfaceReader& c) {
            return c.interface ? fmt::format("Start interface reader on device {}, interface {}", c.deviceID,
                                             *c.interface)
                               : fmt::format("Start interface reader on device {}, all interfaces with IN endpoints",
                                             c.deviceID);
          },
          [](const StopInterfaceReader& c) {
            return c.interface
                       ? fmt::format("Stop interface reader on device {}, interface {}", c.deviceID, *c.interface)
                       : fmt::format("Stop interface reader on device {}", c.deviceID);
          },
          [](const Status& c) { return fmt::format("Capture status of device {}", c.deviceID); },
      },
      value);
}

void CaptureControlAction::writeJSON(json::Writer& w) const {
  record::writeWith(w, value, captureActionCases, remote_json::style);
}
CaptureControlAction CaptureControlAction::readJSON(const json::In& in) {
  return {record::readWith<decltype(value)>(in, captureActionCases, remote_json::style)};
}
std::size_t hashValue(const CaptureControlAction& action) { return record::hashWith(action.value, captureActionCases); }

// CaptureControlRequest.

void CaptureControlRequest::writeJSON(json::Writer& w) const {
  remote_json::writeRecord(w, *this, captureControlRequestFields);
}
CaptureControlRequest CaptureControlRequest::readJSON(const json::In& in) {
  return remote_json::readRecord<CaptureControlRequest>(in, captureControlRequestFields);
}
std::size_t hashValue(const CaptureControlRequest& request) {
  return record::hash(request, captureControlRequestFields);
}

// CaptureControlReply.

void CaptureControlReply::writeJSON(json::Writer& w) const {
  remote_json::writeRecord(w, *this, captureControlReplyFields);
}
CaptureControlReply CaptureControlReply::readJSON(const json::In& in) {
  return remote_json::readRecord<CaptureControlReply>(in, captureControlReplyFields);
}
std::size_t hashValue(const CaptureControlReply& reply) { return record::hash(reply, captureControlReplyFields); }

}  // namespace pollwick
