#include "pollwick/remote_server/session_engine.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <utility>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/remote_wire/peer_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace pollwick {

SessionRequestHandler::~SessionRequestHandler() = default;

namespace {

constexpr std::string_view unnamedClient = "Unnamed client";
const std::string_view noActiveCode = PlatformTexts::text(PlatformTexts::Key::remoteNoActiveCode);

std::string notPaired(const std::string& fingerprint) {
  return PlatformTexts::fill(PlatformTexts::Key::remoteNotPaired, KeyFingerprint::display(fingerprint));
}

// An entry about one session: its client, peer, address and level.
AuditEntry sessionEntry(const ServerSession& session, std::string request, AuditResult result, std::string detail,
                        Date date) {
  AuditEntry entry;
  entry.id = UUID::random();
  entry.date = date;
  entry.client = session.clientName;
  if (session.peer) entry.fingerprint = session.peer->fingerprint;
  entry.address = session.address;
  entry.request = std::move(request);
  entry.granted = session.permission;
  entry.result = result;
  entry.detail = std::move(detail);
  return entry;
}

// The peer's address as text: the host alone for an internet address.
std::string addressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) return text;
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr) return text;
  }
  return "unknown";
}

// The pinned peers of role client; nothing when the store fails.
std::optional<std::vector<PinnedPeer>> pinnedClients(IdentityStore& store) {
  try {
    std::vector<PinnedPeer> peers = store.pinnedPeers();
    std::erase_if(peers, [](const PinnedPeer& peer) { return peer.role != PinnedPeer::Role::client; });
    return peers;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<PinnedPeer> pinnedClientWithKey(IdentityStore& store, const Bytes& publicKey) {
  const auto peers = pinnedClients(store);
  if (!peers) return std::nullopt;
  for (const PinnedPeer& peer : *peers) {
    if (peer.publicKey == publicKey) return peer;
  }
  return std::nullopt;
}

// The code was used up by failed attempts: the host and the listener's key
// list lose it.
void announceBurnedCode(RemoteLabServer& server) {
  server.publish(PairingChanged{});
  server.rebuildListener();
  server.recordAudit(
      AuditEntry::server("Pairing code", std::string(PlatformTexts::text(PlatformTexts::Key::remoteTooManyAttempts)), server.now()));
}

// An index below `count` (at least 1) from OpenSSL's generator, without
// bias; 0 when the generator refuses.
std::size_t randomIndex(std::size_t count) {
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % count;
  for (int tries = 0; tries < 64; ++tries) {
    std::uint64_t draw = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&draw), sizeof draw) != 1) return 0;
    if (draw < limit) return static_cast<std::size_t>(draw % count);
  }
  return 0;
}

}  // namespace

std::string SessionEngine::addressGroup(std::string_view address) {
  const std::string text(address);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  char out[INET6_ADDRSTRLEN] = {};
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    in_addr v4{};
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    return ::inet_ntop(AF_INET, &v4, out, sizeof out) != nullptr ? std::string(out) : text;
  }
  return ::inet_ntop(AF_INET6, &v6, out, sizeof out) != nullptr ? std::string(out) : text;
}

SessionEngine::SessionEngine(std::shared_ptr<SocketLoop> loop, std::shared_ptr<SessionRequestHandler> handler,
                             Timing timing)
    : loop_(std::move(loop)), handler_(std::move(handler)), timing_(timing) {}

void SessionEngine::attach(const std::shared_ptr<RemoteLabServer>& server) {
  server_ = server;
  (void)raiseOpenFileLimit();
}

namespace {

// The soft limit of open files the process had before the raise; set once,
// before the fork handler that reads it is registered.
rlim_t foundSoftLimit = RLIM_INFINITY;

// In a child of fork: the limit the process was started with again, so a
// program it starts (a browser, a file manager) gets what its parent had.
// Only a system call: safe between fork and exec.
void restoreFoundLimitInChild() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == foundSoftLimit) return;
  limit.rlim_cur = foundSoftLimit;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

