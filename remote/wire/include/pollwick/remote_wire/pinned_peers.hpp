#pragma once

// The peers a device paired with, kept with their public keys
// (`PinnedPeer`, with its stored JSON form), the store of the device's own
// identity and its pinned peers (`IdentityStore`), the store's error, and a
// store that keeps everything in memory (`InMemoryIdentityStore`). The
// persistent store is keychain_identity_store.hpp.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/remote_wire/handshake.hpp"
#include "pollwick/remote_wire/handshake_crypto.hpp"

namespace pollwick {

// A peer this device paired with; every field may be changed (the host
// changes a client's permission and pins the record again).
struct PinnedPeer {
  enum class Role : std::uint8_t {
    server,  // a host this device paired with
    client,  // a client that paired with this host
  };

  std::string fingerprint;  // of publicKey when made; read as stored
  Bytes publicKey;          // P-256, uncompressed X9.63 (65 bytes)
  std::string name;
  Role role = Role::client;
  PermissionLevel permission = PermissionLevel::viewOnly;
  Date pairedAt;
  std::optional<std::string> lastHost;
  std::optional<std::uint16_t> lastPort;

  // A record whose fingerprint is that of `publicKey`.
  static PinnedPeer make(Bytes publicKey, std::string name, Role role, PermissionLevel permission, Date pairedAt,
                         std::optional<std::string> lastHost = std::nullopt,
                         std::optional<std::uint16_t> lastPort = std::nullopt);

  // The role's raw value, a colon and the fingerprint: client:ba7816bf...
  std::string id() const;
  // The public key, checked to be a P-256 point. Throws HandshakeCryptoFailure
  // (badPublicKey).
  Bytes key() const;

  // The stored JSON object: compact, "publicKey" in Base64, "pairedAt" in
  // seconds since 2001, "lastHost" and "lastPort" left out when absent.
  void writeJSON(json::Writer& writer) const;
  // Fails when a key but the last two is missing or mistyped, the key is not
  // Base64, the role another text or the permission outside 0 to 4.
  static PinnedPeer readJSON(const json::In& in);
  // The JSON as bytes. Throws JSONFailure for a date that is not finite.
  Bytes jsonData() const;
  // Throws MessageFailure for anything that is not such an object.
  static PinnedPeer fromJSONData(ByteSpan data);

  friend bool operator==(const PinnedPeer&, const PinnedPeer&) = default;
};

// "server" or "client".
std::string_view rawValue(PinnedPeer::Role role);
// Exactly "server" or "client"; nothing otherwise.
std::optional<PinnedPeer::Role> pinnedPeerRoleFromRaw(std::string_view raw);
// The key a store keeps a peer under: "peer." and the peer's id.
std::string peerAccount(PinnedPeer::Role role, std::string_view fingerprint);
// Oldest pairing first; peers paired at the same moment keep their order.
void sortByPairingDate(std::vector<PinnedPeer>& peers);

std::size_t hashValue(const PinnedPeer& peer);

// Why an identity store failed.
struct IdentityStoreError {
  enum class Kind {
    keychain,  // the item store refused: its result code and the operation
    corrupt,   // stored data is damaged: what is
  };
  Kind kind = Kind::keychain;
  std::int32_t code = 0;       // keychain
  std::string operation;       // keychain: "read", "write", "list peers", "remove peer"
  std::string detail;          // corrupt: "identity", "identity kind"
  std::string problem;         // keychain: what is wrong with a key file, a sentence; usually empty

  static IdentityStoreError keychain(std::int32_t code, std::string operation, std::string problem = {}) {
    return {Kind::keychain, code, std::move(operation), {}, std::move(problem)};
  }
  static IdentityStoreError corrupt(std::string detail) { return {Kind::corrupt, 0, {}, std::move(detail), {}}; }

  // "Key file error -34018 (list peers)." and the problem after it, or
  // "Stored Remote Lab data is damaged: identity.".
  std::string message() const;
  friend bool operator==(const IdentityStoreError&, const IdentityStoreError&) = default;
};

using IdentityStoreFailure = Failure<IdentityStoreError>;

// The one place that holds a device's identity and pinned peers. Shared by
// the threads that use it; each operation is atomic with respect to the
// others. Failures are IdentityStoreFailure, or the key operations' and the
// JSON writer's own.
class IdentityStore {
 public:
  virtual ~IdentityStore();
  // The same key pair on every call for the store's life.
  virtual LocalIdentity identity() = 0;
  // Every pinned peer, oldest pairing first, both roles.
  virtual std::vector<PinnedPeer> pinnedPeers() = 0;
  // Stores `peer` under its id, replacing one of the same role and fingerprint.
  virtual void pin(const PinnedPeer& peer) = 0;
  // Forgets the peer; forgetting one that is not pinned succeeds.
  virtual void remove(PinnedPeer::Role role, std::string_view fingerprint) = 0;
};

// A store that keeps its peers in memory, with a key its maker supplies.
// Never fails.
class InMemoryIdentityStore final : public IdentityStore {
 public:
  // Throws HandshakeCryptoFailure when `key` is no P-256 private scalar.
  explicit InMemoryIdentityStore(const SecretBytes& key);

  LocalIdentity identity() override { return identity_; }
  std::vector<PinnedPeer> pinnedPeers() override;
  void pin(const PinnedPeer& peer) override;
  void remove(PinnedPeer::Role role, std::string_view fingerprint) override;

 private:
  const LocalIdentity identity_;
  std::mutex mutex_;
  std::map<std::string, PinnedPeer, std::less<>> peers_;
};

}  // namespace pollwick

template <>
struct std::hash<pollwick::PinnedPeer> {
  std::size_t operator()(const pollwick::PinnedPeer& v) const { return pollwick::hashValue(v); }
};
