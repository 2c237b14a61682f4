#include "pollwick/remote_client/remote_lab_client.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <limits>

#include "pollwick/core/date.hpp"
#include "pollwick/remote_wire/handshake_crypto.hpp"

namespace pollwick {

namespace {

namespace hc = HandshakeCrypto;

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), asciiLower);
  return text;
}

// Seconds as a delay for the executor, held far below where nanoseconds
// would overflow.
std::chrono::nanoseconds delayOf(double seconds) {
  constexpr double most = 1e9;  // about 31 years
  const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, most);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(clamped));
}

}  // namespace

std::uint64_t RemoteLabClient::creditGuardLimit(std::uint32_t creditWindow) {
  return creditWindow <= 7 ? 128 : std::uint64_t{16} * creditWindow;
}

double RemoteLabClient::backoffDelay(double initialBackoff, double maxBackoff, int failures) {
  const int exponent = std::min(std::max(failures - 1, 0), 4096);
  return std::min(std::ldexp(initialBackoff, exponent), maxBackoff);
}

RemoteLabClient::RemoteLabClient(Configuration config, std::shared_ptr<IdentityStore> store, LocalIdentity identity,
                                 std::shared_ptr<Executor> executor, std::shared_ptr<ClientConnector> connector)
    : config_(std::move(config)),
      store_(std::move(store)),
      identity_(std::move(identity)),
      executor_(std::move(executor)),
      connector_(std::move(connector)),
      status_(std::make_shared<NewestQueue<Status>>(16)),
      deviceLists_(std::make_shared<NewestQueue<std::vector<USBDevice>>>(1)),
      stats_(std::make_shared<NewestQueue<StatsSample>>(120)),
      gaps_(std::make_shared<NewestQueue<GapNotice>>(256)),
      batches_(std::make_shared<EventBatchStream>()),
      transferProgress_(std::make_shared<NewestQueue<TransferProgress>>(64)),
      transferUpdates_(std::make_shared<NewestQueue<TransferStatus>>(64)),
      requests_(*this, std::chrono::duration_cast<std::chrono::nanoseconds>(delayOf(config_.requestTimeout))),
      transfers_(*this, requests_) {}

std::shared_ptr<RemoteLabClient> RemoteLabClient::create(Configuration config, std::shared_ptr<IdentityStore> store,
                                                         std::shared_ptr<Executor> executor,
                                                         std::shared_ptr<ClientConnector> connector) {
  LocalIdentity identity = store->identity();  // throws the store's error: no client
  std::shared_ptr<RemoteLabClient> client(new RemoteLabClient(std::move(config), std::move(store),
                                                              std::move(identity), std::move(executor),
                                                              std::move(connector)));
  // Each batch the consumer takes is one more batch of credit. The consumer
  // never keeps the client alive.
  std::weak_ptr<RemoteLabClient> weak = client;
  std::weak_ptr<Executor> queue = client->executor_;
  client->batches_->setOnConsume([weak, queue] {
    const auto executor = queue.lock();
    if (!executor || weak.expired()) return;
    (void)executor->post([weak] {
      if (const auto self = weak.lock()) self->grantCredit();
    });
  });
  return client;
}

RemoteLabClient::~RemoteLabClient() {
  if (attempt_ && attempt_->connection) {
    attempt_->connection->onClose = nullptr;
    attempt_->connection->onFrame = nullptr;
    attempt_->connection->onReady = nullptr;
  }
  status_->finish();
  deviceLists_->finish();
  stats_->finish();
  gaps_->finish();
  batches_->finish();
  transferProgress_->finish();
  transferUpdates_->finish();
}

std::string RemoteLabClient::fingerprint() const { return KeyFingerprint::of(identity_.publicKeyData()); }

std::vector<PinnedPeer> RemoteLabClient::pairedLabs() const {
  std::vector<PinnedPeer> peers = store_->pinnedPeers();
  std::erase_if(peers, [](const PinnedPeer& peer) { return peer.role != PinnedPeer::Role::server; });
  return peers;
}

