#pragma once

// The Remote Lab server object: its state and event stream, the audit log,
// the client list, start and stop, the intake of the host's device lists and
// captured events, and the periodic work (the batch pump every 0.05 s and
// the statistics every second), all on one executor (the "queue"; in the
// application a SerialExecutor). Sessions, their set-up, the pre-shared
// keys, the batch pump and the transfers are reached through
// `ServerSessionPort` and `ServerEngine`, which the session and transfer
// code implement.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/newest_queue.hpp"
#include "pollwick/remote_mdns/service_advertiser.hpp"
#include "pollwick/remote_server/event_history.hpp"
#include "pollwick/remote_server/holding_identity_store.hpp"
#include "pollwick/remote_server/pairing_codes.hpp"
#include "pollwick/remote_server/pinned_peers.hpp"
#include "pollwick/remote_server/remote_lab_data_source.hpp"
#include "pollwick/remote_server/server_listener.hpp"
#include "pollwick/remote_server/server_records.hpp"
#include "pollwick/remote_server/stats_accumulator.hpp"
#include "pollwick/remote_wire/device_messages.hpp"
#include "pollwick/remote_wire/profile_messages.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

enum class SessionPhase : std::uint8_t { tls, hello, authentication, active, closed };

// The figures of one statistics sample for one session.
struct SessionStatistics {
  Date date;
  double interval = 0;  // seconds since the previous tick
  std::int64_t txBytes = 0;
  std::int64_t rxBytes = 0;
  std::int64_t transfers = 0;
  std::int64_t errors = 0;
  std::int64_t captureDrops = 0;
  std::int64_t sessionDroppedEvents = 0;
  std::int64_t backlogEvents = 0;
  std::int64_t credit = 0;
  std::uint64_t newestEventID = 0;
  friend bool operator==(const SessionStatistics&, const SessionStatistics&) = default;
};

// The server's hold on one session, used on the queue only.
class ServerSessionPort {
 public:
  virtual ~ServerSessionPort();
  virtual UUID id() const = 0;
  virtual SessionPhase phase() const = 0;
  virtual void setPhase(SessionPhase phase) = 0;
  // The session as the host lists it (its cursor figures included).
  virtual ConnectedClient client() const = 0;
  // The stream cursor once the client subscribed; nothing before.
  virtual StreamCursor* cursor() = 0;
  virtual void sendDevicesDelta(const DeviceDelta& delta) = 0;
  virtual void sendStatistics(const SessionStatistics& sample) = 0;
  // Sends a Bye with `reason` and `reconnect` (unless the connection is
  // closed already) and closes with `reason` once it has left.
  virtual void closeWithBye(const std::string& reason, bool reconnect) = 0;
  // The pinned peer's fingerprint once the session knows its peer (also
  // during the handshake); nothing before.
  virtual std::optional<std::string> peerFingerprint() const;
  virtual void sendSessionInfo(const SessionInfo& info);
  // The peer's record after a change of its permission: the session takes
  // the record and its level.
  virtual void replacePeer(PinnedPeer updated);
  // The pinned peer's record as the session holds it; nothing before the
  // session knows its peer.
  virtual std::optional<PinnedPeer> pinnedPeer() const;
  // Closes with `reason`, after sending `bye` when there is one.
  virtual void closeWith(const std::string& reason, std::optional<Bye> bye);
};

// Ends a feed's delivery; nothing is delivered after cancel returns.
class FeedSubscription {
 public:
  virtual ~FeedSubscription();
  virtual void cancel() = 0;
};

// The host's two feeds. Handlers may be called from any thread, one
// element at a time, in order.
class ServerFeedSource {
 public:
  virtual ~ServerFeedSource();
  virtual std::unique_ptr<FeedSubscription> watchDevices(std::function<void(std::vector<USBDevice>)> onList) = 0;
  virtual std::unique_ptr<FeedSubscription> watchCaptureFeed(std::function<void(CaptureFeed)> onFeed) = 0;
};

