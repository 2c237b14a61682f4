#pragma once

// The history of device connections that survives restarts: one record per
// connection, opened when the device arrives and closed when it leaves, kept
// newest 2000 in memory and in <data folder>/connection-history.json (a
// pretty-printed JSON array of records, oldest first, dates as ISO-8601 in
// whole seconds, no format tag). A file that can't be read is kept aside,
// never written over.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/date.hpp"

namespace pollwick {

struct ConnectionRecord {
  std::uint64_t registryID = 0;
  std::string name;    // the device's display name when it arrived
  std::string vidPid;  // "046D:C52B", a missing half "????"
  std::optional<std::string> serialNumber;  // only when the device reported one
  Date connectedAt;    // the device's first sighting
  std::optional<Date> disconnectedAt;  // once it left

  // The record's identity in lists: the registry ID in decimal, "-", and
  // connectedAt as seconds since 1970 in the shortest decimal that reads
  // back exactly.
  std::string identity() const;
  // The device's port-independent identity, as the device list keys it
  // (USBDevice::identityKey): the VID:PID, then "#" and the serial number
  // when it reported one.
  std::string identityKey() const;

  bool operator==(const ConnectionRecord&) const = default;
};

namespace ConnectionHistory {

inline constexpr std::size_t maxRecords = 2000;
// The largest history file read; a larger one counts as unreadable.
inline constexpr std::uint64_t maxFileBytes = 64u << 20;

// <data folder>/connection-history.json.
std::filesystem::path file();
// The file's text for a list of records.
std::string encode(const std::vector<ConnectionRecord>& records);
// Reads the file's text; throws json::JSONFailure when it is not an array of
// records with ISO-8601 dates.
std::vector<ConnectionRecord> decode(std::string_view text);
// The history in `file`; empty when the file is missing, unreadable, larger
// than maxFileBytes or does not decode. A loaded list is not trimmed. With
// `unreadable`, tells whether a file was there that could not be read or
// decoded (a missing one is not): it is moved aside before it is replaced.
std::vector<ConnectionRecord> load(const std::filesystem::path& file, bool* unreadable = nullptr);
// Writes the records to `file` atomically, making its folder; every error
// is ignored.
void save(const std::filesystem::path& file, const std::vector<ConnectionRecord>& records);
// The same over a file found unreadable at load: while `unreadable` is set,
// the file is first moved aside ("connection-history.unreadable-<UTC
// time>.json") and the new path given back; while that move fails nothing
// is written and `unreadable` stays set.
std::optional<std::filesystem::path> save(const std::filesystem::path& file,
                                          const std::vector<ConnectionRecord>& records, bool& unreadable, Date now);

}  // namespace ConnectionHistory

}  // namespace pollwick
