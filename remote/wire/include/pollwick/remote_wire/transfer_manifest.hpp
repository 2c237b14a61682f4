#pragma once

// What a file transfer moves, described before any byte of it: the
// manifest with its files, the one check every end runs on a manifest before
// acting on it, and the limits of the file exchange.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/remote_wire/remote_file_kind.hpp"

namespace pollwick {

// The limits of the file exchange. Never sent over the wire.
struct TransferLimits {
  std::int64_t maxFiles = 4096;                  // files in one manifest
  std::int64_t maxFileBytes = 536'870'912;       // one file (512 MiB)
  std::int64_t maxDownloadBytes = 1'073'741'824;  // a whole download, host to client (1 GiB)
  std::int64_t maxUploadBytes = 67'108'864;      // a whole upload, client to host (64 MiB)
  std::int64_t chunkSize = 262'144;              // data bytes a sender puts into one chunk
  std::uint32_t window = 8;                      // chunks of credit a receiver grants at the start
  std::int64_t maxActive = 4;                    // transfers a server runs at once
  double parkedLifetime = 900.0;                 // seconds a dropped transfer waits to be resumed

  // The values above.
  static const TransferLimits standard;
  // The most data bytes one chunk carries (1 MiB).
  static constexpr std::int64_t maxChunk = 1'048'576;

  friend bool operator==(const TransferLimits&, const TransferLimits&) = default;
};

inline constexpr TransferLimits TransferLimits::standard{};

// One file of a transfer.
struct TransferFile {
  std::string path;  // relative to the receiver's folder, "/" between folders
  std::int64_t byteCount = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits

  // Keys "byteCount", "path", "sha256", all required.
  void writeJSON(json::Writer& writer) const;
  static TransferFile readJSON(const json::In& in);
  friend bool operator==(const TransferFile&, const TransferFile&) = default;
};

// The description of one transfer. Reading one checks only its JSON form;
// `validate` is what makes a peer's manifest safe to act on.
struct TransferManifest {
  static constexpr std::size_t maxNameCharacters = 256;
  static constexpr std::size_t maxNoteCharacters = 4096;

  UUID transferID;
  RemoteFileKind kind = RemoteFileKind::capture;
  std::string name;  // at most 256 user-perceived characters
  std::string note;  // may be empty; at most 4096 user-perceived characters
  std::vector<TransferFile> files;  // in sending order; the position is the file index

  // The sum of every byte count of 0 or more (negative ones are skipped),
  // held at the largest 64-bit value instead of overflowing.
  std::int64_t totalBytes() const;

  // Throws TransferFailure at the first of, in this order:
  //   no files: invalid "The transfer has no files.";
  //   more than limits.maxFiles files: tooManyFiles with the count;
  //   a name over 256 or a note over 4096 characters: invalid "Name or note
  //   too long.";
  //   then each file in order, wholly before the next: a path that is not
  //   TransferPath::isSafe (unsafePath); the same path in lower case (full
  //   Unicode mapping, root locale) as an earlier one (invalid "<path> is
  //   listed twice.", naming the later one as written); a byte count below 0
  //   or over limits.maxFileBytes (tooLarge with that count); a hash that is
  //   not 64 characters of 0-9 and a-f (invalid "<path>: bad SHA-256.");
  //   a total over `maxTotal` (tooLarge with the total).
  // Reads nothing but its arguments.
  void validate(std::int64_t maxTotal, const TransferLimits& limits) const;

  // Keys "files", "kind", "name", "note", "transferID", all required.
  void writeJSON(json::Writer& writer) const;
  static TransferManifest readJSON(const json::In& in);
  friend bool operator==(const TransferManifest&, const TransferManifest&) = default;
};

std::size_t hashValue(const TransferLimits& limits);
std::size_t hashValue(const TransferFile& file);
std::size_t hashValue(const TransferManifest& manifest);

}  // namespace pollwick

template <>
struct std::hash<pollwick::TransferLimits> {
  std::size_t operator()(const pollwick::TransferLimits& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::TransferFile> {
  std::size_t operator()(const pollwick::TransferFile& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::TransferManifest> {
  std::size_t operator()(const pollwick::TransferManifest& v) const { return pollwick::hashValue(v); }
};
