#pragma once

// What the request dispatch hands to the file exchange: a session's transfer
// requests (after the permission check), the chunks of its uploads (before
// any check, since the upload's own check applies), and the turn to send its
// downloads' pending chunks after the event batches. All on the server's
// queue.

#include "pollwick/remote_wire/transfer_chunk.hpp"
#include "pollwick/remote_wire/transfer_messages.hpp"

namespace pollwick {

class ServerSession;

class ServerTransferHooks {
 public:
  virtual ~ServerTransferHooks();
  // A transfer request of an active session, its permission checked; the
  // handler answers and audits it.
  virtual void handleTransfer(ServerSession& session, TransferRequest request) = 0;
  // A chunk of an upload, unchecked.
  virtual void handleChunk(ServerSession& session, TransferChunk chunk) = 0;
  // Sends what the session's downloads may send now.
  virtual void pumpTransfers(ServerSession& session) = 0;
  // The session's level changed: uploads still received for it that the
  // new level does not allow stop.
  virtual void permissionChanged(ServerSession& /*session*/) {}
};

}  // namespace pollwick