// The parts of the server built on sessions and transfers, called on the
// queue. Each default does nothing (accept closes the socket).
class RemoteLabServer;

class ServerEngine {
 public:
  virtual ~ServerEngine();
  // Called once by RemoteLabServer::create with the server it serves.
  virtual void attach(const std::shared_ptr<RemoteLabServer>& server);
  // Sets up a session on an accepted socket (owned from here on).
  virtual std::shared_ptr<ServerSessionPort> accept(int fd, std::shared_ptr<const TLSOptions> tls);
  // The pre-shared keys a new listener offers.
  virtual std::vector<PSKEntry> preSharedKeys();
  // Sends a session's next event batches and download chunks.
  virtual void pumpBatches(ServerSessionPort& session);
  // The Mac user changed an active session's level from `previous`: what
  // runs for it and the new level no longer allows stops.
  virtual void permissionChanged(ServerSessionPort& session, PermissionLevel previous);
  // Keeps the transfers of a session that ended, and tells the host.
  virtual void parkTransfers(ServerSessionPort& session);
  virtual void discardAllTransfers();
  // Expires parked transfers and forgets ended ones as of `now`.
  virtual void sweepTransfers(Date now);
};

class RemoteLabServer : public std::enable_shared_from_this<RemoteLabServer> {
 public:
  static constexpr std::chrono::milliseconds pumpInterval{50};
  static constexpr std::chrono::milliseconds statisticsInterval{1000};
  static inline const std::string_view stopReason = PlatformTexts::text(PlatformTexts::Key::remoteTurnedOff);

  struct Parts {
    std::shared_ptr<Executor> queue;
    std::shared_ptr<IdentityStore> store;
    std::shared_ptr<ServerFeedSource> feeds;
    std::shared_ptr<ServerEngine> engine;               // nothing: the defaults
    std::shared_ptr<ListenerFactory> listeners;
    std::unique_ptr<ServiceAdvertiser> advertiser;      // used when advertising
    std::function<Date()> now;                          // nothing: Date::now
  };

  // Reads the identity; throws the store's failure. Starts nothing.
  static std::shared_ptr<RemoteLabServer> create(RemoteLabServerConfiguration configuration, Parts parts);
  ~RemoteLabServer();  // finishes the event stream
  RemoteLabServer(const RemoteLabServer&) = delete;
  RemoteLabServer& operator=(const RemoteLabServer&) = delete;

  const std::string& fingerprint() const { return fingerprint_; }
  const Bytes& publicKeyData() const { return publicKey_; }
  // The newest 500 unread events.
  const std::shared_ptr<NewestQueue<RemoteLabServerEvent>>& events() const { return events_; }
  const UUID& epoch() const { return epoch_; }

  // From any thread: post the work to the queue and return.
  void start();
  void stop();
  // From any thread: runs `work` on the queue with the server, which is held
  // until it has run.
  void onQueue(std::function<void(RemoteLabServer&)> work);

  // On the queue only.
  void startNow();
  void stopNow(const std::string& reason);
  const RemoteLabServerState& state() const { return state_; }
  std::vector<ConnectedClient> connectedClients() const;
  const std::deque<AuditEntry>& auditLog() const { return audit_.entries(); }
  void recordAudit(AuditEntry entry);
  void addSession(std::shared_ptr<ServerSessionPort> session);
  void publishDevices(std::vector<USBDevice> list);
  void ingestCaptureFeed(CaptureFeed feed);
  void pumpAllSessions();
  void broadcastStats();
  const EventHistory& history() const { return history_; }
  std::uint64_t deviceRevision() const { return deviceRevision_; }
  const ListenerControl& listener() const { return *listener_; }