void RemoteLabClient::forgetLab(std::string_view fingerprint) { store_->remove(PinnedPeer::Role::server, fingerprint); }

void RemoteLabClient::post(std::function<void(RemoteLabClient&)> task) {
  std::weak_ptr<RemoteLabClient> weak = weak_from_this();
  (void)executor_->post([weak, task = std::move(task)] {
    if (const auto self = weak.lock()) task(*self);
  });
}

// --- Public operations ---

void RemoteLabClient::pair(RemoteEndpoint endpoint, std::string code, std::optional<std::string> expectedFingerprint,
                           ClientCompletion<PinnedPeer> done) {
  if (!isWellFormedPairingCode(code)) {
    (void)executor_->post([done = std::move(done)] { done(RemoteLabClientError::invalidCode()); });
    return;
  }
  post([done = std::move(done), endpoint = std::move(endpoint), code = std::move(code),
        expected = std::move(expectedFingerprint)](RemoteLabClient& self) mutable {
    self.beginPairing(std::move(done), std::move(endpoint), std::move(code), std::move(expected));
  });
}

void RemoteLabClient::pair(const PairingInvitation& invitation, ClientCompletion<PinnedPeer> done) {
  if (invitation.port == 0) {
    (void)executor_->post([done = std::move(done)] { done(RemoteLabClientError::protocolError("port")); });
    return;
  }
  pair(HostAndPort{invitation.host, invitation.port}, invitation.code, invitation.fingerprint, std::move(done));
}

void RemoteLabClient::connect(RemoteEndpoint endpoint, PinnedPeer peer) {
  post([endpoint = std::move(endpoint), peer = std::move(peer)](RemoteLabClient& self) mutable {
    self.userClosed_ = false;
    self.target_.emplace(std::move(endpoint), std::move(peer));
    self.failures_ = 0;
    if (self.reconnectScheduled_) {
      ++self.reconnectTicket_;
      self.reconnectScheduled_ = false;
    }
    if (!self.attempt_) self.connectToTarget();
  });
}

void RemoteLabClient::close() {
  post([](RemoteLabClient& self) {
    self.userClosed_ = true;
    self.target_.reset();
    ++self.reconnectTicket_;
    self.reconnectScheduled_ = false;
    if (!self.attempt_) return;
    const auto connection = self.attempt_->connection;
    try {
      connection->sendThenClose(ClientMessage(Bye{std::string(closedHereByeText), std::nullopt}).frame());
    } catch (const std::exception&) {
      connection->close(std::nullopt);
    }
  });
}

void RemoteLabClient::subscribe(std::vector<std::string> deviceKeys, bool includePayloads) {
  post([deviceKeys = std::move(deviceKeys), includePayloads](RemoteLabClient& self) mutable {
    Subscribe s;
    s.requestID = self.requests_.takeRequestID();
    s.deviceKeys = std::move(deviceKeys);
    s.includePayloads = includePayloads;
    self.subscription_ = s;
    self.tracker_.reset(std::nullopt);
    if (!self.sessionActive()) return;  // sent when the next session starts
    (void)self.send(s);
    self.openStream();
  });
}

void RemoteLabClient::unsubscribe() {
  post([](RemoteLabClient& self) {
    self.subscription_.reset();
    if (!self.sessionActive()) return;
    (void)self.send(Unsubscribe{self.requests_.takeRequestID()});
    self.streamOpen_ = false;
  });
}

void RemoteLabClient::requestResync(std::uint64_t fromEventID, std::uint64_t throughEventID) {
  post([fromEventID, throughEventID](RemoteLabClient& self) {
    if (!self.sessionActive()) return;
    (void)self.send(ResyncRequest{self.requests_.takeRequestID(), fromEventID, throughEventID});
  });
}

GapTracker RemoteLabClient::trackerSnapshot() {
  std::promise<GapTracker> copy;
  auto result = copy.get_future();
  if (!executor_->post([this, &copy] { copy.set_value(tracker_); })) return tracker_;
  return result.get();
}

std::optional<Hello> RemoteLabClient::serverHelloSnapshot() {
  std::promise<std::optional<Hello>> copy;
  auto result = copy.get_future();
  if (!executor_->post([this, &copy] { copy.set_value(serverHello_); })) return std::nullopt;
  return result.get();
}

