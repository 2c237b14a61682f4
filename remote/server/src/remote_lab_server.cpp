#include "pollwick/core/platform_texts.hpp"
#include "pollwick/remote_server/remote_lab_server.hpp"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

namespace pollwick {

ServerSessionPort::~ServerSessionPort() = default;
FeedSubscription::~FeedSubscription() = default;
ServerFeedSource::~ServerFeedSource() = default;
ServerEngine::~ServerEngine() = default;

std::optional<std::string> ServerSessionPort::peerFingerprint() const {
  std::string fingerprint = client().fingerprint;
  if (fingerprint.empty()) return std::nullopt;
  return fingerprint;
}
void ServerSessionPort::sendSessionInfo(const SessionInfo&) {}
void ServerSessionPort::replacePeer(PinnedPeer) {}
std::optional<PinnedPeer> ServerSessionPort::pinnedPeer() const { return std::nullopt; }
void ServerSessionPort::closeWith(const std::string& reason, std::optional<Bye> bye) {
  closeWithBye(reason, bye && bye->reconnect.value_or(false));
}

void ServerEngine::attach(const std::shared_ptr<RemoteLabServer>&) {}

std::shared_ptr<ServerSessionPort> ServerEngine::accept(int fd, std::shared_ptr<const TLSOptions>) {
  ::close(fd);
  return nullptr;
}
std::vector<PSKEntry> ServerEngine::preSharedKeys() { return {}; }
void ServerEngine::pumpBatches(ServerSessionPort&) {}
void ServerEngine::permissionChanged(ServerSessionPort&, PermissionLevel) {}
void ServerEngine::parkTransfers(ServerSessionPort&) {}
void ServerEngine::discardAllTransfers() {}
void ServerEngine::sweepTransfers(Date) {}

namespace {

const std::string_view advertisedDetail = PlatformTexts::text(PlatformTexts::Key::remoteLabAdvertised);
constexpr std::string_view notAdvertisedDetail = "Not advertised.";

std::string notAdvertised(const std::string& reason) { return "Not advertised: " + reason; }

AuditEntry sessionEntry(const ConnectedClient& client, std::string request, std::string detail, Date date) {
  AuditEntry entry;
  entry.id = UUID::random();
  entry.date = date;
  entry.client = client.name;
  if (!client.fingerprint.empty()) entry.fingerprint = client.fingerprint;
  entry.address = client.address;
  entry.request = std::move(request);
  entry.granted = client.permission;
  entry.result = AuditResult::info;
  entry.detail = std::move(detail);
  return entry;
}

}  // namespace

std::shared_ptr<RemoteLabServer> RemoteLabServer::create(RemoteLabServerConfiguration configuration, Parts parts) {
  std::shared_ptr<RemoteLabServer> server(new RemoteLabServer(std::move(configuration), std::move(parts)));
  server->parts_.engine->attach(server);
  return server;
}

RemoteLabServer::RemoteLabServer(RemoteLabServerConfiguration configuration, Parts parts)
    : config_(std::move(configuration)),
      parts_(std::move(parts)),
      store_(HoldingIdentityStore::over(parts_.store)),
      identity_(store_->identity()),
      publicKey_(identity_.publicKeyData()),
      fingerprint_(identity_.fingerprint()),
      history_(config_.effectiveHistoryCapacity()),
      stats_(parts_.now ? parts_.now() : Date::now()) {
  if (!parts_.engine) parts_.engine = std::make_shared<ServerEngine>();
  ListenerControl::Hooks hooks;
  // The hooks run on the queue, called by the control this server owns.
  hooks.parameters = [this](std::uint16_t port) {
    return ListenerParameters{port, config_.loopbackOnly, makeTLSOptions(TLSSide::server, parts_.engine->preSharedKeys())};
  };
  hooks.stateChanged = [this](RemoteLabServerState state) { setState(std::move(state)); };
  hooks.accepted = [this](int fd, std::shared_ptr<const TLSOptions> tls) {
    if (auto session = parts_.engine->accept(fd, std::move(tls))) addSession(std::move(session));
  };
  hooks.advertisingFailed = [this](std::string reason) {
    recordAudit(AuditEntry::server("Start Remote Lab", notAdvertised(reason), now()));
  };
  hooks.advertisedLater = [this] {
    recordAudit(AuditEntry::server("Start Remote Lab", std::string(advertisedDetail), now()));
  };
  ServiceRegistration registration{
      config_.name, remoteLabServiceType, localDomain, {{"v", "1"}, {"m", "1"}, {"fp", fingerprint_}}, 0};
  listener_ = std::make_unique<ListenerControl>(parts_.queue, parts_.listeners, std::move(hooks), config_.port,
                                                config_.loopbackOnly,
                                                config_.advertise ? parts_.advertiser.get() : nullptr,
                                                std::move(registration));
}

RemoteLabServer::~RemoteLabServer() {
  for (auto& timer : timers_) *timer = true;
  for (auto& feed : feeds_) feed->cancel();
  listener_.reset();
  events_->finish();
}

Date RemoteLabServer::now() const { return parts_.now ? parts_.now() : Date::now(); }

void RemoteLabServer::start() {
  onQueue([](RemoteLabServer& server) { server.startNow(); });
}

void RemoteLabServer::stop() {
  onQueue([](RemoteLabServer& server) { server.stopNow(std::string(stopReason)); });
}

void RemoteLabServer::onQueue(std::function<void(RemoteLabServer&)> work) {
  (void)parts_.queue->post([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

void RemoteLabServer::yield(RemoteLabServerEvent event) { (void)events_->push(std::move(event)); }

void RemoteLabServer::setState(RemoteLabServerState state) {
  state_ = std::move(state);
  yield(state_);
}

void RemoteLabServer::recordAudit(AuditEntry entry) {
  if (const AuditEntry* kept = audit_.record(std::move(entry))) yield(*kept);
}

std::vector<ConnectedClient> RemoteLabServer::connectedClients() const {
  std::vector<ConnectedClient> clients;
  for (const auto& [id, session] : sessions_) {
    if (session->phase() == SessionPhase::active) clients.push_back(session->client());
  }
  sortByConnectionDate(clients);
  return clients;
}

void RemoteLabServer::addSession(std::shared_ptr<ServerSessionPort> session) {
  const UUID id = session->id();
  sessions_[id] = std::move(session);
}

std::shared_ptr<bool> RemoteLabServer::repeatingTimer(std::chrono::nanoseconds interval,
                                                      void (RemoteLabServer::*handler)()) {
  auto cancelled = std::make_shared<bool>(false);
  struct Tick {
    std::weak_ptr<RemoteLabServer> server;
    std::shared_ptr<bool> cancelled;
    std::chrono::nanoseconds interval;
    std::chrono::nanoseconds due;
    void (RemoteLabServer::*handler)();
    void schedule(const std::shared_ptr<Executor>& queue) const {
      const auto delay = due - queue->clock()->now();
      (void)queue->postAfter(delay, [tick = *this, queue] { tick.fire(queue); });
    }
    void fire(const std::shared_ptr<Executor>& queue) const {
      if (*cancelled) return;
      const auto self = server.lock();
      if (!self) return;
      ((*self).*handler)();
      if (*cancelled) return;
      Tick next = *this;
      next.due = due + interval;
      // A queue that fell behind skips the missed ticks rather than running
      // them back to back.
      const auto current = queue->clock()->now();
      if (next.due < current) next.due = current + interval;
      next.schedule(queue);
    }
  };
  Tick tick{weak_from_this(), cancelled, interval, parts_.queue->clock()->now() + interval, handler};
  tick.schedule(parts_.queue);
  return cancelled;
}

void RemoteLabServer::cancelPeriodicWork() {
  for (auto& feed : feeds_) feed->cancel();
  feeds_.clear();
  for (auto& timer : timers_) *timer = true;
  timers_.clear();
}

void RemoteLabServer::startNow() {
  if (state_.isLive()) return;
  // A start after a failure replaces the failed start's feeds and timers.
  cancelPeriodicWork();
  setState(RemoteLabServerState::starting());
  if (parts_.feeds) {
    std::weak_ptr<RemoteLabServer> weak = weak_from_this();
    const auto queue = parts_.queue;
    feeds_.push_back(parts_.feeds->watchDevices([weak, queue](std::vector<USBDevice> list) {
      if (weak.expired()) return;
      (void)queue->post([weak, list = std::move(list)]() mutable {
        if (const auto self = weak.lock()) self->publishDevices(std::move(list));
      });
    }));
    feeds_.push_back(parts_.feeds->watchCaptureFeed([weak, queue](CaptureFeed feed) {
      if (weak.expired()) return;
      (void)queue->post([weak, feed = std::move(feed)]() mutable {
        if (const auto self = weak.lock()) self->ingestCaptureFeed(std::move(feed));
      });
    }));
  }
  timers_.push_back(repeatingTimer(pumpInterval, &RemoteLabServer::pumpAllSessions));
  timers_.push_back(repeatingTimer(statisticsInterval, &RemoteLabServer::broadcastStats));
  const auto refusal = listener_->restart();
  std::string detail(notAdvertisedDetail);
  if (config_.advertise) detail = refusal ? notAdvertised(*refusal) : std::string(advertisedDetail);
  recordAudit(AuditEntry::server("Start Remote Lab", std::move(detail), now()));
}

void RemoteLabServer::stopNow(const std::string& reason) {
  if (state_.isStopped()) return;
  listener_->stop();
  std::vector<std::shared_ptr<ServerSessionPort>> active;
  for (const auto& [id, session] : sessions_) {
    if (session->phase() == SessionPhase::active) active.push_back(session);
  }
  const auto sessions = std::move(sessions_);
  sessions_.clear();
  for (const auto& [id, session] : sessions) session->closeWithBye(reason, true);
  for (const auto& session : active) {
    const ConnectedClient client = session->client();
    session->setPhase(SessionPhase::closed);
    recordAudit(sessionEntry(client, "Disconnect", reason, now()));
    parts_.engine->parkTransfers(*session);
  }
  parts_.engine->discardAllTransfers();
  cancelPeriodicWork();
  pairing_.cancel();
  cancelPairingTimer();
  yield(PairingChanged{});
  setState(RemoteLabServerState::stopped());
  recordAudit(AuditEntry::server("Stop Remote Lab", reason, now()));
  yield(ClientsChanged{connectedClients()});
}

void RemoteLabServer::publishDevices(std::vector<USBDevice> list) {
  DeviceDelta delta = DeviceDelta::between(devices_, list, deviceRevision_ + 1, deviceRevision_);
  if (delta.isEmpty()) {
    bool sameOrder = devices_.size() == list.size();
    for (std::size_t i = 0; sameOrder && i < list.size(); ++i) sameOrder = devices_[i].id == list[i].id;
    if (sameOrder) return;
  }
  ++deviceRevision_;
  devices_ = std::move(list);
  for (const auto& [id, session] : sessions_) {
    if (session->phase() == SessionPhase::active) session->sendDevicesDelta(delta);
  }
}

void RemoteLabServer::ingestCaptureFeed(CaptureFeed feed) {
  stats_.add(feed.events, feed.dropped);
  (void)history_.append(std::move(feed.events));
}

void RemoteLabServer::pumpAllSessions() {
  // A pump may close its session's connection, and the close takes sessions
  // out of the table at once: walk a list of the IDs, not the table.
  std::vector<UUID> ids;
  ids.reserve(sessions_.size());
  for (const auto& [id, session] : sessions_) ids.push_back(id);
  for (const UUID& id : ids) {
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) continue;
    const auto session = found->second;  // held while it is pumped
    parts_.engine->pumpBatches(*session);
  }
}

void RemoteLabServer::broadcastStats() {
  const Date current = now();
  // Refusals folded since the last tick: the host replaces its copies.
  for (AuditEntry& entry : audit_.takeUpdated()) yield(std::move(entry));
  parts_.engine->sweepTransfers(current);
  const StatsAccumulator period = stats_.take(current);
  SessionStatistics sample;
  sample.date = current;
  sample.interval = current.sinceReferenceDate - period.since.sinceReferenceDate;
  sample.txBytes = period.txBytes;
  sample.rxBytes = period.rxBytes;
  sample.transfers = period.transfers;
  sample.errors = period.errors;
  sample.captureDrops = period.captureDrops;
  sample.newestEventID = history_.newestID();
  for (const auto& [id, session] : sessions_) {
    if (session->phase() != SessionPhase::active) continue;
    SessionStatistics own = sample;
    if (StreamCursor* cursor = session->cursor()) {
      cursor->enforceBacklog(history_);
      own.credit = cursor->credit();
      own.sessionDroppedEvents = cursor->droppedEvents();
      own.backlogEvents = cursor->backlog(history_);
    }
    session->sendStatistics(own);
  }
}

}  // namespace pollwick

namespace pollwick {

std::shared_ptr<ServerSessionPort> RemoteLabServer::session(const UUID& id) const {
  const auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : found->second;
}

std::shared_ptr<ServerSessionPort> RemoteLabServer::removeSession(const UUID& id) {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return nullptr;
  auto session = std::move(found->second);
  sessions_.erase(found);
  return session;
}

void RemoteLabServer::rebuildListener() {
  if (state_.isLive()) (void)listener_->restart();
}

void RemoteLabServer::cancelPairingTimer() {
  if (pairingTimer_) *pairingTimer_ = true;
  pairingTimer_.reset();
}

PairingOffer RemoteLabServer::issuePairingCode() {
  PairingOffer offer = pairing_.issue(now());
  schedulePairingExpiry(offer);
  rebuildListener();
  yield(PairingChanged{offer});
  recordAudit(AuditEntry::server("Show pairing code",
                                 fmt::format("Valid for {} s, one use.", static_cast<int>(PairingOffer::lifetime)),
                                 now()));
  return offer;
}

void RemoteLabServer::schedulePairingExpiry(const PairingOffer& offer) {
  cancelPairingTimer();
  auto cancelled = std::make_shared<bool>(false);
  const double left = std::max(0.0, offer.expiresAt.sinceReferenceDate - now().sinceReferenceDate);
  const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(left));
  (void)parts_.queue->postAfter(delay, [weak = weak_from_this(), cancelled, id = offer.id] {
    if (*cancelled) return;
    if (const auto self = weak.lock()) self->pairingCodeExpired(id);
  });
  pairingTimer_ = std::move(cancelled);
}

std::optional<PairingOffer> RemoteLabServer::activePairingCode() const { return pairing_.active(now()); }

void RemoteLabServer::cancelPairingCode() {
  if (!pairing_.current()) return;
  pairing_.cancel();
  cancelPairingTimer();
  rebuildListener();
  yield(PairingChanged{});
}

std::vector<PinnedPeer> RemoteLabServer::pairedClients() {
  std::vector<PinnedPeer> peers = store_->pinnedPeers();
  std::erase_if(peers, [](const PinnedPeer& peer) { return peer.role != PinnedPeer::Role::client; });
  return peers;
}

// The sessions whose pinned peer is `fingerprint`, copied first: closing
// one may take it out of `sessions`.
std::vector<std::shared_ptr<ServerSessionPort>> RemoteLabServer::sessionsOf(const std::string& fingerprint,
                                                                            bool activeOnly) const {
  std::vector<std::shared_ptr<ServerSessionPort>> found;
  for (const auto& [id, session] : sessions_) {
    if (activeOnly && session->phase() != SessionPhase::active) continue;
    if (session->peerFingerprint() == fingerprint) found.push_back(session);
  }
  return found;
}

std::optional<std::string> RemoteLabServer::setPermission(PermissionLevel level, const std::string& fingerprint) {
  std::optional<PinnedPeer> record;
  std::optional<std::string> failure;
  try {
    for (const PinnedPeer& peer : store_->pinnedPeers()) {
      if (peer.role == PinnedPeer::Role::client && peer.fingerprint == fingerprint) record = peer;
    }
    if (!record) return std::nullopt;  // not paired: nothing to change
  } catch (const std::exception& error) {
    failure = error.what();
  }
  const auto changed = sessionsOf(fingerprint, true);
  // Without the store's record, the sessions' copy of it names the peer.
  std::optional<PinnedPeer> known = record;
  for (const auto& session : changed) {
    if (!known) known = session->pinnedPeer();
  }
  PinnedPeer updated = known.value_or(PinnedPeer{});
  if (!known) {
    updated.fingerprint = fingerprint;
    updated.name = fingerprint;
    updated.permission = level;
  }
  const PermissionLevel old = updated.permission;
  updated.permission = level;
  // Held in memory before it is written, so that it applies at the next
  // handshake whether or not the write succeeds.
  try {
    store_->changePermission(PinnedPeer::Role::client, fingerprint, level, record, updated.name,
                             failure.value_or(std::string()));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  for (const auto& session : changed) {
    session->replacePeer(updated);
    session->sendSessionInfo(
        SessionInfo{session->id(), level, config_.name, fingerprint_, epoch_, config_.sharePayloads});
  }
  AuditEntry entry = AuditEntry::server("Change permission",
                                        std::string(title(old)) + " \u2192 " + std::string(title(level)), now());
  entry.client = updated.name;
  entry.fingerprint = fingerprint;
  entry.granted = level;
  recordAudit(std::move(entry));
  // What runs for the client and the new level no longer allows stops now,
  // not at its next step.
  for (const auto& session : changed) parts_.engine->permissionChanged(*session, old);
  yield(ClientsChanged{connectedClients()});
  return failure;
}

std::optional<std::string> RemoteLabServer::removePairing(const std::string& fingerprint) {
  std::string name = fingerprint;
  try {
    for (const PinnedPeer& peer : store_->pinnedPeers()) {
      if (peer.fingerprint == fingerprint) {
        name = peer.name;
        break;
      }
    }
  } catch (const std::exception&) {
    // Named by its fingerprint.
  }
  // The holding store forgets the key in memory first: a removal the disk
  // refused still keeps the key out of every handshake of this run.
  std::optional<std::string> failure;
  try {
    store_->remove(PinnedPeer::Role::client, fingerprint);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  for (const auto& session : sessionsOf(fingerprint, false)) {
    session->closeWith("Pairing removed", Bye{std::string(PlatformTexts::text(PlatformTexts::Key::remotePairingRemovedBye)), false});
  }
  rebuildListener();
  AuditEntry entry = AuditEntry::server("Remove pairing", "Pinned key deleted.", now());
  entry.client = name;
  entry.fingerprint = fingerprint;
  recordAudit(std::move(entry));
  yield(ClientsChanged{connectedClients()});
  return failure;
}

void RemoteLabServer::disconnect(const UUID& sessionID) {
  const auto found = session(sessionID);
  if (!found) return;
  const ConnectedClient client = found->client();
  found->closeWith(std::string(PlatformTexts::text(PlatformTexts::Key::remoteDisconnectedReason)),
                   Bye{std::string(PlatformTexts::text(PlatformTexts::Key::remoteDisconnectedBye)), false});
  recordAudit(sessionEntry(client, "Disconnect", std::string(PlatformTexts::text(PlatformTexts::Key::remoteClosedByUser)), now()));
}

void RemoteLabServer::setSharePayloads(bool share) {
  config_.sharePayloads = share;
  std::vector<std::shared_ptr<ServerSessionPort>> active;
  for (const auto& [id, session] : sessions_) {
    if (session->phase() == SessionPhase::active) active.push_back(session);
  }
  for (const auto& session : active) {
    if (StreamCursor* cursor = session->cursor()) cursor->setPayloadsShared(share);
    session->sendSessionInfo(
        SessionInfo{session->id(), session->client().permission, config_.name, fingerprint_, epoch_, share});
  }
  recordAudit(AuditEntry::server("Share payload bytes", share ? "On" : "Off", now()));
}

void RemoteLabServer::pairingCodeExpired(const UUID& offerID) {
  if (!pairing_.current() || pairing_.current()->id != offerID) return;
  pairing_.cancel();
  pairingTimer_.reset();
  rebuildListener();
  yield(PairingChanged{});
  recordAudit(AuditEntry::server("Pairing code", "Expired unused.", now()));
}

}  // namespace pollwick