  // Pairing and pinned clients, on the queue only.
  // A new code (replacing any earlier one) with its expiry timer; the
  // listener is rebuilt so that the code's key is offered.
  PairingOffer issuePairingCode();
  std::optional<PairingOffer> activePairingCode() const;
  void cancelPairingCode();
  // The pinned peers of role client, in the store's order; throws the
  // store's failure.
  std::vector<PinnedPeer> pairedClients();
  // Both hold at once, for the rest of the store's life, whether or not
  // the store could write them (a removed key is offered to no handshake, a
  // lowered level is all the peer gets); each gives why the write failed,
  // nothing when it was stored.
  std::optional<std::string> setPermission(PermissionLevel level, const std::string& fingerprint);
  std::optional<std::string> removePairing(const std::string& fingerprint);
  void disconnect(const UUID& sessionID);
  void setSharePayloads(bool share);
  // The expiry of the offer `offerID`; nothing when another offer replaced it.
  void pairingCodeExpired(const UUID& offerID);

  // What the session engine works with, on the queue only.
  const std::map<UUID, std::shared_ptr<ServerSessionPort>>& sessions() const { return sessions_; }
  std::shared_ptr<ServerSessionPort> session(const UUID& id) const;
  // Takes the session out of `sessions`; gives it, or nothing.
  std::shared_ptr<ServerSessionPort> removeSession(const UUID& id);
  PairingAuthority& pairing() { return pairing_; }
  const RemoteLabServerConfiguration& configuration() const { return config_; }
  const LocalIdentity& identity() const { return identity_; }
  // The store as the sessions read it: what could not be written is held
  // in memory (HoldingIdentityStore).
  HoldingIdentityStore& store() { return *store_; }
  const std::vector<USBDevice>& devices() const { return devices_; }
  const std::shared_ptr<Executor>& queue() const { return parts_.queue; }
  // On the queue: the minor version the server's Hello states; none states none, as the
  // first servers' Hellos did (clients then take it as 0).
  std::optional<std::int64_t> announcedMinor() const { return announcedMinor_; }
  void setAnnouncedMinor(std::optional<std::int64_t> minor) { announcedMinor_ = minor; }
  Date now() const;
  void publish(RemoteLabServerEvent event) { yield(std::move(event)); }
  // Starts the listener again when starting or running, so that its key
  // list follows the pairing code and the pinned clients.
  void rebuildListener();
  void cancelPairingTimer();
  std::size_t feedCount() const { return feeds_.size(); }
  std::size_t timerCount() const { return timers_.size(); }

 private:
  RemoteLabServer(RemoteLabServerConfiguration configuration, Parts parts);
  void setState(RemoteLabServerState state);
  void yield(RemoteLabServerEvent event);
  void cancelPeriodicWork();
  std::shared_ptr<bool> repeatingTimer(std::chrono::nanoseconds interval, void (RemoteLabServer::*handler)());
  void schedulePairingExpiry(const PairingOffer& offer);
  std::vector<std::shared_ptr<ServerSessionPort>> sessionsOf(const std::string& fingerprint, bool activeOnly) const;

  RemoteLabServerConfiguration config_;
  Parts parts_;
  std::shared_ptr<HoldingIdentityStore> store_;
  LocalIdentity identity_;
  Bytes publicKey_;
  std::string fingerprint_;
  std::shared_ptr<NewestQueue<RemoteLabServerEvent>> events_ =
      std::make_shared<NewestQueue<RemoteLabServerEvent>>(serverEventBacklog);
  RemoteLabServerState state_;
  std::unique_ptr<ListenerControl> listener_;
  PairingAuthority pairing_;
  std::map<UUID, std::shared_ptr<ServerSessionPort>> sessions_;
  EventHistory history_;
  StatsAccumulator stats_;
  std::vector<USBDevice> devices_;
  std::uint64_t deviceRevision_ = 0;
  UUID epoch_ = UUID::random();
  std::vector<std::unique_ptr<FeedSubscription>> feeds_;
  std::vector<std::shared_ptr<bool>> timers_;  // set to true to cancel
  AuditLog audit_;
  std::shared_ptr<bool> pairingTimer_;  // set to true to cancel
  std::optional<std::int64_t> announcedMinor_ = RemoteLab::protocolMinorVersion;
};

}  // namespace pollwick
