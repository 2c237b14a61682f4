#include "pollwick/remote_wire/command_messages.hpp"

#include <array>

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

constexpr std::array<std::string_view, 6> actionKeys{"addMarker",           "startHIDListener",
                                                      "stopHIDListener",     "startInterfaceReader",
                                                      "stopInterfaceReader", "status"};

void writeDevice(json::Writer& w, std::uint64_t deviceID) {
  w.key("deviceID");
  w.integer(deviceID);
}

}  // namespace

// CommandRequest.

void CommandRequest::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("commandID");
  w.string(commandID.text());
  w.key("deviceID");
  w.integer(deviceID);
  w.key("profileID");
  w.string(profileID.text());
  w.key("requestID");
  w.integer(requestID);
  w.endObject();
}

CommandRequest CommandRequest::readJSON(const json::In& in) {
  CommandRequest r;
  r.requestID = in["requestID"].integer<std::uint32_t>();
  r.deviceID = in["deviceID"].uint64();
  r.profileID = json::readUUID(in["profileID"]);
  r.commandID = json::readUUID(in["commandID"]);
  return r;
}

// CommandReply.

std::string_view rawValue(CommandReply::Outcome outcome) { return outcomes.rawValue(outcome); }
std::optional<CommandReply::Outcome> commandOutcomeFromRaw(std::string_view raw) { return outcomes.fromRaw(raw); }

void CommandReply::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("outcome");
  w.string(rawValue(outcome));
  w.key("reasons");
  remote_json::writeTexts(w, reasons);
  w.key("requestID");
  w.integer(requestID);
  if (result) {
    w.key("result");
    w.value(result->toJSON(remoteDateForm));
  }
  w.endObject();
}

CommandReply CommandReply::readJSON(const json::In& in) {
  CommandReply r;
  r.requestID = in["requestID"].integer<std::uint32_t>();
  r.outcome = outcomes.read(in["outcome"]);
  if (const auto v = in.optional("result")) r.result = CommandResult::fromJSON(*v, remoteDateForm);
  r.reasons = remote_json::readTexts(in["reasons"]);
  return r;
}

// CaptureControlAction.

std::string_view CaptureControlAction::caseName() const { return actionKeys[value.index()]; }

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
  remote_json::beginCase(w, caseName());
  std::visit(remote_json::Cases{
                 [&](const AddMarker& c) {
                   w.key("label");
                   remote_json::writeText(w, c.label);
                 },
                 [&](const StartInterfaceReader& c) {
                   writeDevice(w, c.deviceID);
                   remote_json::writeOptionalInteger(w, "interface", c.interface);
                 },
                 [&](const StopInterfaceReader& c) {
                   writeDevice(w, c.deviceID);
                   remote_json::writeOptionalInteger(w, "interface", c.interface);
                 },
                 [&](const auto& c) { writeDevice(w, c.deviceID); },
             },
             value);
  remote_json::endCase(w);
}

CaptureControlAction CaptureControlAction::readJSON(const json::In& in) {
  const auto [index, c] = remote_json::readCase(
      in, {actionKeys[0], actionKeys[1], actionKeys[2], actionKeys[3], actionKeys[4], actionKeys[5]});
  switch (static_cast<Kind>(index)) {
    case Kind::addMarker: return addMarker(c["label"].string());
    case Kind::startHIDListener: return startHIDListener(c["deviceID"].uint64());
    case Kind::stopHIDListener: return stopHIDListener(c["deviceID"].uint64());
    case Kind::startInterfaceReader:
      return startInterfaceReader(c["deviceID"].uint64(), remote_json::readOptionalInteger<std::int64_t>(c, "interface"));
    case Kind::stopInterfaceReader:
      return stopInterfaceReader(c["deviceID"].uint64(), remote_json::readOptionalInteger<std::int64_t>(c, "interface"));
    case Kind::status: return status(c["deviceID"].uint64());
  }
  return status(0);
}

// CaptureControlRequest.

void CaptureControlRequest::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("action");
  action.writeJSON(w);
  w.key("requestID");
  w.integer(requestID);
  w.endObject();
}

CaptureControlRequest CaptureControlRequest::readJSON(const json::In& in) {
  CaptureControlRequest r;
  r.requestID = in["requestID"].integer<std::uint32_t>();
  r.action = CaptureControlAction::readJSON(in["action"]);
  return r;
}

// CaptureControlReply.

void CaptureControlReply::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("message");
  remote_json::writeText(w, message);
  w.key("requestID");
  w.integer(requestID);
  if (state) {
    w.key("state");
    state->writeJSON(w);
  }
  w.key("succeeded");
  w.boolean(succeeded);
  w.endObject();
}

CaptureControlReply CaptureControlReply::readJSON(const json::In& in) {
  CaptureControlReply r;
  r.requestID = in["requestID"].integer<std::uint32_t>();
  r.succeeded = in["succeeded"].boolean();
  r.message = in["message"].string();
  if (const auto v = in.optional("state")) r.state = RemoteCaptureState::readJSON(*v);
  return r;
}

// Hashes.

std::size_t hashValue(const CommandRequest& request) {
  Hasher h;
  h.add(request.requestID);
  h.add(request.deviceID);
  h.add(hashValue(request.profileID));
  h.add(hashValue(request.commandID));
  return h.value();
}

std::size_t hashValue(const CommandReply& reply) {
  Hasher h;
  h.add(reply.requestID);
  h.add(static_cast<std::uint64_t>(reply.outcome));
  h.add(reply.result.has_value());
  if (reply.result) h.add(hashValue(*reply.result));
  remote_json::addTexts(h, reply.reasons);
  return h.value();
}

std::size_t hashValue(const CaptureControlAction& action) {
  Hasher h;
  h.add(action.value.index());
  std::visit(remote_json::Cases{
                 [&](const CaptureControlAction::AddMarker& c) { h.addText(c.label); },
                 [&](const CaptureControlAction::StartInterfaceReader& c) {
                   h.add(c.deviceID);
                   remote_json::addOptionalInteger(h, c.interface);
                 },
                 [&](const CaptureControlAction::StopInterfaceReader& c) {
                   h.add(c.deviceID);
                   remote_json::addOptionalInteger(h, c.interface);
                 },
                 [&](const auto& c) { h.add(c.deviceID); },
             },
             action.value);
  return h.value();
}

std::size_t hashValue(const CaptureControlRequest& request) {
  Hasher h;
  h.add(request.requestID);
  h.add(hashValue(request.action));
  return h.value();
}

std::size_t hashValue(const CaptureControlReply& reply) {
  Hasher h;
  h.add(reply.requestID);
  h.add(reply.succeeded);
  h.addText(reply.message);
  h.add(reply.state.has_value());
  if (reply.state) h.add(hashValue(*reply.state));
  return h.value();
}

}  // namespace pollwick