std::uint64_t SessionEngine::raiseOpenFileLimit() {
  static const std::uint64_t raised = [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::uint64_t{0};
    if (limit.rlim_cur < limit.rlim_max) {
      rlimit higher = limit;
      higher.rlim_cur = limit.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &higher) == 0) {
        foundSoftLimit = limit.rlim_cur;
        (void)::pthread_atfork(nullptr, nullptr, restoreFoundLimitInChild);
        limit = higher;
      }
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
  }();
  return raised;
}

std::vector<PSKEntry> SessionEngine::preSharedKeys() {
  std::vector<PSKEntry> keys;
  keys.push_back({HandshakeCrypto::randomKey(), std::string(HandshakeCrypto::placeholderPSKIdentity)});
  const auto server = server_.lock();
  if (!server) return keys;
  if (const auto offer = server->activePairingCode()) {
    keys.push_back({HandshakeCrypto::pairingPSK(offer->code), std::string(HandshakeCrypto::pairingPSKIdentity)});
  }
  const auto peers = pinnedClients(server->store());
  if (!peers) return keys;
  for (const PinnedPeer& peer : *peers) {
    try {
      keys.push_back({HandshakeCrypto::sessionPSK(server->identity(), peer.publicKey, false),
                      HandshakeCrypto::sessionPSKIdentity(peer.publicKey, server->publicKeyData())});
    } catch (const std::exception&) {
      // A key that does not agree is left out.
    }
  }
  listedIdentities_.clear();
  for (const PSKEntry& entry : keys) listedIdentities_.push_back(entry.identity);
  return keys;
}

std::optional<std::string_view> SessionEngine::refusal(const std::string& /*address*/, bool isLocal) const {
  if (!isLocal) return notLocal;
  const auto server = server_.lock();
  if (!server) return tooManyConnections;
  std::int64_t established = 0;
  for (const auto& [id, session] : server->sessions()) {
    const SessionPhase phase = session->phase();
    if (phase != SessionPhase::closed && phase != SessionPhase::tls) ++established;
  }
  if (established >= server->configuration().maxSessions) return tooManyConnections;
  return std::nullopt;
}

void SessionEngine::refuseConnection(const std::string& address, std::string_view detail, std::string request) {
  const auto server = server_.lock();
  if (!server) return;
  AuditEntry entry;
  entry.id = UUID::random();
  entry.date = server->now();
  entry.client = std::string(AuditEntry::unknownClient);
  entry.address = address;
  entry.request = std::move(request);
  entry.result = AuditResult::refused;
  entry.detail = std::string(detail);
  server->recordAudit(std::move(entry));
}

bool SessionEngine::makeRoomInTLS(const std::string& address) {
  const auto server = server_.lock();
  if (!server) return false;
  const std::string group = addressGroup(address);
  std::vector<const ServerSession*> spared;
  for (std::size_t look = 0;; ++look) {
    std::vector<ServerSession*> inTLS;
    std::vector<ServerSession*> fromAddress;
    for (const auto& [id, held] : server->sessions()) {
      auto* session = dynamic_cast<ServerSession*>(held.get());
      if (session == nullptr || session->phase() != SessionPhase::tls) continue;
      inTLS.push_back(session);
      if (session->addressGroup == group) fromAddress.push_back(session);
    }
    std::vector<ServerSession*>* full = nullptr;
    if (fromAddress.size() >= maxTLSConnectionsPerAddress) {
      full = &fromAddress;
    } else if (inTLS.size() >= maxTLSConnections) {
      full = &inTLS;
    }
    if (full == nullptr) return true;
    // The connection accepted first leaves: nothing its client sends moves
    // it in that order, and how far its handshake went does not count. A
    // genuine client's handshake is over about a round trip after its
    // acceptance, while one without the key can only hold its place until
    // it is the oldest, so a client keeps its place against any stream of
    // newcomers that does not fill every place within its handshake. Those
    // accepted at the same moment are drawn at random. One whose waiting
    // answer was just taken in is spared for this newcomer.
    std::vector<ServerSession*> longest;
    for (ServerSession* session : *full) {
      if (std::find(spared.begin(), spared.end(), session) != spared.end()) continue;
      const double since = session->connectedAt.sinceReferenceDate;
      if (!longest.empty() && since > longest.front()->connectedAt.sinceReferenceDate) continue;
      if (!longest.empty() && since < longest.front()->connectedAt.sinceReferenceDate) longest.clear();
      longest.push_back(session);
    }
    if (longest.empty()) return false;
    const auto leaving = std::dynamic_pointer_cast<ServerSession>(
        server->session(longest[randomIndex(longest.size())]->id()));  // alive through its close
    if (!leaving) return false;
    // Its answer may be in already, behind the queue's other work (this
    // newcomer's acceptance among it): it is taken in first, and a client
    // that answered (the server queued its next flight, or its handshake
    // completed) stays. A part of a message changes nothing, so such a
    // connection leaves after one look.
    if (look < maxLooksBeforeMakingRoom) {
      const std::uint64_t flights = leaving->flights;
      leaving->transport->takeWaiting();
      if (!isCurrent(*leaving) || leaving->phase() != SessionPhase::tls) continue;
      if (leaving->flights != flights) {
        spared.push_back(leaving.get());
        continue;
      }
    }
    // A pairing attempt cut short here fails as a wrong code does
    // (connectionClosed), so making room never hides one.
    refuseConnection(leaving->address, tooManyConnections);
    leaving->close(std::string(tooManyConnections), std::nullopt);
    return true;
  }
}

