#pragma once

// What the server's transfer files share: folder removal that ignores
// failures, and the texts the file exchange writes into the audit log:
// "Transfer Capture \"Run 3\"", "Upload Device Profile \"Lamp\"", and the
// details that name the kind, the name and the byte counts. Numbers are
// plain decimal in every locale.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/remote_wire/remote_file_kind.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::transfer_texts {

// Deletes a folder with its contents; a failure changes nothing.
inline void removeFolder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

inline std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// The kind's title, a space and the quoted name.
inline std::string titled(RemoteFileKind kind, const std::string& name) {
  return fmt::format("{} {}", title(kind), quoted(name));
}

inline std::string transferRequest(RemoteFileKind kind, const std::string& name) {
  return "Transfer " + titled(kind, name);
}

inline std::string uploadRequest(RemoteFileKind kind, const std::string& name) {
  return "Upload " + titled(kind, name);
}

inline std::string downloadReady(RemoteFileKind kind, const std::string& name, std::size_t files,
                                 std::int64_t totalBytes) {
  return fmt::format("{}: {}, {} bytes.", titled(kind, name), countedText(files, "file", "files"), totalBytes);
}

inline std::string downloadResumed(std::int64_t position, std::int64_t totalBytes) {
  return fmt::format("Resumed at byte {} of {}.", position, totalBytes);
}

inline std::string downloadVerified(RemoteFileKind kind, const std::string& name) {
  return titled(kind, name) + " arrived and matched its SHA-256 on the iPad.";
}

inline std::string downloadNotVerified(const std::string& name) {
  return "The iPad couldn't verify " + quoted(name) + ".";
}

inline constexpr std::string_view unknownTransfer = "Unknown transfer.";
inline const std::string_view uploadAdmitted = PlatformTexts::text(PlatformTexts::Key::remoteUploadAdmitted);
inline const std::string_view uploadTaken = PlatformTexts::text(PlatformTexts::Key::remoteUploadTaken);
inline constexpr std::string_view cancelledOnClient = "Cancelled on the iPad.";

inline std::string uploadResumed(std::int64_t fileIndex, std::int64_t offset) {
  return fmt::format("Continuing at file {}, byte {}.", fileIndex, offset);
}

inline std::string permissionDropped(PermissionLevel granted, PermissionLevel required) {
  return fmt::format("Permission {} is below {}; upload stopped.", title(granted), title(required));
}

inline std::string decision(bool accepted, const std::string& message) {
  return std::string(accepted ? PlatformTexts::text(PlatformTexts::Key::remoteUploadAccepted)
                              : PlatformTexts::text(PlatformTexts::Key::remoteUploadDeclined)) +
         " " + message;
}

inline std::string expired(double parkedLifetimeSeconds) {
  const auto minutes = static_cast<std::int64_t>(parkedLifetimeSeconds / 60);
  return fmt::format("Expired: the iPad didn't come back within {}.", countedText(minutes, "minute", "minutes"));
}

}  // namespace pollwick::transfer_texts
