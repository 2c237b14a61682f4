#pragma once

// The host's copy of the server's audit log and its console lines. The copy
// follows the server's rules: an entry counted again replaces its copy by
// id, and a full copy drops the entry the server would
// (`AuditLog::entryToDrop`): a client holding its share its own oldest, and
// what the server keeps for good (pairings, codes, permission changes) only
// when nothing else is left, so neither a flood of refused connections nor
// one client's requests push them out here either. The
// console lines of refused connections (no session, no name) fold: the
// first of a request and reason within a minute is written at once, the
// others are counted, and one line tells their number when the minute is
// over.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/remote_server/server_records.hpp"

namespace pollwick::remote_host {

// Puts `entry` into `list` (oldest first): in place of the entry with its id,
// else at the end, then drops entries past `capacity` as the server does.
// True when it replaced one.
bool mirrorAuditEntry(std::vector<AuditEntry>& list, AuditEntry entry, std::size_t capacity);

class RefusalLineFold {
 public:
  static constexpr std::chrono::seconds window{60};

  // What to write for `entry`, a refusal or failure seen at `now`: its line,
  // or nothing when it folds into a line written within the minute.
  std::optional<std::string> line(const AuditEntry& entry, std::chrono::nanoseconds now);
  // The lines of the folds whose minute is over at `now`, each counting the
  // refusals written and folded ("… Refused 37 times within a minute.");
  // nothing for a fold of one.
  std::vector<std::string> closeDue(std::chrono::nanoseconds now);
  // When the oldest open fold's minute is over, if any fold is open.
  std::optional<std::chrono::nanoseconds> nextDue() const;

 private:
  struct Fold {
    AuditEntry first;
    std::chrono::nanoseconds since{0};
    std::int64_t count = 1;
  };
  std::map<std::pair<std::string, std::string>, Fold> folds_;  // by request and reason
};

}  // namespace pollwick::remote_host