std::shared_ptr<ServerSessionPort> SessionEngine::accept(int fd, std::shared_ptr<const TLSOptions> tls) {
  const auto server = server_.lock();
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  const bool known = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
  const std::string address = known ? addressText(peer) : std::string("unknown");
  const bool isLocal = known && LocalNetwork::isLocal(reinterpret_cast<const sockaddr*>(&peer));
  if (!server || !loop_) {
    ::close(fd);
    return nullptr;
  }
  if (const auto refused = refusal(address, isLocal)) {
    // Closed before a byte is read.
    ::close(fd);
    refuseConnection(address, *refused);
    return nullptr;
  }
  if (!makeRoomInTLS(address)) {
    ::close(fd);
    refuseConnection(address, tooManyConnections);
    return nullptr;
  }
  std::shared_ptr<FramedConnection> connection;
  try {
    connection = FramedConnection::create(server->queue(), loop_, fd, std::move(tls), timing_.stallTimeout);
  } catch (const std::exception&) {
    return nullptr;  // the connection closed the socket
  }
  auto session =
      open(std::make_shared<ConnectionTransport>(std::move(connection), server->configuration().compressBatches),
           address);
  // A connection that ended while starting has left `sessions` already; the
  // server must not store it again.
  return session && isCurrent(*session) ? session : nullptr;
}

std::shared_ptr<ServerSession> SessionEngine::admit(std::shared_ptr<SessionTransport> transport,
                                                    const std::string& address, bool isLocal) {
  if (const auto refused = refusal(address, isLocal)) {
    refuseConnection(address, *refused);
    transport->close(std::string(*refused), std::nullopt);
    return nullptr;
  }
  if (!makeRoomInTLS(address)) {
    refuseConnection(address, tooManyConnections);
    transport->close(std::string(tooManyConnections), std::nullopt);
    return nullptr;
  }
  return open(std::move(transport), address);
}

std::shared_ptr<ServerSession> SessionEngine::open(std::shared_ptr<SessionTransport> transport,
                                                   const std::string& address) {
  const auto server = server_.lock();
  if (!server) return nullptr;
  const Date now = server->now();
  auto session = std::make_shared<ServerSession>(UUID::random(), transport, address, now,
                                                 server->activePairingCode().has_value());
  session->admission = ++admissions_;
  session->addressGroup = addressGroup(address);
  session->handshakeDue = server->queue()->clock()->now() + handshakeDeadline;
  const std::weak_ptr<SessionEngine> engine = weak_from_this();
  const std::weak_ptr<ServerSession> weak = session;
  // The session goes into `sessions` before the connection can report.
  server->addSession(session);
  SessionTransportHandlers handlers;
  handlers.ready = [engine, weak] {
    const auto self = engine.lock();
    const auto held = weak.lock();
    if (self && held) self->sessionReady(*held);
  };
  handlers.frame = [engine, weak](Frame frame) {
    const auto self = engine.lock();
    const auto held = weak.lock();
    if (self && held) self->handleFrame(*held, frame);
  };
  handlers.closed = [engine, weak](std::optional<std::string> reason) {
    const auto self = engine.lock();
    const auto held = weak.lock();
    if (self && held) self->connectionClosed(*held, std::move(reason));
  };
  handlers.flight = [engine, weak] {
    const auto self = engine.lock();
    const auto held = weak.lock();
    if (!self || !held) return;
    if (held->phase() == SessionPhase::tls) ++held->flights;
  };
  handlers.identity = [engine, weak](std::string_view identity) {
    const auto self = engine.lock();
    const auto held = weak.lock();
    return self && held && self->identityOffered(*held, identity);
  };
  transport->start(std::move(handlers));
  scheduleDeadlines();
  return session;
}

