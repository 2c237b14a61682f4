#pragma once

// One client's connection to the server, from the accepted socket to its
// close: the session record (phase, the pinned peer it speaks for, the
// client's name and platform, permission, stream cursor, requests in
// flight, the client's protocol minor version), the pending handshake
// between the two Hello messages and the proofs, and the transport the
// server sends through. Everything here runs on the server's queue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/remote_server/event_history.hpp"
#include "pollwick/remote_server/pinned_peers.hpp"
#include "pollwick/remote_server/remote_lab_server.hpp"
#include "pollwick/remote_wire/framed_connection.hpp"
#include "pollwick/remote_wire/handshake.hpp"
#include "pollwick/remote_wire/handshake_crypto.hpp"
#include "pollwick/remote_wire/messages.hpp"

namespace pollwick {

// What a connection reports to its session, on the queue.
struct SessionTransportHandlers {
  std::function<void()> ready;                                    // TLS is complete
  std::function<void(Frame)> frame;                               // one received frame
  std::function<void(std::optional<std::string> reason)> closed;  // once, last
  // The key exchange found the offered identity in the listener's list;
  // false refuses it and the TLS handshake fails.
  std::function<bool(std::string_view identity)> identity;
  // The server queued a flight of the TLS handshake (its answer to the
  // ClientHello) and waits for the client's next message.
  std::function<void()> flight;
};

// The outgoing side of a session and the few facts of its connection the
// handshake needs. The server's is ConnectionTransport; tests and the fuzz
// target use their own.
class SessionTransport {
 public:
  // Payload limits of received frames: before authentication and after.
  static constexpr std::int64_t handshakeMaxPayload = FramedConnection::handshakeMaxPayload;
  static constexpr std::int64_t sessionMaxPayload = Frame::maxPayload;

  virtual ~SessionTransport();
  // Installs the handlers and starts the connection (the TLS handshake).
  virtual void start(SessionTransportHandlers handlers) = 0;
  // Encodes and sends; a message that does not encode closes the
  // connection with "Couldn't encode a message: " and the error.
  virtual void send(const ServerMessage& message) = 0;
  // An event batch written straight from the history (the batch codec's
  // payload, header and records, not yet framed), sent like `send`. By
  // default it is read back into a message; the framed connection's
  // transport frames it as written.
  virtual void sendEncodedBatch(Bytes payload);
  // With a Bye that encodes: sends it and closes with `reason` once it has
  // left; otherwise closes with `reason` at once. Nothing on a closed one.
  virtual void close(const std::string& reason, std::optional<Bye> bye) = 0;
  virtual bool isClosed() const = 0;
  // Bytes handed over and not yet taken by TLS.
  virtual std::int64_t outstandingBytes() const = 0;
  // The TLS exporter value once TLS is complete.
  virtual std::optional<Bytes> channelBinding() const = 0;
  // The pre-shared key identity the client offered, when the listener's
  // list held it (known from the key exchange on, also after a failure).
  virtual std::optional<std::string> offeredIdentity() const = 0;
  virtual void setMaxPayload(std::int64_t limit) = 0;
  // Takes in now what the peer has already sent, reporting through the
  // handlers as it would have anyway. Nothing by default.
  virtual void takeWaiting() {}
};

// A session's transport over the wire's framed TLS connection.
class ConnectionTransport final : public SessionTransport {
 public:
  ConnectionTransport(std::shared_ptr<FramedConnection> connection, bool compress)
      : connection_(std::move(connection)), compress_(compress) {}
  void start(SessionTransportHandlers handlers) override;
  void send(const ServerMessage& message) override;
  void sendEncodedBatch(Bytes payload) override;
  void close(const std::string& reason, std::optional<Bye> bye) override;
  bool isClosed() const override { return connection_->isClosed(); }
  std::int64_t outstandingBytes() const override { return connection_->outstandingBytes(); }
  std::optional<Bytes> channelBinding() const override { return connection_->channelBinding(); }
  std::optional<std::string> offeredIdentity() const override { return connection_->pskIdentity(); }
  void setMaxPayload(std::int64_t limit) override { connection_->decoder().setMaxPayload(limit); }
  void takeWaiting() override { connection_->takeWaiting(); }
  const std::shared_ptr<FramedConnection>& connection() const { return connection_; }
  bool compress() const { return compress_; }

