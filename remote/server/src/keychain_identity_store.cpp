#include "pollwick/remote_server/keychain_identity_store.hpp"

#include <openssl/crypto.h>

#include <utility>

#include "pollwick/remote_server/key_files.hpp"
#include "pollwick/remote_wire/json_payload.hpp"

namespace pollwick {

namespace {

constexpr std::string_view identityAccount = "identity";
constexpr std::string_view peerAccountPrefix = "peer.";
constexpr std::uint8_t softwareKeyKind = 0;

// Secret bytes in an ordinary buffer, wiped when the buffer goes.
struct WipedOnExit {
  Bytes& bytes;
  ~WipedOnExit() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

[[noreturn]] void failKeychain(const KeychainOutcome& outcome, std::string operation) {
  fail(IdentityStoreError::keychain(outcome.code, std::move(operation), outcome.problem));
}

}  // namespace

KeychainItemBackend::~KeychainItemBackend() = default;

KeychainIdentityStore::KeychainIdentityStore(std::string service, std::shared_ptr<KeychainItemBackend> backend)
    : service_(std::move(service)), backend_(std::move(backend)) {}

std::shared_ptr<KeychainIdentityStore> KeychainIdentityStore::overKeyFiles(std::string service) {
  return std::make_shared<KeychainIdentityStore>(std::move(service), std::make_shared<KeyFileItems>());
}

bool KeychainIdentityStore::usesDataProtection() const {
  const std::lock_guard lock(mutex_);
  return useDataProtection_;
}

std::optional<Bytes> KeychainIdentityStore::readItem(const std::string& account) {
  for (;;) {
    KeychainOutcome outcome = backend_->read(service_, account, useDataProtection_);
    if (outcome.code == KeychainStatus::success) {
      if (!outcome.data) fail(IdentityStoreError::keychain(KeychainStatus::decodeFailed, "read"));
      return std::move(outcome.data);
    }
    if (outcome.code == KeychainStatus::itemNotFound) return std::nullopt;
    if (outcome.code == KeychainStatus::missingEntitlement && useDataProtection_) {
      useDataProtection_ = false;  // once: the next refusal is the answer
      continue;
    }
    failKeychain(outcome, "read");
  }
}

void KeychainIdentityStore::writeItem(const std::string& account, ByteSpan data) {
  for (;;) {
    const KeychainOutcome updated = backend_->update(service_, account, data, useDataProtection_);
    if (updated.code == KeychainStatus::success) return;
    if (updated.code == KeychainStatus::itemNotFound) {
      const KeychainOutcome added = backend_->add(service_, account, data, useDataProtection_);
      if (added.code == KeychainStatus::success) return;
      failKeychain(added, "write");
    }
    if (updated.code == KeychainStatus::missingEntitlement && useDataProtection_) {
      useDataProtection_ = false;
      continue;
    }
    failKeychain(updated, "write");
  }
}

LocalIdentity KeychainIdentityStore::identity() {
  const std::lock_guard lock(mutex_);
  if (!cached_) cached_ = loadOrMakeIdentity();
  return *cached_;
}

LocalIdentity KeychainIdentityStore::loadOrMakeIdentity() {
  if (std::optional<Bytes> record = readItem(std::string(identityAccount))) {
    const WipedOnExit wipe{*record};
    if (record->empty()) fail(IdentityStoreError::corrupt("identity"));
    // Kind 1, a key held by a hardware key store, cannot be used here.
    if ((*record)[0] != softwareKeyKind) fail(IdentityStoreError::corrupt("identity kind"));
    try {
      return LocalIdentity::software(SecretBytes(ByteSpan(*record).subspan(1)));
    } catch (const HandshakeCryptoFailure& failure) {
      // Bytes that are no private key: damaged data, said as such rather
      // than in the words of a peer's bad key.
      if (failure.error.kind != HandshakeCryptoError::Kind::badPublicKey) throw;
      fail(IdentityStoreError::corrupt("identity key"));
    }
  }
  // No identity yet: a new software key, kept before it is used. A random
  // scalar outside the curve's order is drawn again (odds about 2^-32).
  for (;;) {
    const SecretBytes key = HandshakeCrypto::randomKey();
    std::optional<LocalIdentity> made;
    try {
      made = LocalIdentity::software(key);
    } catch (const HandshakeCryptoFailure& failure) {
      if (failure.error.kind != HandshakeCryptoError::Kind::badPublicKey) throw;
      continue;
    }
    Bytes record{softwareKeyKind};
    const WipedOnExit wipe{record};
    record.insert(record.end(), key.reveal().begin(), key.reveal().end());
    writeItem(std::string(identityAccount), record);
    return *made;
  }
}

std::vector<PinnedPeer> KeychainIdentityStore::pinnedPeers() {
  std::vector<PinnedPeer> peers;
  {
    const std::lock_guard lock(mutex_);
    KeychainOutcome outcome = backend_->list(service_, useDataProtection_);
    if (outcome.code == KeychainStatus::itemNotFound) return {};
    if (outcome.code != KeychainStatus::success || !outcome.items) failKeychain(outcome, "list peers");
    for (KeychainItem& item : *outcome.items) {
      if (!item.data) continue;
      const WipedOnExit wipe{*item.data};  // the identity's item is listed too
      if (!item.account || !item.account->starts_with(peerAccountPrefix)) continue;
      try {
        peers.push_back(PinnedPeer::fromJSONData(*item.data));
      } catch (const MessageFailure&) {
        // A damaged peer is left out, and left in the store.
      }
    }
  }
  sortByPairingDate(peers);
  return peers;
}

void KeychainIdentityStore::pin(const PinnedPeer& peer) {
  const Bytes data = peer.jsonData();
  const std::string account = peerAccount(peer.role, peer.fingerprint);
  const std::lock_guard lock(mutex_);
  writeItem(account, data);
}

void KeychainIdentityStore::remove(PinnedPeer::Role role, std::string_view fingerprint) {
  const std::string account = peerAccount(role, fingerprint);
  const std::lock_guard lock(mutex_);
  const KeychainOutcome outcome = backend_->remove(service_, account, useDataProtection_);
  if (outcome.code != KeychainStatus::success && outcome.code != KeychainStatus::itemNotFound) {
    failKeychain(outcome, "remove peer");
  }
}

}  // namespace pollwick