namespace {

// The deadline of a session already closed for it, or active in time.
constexpr std::chrono::nanoseconds passedDeadline = std::chrono::nanoseconds::max();

}  // namespace

void SessionEngine::scheduleDeadlines() {
  const auto server = server_.lock();
  if (!server) return;
  std::optional<std::chrono::nanoseconds> due;
  for (const auto& [id, held] : server->sessions()) {
    const auto* session = dynamic_cast<const ServerSession*>(held.get());
    const SessionPhase phase = held->phase();
    if (session == nullptr || phase == SessionPhase::active || phase == SessionPhase::closed) continue;
    if (session->handshakeDue == passedDeadline) continue;
    if (!due || session->handshakeDue < *due) due = session->handshakeDue;
  }
  // A look already posted for that moment or before comes first; it posts
  // the next one.
  if (!due || (deadlineDue_ && *deadlineDue_ <= *due)) return;
  const std::weak_ptr<SessionEngine> engine = weak_from_this();
  if (server->queue()->postAfter(*due - server->queue()->clock()->now(), [engine] {
        if (const auto self = engine.lock()) self->closeLateHandshakes();
      })) {
    deadlineDue_ = due;
  }
}

void SessionEngine::closeLateHandshakes() {
  deadlineDue_.reset();
  const auto server = server_.lock();
  if (!server) return;
  const auto now = server->queue()->clock()->now();
  std::vector<std::shared_ptr<ServerSession>> late;
  for (const auto& [id, held] : server->sessions()) {
    auto session = std::dynamic_pointer_cast<ServerSession>(held);
    if (session && session->handshakeDue <= now) late.push_back(std::move(session));
  }
  // Each is looked at once: one whose Bye waits to leave stays in `sessions`
  // until it has, and must not bring the look back at once.
  for (const auto& session : late) {
    session->handshakeDue = passedDeadline;
    handshakeTimedOut(*session);
  }
  scheduleDeadlines();
}

void SessionEngine::pumpBatches(ServerSessionPort& port) {
  if (port.phase() != SessionPhase::active || !handler_) return;
  if (auto* session = dynamic_cast<ServerSession*>(&port)) handler_->pumpBatches(*session);
}

bool SessionEngine::isCurrent(const ServerSession& session) const {
  const auto server = server_.lock();
  return server && server->session(session.id()).get() == &session;
}

void SessionEngine::permissionChanged(ServerSessionPort& port, PermissionLevel previous) {
  if (!handler_) return;
  if (auto* session = dynamic_cast<ServerSession*>(&port)) handler_->permissionChanged(*session, previous);
}

bool SessionEngine::identityOffered(ServerSession& session, std::string_view identity) {
  if (identity != HandshakeCrypto::pairingPSKIdentity) {
    // A listener made before a pairing was removed still lists its key:
    // only an identity of the newest list goes on to the key exchange. (The
    // placeholder never comes here: the TLS options refuse it first.)
    return std::find(listedIdentities_.begin(), listedIdentities_.end(), identity) != listedIdentities_.end();
  }
  const auto server = server_.lock();
  if (!server || !isCurrent(session) || session.phase() != SessionPhase::tls) return false;
  if (session.pairingAttempt) return true;
  const Date now = server->now();
  std::size_t fromAddress = 0;
  for (const auto& [id, held] : server->sessions()) {
    const auto* other = dynamic_cast<const ServerSession*>(held.get());
    if (other != nullptr && other->pairingAttempt && other->addressGroup == session.addressGroup) ++fromAddress;
  }
  if (fromAddress < maxPairingAttemptsPerAddress) session.pairingAttempt = server->pairing().beginAttempt(now);
  if (session.pairingAttempt) return true;
  // Refused before the code is tried: no failure to count. With the code
  // still active, attempts running hold its allowance.
  refuseConnection(session.address,
                   server->pairing().active(now) ? std::string(pairingAttemptRunning)
                                                 : PairingError{PairingError::Kind::noActiveCode}.message(),
                   "Pair");
  return false;
}

