#pragma once

// The Remote Lab audit log's file, RemoteLab/audit.json in the application's
// data folder: one compact JSON array of entries, oldest first, each with
// its date as ISO 8601 text in whole seconds (UTC, "Z"); at most the newest
// 2000 entries are written. Reading takes the whole array or nothing: one
// entry that does not read (a missing or mistyped member, a result none of
// the four, a level outside 0 to 4, a date with a fraction) refuses the
// file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/remote_server/server_records.hpp"

namespace pollwick::remote_host {

// The newest `limit` of `entries` as the file's text. Throws
// json::JSONFailure when an entry can't be written (a date that is not
// finite).
std::string encodeAuditLog(const std::vector<AuditEntry>& entries, std::size_t limit);
// Throws json::JSONFailure for anything but such an array.
std::vector<AuditEntry> decodeAuditLog(std::string_view text);

struct LoadedAuditLog {
  std::vector<AuditEntry> entries;
  // The file exists but could not be read or decoded: it is kept until the
  // next save moves it aside.
  bool unreadable = false;
};
// The log in `file` (at most `maxBytes`); a missing file gives an empty log.
LoadedAuditLog loadAuditLog(const std::filesystem::path& file, std::uint64_t maxBytes);

}  // namespace pollwick::remote_host
