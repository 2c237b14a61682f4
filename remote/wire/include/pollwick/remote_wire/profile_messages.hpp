#pragma once

// Listing and uploading device profiles (`ProfileMessage`, one record for
// request and reply, told apart by the action), the server's `Refusal` of a
// message it will not carry out, and the `Bye` either side sends last.
// Profiles travel in their own JSON form with dates as seconds since 2001.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/remote_wire/frame.hpp"
#include "pollwick/remote_wire/handshake.hpp"

namespace pollwick {

struct ProfileMessage {
  // JSON: the case name; any other text does not read.
  enum class Action {
    list,          // client: the profiles of `deviceID`, or all without one
    listResult,    // server: the profiles found
    upload,        // client: profiles to import on the Mac
    uploadResult,  // server: the Mac's sentence on the import
  };

  // The most profiles one upload may carry. More still read (the server
  // refuses them with a reason); the payload's 4 MiB bound them.
  static constexpr std::size_t maxUploadProfiles = 32;

  std::uint32_t requestID = 0;  // a reply repeats the request's
  Action action = Action::list;
  std::optional<std::uint64_t> deviceID;  // list, and its listResult
  std::vector<DeviceProfile> profiles;    // upload and listResult; empty otherwise
  std::string message;                    // uploadResult; empty otherwise

  // testAutomation for an upload, viewOnly for the other actions.
  PermissionLevel requiredPermission() const;

  void writeJSON(json::Writer& writer) const;
  static ProfileMessage readJSON(const json::In& in);
  friend bool operator==(const ProfileMessage&, const ProfileMessage&) = default;
};

// "list", "listResult", "upload", "uploadResult".
std::string_view rawValue(ProfileMessage::Action action);
// Exactly a case name; nothing otherwise.
std::optional<ProfileMessage::Action> profileActionFromRaw(std::string_view raw);

// The server's answer to a client message it will not carry out; no other
// reply follows for that message.
struct Refusal {
  std::uint32_t requestID = 0;  // of the refused message; 0 when it has none
  std::string request;          // the frame type's case name: "command", "resync", ...
  // The level the message needs, only when the refusal is about permission.
  std::optional<PermissionLevel> required;
  PermissionLevel granted = PermissionLevel::viewOnly;  // the session's level
  std::string reason;                                   // a sentence for the user

  // The refusal of a message that needs `required` from a session holding
  // `granted`, with `permissionReason`'s sentence.
  static Refusal permission(std::uint32_t requestID, FrameType request, PermissionLevel required,
                            PermissionLevel granted);
  // Any other refusal: no `required`, the refusing rule's reason.
  static Refusal because(std::uint32_t requestID, FrameType request, PermissionLevel granted, std::string reason);

  // "This needs Verified Command Execution. The Mac granted View Only."
  static std::string permissionReason(PermissionLevel required, PermissionLevel granted);

  void writeJSON(json::Writer& writer) const;
  static Refusal readJSON(const json::In& in);
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The last message before its sender closes the connection.
struct Bye {
  std::string reason;
  // From the server: false when the client must not reconnect on its own;
  // true or absent leave it to the client's usual policy.
  std::optional<bool> reconnect;

  void writeJSON(json::Writer& writer) const;
  static Bye readJSON(const json::In& in);
  friend bool operator==(const Bye&, const Bye&) = default;
};

std::size_t hashValue(const ProfileMessage& message);
std::size_t hashValue(const Refusal& refusal);
std::size_t hashValue(const Bye& bye);

}  // namespace pollwick

template <>
struct std::hash<pollwick::ProfileMessage> {
  std::size_t operator()(const pollwick::ProfileMessage& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::Refusal> {
  std::size_t operator()(const pollwick::Refusal& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::Bye> {
  std::size_t operator()(const pollwick::Bye& v) const { return pollwick::hashValue(v); }
};
