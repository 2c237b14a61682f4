#include "pollwick/remote_server/holding_identity_store.hpp"

#include <algorithm>
#include <exception>

namespace pollwick {

HoldingIdentityStore::HoldingIdentityStore(std::shared_ptr<IdentityStore> stored) : stored_(std::move(stored)) {}

std::shared_ptr<HoldingIdentityStore> HoldingIdentityStore::over(std::shared_ptr<IdentityStore> store) {
  if (auto holding = std::dynamic_pointer_cast<HoldingIdentityStore>(store)) return holding;
  return std::make_shared<HoldingIdentityStore>(std::move(store));
}

LocalIdentity HoldingIdentityStore::identity() { return stored_->identity(); }

std::vector<PinnedPeer> HoldingIdentityStore::pinnedPeers() {
  std::lock_guard lock(mutex_);
  std::vector<PinnedPeer> peers = stored_->pinnedPeers();
  if (held_.empty()) return peers;
  std::erase_if(peers, [&](const PinnedPeer& peer) {
    const auto found = held_.find(peerAccount(peer.role, peer.fingerprint));
    return found != held_.end() && found->second.change.removed;
  });
  for (PinnedPeer& peer : peers) {
    const auto found = held_.find(peerAccount(peer.role, peer.fingerprint));
    if (found != held_.end()) peer.permission = found->second.change.permission;
  }
  return peers;
}

void HoldingIdentityStore::pin(const PinnedPeer& peer) {
  std::lock_guard lock(mutex_);
  stored_->pin(peer);
  held_.erase(peerAccount(peer.role, peer.fingerprint));
}

void HoldingIdentityStore::holdLocked(HeldChange change) {
  const std::string account = peerAccount(change.role, change.fingerprint);
  const auto found = held_.find(account);
  if (found == held_.end()) {
    held_.emplace(account, Entry{std::move(change), next_++});
  } else {
    found->second.change = std::move(change);
  }
}

void HoldingIdentityStore::remove(PinnedPeer::Role role, std::string_view fingerprint) {
  std::lock_guard lock(mutex_);
  const std::string account = peerAccount(role, fingerprint);
  HeldChange change{role, std::string(fingerprint), std::string(fingerprint), true, PermissionLevel::viewOnly, {}};
  if (const auto found = held_.find(account); found != held_.end()) change.name = found->second.change.name;
  try {
    for (const PinnedPeer& peer : stored_->pinnedPeers()) {
      if (peer.role == role && peer.fingerprint == fingerprint) change.name = peer.name;
    }
  } catch (const std::exception&) {
    // Named as last known.
  }
  holdLocked(change);
  try {
    stored_->remove(role, fingerprint);
  } catch (const std::exception& failure) {
    held_.find(account)->second.change.reason = failure.what();
    throw;
  }
  held_.erase(account);
}

void HoldingIdentityStore::changePermission(PinnedPeer::Role role, const std::string& fingerprint,
                                            PermissionLevel level, const std::optional<PinnedPeer>& record,
                                            const std::string& name, std::string reason) {
  std::lock_guard lock(mutex_);
  const std::string account = peerAccount(role, fingerprint);
  if (const auto found = held_.find(account); found != held_.end() && found->second.change.removed) return;
  holdLocked(HeldChange{role, fingerprint, name.empty() ? fingerprint : name, false, level, std::move(reason)});
  if (!record) return;
  PinnedPeer updated = *record;
  updated.permission = level;
  try {
    stored_->pin(updated);
  } catch (const std::exception& failure) {
    held_.find(account)->second.change.reason = failure.what();
    throw;
  }
  held_.erase(account);
}

std::vector<HoldingIdentityStore::HeldChange> HoldingIdentityStore::held() const {
  std::lock_guard lock(mutex_);
  std::vector<const Entry*> entries;
  entries.reserve(held_.size());
  for (const auto& [account, entry] : held_) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
  std::vector<HeldChange> changes;
  changes.reserve(entries.size());
  for (const Entry* entry : entries) changes.push_back(entry->change);
  return changes;
}

// Gives why the change could not be stored; nothing once it is.
std::optional<std::string> HoldingIdentityStore::storeOne(const HeldChange& change) {
  try {
    if (change.removed) {
      stored_->remove(change.role, change.fingerprint);
      return std::nullopt;
    }
    for (const PinnedPeer& peer : stored_->pinnedPeers()) {
      if (peer.role != change.role || peer.fingerprint != change.fingerprint) continue;
      PinnedPeer updated = peer;
      updated.permission = change.permission;
      stored_->pin(updated);
      return std::nullopt;
    }
    return std::nullopt;  // no longer stored: nothing to change
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  }
}

std::vector<HoldingIdentityStore::HeldChange> HoldingIdentityStore::storeHeld() {
  {
    std::lock_guard lock(mutex_);
    for (auto it = held_.begin(); it != held_.end();) {
      if (auto reason = storeOne(it->second.change)) {
        it->second.change.reason = std::move(*reason);
        ++it;
      } else {
        it = held_.erase(it);
      }
    }
  }
  return held();
}

}  // namespace pollwick
