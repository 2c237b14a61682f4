#pragma once

// The server's sessions from the accepted socket to the active phase: the
// pre-shared keys a new listener offers, acceptance (local addresses only,
// the session limit, places for connections still in TLS in which a new
// connection takes the place of the one whose client owes its answer the
// longest), pairing attempts counted from their key exchange, at most two
// sessions per pinned key, the routing of each received frame by the
// session's phase, the Remote Lab handshake (Hello, proofs, pairing
// completion, session start) and the end of a session (handshake deadline,
// close, failed pairing attempts). Messages of an active session go to a `SessionRequestHandler`.
// Everything runs on the server's queue.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/remote_server/remote_lab_server.hpp"
#include "pollwick/remote_server/server_session.hpp"

namespace pollwick {

// What the active phase hands on.
class SessionRequestHandler {
 public:
  virtual ~SessionRequestHandler();
  // Every message of an active session (the handshake's own included).
  virtual void dispatch(ServerSession& session, ClientMessage message) = 0;
  // Event batches, then transfers; called for active sessions only.
  virtual void pumpBatches(ServerSession& session) = 0;
  // The session left `sessions`.
  virtual void sessionEnded(ServerSession& /*session*/) {}
  // The Mac user changed the session's level (now `session.permission`)
  // from `previous`.
  virtual void permissionChanged(ServerSession& /*session*/, PermissionLevel /*previous*/) {}
};

// The times the session engine works with; tests shorten them.
struct SessionTiming {
  // A connection whose bytes wait to leave and none has left for this long
  // is a peer that stopped reading, and closes.
  std::chrono::nanoseconds stallTimeout = FramedConnection::defaultStallTimeout;
};

class SessionEngine : public ServerEngine, public std::enable_shared_from_this<SessionEngine> {
 public:
  static constexpr std::chrono::seconds handshakeDeadline{10};
  // Connections still in TLS, at most, in all and from one address (one
  // address group: see addressGroup), apart from the sessions past TLS
  // (`maxSessions`). One more takes the place of one of them (of its own
  // group when that holds two): the one accepted first (nothing a client
  // sends moves it in that order), drawn with OpenSSL's generator among
  // those accepted at the same moment. A genuine client's handshake is over
  // about a round trip after its acceptance (its ClientHello comes with its
  // connection), while a client without the key holds its place only until
  // it is the oldest, so a stream of newcomers keeps a client out only when
  // it fills every place
  // within the client's handshake: above about maxTLSConnections / round
  // trip newcomers a second (about 1,280 on a 200 ms link; on a 50 ms one
  // more than the server answers ClientHellos). A place is cheap (no TLS
  // state before the whole ClientHello is in, handshake-sized buffers let
  // go between flights), so the places hold a slow link's handshakes; the
  // open-file limit is raised for them when the server starts.
  static constexpr std::size_t maxTLSConnections = 256;
  static constexpr std::size_t maxTLSConnectionsPerAddress = 2;
  // Before one leaves, what its client has sent already is taken in (its
  // answer may wait behind the server's other work); one that answered
  // stays and the pick is made again, this many times at most.
  static constexpr std::size_t maxLooksBeforeMakingRoom = 8;
  // Pairing attempts running at once from one address group: one host
  // never holds the whole allowance of a code while the tablet tries.
  static constexpr std::size_t maxPairingAttemptsPerAddress = 1;
  // Sessions past TLS on one pinned key, at most: a newer one closes the
  // oldest, so one key never holds every session (and a client that comes
  // back after losing its network is not kept out by its dead sessions).
  static constexpr std::size_t maxSessionsPerKey = 2;
  // A pinned key whose sessions come from two addresses within this long
  // is one that another device may hold a copy of: an entry under
  // keyInUseRequest says so, once within the window. Keys watched, and
  // addresses noted for one, at most.
  static constexpr std::chrono::seconds keyAddressWindow{60};
  static constexpr std::size_t maxKeySightings = 256;
  static constexpr std::size_t maxAddressesPerKey = 16;
  static constexpr std::string_view keyInUseRequest = AuditLog::keyInUseRequest;

  static constexpr std::string_view tooManyConnections = "Too many connections.";
  static constexpr std::string_view pairingAttemptRunning =
      "Another pairing attempt is in progress. Try again in a moment.";
  static constexpr std::string_view replacedReason = "Replaced by a newer connection from this iPad.";
  static inline const std::string_view notPairingConnection =
      PlatformTexts::text(PlatformTexts::Key::remoteNotPairingConnection);
  static constexpr std::string_view notLocal = "Not a local-network address.";
  static constexpr std::string_view handshakeTimeoutReason = "Handshake timeout";
  static constexpr std::string_view handshakeTimeoutBye = "Handshake took too long.";

  using Timing = SessionTiming;

  // `loop` serves the accepted sockets' connections; `handler` the active
  // phase (nothing: active messages are ignored).
  SessionEngine(std::shared_ptr<SocketLoop> loop, std::shared_ptr<SessionRequestHandler> handler = nullptr,
                Timing timing = {});

  const Timing& timing() const { return timing_; }
  // For connections accepted from now on.
  void setTiming(Timing timing) { timing_ = timing; }

  void setRequestHandler(std::shared_ptr<SessionRequestHandler> handler) { handler_ = std::move(handler); }
  const std::shared_ptr<SessionRequestHandler>& requestHandler() const { return handler_; }
  // The server, while it exists.
  std::shared_ptr<RemoteLabServer> server() const { return server_.lock(); }

