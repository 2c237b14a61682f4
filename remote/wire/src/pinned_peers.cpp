#include "pollwick/remote_wire/pinned_peers.hpp"

#include <algorithm>
#include <utility>

#include "pollwick/core/base64.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/remote_wire/json_payload.hpp"

#include "payload_json.hpp"

namespace pollwick {

namespace {

constexpr auto pinnedPeerRoles = enumTable<PinnedPeer::Role>({
    {PinnedPeer::Role::server, "server", "Server"},
    {PinnedPeer::Role::client, "client", "Client"},
});

constexpr auto pinnedPeerFields = record::fields(
    record::field("fingerprint", &PinnedPeer::fingerprint),
    record::field("publicKey", &PinnedPeer::publicKey, remote_json::base64), record::field("name", &PinnedPeer::name),
    record::field("role", &PinnedPeer::role, record::rawText([](const json::In& in) {
                    const auto role = pinnedPeerRoles.fromRaw(in.string());
                    if (!role) in.fail(json::JSONError::Kind::dataCorrupted, "not a role");
                    return *role;
                  })),
    record::field("permission", &PinnedPeer::permission, remote_json::permissionNumber),
    record::field("pairedAt", &PinnedPeer::pairedAt), record::field("lastHost", &PinnedPeer::lastHost),
    record::field("lastPort", &PinnedPeer::lastPort));

}  // namespace

std::string_view rawValue(PinnedPeer::Role role) { return pinnedPeerRoles.rawValue(role); }
std::optional<PinnedPeer::Role> pinnedPeerRoleFromRaw(std::string_view raw) { return pinnedPeerRoles.fromRaw(raw); }

std::string peerAccount(PinnedPeer::Role role, std::string_view fingerprint) {
  std::string account = "peer.";
  account += rawValue(role);
  account += ':';
  account += fingerprint;
  return account;
}

void sortByPairingDate(std::vector<PinnedPeer>& peers) {
  std::stable_sort(peers.begin(), peers.end(),
                   [](const PinnedPeer& a, const PinnedPeer& b) { return a.pairedAt < b.pairedAt; });
}

// PinnedPeer.

PinnedPeer PinnedPeer::make(Bytes publicKey, std::string name, Role role, PermissionLevel permission, Date pairedAt,
                            std::optional<std::string> lastHost, std::optional<std::uint16_t> lastPort) {
  PinnedPeer peer;
  peer.fingerprint = KeyFingerprint::of(publicKey);
  peer.publicKey = std::move(publicKey);
  peer.name = std::move(name);
  peer.role = role;
  peer.permission = permission;
  peer.pairedAt = pairedAt;
  peer.lastHost = std::move(lastHost);
  peer.lastPort = lastPort;
  return peer;
}

std::string PinnedPeer::id() const {
  std::string out(rawValue(role));
  out += ':';
  out += fingerprint;
  return out;
}

Bytes PinnedPeer::key() const {
  if (!isP256PublicKey(publicKey)) {
    throw HandshakeCryptoFailure(HandshakeCryptoError{HandshakeCryptoError::Kind::badPublicKey, {}});
  }
  return publicKey;
}

void PinnedPeer::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, pinnedPeerFields); }

PinnedPeer PinnedPeer::readJSON(const json::In& in) {
  return remote_json::readRecord<PinnedPeer>(in, pinnedPeerFields);
}

Bytes PinnedPeer::jsonData() const { return jsonPayload(*this); }

PinnedPeer PinnedPeer::fromJSONData(ByteSpan data) { return fromJSONPayload<PinnedPeer>(data); }

std::size_t hashValue(const PinnedPeer& peer) {
  Hasher h;
  h.addText(peer.fingerprint);
  h.addText(std::string_view(reinterpret_cast<const char*>(peer.publicKey.data()), peer.publicKey.size()));
  h.addText(peer.name);
  h.add(static_cast<std::uint64_t>(peer.role));
  h.addSigned(rawValue(peer.permission));
  h.addDouble(peer.pairedAt.sinceReferenceDate);
  h.add(peer.lastHost.has_value());
  h.addText(peer.lastHost.value_or(""));
  h.add(peer.lastPort.has_value());
  h.add(peer.lastPort.value_or(0));
  return h.value();
}

// IdentityStoreError.

std::string IdentityStoreError::message() const {
  if (kind == Kind::corrupt) return "Stored Remote Lab data is damaged: " + detail + ".";
  std::string text(PlatformTexts::text(PlatformTexts::Key::keychainErrorName));
  text += ' ';
  text += std::to_string(code);
  text += " (" + operation + ").";
  if (!problem.empty()) text += " " + problem;
  return text;
}

// InMemoryIdentityStore.

IdentityStore::~IdentityStore() = default;

InMemoryIdentityStore::InMemoryIdentityStore(const SecretBytes& key) : identity_(LocalIdentity::software(key)) {}

std::vector<PinnedPeer> InMemoryIdentityStore::pinnedPeers() {
  std::vector<PinnedPeer> peers;
  {
    const std::lock_guard lock(mutex_);
    peers.reserve(peers_.size());
    for (const auto& [id, peer] : peers_) peers.push_back(peer);
  }
  sortByPairingDate(peers);
  return peers;
}

void InMemoryIdentityStore::pin(const PinnedPeer& peer) {
  std::string id = peer.id();
  const std::lock_guard lock(mutex_);
  peers_.insert_or_assign(std::move(id), peer);
}

void InMemoryIdentityStore::remove(PinnedPeer::Role role, std::string_view fingerprint) {
  std::string id(rawValue(role));
  id += ':';
  id += fingerprint;
  const std::lock_guard lock(mutex_);
  peers_.erase(id);
}

}  // namespace pollwick
