// The pump: a session's stream messages (gap notices, then event batches
// while credit lasts) onto its connection while fewer than 32 MiB wait
// unsent there, then its downloads' chunks.

#include <utility>
#include <variant>

#include "pollwick/remote_server/request_dispatch.hpp"

namespace pollwick {

void RequestDispatcher::pumpBatches(ServerSession& session) {
  if (session.phase() != SessionPhase::active) return;
  const auto s = server();
  if (!s) return;
  // Held while pumping: an encoding failure closes the connection, and the
  // close may take the session out of the server's table.
  const auto kept = s->session(session.id());
  pumpEvents(session, *s);
  if (parts_.transfers && !session.transport->isClosed()) parts_.transfers->pumpTransfers(session);
}

void RequestDispatcher::pumpEvents(ServerSession& session, RemoteLabServer& server) {
  while (session.cursor() != nullptr && !session.transport->isClosed() &&
         session.outstandingBytes() <= maxOutstandingBytes) {
    std::optional<StreamMessage> next = session.cursor()->next(server.history());
    if (!next) return;
    if (auto* batch = std::get_if<EventBatch>(&*next)) {
      session.send(ServerMessage(std::move(*batch)));
    } else {
      auto& gap = std::get<StreamGap>(*next);
      session.send(GapNotice{gap.requestID, gap.fromEventID, gap.throughEventID, std::move(gap.reason)});
    }
  }
}

}  // namespace pollwick