void SessionEngine::limitSessionsOfKey(ServerSession& session) {
  const auto server = server_.lock();
  const auto key = session.transport->offeredIdentity();
  if (!server || !key || !key->starts_with(HandshakeCrypto::sessionPSKIdentityPrefix)) return;
  std::vector<std::shared_ptr<ServerSession>> same;
  for (const auto& [id, held] : server->sessions()) {
    auto other = std::dynamic_pointer_cast<ServerSession>(held);
    if (!other || other.get() == &session) continue;
    const SessionPhase phase = other->phase();
    if (phase == SessionPhase::tls || phase == SessionPhase::closed) continue;
    if (other->transport->offeredIdentity() == key) same.push_back(std::move(other));
  }
  std::sort(same.begin(), same.end(), [](const auto& a, const auto& b) { return a->admission < b->admission; });
  for (std::size_t i = 0; i + maxSessionsPerKey <= same.size(); ++i) {
    // The entry of the session's end names both addresses, so a copy of the
    // key taking the place of the tablet's session shows where it came from.
    same[i]->close(replacedDetail(same[i]->address, session.address), Bye{std::string(replacedReason), false});
  }
}

void SessionEngine::sessionReady(ServerSession& session) {
  if (session.phase() != SessionPhase::tls || !isCurrent(session)) return;
  const auto server = server_.lock();
  // TLS proved the pairing code: the attempt failed nothing.
  if (session.pairingAttempt) {
    server->pairing().endAttempt(*std::exchange(session.pairingAttempt, std::nullopt), false);
  }
  session.setPhase(SessionPhase::hello);
  limitSessionsOfKey(session);
  if (!isCurrent(session)) return;
  // The session limit counts the connections past TLS: a second look now
  // that this one is.
  std::int64_t established = 0;
  for (const auto& [id, other] : server->sessions()) {
    const SessionPhase phase = other->phase();
    if (other.get() != &session && phase != SessionPhase::tls && phase != SessionPhase::closed) ++established;
  }
  if (established >= server->configuration().maxSessions) {
    refuseConnection(session.address, tooManyConnections);
    session.close(std::string(tooManyConnections), Bye{std::string(tooManyConnections), std::nullopt});
  }
}

void SessionEngine::handleFrame(ServerSession& session, const Frame& frame) {
  if (!isCurrent(session)) return;
  const SessionPhase phase = session.phase();
  if (phase == SessionPhase::tls || phase == SessionPhase::closed) return;
  std::optional<ClientMessage> message;
  try {
    message.emplace(ClientMessage::decode(frame));
  } catch (const std::exception& error) {
    const std::string detail = "Protocol error: " + std::string(error.what());
    session.close("Protocol error", Bye{detail, std::nullopt});
    if (const auto server = server_.lock()) {
      server->recordAudit(sessionEntry(session, "Message", AuditResult::failed, detail, server->now()));
    }
    return;
  }
  switch (phase) {
    case SessionPhase::hello:
      if (const Hello* hello = message->get<Hello>()) {
        handleHello(session, *hello);
      } else {
        rejectHandshake(session, "Expected hello.");
      }
      return;
    case SessionPhase::authentication:
      if (const AuthProof* proof = message->get<AuthProof>(); proof && session.pending) {
        handleAuth(session, *proof);
      } else {
        rejectHandshake(session, "Expected auth.");
      }
      return;
    case SessionPhase::active:
      if (handler_) handler_->dispatch(session, std::move(*message));
      return;
    case SessionPhase::tls:
    case SessionPhase::closed:
      return;
  }
}

