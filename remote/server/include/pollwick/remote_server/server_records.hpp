#pragma once

// The Remote Lab server's records: its configuration, its state, the events
// it gives the host, the audit entries with their stored JSON, the host's
// view of a connected client, and the audit log (at most 2000 entries, each
// text cut to 1024 bytes).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/remote_server/pairing_codes.hpp"
#include "pollwick/remote_server/pinned_peers.hpp"
#include "pollwick/remote_wire/handshake.hpp"
#include "pollwick/remote_wire/transfer_manifest.hpp"

namespace pollwick {

// What uploads take up while they are received or wait for the user's
// decision: bytes and files.
struct StagedUse {
  std::int64_t bytes = 0;
  std::int64_t files = 0;
  friend bool operator==(const StagedUse&, const StagedUse&) = default;
};

// The room of uploads that are received or wait for the user's decision:
// at most `bytes` and `files` over every client, and half of each for one
// client, so one client cannot shut the others out.
struct StagingQuota {
  std::int64_t bytes = 268'435'456;
  std::int64_t files = 64;

  StagingQuota perClient() const { return {bytes / 2, files / 2}; }
  // Whether `adding` fits beside what everyone (`total`) and the sending
  // client (`client`) hold; a total equal to the room passes.
  bool fits(StagedUse total, StagedUse client, StagedUse adding) const;
  friend bool operator==(const StagingQuota&, const StagingQuota&) = default;
};

struct RemoteLabServerConfiguration {
  std::string name;        // advertised service name, serverName, Hello name
  std::string appVersion;  // stated in the server's Hello
  std::uint16_t port = 0;  // 0: any free port
  bool advertise = true;
  bool loopbackOnly = false;  // listen on 127.0.0.1 alone
  bool sharePayloads = false;
  std::int64_t historyCapacity = 200'000;  // below 1 counts as 1
  std::uint64_t maxBacklog = 50'000;
  std::int64_t maxSessions = 8;
  bool compressBatches = true;
  std::optional<std::filesystem::path> transferDirectory;
  TransferLimits transferLimits{};
  std::int64_t maxStagedBytes = 268'435'456;
  std::int64_t maxStagedFiles = 64;

  StagingQuota stagingQuota() const { return {maxStagedBytes, maxStagedFiles}; }

  // historyCapacity, at least 1.
  std::size_t effectiveHistoryCapacity() const {
    return historyCapacity < 1 ? 1 : static_cast<std::size_t>(historyCapacity);
  }
};

struct RemoteLabServerState {
  enum class Kind : std::uint8_t { stopped, starting, running, failed };
  Kind kind = Kind::stopped;
  std::uint16_t port = 0;  // running
  std::string message;     // failed: for the user

  static RemoteLabServerState stopped() { return {}; }
  static RemoteLabServerState starting() { return {Kind::starting, 0, {}}; }
  static RemoteLabServerState running(std::uint16_t port) { return {Kind::running, port, {}}; }
  static RemoteLabServerState failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }

  bool isStopped() const { return kind == Kind::stopped; }
  bool isRunning() const { return kind == Kind::running; }
  // starting or running.
  bool isLive() const { return kind == Kind::starting || kind == Kind::running; }
  // "stopped", "starting", "running(port: 5000)", "failed(<message>)".
  std::string description() const;

  friend bool operator==(const RemoteLabServerState&, const RemoteLabServerState&) = default;
};

std::size_t hashValue(const RemoteLabServerState& state);

enum class AuditResult : std::uint8_t { allowed, refused, failed, info };

// "allowed", "refused", "failed", "info".
std::string_view rawValue(AuditResult result);
std::optional<AuditResult> auditResultFromRaw(std::string_view raw);
// "Allowed", "Refused", "Failed", "Info".
std::string_view title(AuditResult result);

struct AuditEntry {
  // The client of the server's own entries, and of a pairing attempt whose
  // client is not known.
  static constexpr std::string_view serverClient = "\u2014";
  static constexpr std::string_view unknownClient = "Unknown";

