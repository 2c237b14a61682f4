#include "pollwick/remote_wire/pinned_peers.hpp"

#include <algorithm>
#include <utility>

#include "pollwick/core/base64.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/remote_wire/json_payload.hpp"

namespace pollwick {

namespace {

constexpr auto pinnedPeerRoles = enumTable<PinnedPeer::Role>({
    {PinnedPeer::Role::server, "server", "Server"},
    {PinnedPeer::Role::client, "client", "Client"},
});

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

void PinnedPeer::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("fingerprint");
  remote_json::writeText(w, fingerprint);
  if (lastHost) {
    w.key("lastHost");
    remote_json::writeText(w, *lastHost);
  }
  if (lastPort) {
    w.key("lastPort");
    w.integer(*lastPort);
  }
  w.key("name");
  remote_json::writeText(w, name);
  w.key("pairedAt");
  json::writeDate(w, pairedAt, remoteDateForm);
  w.key("permission");
  w.integer(rawValue(permission));
  w.key("publicKey");
  remote_json::writeBase64(w, publicKey);
  w.key("role");
  w.string(rawValue(role));
  w.endObject();
}

PinnedPeer PinnedPeer::readJSON(const json::In& in) {
  if (!in.isObject()) in.typeMismatch("an object");
  PinnedPeer peer;
  peer.fingerprint = in["fingerprint"].string();
  peer.publicKey = json::readBase64(in["publicKey"]);
  peer.name = in["name"].string();
  const json::In role = in["role"];
  const auto readRole = pinnedPeerRoleFromRaw(role.string());
  if (!readRole) role.fail(json::JSONError::Kind::dataCorrupted, "not a role");
  peer.role = *readRole;
  const json::In permission = in["permission"];
  const auto level = permissionLevelFromRaw(permission.int64());
  if (!level) permission.fail(json::JSONError::Kind::dataCorrupted, "not a permission level (0 to 4)");
  peer.permission = *level;
  peer.pairedAt = json::readDate(in["pairedAt"], remoteDateForm);
  if (auto host = in.optional("lastHost")) peer.lastHost = host->string();
  if (auto port = in.optional("lastPort")) peer.lastPort = port->integer<std::uint16_t>();
  return peer;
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