void SessionEngine::connectionClosed(ServerSession& session, std::optional<std::string> reason) {
  const SessionPhase phase = session.phase();
  session.setPhase(SessionPhase::closed);
  const auto server = server_.lock();
  // A session that stop already took out of `sessions` ends there.
  if (!server || server->session(session.id()).get() != &session) {
    reportEnd(session);
    return;
  }
  // Keep the session alive through the bookkeeping below.
  const auto held = server->removeSession(session.id());
  // Also when the server closed it to make room: an attempt held open until
  // then must not be tried again for free.
  const bool failedAttempt = phase == SessionPhase::tls && session.pairingAttempt;
  bool burned = false;
  if (session.pairingAttempt) {
    const bool wasActive = server->activePairingCode().has_value();
    server->pairing().endAttempt(*std::exchange(session.pairingAttempt, std::nullopt), failedAttempt);
    burned = failedAttempt && wasActive && !server->activePairingCode();
  }
  if (failedAttempt) {
    // A pairing attempt whose TLS handshake failed: what a wrong code does.
    AuditEntry entry;
    entry.id = UUID::random();
    entry.date = server->now();
    entry.client = std::string(AuditEntry::unknownClient);
    entry.address = session.address;
    entry.request = "Pair";
    entry.result = AuditResult::failed;
    std::string why = reason.value_or("closed");
    if (why.ends_with('.')) why.pop_back();
    entry.detail = "TLS handshake failed: " + why + ". A wrong pairing code fails here.";
    server->recordAudit(std::move(entry));
    if (burned) announceBurnedCode(*server);
  }
  if (phase == SessionPhase::active) {
    server->recordAudit(
        sessionEntry(session, "Disconnect", AuditResult::info, reason.value_or("Closed."), server->now()));
    server->publish(ClientsChanged{server->connectedClients()});
    parkTransfers(session);
  }
  reportEnd(session);
}

LocalIdentity SessionEngine::agreeingIdentity(const LocalIdentity& identity) {
  // Only keys already found among the pinned clients come here, and the
  // queue is the only caller, so the map needs no lock.
  return LocalIdentity(identity.publicKeyData(), identity.isHardwareBacked(),
                       [identity, kept = agreements_](ByteSpan peer) {
                         for (const auto& [key, secret] : *kept) {
                           if (std::ranges::equal(key, peer)) return secret;
                         }
                         SecretBytes secret = identity.sharedSecret(peer);
                         if (kept->size() >= keptAgreements) kept->clear();
                         kept->emplace_back(Bytes(peer.begin(), peer.end()), secret);
                         return secret;
                       });
}

void SessionEngine::reportEnd(ServerSession& session) {
  if (session.endReported) return;
  session.endReported = true;
  if (handler_) handler_->sessionEnded(session);
}

void SessionEngine::handshakeTimedOut(ServerSession& session) {
  if (session.phase() == SessionPhase::active || !isCurrent(session)) return;
  session.close(std::string(handshakeTimeoutReason), Bye{std::string(handshakeTimeoutBye), std::nullopt});
}

Hello SessionEngine::serverHello() const {
  const auto server = server_.lock();
  Hello hello;
  hello.protocolVersion = RemoteLab::protocolVersion;
  hello.protocolMinor = server ? server->announcedMinor() : RemoteLab::protocolMinorVersion;
  if (server) {
    hello.appVersion = server->configuration().appVersion;
    hello.name = server->configuration().name;
    hello.publicKey = server->publicKeyData();
  }
  hello.platform = std::string(PlatformTexts::text(PlatformTexts::Key::remoteLabServerPlatform));
  hello.capabilities = RemoteLab::capabilities();
  hello.nonce = HandshakeCrypto::newNonce();
  return hello;
}

