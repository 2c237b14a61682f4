#include "pollwick/remote_server/server_session.hpp"

#include "pollwick/remote_wire/event_batch.hpp"

#include <exception>
#include <string>
#include <utility>

namespace pollwick {

SessionTransport::~SessionTransport() = default;

void ConnectionTransport::start(SessionTransportHandlers handlers) {
  connection_->onReady = std::move(handlers.ready);
  connection_->onFrame = std::move(handlers.frame);
  connection_->onClose = std::move(handlers.closed);
  connection_->onPSKIdentity = std::move(handlers.identity);
  connection_->onHandshakeFlight = std::move(handlers.flight);
  connection_->start();
}

void ConnectionTransport::send(const ServerMessage& message) {
  if (connection_->isClosed()) return;
  Frame frame;
  try {
    frame = message.frame(compress_);
  } catch (const std::exception& error) {
    connection_->close("Couldn't encode a message: " + std::string(error.what()));
    return;
  }
  connection_->send(frame);
}

void SessionTransport::sendEncodedBatch(Bytes payload) {
  if (isClosed()) return;
  std::optional<EventBatch> batch;
  try {
    batch = EventBatchCodec::decode(EventBatchCodec::frameOfPayload(std::move(payload), false));
  } catch (const std::exception& error) {
    close("Couldn't encode a message: " + std::string(error.what()), std::nullopt);
    return;
  }
  send(ServerMessage(std::move(*batch)));
}

void ConnectionTransport::sendEncodedBatch(Bytes payload) {
  if (connection_->isClosed()) return;
  Frame frame;
  try {
    frame = EventBatchCodec::frameOfPayload(std::move(payload), compress_);
  } catch (const std::exception& error) {
    connection_->close("Couldn't encode a message: " + std::string(error.what()));
    return;
  }
  connection_->send(std::move(frame));
}

void ConnectionTransport::close(const std::string& reason, std::optional<Bye> bye) {
  if (connection_->isClosed()) return;
  // Before TLS is complete nothing can be sent: a Bye would wait for a
  // handshake that may never finish.
  if (bye && connection_->isReady()) {
    try {
      connection_->sendThenClose(ServerMessage(std::move(*bye)).frame(), reason);
      return;
    } catch (const std::exception&) {
      // A Bye that does not encode: closed without it.
    }
  }
  connection_->close(reason);
}

ConnectedClient ServerSession::client() const {
  ConnectedClient client;
  client.id = id_;
  client.name = clientName;
  client.platform = platform;
  client.fingerprint = fingerprint();
  client.permission = permission;
  client.address = address;
  client.connectedAt = connectedAt;
  client.subscribed = cursor_.has_value();
  client.droppedEvents = cursor_ ? static_cast<std::uint64_t>(cursor_->droppedEvents()) : 0;
  return client;
}

void ServerSession::sendStatistics(const SessionStatistics& sample) {
  StatsSample stats;
  stats.date = sample.date;
  stats.interval = sample.interval;
  stats.txBytes = sample.txBytes;
  stats.rxBytes = sample.rxBytes;
  stats.transfers = sample.transfers;
  stats.errors = sample.errors;
  stats.captureDrops = sample.captureDrops;
  stats.sessionDroppedEvents = sample.sessionDroppedEvents;
  stats.backlogEvents = sample.backlogEvents;
  stats.credit = sample.credit;
  stats.newestEventID = sample.newestEventID;
  send(stats);
}

std::optional<std::string> ServerSession::peerFingerprint() const {
  if (!peer) return std::nullopt;
  return peer->fingerprint;
}

void ServerSession::replacePeer(PinnedPeer updated) {
  permission = updated.permission;
  peer = std::move(updated);
}

}  // namespace pollwick