 private:
  std::shared_ptr<FramedConnection> connection_;
  bool compress_;
};

// The handshake state kept between the server's Hello and the client's proof.
struct PendingHandshake {
  HelloMode mode = HelloMode::session;
  Hello client;
  Hello server;
  SecretBytes key;
  Bytes transcript;
};

class ServerSession final : public ServerSessionPort {
 public:
  static constexpr std::string_view unknownClientName = "Unknown client";
  // Why what runs for a client stops when the Mac user lowers its level.
  static inline const std::string_view stoppedByPermissionText =
      PlatformTexts::text(PlatformTexts::Key::remoteStoppedByPermission);

  ServerSession(UUID id, std::shared_ptr<SessionTransport> transport, std::string address, Date connectedAt,
                bool codeWasActive)
      : transport(std::move(transport)),
        address(std::move(address)),
        connectedAt(connectedAt),
        codeWasActive(codeWasActive),
        id_(id) {}

  // ServerSessionPort.
  UUID id() const override { return id_; }
  SessionPhase phase() const override { return phase_; }
  void setPhase(SessionPhase phase) override { phase_ = phase; }
  ConnectedClient client() const override;
  StreamCursor* cursor() override { return cursor_ ? &*cursor_ : nullptr; }
  void sendDevicesDelta(const DeviceDelta& delta) override { send(delta); }
  void sendStatistics(const SessionStatistics& sample) override;
  void closeWithBye(const std::string& reason, bool reconnect) override { close(reason, Bye{reason, reconnect}); }
  std::optional<std::string> peerFingerprint() const override;
  void sendSessionInfo(const SessionInfo& info) override { send(info); }
  void replacePeer(PinnedPeer updated) override;
  std::optional<PinnedPeer> pinnedPeer() const override { return peer; }
  void closeWith(const std::string& reason, std::optional<Bye> bye) override { close(reason, std::move(bye)); }

  void send(const ServerMessage& message) { transport->send(message); }
  void close(const std::string& reason, std::optional<Bye> bye) { transport->close(reason, std::move(bye)); }
  std::int64_t outstandingBytes() const { return transport->outstandingBytes(); }
  const std::optional<StreamCursor>& streamCursor() const { return cursor_; }
  void setCursor(std::optional<StreamCursor> cursor) { cursor_ = std::move(cursor); }
  // The pinned peer's fingerprint, empty without a peer.
  std::string fingerprint() const { return peer ? peer->fingerprint : std::string(); }

  // The record's fields; read and written on the queue.
  std::shared_ptr<SessionTransport> transport;
  std::string address;
  Date connectedAt;
  bool codeWasActive = false;
  std::optional<PinnedPeer> peer;
  std::string clientName{unknownClientName};
  std::string platform;
  PermissionLevel permission = PermissionLevel::viewOnly;
  std::int64_t inFlight = 0;
  std::int64_t minor = 0;
  std::optional<PendingHandshake> pending;  // while authenticating
  bool endReported = false;                 // the request handler was told the session ended
  std::uint64_t admission = 0;              // the order of acceptance: older sessions have lower numbers
  // The pairing offer a TLS handshake with the pairing key counts against,
  // from its key exchange until TLS completes or fails.
  std::optional<UUID> pairingAttempt;
  // While in TLS: how many flights the server has queued for it (its place
  // among the connections in TLS is its acceptance, `connectedAt`).
  std::uint64_t flights = 0;
  // What the per-address limits count this session under
  // (SessionEngine::addressGroup of `address`).
  std::string addressGroup;
  // When the handshake must be over, on the server queue's clock.
  std::chrono::nanoseconds handshakeDue{0};
  // Requests whose operation runs on (a test run, a Direct Analysis), by a
  // number of the server's own (a client may use one request ID twice): the
  // level each needs, and how it is stopped when the session's level falls
  // below it.
  struct RunningOperation {
    PermissionLevel required = PermissionLevel::viewOnly;
    std::string request;  // its audit text
    std::function<void(const std::shared_ptr<RemoteLabDataSource>& source, const RemoteRequester& requester,
                       const std::string& reason)>
        stop;
  };
  std::map<std::uint64_t, RunningOperation> running;
  std::uint64_t operationsStarted = 0;

 private:
  UUID id_;
  SessionPhase phase_ = SessionPhase::tls;
  std::optional<StreamCursor> cursor_;
};

}  // namespace pollwick