// --- ClientLink ---

bool RemoteLabClient::sessionActive() const { return attempt_ && attempt_->phase == Phase::active; }

bool RemoteLabClient::send(const ClientMessage& message) {
  if (!attempt_ || attempt_->connection->isClosed()) return false;
  try {
    attempt_->connection->send(message.frame());
  } catch (const std::exception&) {
    return false;  // a message that cannot be encoded is dropped
  }
  return true;
}

std::size_t RemoteLabClient::outstandingBytes() const {
  return attempt_ ? attempt_->connection->outstandingBytes() : 0;
}

void RemoteLabClient::publishTransferProgress(const TransferProgress& progress) {
  (void)transferProgress_->push(progress);
}

void RemoteLabClient::publishTransferUpdate(const TransferStatus& status) { (void)transferUpdates_->push(status); }

std::optional<RemoteLabClient::Phase> RemoteLabClient::phase() const {
  if (!attempt_) return std::nullopt;
  return attempt_->phase;
}

// --- Connection, pairing and reconnection ---

void RemoteLabClient::resumePairing(ClientOutcome<PinnedPeer> outcome) {
  if (!pairingWaiter_) return;
  auto waiter = std::move(pairingWaiter_);
  pairingWaiter_ = nullptr;
  waiter(std::move(outcome));
}

void RemoteLabClient::beginPairing(ClientCompletion<PinnedPeer> done, RemoteEndpoint endpoint, std::string code,
                                   std::optional<std::string> expectedFingerprint) {
  if (attempt_ || pairingWaiter_) {
    done(RemoteLabClientError::busy());
    return;
  }
  userClosed_ = false;
  target_.reset();  // a pairing attempt is never retried
  pairingWaiter_ = std::move(done);
  if (expectedFingerprint) expectedFingerprint = lowerCased(std::move(*expectedFingerprint));
  startAttempt(HelloMode::pair, std::move(endpoint), std::move(code), std::move(expectedFingerprint), std::nullopt);
}

void RemoteLabClient::connectToTarget() {
  if (!target_ || attempt_) return;
  const auto [endpoint, peer] = *target_;
  startAttempt(HelloMode::session, endpoint, std::nullopt, peer.fingerprint, peer);
}

void RemoteLabClient::startAttempt(HelloMode mode, RemoteEndpoint endpoint, std::optional<std::string> code,
                                   std::optional<std::string> expectedFingerprint, std::optional<PinnedPeer> peer) {
  PSKEntry entry;
  if (mode == HelloMode::pair) {
    entry.key = hc::pairingPSK(code.value_or(std::string()));
    entry.identity = std::string(hc::pairingPSKIdentity);
  } else {
    try {
      if (!peer) throw std::runtime_error("no peer");
      entry.key = hc::sessionPSK(identity_, peer->publicKey, true);
      entry.identity = hc::sessionPSKIdentity(identity_.publicKeyData(), peer->publicKey);
    } catch (const std::exception&) {
      (void)status_->push(Status::disconnected(std::string(damagedPairingText)));
      return;
    }
  }
  std::vector<PSKEntry> entries;
  entries.push_back(std::move(entry));

  Hello hello;
  hello.protocolVersion = RemoteLab::protocolVersion;
  hello.protocolMinor = RemoteLab::protocolMinorVersion;
  hello.appVersion = config_.appVersion;
  hello.name = config_.name;
  hello.platform = config_.platform;
  hello.capabilities = RemoteLab::capabilities();
  hello.mode = mode;
  hello.publicKey = identity_.publicKeyData();
  std::shared_ptr<ClientConnection> connection;
  try {
    hello.nonce = hc::newNonce();
    connection = connector_->open(endpoint, makeTLSOptions(TLSSide::client, std::move(entries)));
  } catch (const std::exception& e) {
    // No randomness or no TLS context: nothing can be attempted.
    resumePairing(RemoteLabClientError::disconnected(e.what()));
    (void)status_->push(Status::disconnected(std::string(e.what())));
    return;
  }
  connection->setMaxPayload(handshakeMaxPayload);

  const std::uint64_t id = nextAttemptID_++;
  attempt_ = Attempt{id,   mode,       std::move(endpoint), std::move(code), std::move(expectedFingerprint),
                     std::move(peer), std::move(hello), connection, Phase::tls, std::nullopt, std::nullopt};
  (void)status_->push(Status::connecting(failures_ + 1));

  // Reports of a connection that is no longer the attempt's are ignored.
  std::weak_ptr<RemoteLabClient> weak = weak_from_this();
  connection->onReady = [weak, id] {
    const auto self = weak.lock();
    if (self && self->attempt_ && self->attempt_->id == id) self->sendHello();
  };
  connection->onFrame = [weak, id](Frame frame) {
    const auto self = weak.lock();
    if (self && self->attempt_ && self->attempt_->id == id) self->handleFrame(frame);
  };
  connection->onClose = [weak, id](std::optional<std::string> reason) {
    const auto self = weak.lock();
    if (self && self->attempt_ && self->attempt_->id == id) self->connectionLost(std::move(reason));
  };
  connection->start();
  (void)executor_->postAfter(handshakeTimeout, [weak, id] {
    if (const auto self = weak.lock()) self->handshakeTimedOut(id);
  });
}

