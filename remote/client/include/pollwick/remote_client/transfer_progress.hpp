#pragma once

// What the client publishes about a file transfer for the screens, one value
// per update, on its `transferProgress` stream.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pollwick/core/uuid.hpp"
#include "pollwick/remote_wire/remote_file_kind.hpp"

namespace pollwick {

struct TransferProgress {
  enum class Direction { download, upload };

  UUID id;  // the transfer ID
  Direction direction = Direction::download;
  std::optional<RemoteFileKind> kind;  // the manifest's; none before a download's manifest arrives
  std::string name;                    // the manifest's; a download's file ID before its manifest
  std::int64_t bytes = 0;              // received (download) or sent (upload)
  std::int64_t total = 0;              // the manifest's total; 0 before it is known
  bool suspended = false;              // published because the connection dropped

  friend bool operator==(const TransferProgress&, const TransferProgress&) = default;
};

// "download", "upload".
std::string_view rawValue(TransferProgress::Direction direction);

std::size_t hashValue(const TransferProgress& progress);

}  // namespace pollwick

template <>
struct std::hash<pollwick::TransferProgress> {
  std::size_t operator()(const pollwick::TransferProgress& v) const { return pollwick::hashValue(v); }
};
