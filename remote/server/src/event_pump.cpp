// The pump: a session's stream messages (gap notices, then event batches
// while credit lasts) onto its connection while fewer than 32 MiB wait
// unsent there, then its downloads' chunks.

#include <utility>
#include <variant>

#include "pollwick/remote_server/request_dispatch.hpp"
#include "pollwick/remote_server/server_transfers.hpp"
#include "pollwick/remote_wire/framed_connection.hpp"

namespace pollwick {

namespace {

// A client that reads never meets the connection's limit on waiting bytes:
// the pump and the downloads stop well below it, one batch and one chunk
// past their marks at most.
static_assert(FramedConnection::maxOutstandingBytes >
              RequestDispatcher::maxOutstandingBytes + ServerTransfers::pumpMark + 2 * EventBatchCodec::maxBatchBytes);

void sendGap(ServerSession& session, StreamGap gap) {
  session.send(GapNotice{gap.requestID, gap.fromEventID, gap.throughEventID, std::move(gap.reason)});
}

}  // namespace

void RequestDispatcher::pumpBatches(ServerSession& session) {
  if (session.phase() != SessionPhase::active) return;
  const auto s = server();
  if (!s) return;
  // Held while pumping: an encoding failure closes the connection, and the
  // close may take the session out of the server's table.
  const auto kept = s->session(session.id());
  pumpEvents(session, *s);
  // Subscribed or not: the downloads' turn.
  if (parts_.transfers) parts_.transfers->pumpTransfers(session);
}

void RequestDispatcher::pumpEvents(ServerSession& session, RemoteLabServer& server) {
  // Each batch goes out as written from the history (no copy of its events).
  while (session.cursor() != nullptr && !session.transport->isClosed() &&
         session.outstandingBytes() <= maxOutstandingBytes) {
    std::optional<EncodedStreamMessage> next = session.cursor()->nextEncoded(server.history());
    if (!next) return;
    if (auto* batch = std::get_if<EncodedBatch>(&*next)) {
      session.transport->sendEncodedBatch(std::move(batch->payload));
    } else {
      sendGap(session, std::move(std::get<StreamGap>(*next)));
    }
  }
}

}  // namespace pollwick