void RemoteLabClient::closeAttempt(const std::string& reason) {
  if (!attempt_ || attempt_->connection->isClosed()) return;
  const auto connection = attempt_->connection;
  connection->close(reason);  // its onClose runs connectionLost now
}

void RemoteLabClient::fail(const RemoteLabClientError& error) {
  resumePairing(error);
  closeAttempt(error.message());
}

void RemoteLabClient::connectionLost(std::optional<std::string> reason) {
  const bool wasActive = sessionActive();
  attempt_.reset();
  streamOpen_ = false;
  serverHello_.reset();
  const std::string text = reason.value_or(std::string(closedText));

  requests_.connectionLost(text);
  transfers_.connectionEnded();
  resumePairing(RemoteLabClientError::disconnected(text));

  if (userClosed_) {
    transfers_.failAllTransfers(std::string(userClosedTransferText));
    (void)status_->push(Status::disconnected(reason));
    return;
  }
  if (target_) {
    transfers_.suspendTransfers();
    if (!wasActive && failures_ < std::numeric_limits<int>::max()) ++failures_;
    const double delay = backoffDelay(config_.initialBackoff, config_.maxBackoff, failures_);
    (void)status_->push(Status::waitingToReconnect(delay, text));
    scheduleReconnect(delay);
    return;
  }
  // The reason is usually a sentence of its own (a Bye's "Disconnected by
  // the Mac user."): its full stop is not doubled.
  const bool ended = !text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?');
  transfers_.failAllTransfers("Disconnected: " + text + (ended ? "" : ".") + " The transfer stopped.");
  (void)status_->push(Status::disconnected(reason));
}

void RemoteLabClient::scheduleReconnect(double delay) {
  const std::uint64_t ticket = ++reconnectTicket_;
  reconnectScheduled_ = true;
  std::weak_ptr<RemoteLabClient> weak = weak_from_this();
  (void)executor_->postAfter(delayOf(delay), [weak, ticket] {
    const auto self = weak.lock();
    if (!self || self->reconnectTicket_ != ticket) return;
    self->reconnectScheduled_ = false;
    if (self->target_ && !self->attempt_) self->connectToTarget();
  });
}

// --- Handshake ---

void RemoteLabClient::sendHello() {
  if (!attempt_) return;
  attempt_->phase = Phase::awaitingServerHello;
  (void)send(attempt_->hello);  // an encoding failure is left to the time-out
}

void RemoteLabClient::handshakeTimedOut(std::uint64_t attemptID) {
  if (!attempt_ || attempt_->id != attemptID || attempt_->phase == Phase::active) return;
  closeAttempt(std::string(handshakeTimeoutText));
}

