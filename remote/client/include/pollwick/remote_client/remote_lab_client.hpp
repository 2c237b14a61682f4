#pragma once

// The client end of the Remote Lab: it pairs with a host's Remote Lab
// server, connects to it, keeps the connection (reconnecting with
// exponential back-off while a paired server is out of reach), runs the
// client's side of the handshake, and hands the server's device list, event
// batches, statistics, gap notices, request replies and file transfers to
// the app.
//
// All of its state belongs to its serial executor. The public operations may
// be called from any thread: they post their work there. What it publishes
// goes out on streams, each with one reader: `status` (newest 16 kept),
// `deviceLists` (1), `stats` (120), `gaps` (256), `transferProgress` and
// `transferUpdates` (64 each), and the event batches' `EventBatchStream`,
// which keeps every batch (credit bounds them).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/newest_queue.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/remote_client/client_connection.hpp"
#include "pollwick/remote_client/client_link.hpp"
#include "pollwick/remote_client/client_requests.hpp"
#include "pollwick/remote_client/client_transfers.hpp"
#include "pollwick/remote_client/event_batch_stream.hpp"
#include "pollwick/remote_client/remote_lab_client_error.hpp"
#include "pollwick/remote_wire/gap_tracker.hpp"
#include "pollwick/remote_wire/messages.hpp"
#include "pollwick/remote_wire/pairing_invitation.hpp"
#include "pollwick/remote_wire/pinned_peers.hpp"

namespace pollwick {

// What the app that embeds the client chooses; no value has a default.
struct RemoteLabClientConfiguration {
  std::string name;        // the device name in the client's Hello
  std::string appVersion;  // the app version in the Hello
  std::string platform;    // the platform text in the Hello
  std::uint32_t creditWindow;  // event batches granted when the stream opens
  double initialBackoff;       // seconds before the first reconnect
  double maxBackoff;           // upper bound of the reconnect delay, seconds
  double requestTimeout;       // seconds a request waits for its reply

  RemoteLabClientConfiguration(std::string name, std::string appVersion, std::string platform,
                               std::uint32_t creditWindow, double initialBackoff, double maxBackoff,
                               double requestTimeout)
      : name(std::move(name)),
        appVersion(std::move(appVersion)),
        platform(std::move(platform)),
        creditWindow(creditWindow),
        initialBackoff(initialBackoff),
        maxBackoff(maxBackoff),
        requestTimeout(requestTimeout) {}

  friend bool operator==(const RemoteLabClientConfiguration&, const RemoteLabClientConfiguration&) = default;
};

// What the client's connection is doing, as published on `status`.
struct RemoteLabClientStatus {
  enum class Kind {
    idle,                // never published: the app's state before anything starts
    connecting,          // attempt: failures in a row + 1
    connected,           // session
    waitingToReconnect,  // after (seconds), reason
    disconnected,        // reason, or none
  };
  Kind kind = Kind::idle;
  int attempt = 0;
  std::optional<SessionInfo> session;
  double after = 0;
  std::optional<std::string> reason;

  static RemoteLabClientStatus idle() { return {}; }
  static RemoteLabClientStatus connecting(int attempt) { return {Kind::connecting, attempt, {}, 0, {}}; }
  static RemoteLabClientStatus connected(SessionInfo session) {
    return {Kind::connected, 0, std::move(session), 0, {}};
  }
  static RemoteLabClientStatus waitingToReconnect(double after, std::string reason) {
    return {Kind::waitingToReconnect, 0, {}, after, std::move(reason)};
  }
  static RemoteLabClientStatus disconnected(std::optional<std::string> reason) {
    return {Kind::disconnected, 0, {}, 0, std::move(reason)};
  }

  friend bool operator==(const RemoteLabClientStatus&, const RemoteLabClientStatus&) = default;
};

class RemoteLabClient final : public ClientLink, public std::enable_shared_from_this<RemoteLabClient> {
 public:
  using Configuration = RemoteLabClientConfiguration;
  using Status = RemoteLabClientStatus;

  // Handshake progress of the current attempt.
  enum class Phase { tls, awaitingServerHello, awaitingServerAuth, awaitingSession, active };

  static constexpr std::int64_t handshakeMaxPayload = 65'536;
  static constexpr std::int64_t activeMaxPayload = 4'194'304;
  static constexpr std::chrono::seconds handshakeTimeout{10};
  // Resync requests sent for one received batch, at most.
  static constexpr std::size_t maxResyncsPerBatch = 16;
  // Devices the list may hold after a delta: more than one `devices` message
  // (4 MiB, several hundred bytes of JSON a device) could ever carry, so
  // that deltas naming ever new devices cannot grow the list without bound.
  static constexpr std::size_t maxDevices = 16'384;
  // Batches buffered and not taken beyond which the server is closed on:
  // 128, or 16 times a credit window of more than 7.
  static std::uint64_t creditGuardLimit(std::uint32_t creditWindow);
  // The reconnect delay after `failures` attempts in a row lost before a
  // session: initial·2^(failures−1) (failures 0 counting as 1), at most max.
  static double backoffDelay(double initialBackoff, double maxBackoff, int failures);

