#include "pollwick/core/platform_texts.hpp"
#include "pollwick/remote_wire/profile_messages.hpp"

#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "payload_json.hpp"
#include "pollwick/core/enum_table.hpp"

namespace pollwick {

namespace {

constexpr auto profileActions = enumTable<ProfileMessage::Action>({
    {ProfileMessage::Action::list, "list", "List"},
    {ProfileMessage::Action::listResult, "listResult", "List Result"},
    {ProfileMessage::Action::upload, "upload", "Upload"},
    {ProfileMessage::Action::uploadResult, "uploadResult", "Upload Result"},
});

constexpr auto profileMessageFields = record::fields(
    record::field("requestID", &ProfileMessage::requestID),
    record::field("action", &ProfileMessage::action, record::rawText(profileActions)),
    record::field("deviceID", &ProfileMessage::deviceID),
    // The count comes from the peer: room for at most an upload's profiles
    // is made before they are read.
    record::field("profiles", &ProfileMessage::profiles, record::reserving(ProfileMessage::maxUploadProfiles)),
    record::field("message", &ProfileMessage::message));

constexpr auto refusalFields = record::fields(
    record::field("requestID", &Refusal::requestID), record::field("request", &Refusal::request),
    record::field("required", &Refusal::required, remote_json::permissionNumber),
    record::field("granted", &Refusal::granted, remote_json::permissionNumber), record::field("reason", &Refusal::reason));

constexpr auto byeFields = record::fields(record::field("reason", &Bye::reason), record::field("reconnect", &Bye::reconnect));

}  // namespace

// ProfileMessage.

std::string_view rawValue(ProfileMessage::Action action) { return profileActions.rawValue(action); }
std::optional<ProfileMessage::Action> profileActionFromRaw(std::string_view raw) {
  return profileActions.fromRaw(raw);
}

PermissionLevel ProfileMessage::requiredPermission() const {
  return action == Action::upload ? PermissionLevel::testAutomation : PermissionLevel::viewOnly;
}

void ProfileMessage::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, profileMessageFields); }
ProfileMessage ProfileMessage::readJSON(const json::In& in) {
  return remote_json::readRecord<ProfileMessage>(in, profileMessageFields);
}
std::size_t hashValue(const ProfileMessage& message) { return record::hash(message, profileMessageFields); }

// Refusal.

std::string Refusal::permissionReason(PermissionLevel required, PermissionLevel granted) {
  return PlatformTexts::fill(PlatformTexts::Key::remotePermissionRefusal,
                             {{"required", title(required)}, {"granted", title(granted)}});
}

Refusal Refusal::permission(std::uint32_t requestID, FrameType request, PermissionLevel required,
                            PermissionLevel granted) {
  return {requestID, std::string(name(request)), required, granted, permissionReason(required, granted)};
}

Refusal Refusal::because(std::uint32_t requestID, FrameType request, PermissionLevel granted, std::string reason) {
  return {requestID, std::string(name(request)), std::nullopt, granted, std::move(reason)};
}

void Refusal::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, refusalFields); }
Refusal Refusal::readJSON(const json::In& in) { return remote_json::readRecord<Refusal>(in, refusalFields); }
std::size_t hashValue(const Refusal& refusal) { return record::hash(refusal, refusalFields); }

// Bye.

void Bye::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, byeFields); }
Bye Bye::readJSON(const json::In& in) { return remote_json::readRecord<Bye>(in, byeFields); }
std::size_t hashValue(const Bye& bye) { return record::hash(bye, byeFields); }

}  // namespace pollwick
