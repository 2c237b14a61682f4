#pragma once

// The nine kinds of file the Mac offers to a client or a client sends to the
// Mac, each with its title, the directions it may travel and the permission
// an upload of it needs. JSON carries a kind as its case name, compared
// exactly.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pollwick/core/json.hpp"
#include "pollwick/remote_wire/handshake.hpp"

namespace pollwick {

enum class RemoteFileKind {
  capture,
  profile,
  discoverySession,
  directSession,
  project,
  captureStatus,
  testResult,
  researchNote,
  annotations,
};

// Every kind, from capture to annotations.
const std::array<RemoteFileKind, 9>& allRemoteFileKinds();
// The case name: "capture", "discoverySession", ...
std::string_view rawValue(RemoteFileKind kind);
// Exactly a case name; nothing otherwise.
std::optional<RemoteFileKind> remoteFileKindFromRaw(std::string_view raw);
// "Capture", "Device Profile", "Discovery Session", ...
std::string_view title(RemoteFileKind kind);
// Files of the kind are listed and downloaded from the Mac: every kind but
// researchNote and annotations.
bool macOffers(RemoteFileKind kind);
// A client may upload files of the kind: profile, discoverySession,
// researchNote and annotations.
bool iPadMaySend(RemoteFileKind kind);
// What an upload of the kind needs: testAutomation for a profile,
// captureControl for every other kind.
PermissionLevel uploadPermission(RemoteFileKind kind);

namespace json {
// A kind's case name; any other value fails (typeMismatch for a value that is
// not text, dataCorrupted naming the text).
RemoteFileKind readRemoteFileKind(const In& in);
}  // namespace json

}  // namespace pollwick