  UUID id;
  Date date;
  std::string client;
  std::optional<std::string> fingerprint;
  std::optional<std::string> address;
  std::string request;
  std::optional<PermissionLevel> required;
  std::optional<PermissionLevel> granted;
  AuditResult result = AuditResult::info;
  std::string detail;

  // An `info` entry of the server itself, with a new id.
  static AuditEntry server(std::string request, std::string detail, Date date);

  // Keys are the field names, optional ones left out when empty; `date` in
  // `dates` (on the wire seconds since 2001; the host's log file keeps ISO
  // 8601 text in whole seconds), levels as their numbers, the result as its
  // text.
  void writeJSON(json::Writer& writer, DateForm dates = DateForm::secondsSinceReferenceDate) const;
  // Fails for a missing or mistyped key but the optional ones, a date not
  // in `dates`, a result that is none of the four texts, a level outside 0
  // to 4.
  static AuditEntry readJSON(const json::In& in, DateForm dates = DateForm::secondsSinceReferenceDate);
  // Throws JSONFailure for a date that is not finite.
  Bytes jsonData() const;
  // Throws MessageFailure for anything that is not such an object.
  static AuditEntry fromJSONData(ByteSpan data);

  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};

std::size_t hashValue(const AuditEntry& entry);

// One active session as the host shows it.
struct ConnectedClient {
  UUID id;  // the session's
  std::string name;
  std::string platform;
  std::string fingerprint;  // of the pinned peer; empty without one
  PermissionLevel permission = PermissionLevel::viewOnly;
  std::string address;
  Date connectedAt;
  bool subscribed = false;
  std::uint64_t droppedEvents = 0;

  friend bool operator==(const ConnectedClient&, const ConnectedClient&) = default;
};

std::size_t hashValue(const ConnectedClient& client);

// Oldest connection first; clients connected at the same moment keep their
// order.
void sortByConnectionDate(std::vector<ConnectedClient>& clients);

// What the server tells its host.
struct ClientsChanged {
  std::vector<ConnectedClient> clients;
  friend bool operator==(const ClientsChanged&, const ClientsChanged&) = default;
};
struct PairingChanged {
  std::optional<PairingOffer> offer;  // nothing: no code any more
  friend bool operator==(const PairingChanged&, const PairingChanged&) = default;
};
struct PeerPaired {
  PinnedPeer peer;
  friend bool operator==(const PeerPaired&, const PeerPaired&) = default;
};
using RemoteLabServerEvent =
    std::variant<RemoteLabServerState, ClientsChanged, AuditEntry, PairingChanged, PeerPaired>;

// How many unread events the host's stream keeps.
inline constexpr std::size_t serverEventBacklog = 500;