void SessionEngine::handleHello(ServerSession& session, Hello hello) {
  const auto server = server_.lock();
  if (!server) return;
  if (hello.protocolVersion != RemoteLab::protocolVersion) {
    rejectHandshake(session, RemoteLab::majorMismatch(hello.protocolVersion, false));
    return;
  }
  if (const auto problem = HandshakeCrypto::validate(hello)) {
    rejectHandshake(session, "Hello rejected: " + *problem + ".");
    return;
  }
  session.minor = hello.minor();
  // Kept, shown and stored: visible on one line, at most 256 bytes.
  session.clientName = hello.name.empty() ? std::string(unnamedClient) : PeerText::name(hello.name);
  session.platform = PeerText::name(hello.platform);
  const std::string fingerprint = KeyFingerprint::of(hello.publicKey);
  const HelloMode mode = hello.mode.value_or(HelloMode::session);
  std::optional<std::string> code;
  if (mode == HelloMode::pair) {
    // Only a connection whose TLS handshake proved the code may pair: on any
    // other, the server's proof keyed by the code would let the client find
    // the code offline.
    if (session.transport->offeredIdentity() != HandshakeCrypto::pairingPSKIdentity) {
      rejectHandshake(session, std::string(notPairingConnection));
      return;
    }
    const auto offer = server->activePairingCode();
    if (!offer) {
      rejectHandshake(session, std::string(noActiveCode));
      return;
    }
    code = offer->code;
  } else {
    auto peer = pinnedClientWithKey(server->store(), hello.publicKey);
    if (!peer) {
      rejectHandshake(session, notPaired(fingerprint));
      return;
    }
    session.peer = std::move(*peer);
  }
  const auto binding = session.transport->channelBinding();
  if (!binding) {
    rejectHandshake(session, "No TLS channel binding.");
    return;
  }
  PendingHandshake pending;
  try {
    pending.server = serverHello();
    pending.transcript = HandshakeCrypto::transcript(mode, hello, pending.server, *binding);
    pending.key = HandshakeCrypto::confirmationKey(
        mode, code, mode == HelloMode::session ? agreeingIdentity(server->identity()) : server->identity(),
        hello.publicKey, pending.transcript);
  } catch (const std::exception&) {
    rejectHandshake(session, "Key agreement failed.");
    return;
  }
  pending.mode = mode;
  pending.client = std::move(hello);
  const Bytes proof = HandshakeCrypto::mac(HandshakeCrypto::Role::server, pending.key, pending.transcript);
  const Hello serverHello = pending.server;
  session.pending = std::move(pending);
  session.setPhase(SessionPhase::authentication);
  session.send(serverHello);
  session.send(AuthProof{proof});
}

void SessionEngine::handleAuth(ServerSession& session, const AuthProof& proof) {
  const auto server = server_.lock();
  if (!server || !session.pending) return;
  const PendingHandshake pending = std::move(*session.pending);
  session.pending.reset();
  const std::string fingerprint = KeyFingerprint::of(pending.client.publicKey);
  if (!HandshakeCrypto::verify(proof.mac, HandshakeCrypto::Role::client, pending.key, pending.transcript)) {
    if (pending.mode == HelloMode::pair) {
      const bool wasActive = server->activePairingCode().has_value();
      server->pairing().recordFailure();
      if (wasActive && !server->activePairingCode()) announceBurnedCode(*server);
    }
    rejectHandshake(session, "Key confirmation failed.");
    return;
  }
  if (pending.mode == HelloMode::session) {
    auto peer = pinnedClientWithKey(server->store(), pending.client.publicKey);
    if (!peer) {
      rejectHandshake(session, notPaired(fingerprint));
      return;
    }
    session.peer = std::move(*peer);
  } else {
    const auto& offer = server->pairing().current();
    if (!offer) {
      rejectHandshake(session, std::string(noActiveCode));
      return;
    }
    const std::string code = offer->code;
    try {
      server->pairing().redeem(code, server->now());
    } catch (const PairingFailure& failure) {
      rejectHandshake(session, failure.error.message());
      return;
    }
    server->cancelPairingTimer();
    PermissionLevel permission = PermissionLevel::viewOnly;
    if (const auto peers = pinnedClients(server->store())) {
      for (const PinnedPeer& peer : *peers) {
        if (peer.fingerprint == fingerprint) {
          permission = peer.permission;
          break;
        }
      }
    }
    PinnedPeer peer;
    peer.fingerprint = fingerprint;
    peer.publicKey = pending.client.publicKey;
    peer.name = session.clientName;
    peer.role = PinnedPeer::Role::client;
    peer.permission = permission;
    peer.pairedAt = server->now();
    try {
      server->store().pin(peer);
    } catch (const std::exception& error) {
      rejectHandshake(session, "Couldn't store the pairing: " + std::string(error.what()));
      return;
    }
    session.peer = peer;
    server->publish(PairingChanged{});
    server->publish(PeerPaired{peer});
    server->recordAudit(sessionEntry(session, "Pair", AuditResult::allowed,
                                     "Paired. Key " + KeyFingerprint::display(fingerprint) + " pinned; permission " +
                                         std::string(title(peer.permission)) + ".",
                                     server->now()));
    server->rebuildListener();
  }
  startSession(session);
}

