#pragma once

// The nine kinds of file the Remote Lab lists and moves, with what a transfer
// manifest needs of them: the raw text JSON carries, the title, and the
// permission an upload of the kind asks of a client.

#include <array>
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

// Every kind in declaration order.
const std::array<RemoteFileKind, 9>& allRemoteFileKinds();
// The case name: "capture", "discoverySession", ...
std::string_view rawValue(RemoteFileKind kind);
// Exactly a case name (case-sensitive); nothing otherwise.
std::optional<RemoteFileKind> remoteFileKindFromRaw(std::string_view raw);
// "Capture", "Device Profile", ...
std::string_view title(RemoteFileKind kind);
// testAutomation for a profile, captureControl for every other kind.
PermissionLevel uploadPermission(RemoteFileKind kind);

// The raw text; any other value fails (typeMismatch or dataCorrupted).
RemoteFileKind readRemoteFileKind(const json::In& in);

}  // namespace pollwick