// The audit log: oldest first, at most `capacity` entries. Every text of a
// recorded entry is made visible (PeerText::visible: no control, line
// separator or bidirectional formatting character survives, since names,
// labels and reasons may come from clients) and cut to `maxTextBytes`
// between two user-perceived characters, ending in "…" (the log is kept
// whole in memory).
//
// Refusals of connections that have no session (client "Unknown", result
// refused) fold: one from the same address, for the same request and
// reason, within a minute of the first one's date is not recorded again but
// counted in the first one's detail ("… Refused 37 times within a minute."),
// so a flood of connections leaves one entry per address and minute. A
// session's entries fold the same way, per client (its name, key and
// address), request, result and reason ("… Allowed 12 times within a
// minute.", "… Failed 3 times …", "… Noted 5 times …"), so a paired client
// that repeats a request, allowed or refused, leaves one entry a minute.
// The entry keeps its id: `takeUpdated` gives the entries whose count grew,
// for the host to replace its copies by id.
//
// A key's warning that it is in use from two addresses ("Key in use") folds
// too, for good: one entry per key, wherever its warnings come from, whose
// `date` moves to the latest warning and whose detail counts them ("…
// Noted 2100 times."), given again by `takeUpdated`. Once a warning comes
// from another address than the first or names other addresses, the detail
// also names the three addresses the latest warnings came from and counts
// the others ("… Most recently from 10.0.0.9, 10.0.0.8 and 10.0.0.7, and
// 1989 other addresses. Noted 1992 times."), so a copy of a key that roams
// addresses leaves one entry, not one an address.
//
// A full log drops its oldest entry that is not kept (`isKept`): what only
// the Mac user's own actions write, a pairing code's five failed attempts
// at most each, a key's warnings, is never pushed out by floods of
// refusals or requests. A client that holds maxEntriesPerClient entries
// that are not kept drops its own oldest instead (`entryToDrop`), so what
// one client varies (other requests, other reasons, a request a minute)
// pushes out at most that many entries of others. A log of nothing but
// kept entries drops its oldest key warning first, so nothing a client
// repeats pushes out the pairings, codes and permission changes.
class AuditLog {
 public:
  static constexpr std::size_t capacity = 2000;
  static constexpr std::size_t maxTextBytes = 1024;
  static constexpr double foldSeconds = 60;
  // Refusals from one address fold into its entry within a minute; the log
  // holds at most this many such entries of single addresses. Past them,
  // refusals fold coarser, into one entry per address range (an IPv4 /24,
  // an IPv6 /64), at most maxRangeFolds of them, and past those into one
  // "many addresses" entry per request and reason; a coarse entry counts
  // on, dated at its latest refusal, for as long as it is in the log. So a
  // stream of refusals from any number of addresses, however long, holds at
  // most maxFolds + maxRangeFolds + one entry per reason (the reasons are
  // the server's own few texts), and pushes out no more than those. The
  // addresses of paired clients' sessions (the latest maxClientAddresses)
  // keep entries of their own past maxFolds, so a paired client's refusal
  // is always counted in an entry that names its address.
  static constexpr std::size_t maxFolds = 1024;
  static constexpr std::size_t maxRangeFolds = 64;
  static constexpr std::size_t maxClientAddresses = 64;
  // The entries that are not kept one client (`holderOf`) holds before a
  // full log drops its own oldest for its next one.
  static constexpr std::size_t maxEntriesPerClient = 100;
  static constexpr std::string_view keyInUseRequest = "Key in use";
  // Addresses a key's entry tells apart, at most; beyond, each warning
  // from an address not among them counts as a new one.
  static constexpr std::size_t maxKeyAddresses = 1024;

  // Pairing attempts that failed and pairings ("Pair", not refused), codes
  // shown, used up or expired ("Show pairing code", "Pairing code"),
  // permission changes, removed pairings, and a key in use from two
  // addresses.
  static bool isKept(const AuditEntry& entry);
  // A key's "Key in use" warning.
  static bool isKeyWarning(const AuditEntry& entry);
  // A refusal's reason without the count a fold added to it ("Too many
  // connections." of "Too many connections. Refused 5 times …").
  static std::string_view refusalReason(const AuditEntry& entry);
  // Whose share of the log an entry counts in: the pinned key's
  // fingerprint, else the address; nothing for the server's own entries and
  // the coarse refusal entries.
  static std::optional<std::string_view> holderOf(const AuditEntry& entry);
  // The entry of [first, last) a full log drops to make room for
  // `incoming`: the oldest entry of incoming's holder once it holds
  // maxEntriesPerClient that are not kept, else the oldest that is not
  // kept, else the oldest key warning, else the oldest. The host's copy
  // drops by the same rule.
  template <class Iterator>
  static Iterator entryToDrop(Iterator first, Iterator last, const AuditEntry& incoming);

  // Appends the entry (its texts made visible and cut) and gives it as kept,
  // valid until the log changes again; nothing when it folded into an
  // earlier refusal.
  const AuditEntry* record(AuditEntry entry);
  // The folded entries whose count grew since the last call, as they stand.
  std::vector<AuditEntry> takeUpdated();
  const std::deque<AuditEntry>& entries() const { return entries_; }