void SessionEngine::startSession(ServerSession& session) {
  const auto server = server_.lock();
  if (!server) return;
  if (!session.peer) {
    rejectHandshake(session, "No peer.");
    return;
  }
  session.permission = session.peer->permission;
  session.clientName = PeerText::name(session.peer->name);
  session.setPhase(SessionPhase::active);
  session.transport->setMaxPayload(SessionTransport::sessionMaxPayload);
  const auto& config = server->configuration();
  session.send(SessionInfo{session.id(), session.permission, config.name, server->fingerprint(), server->epoch(),
                           config.sharePayloads});
  session.send(DeviceList{server->deviceRevision(), server->devices()});
  const std::string level(title(session.permission));
  server->recordAudit(
      sessionEntry(session, "Connect", AuditResult::allowed, "Session started with " + level + ".", server->now()));
  if (session.minor < 1) {
    server->recordAudit(sessionEntry(session, "Version", AuditResult::info,
                                     "The iPad runs Remote Lab 1." + std::to_string(session.minor) +
                                         ". Direct Analysis, interface reader control, file exchange and remote "
                                         "tests need a newer Pollwick on the iPad.",
                                     server->now()));
  }
  server->publish(ClientsChanged{server->connectedClients()});
  noteKeyAddress(session);
}

std::string SessionEngine::replacedDetail(const std::string& replaced, const std::string& newer) {
  return fmt::format("{} {} took the place of {}.", replacedReason, newer, replaced);
}

void SessionEngine::noteKeyAddress(ServerSession& session) {
  const auto server = server_.lock();
  if (!server || !session.peer) return;
  const double now = server->now().sinceReferenceDate;
  const double window = std::chrono::duration<double>(keyAddressWindow).count();
  // Sightings older than the window are forgotten, and with them keys seen
  // from nowhere lately.
  for (auto key = keySightings_.begin(); key != keySightings_.end();) {
    std::erase_if(key->second.addresses, [&](const auto& seen) { return now - seen.second >= window; });
    if (key->second.addresses.empty() && !(key->second.warnedAt && now - *key->second.warnedAt < window)) {
      key = keySightings_.erase(key);
    } else {
      ++key;
    }
  }
  if (keySightings_.size() >= maxKeySightings && !keySightings_.contains(session.peer->fingerprint)) return;
  KeySightings& key = keySightings_[session.peer->fingerprint];
  if (key.addresses.size() < maxAddressesPerKey || key.addresses.contains(session.address)) {
    key.addresses[session.address] = now;
  }
  if (key.addresses.size() < 2 || (key.warnedAt && now - *key.warnedAt < window)) return;
  key.warnedAt = now;
  std::vector<std::string> addresses;
  for (const auto& [address, seen] : key.addresses) addresses.push_back(address);
  server->recordAudit(sessionEntry(session, std::string(keyInUseRequest), AuditResult::info,
                                   fmt::format("The key of {} is in use from two addresses ({}).", session.clientName,
                                               fmt::join(addresses, ", ")),
                                   server->now()));
}

void SessionEngine::rejectHandshake(ServerSession& session, const std::string& reason) {
  const auto server = server_.lock();
  // The entry is written from the session as it stands before the close.
  std::optional<AuditEntry> entry;
  if (server) entry = sessionEntry(session, "Handshake", AuditResult::failed, reason, server->now());
  session.close(reason, Bye{reason, std::nullopt});
  if (server && entry) server->recordAudit(std::move(*entry));
}

}  // namespace pollwick
