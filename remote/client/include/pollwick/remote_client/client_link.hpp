#pragma once

// What the client's request table (ClientRequests) and transfer table
// (ClientTransfers) need of the connected client. RemoteLabClient implements
// it; tests use a fake. Every call but `executor()` is made on the client's
// serial executor, the one place the tables live, so none of it is locked;
// `executor()` is also called from the threads that start requests and
// transfers, to post their work there.
//
// The client, for its part, hands on what arrives for them (see
// client_requests.hpp and client_transfers.hpp): replies and refusals to
// ClientRequests, transfer statuses and chunks to ClientTransfers, the end of
// a connection to both.

#include <cstddef>

#include "pollwick/core/executor.hpp"
#include "pollwick/remote_client/remote_lab_client_error.hpp"
#include "pollwick/remote_client/transfer_progress.hpp"
#include "pollwick/remote_wire/handshake.hpp"
#include "pollwick/remote_wire/messages.hpp"
#include "pollwick/remote_wire/transfer_messages.hpp"

namespace pollwick {

class ClientLink {
 public:
  virtual ~ClientLink() = default;

  // The client's serial executor, the same one for the client's whole life
  // (called from any thread). Requests and transfers post their work,
  // time-outs and completions to it; its clock times the time-outs and the
  // progress throttle.
  virtual Executor& executor() = 0;

  // Whether a session is active: a current connection whose handshake has
  // finished.
  virtual bool sessionActive() const = 0;

  // The server's Hello of the current connection; nothing before the
  // handshake has read it and again once the connection has ended.
  virtual const Hello* serverHello() const = 0;

  // Sends the message on the current connection. False when it was dropped:
  // no connection, or the message could not be encoded.
  virtual bool send(const ClientMessage& message) = 0;

  // Bytes handed to the current connection and not yet sent (the
  // connection's `outstandingBytes`); 0 without a connection.
  virtual std::size_t outstandingBytes() const = 0;

  // The client's `transferProgress` stream (the newest 64 values kept).
  virtual void publishTransferProgress(const TransferProgress& progress) = 0;

  // The client's `transferUpdates` stream: statuses no waiting caller takes
  // (the newest 64 kept).
  virtual void publishTransferUpdate(const TransferStatus& status) = 0;

  // Whether the server of the current session offers the feature: its Hello
  // is protocol 1 with a minor version of at least 1. False without a Hello.
  bool serverSupports(RemoteFeature feature) const {
    const Hello* hello = serverHello();
    return hello != nullptr && hello->protocolMinor.has_value() && hello->supports(feature);
  }
};

}  // namespace pollwick