 private:
  struct Fold {
    AuditResult result = AuditResult::refused;
    std::string detail;  // the first entry's, as kept
    UUID id;             // of the entry counting them
    Date since;
    std::int64_t count = 1;
    bool updated = false;
  };
  // A key's warnings counted in one entry.
  struct Repeat {
    std::string fingerprint;
    std::string detail;  // the first warning's, as kept
    UUID id;             // of the entry counting them
    std::int64_t count = 1;
    bool updated = false;
    // The addresses the warnings came from: the latest three, newest
    // first, and every one told apart (at most maxKeyAddresses), with how
    // many there were.
    std::deque<std::string> recent;
    std::set<std::string> seen;
    std::int64_t addresses = 0;
    // A warning came from another address than the first, or named others.
    bool roams = false;

    void note(const std::optional<std::string>& address);
    std::string countedDetail() const;
  };
  // Refusals of addresses past maxFolds, counted in one entry.
  struct CoarseFold {
    std::string request;
    std::string detail;  // the first refusal's, as kept
    std::string range;   // empty: many addresses
    UUID id;             // of the entry counting them
    std::int64_t count = 1;
    bool updated = false;
    std::deque<std::string> recent;  // the latest three addresses, newest first

    void note(const std::string& address);
    std::string countedDetail() const;
  };
  static std::string foldKey(const AuditEntry& entry);
  // Ends the folds whose minute is over as of `now` (their last count taken).
  void endFolds(Date now);
  bool foldInto(const AuditEntry& entry);
  // Folds a refusal past the single addresses; false when it starts an
  // entry of its own (made here).
  bool foldCoarse(const AuditEntry& entry);
  bool repeatInto(const AuditEntry& entry);
  AuditEntry* find(const UUID& id);
  void dropOne(const AuditEntry& incoming);
  // Remembers the address of a paired client's session (an allowed entry
  // with a key).
  void noteClientAddress(const AuditEntry& entry);
  bool isClientAddress(const std::string& address) const;

  std::deque<AuditEntry> entries_;
  // By request, address and reason: the folds of one key, oldest first.
  std::map<std::string, std::vector<Fold>> folds_;
  std::size_t foldCount_ = 0;
  // No fold's minute is over before this date (a bound, kept by endFolds).
  double foldsEndFrom_ = std::numeric_limits<double>::infinity();
  std::deque<Repeat> repeats_;  // oldest first
  std::deque<CoarseFold> coarse_;  // oldest first
  std::size_t addressEntries_ = 0;  // refusal entries of one address in the log
  std::deque<std::string> clientAddresses_;  // newest first
};

template <class Iterator>
Iterator AuditLog::entryToDrop(Iterator first, Iterator last, const AuditEntry& incoming) {
  if (const auto holder = holderOf(incoming)) {
    const auto own = [&](const AuditEntry& e) { return holderOf(e) == holder && !isKept(e); };
    // Counted from the newest: a client at its share has written lately.
    std::size_t held = 0;
    for (Iterator it = last; it != first && held < maxEntriesPerClient;) held += own(*--it) ? 1 : 0;
    if (held >= maxEntriesPerClient) return std::find_if(first, last, own);
  }
  Iterator dropped = std::find_if(first, last, [](const AuditEntry& e) { return !isKept(e); });
  if (dropped == last) dropped = std::find_if(first, last, isKeyWarning);
  return dropped == last ? first : dropped;
}

// `text` when it is at most `maxBytes` bytes, else its longest prefix
// ending between two user-perceived characters that leaves room for "…",
// then "…". Invalid UTF-8 is repaired first.
std::string cutAuditText(std::string_view text, std::size_t maxBytes = AuditLog::maxTextBytes);

}  // namespace pollwick

template <>
struct std::hash<pollwick::AuditEntry> {
  std::size_t operator()(const pollwick::AuditEntry& e) const noexcept { return pollwick::hashValue(e); }
};
template <>
struct std::hash<pollwick::RemoteLabServerState> {
  std::size_t operator()(const pollwick::RemoteLabServerState& s) const noexcept { return pollwick::hashValue(s); }
};
template <>
struct std::hash<pollwick::ConnectedClient> {
  std::size_t operator()(const pollwick::ConnectedClient& c) const noexcept { return pollwick::hashValue(c); }
};
