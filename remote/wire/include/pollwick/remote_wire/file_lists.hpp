#pragma once

// The catalogue of files a client may download from the Mac: the request
// naming the kinds wanted, and the reply with one entry per offered item
// (at most 2000, in the data source's order). Listing moves and reserves
// nothing. Optional entry fields are left out of the JSON when absent; a
// missing key and a null both read as absent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/remote_wire/remote_file_kind.hpp"

namespace pollwick {

// One offered item; identified by `id`.
struct RemoteFileEntry {
  std::string id;  // opaque to the client, given back as a download's file ID
  RemoteFileKind kind = RemoteFileKind::capture;
  std::string name;
  std::string detail;  // one line: how many commands, observations, items ...
  std::optional<std::int64_t> byteCount;
  std::optional<Date> modifiedAt;
  std::optional<std::int64_t> itemCount;
  std::optional<std::string> unavailableReason;  // listed but not downloadable now

  void writeJSON(json::Writer& writer) const;
  static RemoteFileEntry readJSON(const json::In& in);
  friend bool operator==(const RemoteFileEntry&, const RemoteFileEntry&) = default;
};

struct FileListRequest {
  std::uint32_t requestID = 0;
  std::vector<RemoteFileKind> kinds;  // empty: every kind the Mac lists

  // The kinds the Mac lists for this request: `kinds`, or every kind when
  // it is empty, keeping only those the Mac offers, in the order of
  // `allRemoteFileKinds()`. A request for research notes and annotations
  // alone wants nothing.
  std::vector<RemoteFileKind> wantedKinds() const;

  void writeJSON(json::Writer& writer) const;
  static FileListRequest readJSON(const json::In& in);
  friend bool operator==(const FileListRequest&, const FileListRequest&) = default;
};

struct FileListReply {
  // The most entries one reply carries; a reply with more is neither written
  // nor read.
  static constexpr std::size_t maxEntries = 2000;

  std::uint32_t requestID = 0;
  std::vector<RemoteFileEntry> entries;
  bool truncated = false;  // more entries matched than the reply carries

  // The answer to `request` from what the data source offered: the entries
  // of the wanted kinds in the offered order, the first `maxEntries` of
  // them, `truncated` when more remained, and the request's ID.
  static FileListReply answering(const FileListRequest& request, std::vector<RemoteFileEntry> offered);

  void writeJSON(json::Writer& writer) const;
  static FileListReply readJSON(const json::In& in);
  friend bool operator==(const FileListReply&, const FileListReply&) = default;
};

std::size_t hashValue(const RemoteFileEntry& entry);
std::size_t hashValue(const FileListRequest& request);
std::size_t hashValue(const FileListReply& reply);

}  // namespace pollwick

template <>
struct std::hash<pollwick::RemoteFileEntry> {
  std::size_t operator()(const pollwick::RemoteFileEntry& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::FileListRequest> {
  std::size_t operator()(const pollwick::FileListRequest& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::FileListReply> {
  std::size_t operator()(const pollwick::FileListReply& v) const { return pollwick::hashValue(v); }
};