  // The close reasons and texts the client gives itself.
  static constexpr std::string_view closedText = "Closed.";
  static constexpr std::string_view damagedPairingText = "The stored pairing is damaged. Pair again.";
  static constexpr std::string_view closedHereByeText = "Closed on the iPad.";
  static constexpr std::string_view unexpectedHandshakeText = "Unexpected handshake message.";
  static inline const std::string_view noCreditText = PlatformTexts::text(PlatformTexts::Key::remoteNoCredit);
  static inline const std::string_view tooManyDevicesText = PlatformTexts::text(PlatformTexts::Key::remoteTooManyDevices);
  static inline const std::string_view handshakeTimeoutText = PlatformTexts::text(PlatformTexts::Key::remoteHandshakeTimeout);
  static inline const std::string_view keyConfirmationText = PlatformTexts::text(PlatformTexts::Key::remoteKeyConfirmation);
  static constexpr std::string_view userClosedTransferText = "Disconnected on the iPad; the transfer stopped.";

  // The client over `store` (its identity is read now: the store's error is
  // thrown), working on `executor` (serial) and connecting through
  // `connector`.
  static std::shared_ptr<RemoteLabClient> create(Configuration config, std::shared_ptr<IdentityStore> store,
                                                 std::shared_ptr<Executor> executor,
                                                 std::shared_ptr<ClientConnector> connector);
  // Ends every stream. Close the client and let its executor run first: a
  // connection still open is dropped without a word to the server.
  ~RemoteLabClient() override;
  RemoteLabClient(const RemoteLabClient&) = delete;
  RemoteLabClient& operator=(const RemoteLabClient&) = delete;

  // --- From any thread ---

  const Configuration& configuration() const { return config_; }
  // The fingerprint of this device's key, as the host computes it.
  std::string fingerprint() const;

  const std::shared_ptr<NewestQueue<Status>>& status() const { return status_; }
  const std::shared_ptr<NewestQueue<std::vector<USBDevice>>>& deviceLists() const { return deviceLists_; }
  const std::shared_ptr<NewestQueue<StatsSample>>& stats() const { return stats_; }
  const std::shared_ptr<NewestQueue<GapNotice>>& gaps() const { return gaps_; }
  const std::shared_ptr<EventBatchStream>& batches() const { return batches_; }
  const std::shared_ptr<NewestQueue<TransferProgress>>& transferProgress() const { return transferProgress_; }
  const std::shared_ptr<NewestQueue<TransferStatus>>& transferUpdates() const { return transferUpdates_; }

  // Pairs with the server at `endpoint` using the six-digit `code`, checking
  // its key against `expectedFingerprint` (from a QR code; any case) when
  // given. `done` gets the pinned server, or the error: invalidCode, busy,
  // fingerprintMismatch, protocolError, or disconnected with the reason the
  // connection ended.
  void pair(RemoteEndpoint endpoint, std::string code, std::optional<std::string> expectedFingerprint,
            ClientCompletion<PinnedPeer> done);
  // Pairs from a scanned invitation: port 0 fails with protocolError("port").
  void pair(const PairingInvitation& invitation, ClientCompletion<PinnedPeer> done);
  // Connects to a paired server and keeps reconnecting; progress on `status`.
  void connect(RemoteEndpoint endpoint, PinnedPeer peer);
  // Stops: says goodbye to the server, no more reconnecting.
  void close();

  // The servers this device paired with: the store's pinned peers of role
  // server, in the store's order. Throws the store's failure.
  std::vector<PinnedPeer> pairedLabs() const;
  // Forgets the paired server `fingerprint` (the store's pin of role
  // server). Touches neither the current connection nor the target it
  // reconnects to. Throws the store's failure.
  void forgetLab(std::string_view fingerprint);

  // Starts or replaces the event subscription; it outlives connections.
  void subscribe(std::vector<std::string> deviceKeys, bool includePayloads);
  void unsubscribe();
  // Asks the server to send the range again (in a session only).
  void requestResync(std::uint64_t fromEventID, std::uint64_t throughEventID);

  // Copies taken on the executor; the caller waits (never call them there).
  GapTracker trackerSnapshot();
  std::optional<Hello> serverHelloSnapshot();