void RemoteLabClient::handleFrame(const Frame& frame) {
  if (!attempt_) return;
  std::optional<ServerMessage> decoded;
  try {
    decoded.emplace(ServerMessage::decode(frame));
  } catch (const std::exception& e) {
    closeAttempt(std::string("Protocol error: ") + e.what());
    return;
  }
  const ServerMessage& message = *decoded;
  if (const Bye* bye = message.get<Bye>()) {
    if (bye->reconnect == false) target_.reset();
    closeAttempt(bye->reason);
    return;
  }
  switch (attempt_->phase) {
    case Phase::tls: return;
    case Phase::awaitingServerHello: checkServerHello(message); return;
    case Phase::awaitingServerAuth: checkServerProof(message); return;
    case Phase::awaitingSession: {
      const SessionInfo* info = message.get<SessionInfo>();
      if (info == nullptr) {
        closeAttempt("Expected session.");
        return;
      }
      const Hello server = *attempt_->server;
      enterActivePhase(*info, server);
      return;
    }
    case Phase::active: handleActiveMessage(message); return;
  }
}

void RemoteLabClient::checkServerHello(const ServerMessage& message) {
  const Hello* server = message.get<Hello>();
  if (server == nullptr) {
    closeAttempt("Expected hello.");
    return;
  }
  if (server->protocolVersion != RemoteLab::protocolVersion) {
    target_.reset();  // no reconnecting to a server of another version
    fail(RemoteLabClientError::protocolError(RemoteLab::majorMismatch(server->protocolVersion, true)));
    return;
  }
  if (const auto problem = hc::validate(*server)) {
    closeAttempt("Hello rejected: " + *problem + ".");
    return;
  }
  const std::string got = KeyFingerprint::of(server->publicKey);
  if (attempt_->expectedFingerprint && *attempt_->expectedFingerprint != got) {
    if (attempt_->mode == HelloMode::pair) {
      fail(RemoteLabClientError::fingerprintMismatch(*attempt_->expectedFingerprint, got));
    } else {
      target_.reset();
      fail(RemoteLabClientError::serverKeyChanged());
    }
    return;
  }
  attempt_->server = *server;
  attempt_->phase = Phase::awaitingServerAuth;
}

void RemoteLabClient::checkServerProof(const ServerMessage& message) {
  const AuthProof* proof = message.get<AuthProof>();
  if (proof == nullptr) {
    closeAttempt("Expected auth.");
    return;
  }
  const auto binding = attempt_->connection->channelBinding();
  if (!binding) {
    closeAttempt("No TLS channel binding.");
    return;
  }
  const Hello server = *attempt_->server;
  Bytes transcript;
  SecretBytes key;
  try {
    transcript = hc::transcript(attempt_->mode, attempt_->hello, server, *binding);
    key = hc::confirmationKey(attempt_->mode, attempt_->code, identity_, server.publicKey, transcript);
  } catch (const std::exception&) {
    closeAttempt(std::string(keyConfirmationText));
    return;
  }
  if (!hc::verify(proof->mac, hc::Role::server, key, transcript)) {
    closeAttempt(std::string(keyConfirmationText));
    return;
  }
  if (!attempt_) return;
  try {
    (void)send(AuthProof{hc::mac(hc::Role::client, key, transcript)});
  } catch (const std::exception&) {
    // Nothing is sent; the time-out ends the attempt.
  }
  attempt_->phase = Phase::awaitingSession;
}

// --- Active phase ---

