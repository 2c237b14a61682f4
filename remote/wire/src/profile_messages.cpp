#include "pollwick/remote_wire/profile_messages.hpp"

#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "payload_json.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "transfer_json.hpp"

namespace pollwick {

namespace {

constexpr auto profileActions = enumTable<ProfileMessage::Action>({
    {ProfileMessage::Action::list, "list", "List"},
    {ProfileMessage::Action::listResult, "listResult", "List Result"},
    {ProfileMessage::Action::upload, "upload", "Upload"},
    {ProfileMessage::Action::uploadResult, "uploadResult", "Upload Result"},
});

}  // namespace

// ProfileMessage.

std::string_view rawValue(ProfileMessage::Action action) { return profileActions.rawValue(action); }
std::optional<ProfileMessage::Action> profileActionFromRaw(std::string_view raw) {
  return profileActions.fromRaw(raw);
}

PermissionLevel ProfileMessage::requiredPermission() const {
  return action == Action::upload ? PermissionLevel::testAutomation : PermissionLevel::viewOnly;
}

void ProfileMessage::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("action");
  w.string(rawValue(action));
  remote_json::writeOptionalInteger(w, "deviceID", deviceID);
  w.key("message");
  remote_json::writeText(w, message);
  w.key("profiles");
  w.beginArray();
  for (const DeviceProfile& p : profiles) w.value(p.toJSON(remoteDateForm));
  w.endArray();
  w.key("requestID");
  w.integer(requestID);
  w.endObject();
}

ProfileMessage ProfileMessage::readJSON(const json::In& in) {
  ProfileMessage m;
  m.requestID = in["requestID"].integer<std::uint32_t>();
  m.action = profileActions.read(in["action"]);
  m.deviceID = remote_json::readOptionalInteger<std::uint64_t>(in, "deviceID");
  // The count comes from the peer: room for at most an upload's profiles is
  // reserved before they are read.
  m.profiles = remote_json::readListReservingAtMost(
      in["profiles"], maxUploadProfiles, [](const json::In& p) { return DeviceProfile::fromJSON(p, remoteDateForm); });
  m.message = in["message"].string();
  return m;
}

// Refusal.

std::string Refusal::permissionReason(PermissionLevel required, PermissionLevel granted) {
  return fmt::format("This needs {}. The Mac granted {}.", title(required), title(granted));
}

Refusal Refusal::permission(std::uint32_t requestID, FrameType request, PermissionLevel required,
                            PermissionLevel granted) {
  return {requestID, std::string(name(request)), required, granted, permissionReason(required, granted)};
}

Refusal Refusal::because(std::uint32_t requestID, FrameType request, PermissionLevel granted, std::string reason) {
  return {requestID, std::string(name(request)), std::nullopt, granted, std::move(reason)};
}

void Refusal::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("granted");
  w.integer(rawValue(granted));
  w.key("reason");
  remote_json::writeText(w, reason);
  w.key("request");
  remote_json::writeText(w, request);
  w.key("requestID");
  w.integer(requestID);
  if (required) {
    w.key("required");
    w.integer(rawValue(*required));
  }
  w.endObject();
}

Refusal Refusal::readJSON(const json::In& in) {
  Refusal r;
  r.requestID = in["requestID"].integer<std::uint32_t>();
  r.request = in["request"].string();
  if (const auto v = in.optional("required")) r.required = json::readPermissionLevel(*v);
  r.granted = json::readPermissionLevel(in["granted"]);
  r.reason = in["reason"].string();
  return r;
}

// Bye.

void Bye::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("reason");
  remote_json::writeText(w, reason);
  if (reconnect) {
    w.key("reconnect");
    w.boolean(*reconnect);
  }
  w.endObject();
}

Bye Bye::readJSON(const json::In& in) {
  Bye b;
  b.reason = in["reason"].string();
  if (const auto v = in.optional("reconnect")) b.reconnect = v->boolean();
  return b;
}

// Hashes.

std::size_t hashValue(const ProfileMessage& message) {
  Hasher h;
  h.add(message.requestID);
  h.add(static_cast<std::uint64_t>(message.action));
  remote_json::addOptionalInteger(h, message.deviceID);
  h.add(message.profiles.size());
  for (const DeviceProfile& p : message.profiles) h.add(hashValue(p));
  h.addText(message.message);
  return h.value();
}

std::size_t hashValue(const Refusal& refusal) {
  Hasher h;
  h.add(refusal.requestID);
  h.addText(refusal.request);
  h.add(refusal.required.has_value());
  if (refusal.required) h.addSigned(rawValue(*refusal.required));
  h.addSigned(rawValue(refusal.granted));
  h.addText(refusal.reason);
  return h.value();
}

std::size_t hashValue(const Bye& bye) {
  Hasher h;
  h.addText(bye.reason);
  h.add(bye.reconnect.has_value());
  if (bye.reconnect) h.add(*bye.reconnect);
  return h.value();
}

}  // namespace pollwick