  // The request and transfer tables (their operations post to the executor).
  ClientRequests& requests() { return requests_; }
  ClientTransfers& transfers() { return transfers_; }

  // --- ClientLink, on the executor ---

  Executor& executor() override { return *executor_; }
  bool sessionActive() const override;
  const Hello* serverHello() const override { return serverHello_ ? &*serverHello_ : nullptr; }
  bool send(const ClientMessage& message) override;
  std::size_t outstandingBytes() const override;
  void publishTransferProgress(const TransferProgress& progress) override;
  void publishTransferUpdate(const TransferStatus& status) override;

  // --- On the executor: what the current connection reports ---

  // Every frame of the current attempt's connection, in every phase.
  void handleFrame(const Frame& frame);
  // The current attempt's phase; nothing without an attempt.
  std::optional<Phase> phase() const;
  const std::optional<std::pair<RemoteEndpoint, PinnedPeer>>& target() const { return target_; }
  int failures() const { return failures_; }
  const GapTracker& tracker() const { return tracker_; }
  const std::optional<Subscribe>& subscription() const { return subscription_; }

 private:
  struct Attempt {
    std::uint64_t id = 0;
    HelloMode mode = HelloMode::pair;
    RemoteEndpoint endpoint;
    std::optional<std::string> code;
    std::optional<std::string> expectedFingerprint;
    std::optional<PinnedPeer> peer;
    Hello hello;
    std::shared_ptr<ClientConnection> connection;
    Phase phase = Phase::tls;
    std::optional<Hello> server;
    std::optional<SessionInfo> session;
  };

  RemoteLabClient(Configuration config, std::shared_ptr<IdentityStore> store, LocalIdentity identity,
                  std::shared_ptr<Executor> executor, std::shared_ptr<ClientConnector> connector);
  void post(std::function<void(RemoteLabClient&)> task);

  // Connection, pairing and reconnection.
  void beginPairing(ClientCompletion<PinnedPeer> done, RemoteEndpoint endpoint, std::string code,
                    std::optional<std::string> expectedFingerprint);
  void startAttempt(HelloMode mode, RemoteEndpoint endpoint, std::optional<std::string> code,
                    std::optional<std::string> expectedFingerprint, std::optional<PinnedPeer> peer);
  void connectToTarget();
  void closeAttempt(const std::string& reason);
  void fail(const RemoteLabClientError& error);
  void connectionLost(std::optional<std::string> reason);
  void scheduleReconnect(double delay);
  void resumePairing(ClientOutcome<PinnedPeer> outcome);

  // Handshake.
  void sendHello();
  void checkServerHello(const ServerMessage& message);
  void checkServerProof(const ServerMessage& message);
  void handshakeTimedOut(std::uint64_t attemptID);

  // Active phase.
  void enterActivePhase(const SessionInfo& session, const Hello& server);
  void handleActiveMessage(const ServerMessage& message);
  void takeBatch(const EventBatch& batch);
  void grantCredit();
  void openStream();

  const Configuration config_;
  const std::shared_ptr<IdentityStore> store_;
  const LocalIdentity identity_;
  const std::shared_ptr<Executor> executor_;
  const std::shared_ptr<ClientConnector> connector_;

  std::shared_ptr<NewestQueue<Status>> status_;
  std::shared_ptr<NewestQueue<std::vector<USBDevice>>> deviceLists_;
  std::shared_ptr<NewestQueue<StatsSample>> stats_;
  std::shared_ptr<NewestQueue<GapNotice>> gaps_;
  std::shared_ptr<EventBatchStream> batches_;
  std::shared_ptr<NewestQueue<TransferProgress>> transferProgress_;
  std::shared_ptr<NewestQueue<TransferStatus>> transferUpdates_;

  // Everything below on the executor only.
  std::optional<Attempt> attempt_;
  std::uint64_t nextAttemptID_ = 1;
  std::optional<std::pair<RemoteEndpoint, PinnedPeer>> target_;
  int failures_ = 0;
  std::uint64_t reconnectTicket_ = 0;  // of the scheduled reconnect; bumped to cancel it
  bool reconnectScheduled_ = false;
  bool userClosed_ = false;
  ClientCompletion<PinnedPeer> pairingWaiter_;
  std::optional<Subscribe> subscription_;
  bool streamOpen_ = false;
  GapTracker tracker_;
  std::optional<UUID> epoch_;
  std::vector<USBDevice> devices_;
  std::uint64_t deviceRevision_ = 0;
  std::optional<Hello> serverHello_;
  ClientRequests requests_;
  ClientTransfers transfers_;
};

}  // namespace pollwick