void RemoteLabClient::enterActivePhase(const SessionInfo& session, const Hello& server) {
  if (!attempt_) return;
  attempt_->phase = Phase::active;
  attempt_->session = session;
  attempt_->connection->setMaxPayload(activeMaxPayload);
  serverHello_ = server;
  failures_ = 0;

  if (attempt_->mode == HelloMode::pair) {
    std::optional<std::string> lastHost;
    std::optional<std::uint16_t> lastPort;
    if (const auto* hp = std::get_if<HostAndPort>(&attempt_->endpoint)) {
      lastHost = hp->host;
      lastPort = hp->port;
    }
    PinnedPeer peer = PinnedPeer::make(server.publicKey, server.name, PinnedPeer::Role::server,
                                       PermissionLevel::viewOnly, Date::now(), lastHost, lastPort);
    try {
      store_->pin(peer);
    } catch (const std::exception&) {
      // Pairing still completes; the app may pin the peer again.
    }
    target_.emplace(attempt_->endpoint, peer);
    resumePairing(peer);
  }

  if (!epoch_ || *epoch_ != session.streamEpoch) {
    tracker_ = GapTracker();
    epoch_ = session.streamEpoch;
  }
  (void)status_->push(Status::connected(session));
  transfers_.resumeTransfers();

  if (subscription_ && attempt_) {
    Subscribe again = *subscription_;
    again.requestID = requests_.takeRequestID();
    again.resumeFromEventID = tracker_.resumePoint();
    again.resumeEpoch = epoch_;
    tracker_.reset(again.resumeFromEventID);
    subscription_ = again;
    (void)send(again);
    (void)send(Credit{config_.creditWindow});
    streamOpen_ = true;
  }
}

void RemoteLabClient::openStream() {
  if (!streamOpen_) (void)send(Credit{config_.creditWindow});
  streamOpen_ = true;
}

void RemoteLabClient::grantCredit() {
  if (sessionActive() && subscription_) (void)send(Credit{1});
}

void RemoteLabClient::handleActiveMessage(const ServerMessage& message) {
  using Kind = ServerMessage::Kind;
  switch (message.kind()) {
    case Kind::hello:
    case Kind::auth: closeAttempt(std::string(unexpectedHandshakeText)); return;
    case Kind::session: {
      const SessionInfo& info = *message.get<SessionInfo>();
      if (attempt_ && attempt_->phase == Phase::active) attempt_->session = info;
      (void)status_->push(Status::connected(info));
      return;
    }
    case Kind::devices: {
      const DeviceList& list = *message.get<DeviceList>();
      devices_ = list.devices;
      deviceRevision_ = list.revision;
      (void)deviceLists_->push(devices_);
      return;
    }
    case Kind::devicesDelta: {
      const DeviceDelta& delta = *message.get<DeviceDelta>();
      std::vector<USBDevice> next = delta.apply(devices_);
      if (next.size() > maxDevices) {
        closeAttempt(std::string(tooManyDevicesText));
        return;
      }
      devices_ = std::move(next);
      deviceRevision_ = delta.revision;
      (void)deviceLists_->push(devices_);
      return;
    }
    case Kind::events: takeBatch(*message.get<EventBatch>()); return;
    case Kind::stats: (void)stats_->push(*message.get<StatsSample>()); return;
    case Kind::refusal: requests_.handleRefusal(*message.get<Refusal>()); return;
    case Kind::gap: {
      const GapNotice& notice = *message.get<GapNotice>();
      tracker_.accept(notice);
      (void)gaps_->push(notice);
      return;
    }
    case Kind::transferStatus: transfers_.handleTransferStatus(*message.get<TransferStatus>()); return;
    case Kind::chunk: transfers_.handleIncomingChunk(*message.get<TransferChunk>()); return;
    case Kind::descriptors:
    case Kind::commandResult:
    case Kind::captureControlResult:
    case Kind::profile:
    case Kind::files:
    case Kind::directAnalysisResult:
    case Kind::testRunResult: (void)requests_.handleReply(message); return;
    case Kind::bye: return;  // handled in every phase before this
  }
}

void RemoteLabClient::takeBatch(const EventBatch& batch) {
  if (batches_->bufferedCount() >= creditGuardLimit(config_.creditWindow)) {
    closeAttempt(std::string(noCreditText));
    return;
  }
  std::vector<EventIDRange> newlyMissing = tracker_.accept(batch);
  for (std::size_t i = 0; i < newlyMissing.size() && i < maxResyncsPerBatch; ++i) {
    (void)send(ResyncRequest{requests_.takeRequestID(), newlyMissing[i].lower, newlyMissing[i].upper});
  }
  batches_->push(ReceivedBatch{batch, std::move(newlyMissing), tracker_.missing(), tracker_.lost()});
}

}  // namespace pollwick