  // The process's soft limit of open files raised to its hard one, once in
  // the process's life (the places in TLS, the sessions and their listener
  // each hold a socket; the default soft limit of 1,024 leaves the rest of
  // the program little room); the soft limit it set, or the one it found
  // when it could not. Every child the process makes with fork()
  // afterwards gets the soft limit it found back (a fork handler), so the
  // programs Pollwick starts (Qt's detached programs and the desktop's
  // default applications are forked) run with the limit they would have
  // had; a clone without fork handlers (QProcess::start, posix_spawn) would
  // not, and Pollwick starts nothing that way. Called when the engine is
  // attached to its server.
  static std::uint64_t raiseOpenFileLimit();

  // ServerEngine.
  void attach(const std::shared_ptr<RemoteLabServer>& server) override;
  std::shared_ptr<ServerSessionPort> accept(int fd, std::shared_ptr<const TLSOptions> tls) override;
  std::vector<PSKEntry> preSharedKeys() override;
  void pumpBatches(ServerSessionPort& session) override;
  void permissionChanged(ServerSessionPort& session, PermissionLevel previous) override;

  // What the per-address limits count a peer's address text under: the
  // address itself, an IPv4-mapped IPv6 one as its IPv4 address, in one
  // spelling. (Every host of a link shares its /64s, so a /64 would put an
  // attacker in the tablet's group; one host may take many addresses of
  // either family, so the per-address limits bound what one address holds,
  // and the pick above is what keeps a paired client in.)
  static std::string addressGroup(std::string_view address);

  // A session over any transport from `address` (the peer's address as text,
  // and whether it is local): the checks of acceptance, then the session,
  // stored in `sessions` and started. Nothing when refused.
  std::shared_ptr<ServerSession> admit(std::shared_ptr<SessionTransport> transport, const std::string& address,
                                       bool isLocal);

  // The connection's reports, by phase.
  // The TLS key exchange found `identity` in the list: a pairing attempt
  // counts from here; one beside another from its address group, or past
  // the code's allowance, is refused.
  bool identityOffered(ServerSession& session, std::string_view identity);
  void sessionReady(ServerSession& session);
  void handleFrame(ServerSession& session, const Frame& frame);
  void connectionClosed(ServerSession& session, std::optional<std::string> reason);
  void handshakeTimedOut(ServerSession& session);

  // The handshake.
  void handleHello(ServerSession& session, Hello hello);
  void handleAuth(ServerSession& session, const AuthProof& proof);
  // Sends a Bye with `reason`, closes, and records a failed "Handshake".
  void rejectHandshake(ServerSession& session, const std::string& reason);

  // The server's Hello: platform "Linux", the capabilities in their order,
  // a fresh nonce and the identity's public key.
  Hello serverHello() const;

 private:
  // Why a connection from `address` is refused now, or nothing.
  std::optional<std::string_view> refusal(const std::string& address, bool isLocal) const;
  void refuseConnection(const std::string& address, std::string_view detail, std::string request = "Connect");
  // When a connection from `address` would pass the places of connections
  // in TLS, closes the one accepted first; false when there is none.
  bool makeRoomInTLS(const std::string& address);
  // The handshake deadline: one task on the queue, due at the earliest
  // deadline of a session not yet active, so a closed connection leaves
  // nothing waiting behind it.
  void scheduleDeadlines();
  void closeLateHandshakes();
  // Closes the oldest sessions past TLS on the key `session` offered while
  // it would make more than maxSessionsPerKey.
  void limitSessionsOfKey(ServerSession& session);
  // The close reason of a session replaced by a newer one on its key: both
  // addresses.
  static std::string replacedDetail(const std::string& replaced, const std::string& newer);
  // Notes the active session's key and address; a key seen from a second
  // address within the window records the warning entry.
  void noteKeyAddress(ServerSession& session);
  // Creates the session, stores it and starts its transport.
  std::shared_ptr<ServerSession> open(std::shared_ptr<SessionTransport> transport, const std::string& address);
  // Whether `sessions` holds this very session.
  bool isCurrent(const ServerSession& session) const;
  void startSession(ServerSession& session);
  // Tells the request handler, once, that the session ended.
  void reportEnd(ServerSession& session);
  // The server's identity with the agreement on a pinned client's key kept:
  // it is the same for every session of that client (its TLS key comes from
  // it too) and the costliest step of answering a Hello.
  LocalIdentity agreeingIdentity(const LocalIdentity& identity);

  std::shared_ptr<SocketLoop> loop_;
  std::shared_ptr<SessionRequestHandler> handler_;
  Timing timing_;
  std::weak_ptr<RemoteLabServer> server_;
  static constexpr std::size_t keptAgreements = 64;
  using Agreements = std::vector<std::pair<Bytes, SecretBytes>>;
  std::shared_ptr<Agreements> agreements_ = std::make_shared<Agreements>();
  std::uint64_t admissions_ = 0;
  std::vector<std::string> listedIdentities_;  // of the newest preSharedKeys
  std::optional<std::chrono::nanoseconds> deadlineDue_;  // on the queue's clock, while a look is posted
  struct KeySightings {
    std::map<std::string, double> addresses;  // address, last seen (seconds since the reference date)
    std::optional<double> warnedAt;
  };
  std::map<std::string, KeySightings> keySightings_;  // by the pinned peer's fingerprint
};

}  // namespace pollwick
