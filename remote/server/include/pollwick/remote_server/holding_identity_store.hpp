#pragma once

// An identity store over another that holds in memory, for its own life,
// the security changes the other could not store: a pairing removed and a
// permission changed count at once, whether or not they reached the disk.
// A removed peer is left out of `pinnedPeers`, so it is an identity with no
// key for every handshake; a changed level replaces the stored one. A later
// successful write of the same peer (a pin, a removal, a retry) ends the
// hold. Shared by threads like any store: every operation takes its lock.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pollwick/remote_server/pinned_peers.hpp"

namespace pollwick {

class HoldingIdentityStore final : public IdentityStore {
 public:
  // A change held in memory that the store below has not taken.
  struct HeldChange {
    PinnedPeer::Role role = PinnedPeer::Role::client;
    std::string fingerprint;
    std::string name;  // the peer's name as last known; its fingerprint without one
    bool removed = false;
    PermissionLevel permission = PermissionLevel::viewOnly;  // when not removed
    std::string reason;  // why the last write failed
    friend bool operator==(const HeldChange&, const HeldChange&) = default;
  };

  explicit HoldingIdentityStore(std::shared_ptr<IdentityStore> stored);
  // `store` itself when it holds already, else a holding store over it.
  static std::shared_ptr<HoldingIdentityStore> over(std::shared_ptr<IdentityStore> store);

  LocalIdentity identity() override;
  // The store's peers with the held changes applied; throws its failure.
  std::vector<PinnedPeer> pinnedPeers() override;
  // Passed on; once stored, a change held for the peer ends.
  void pin(const PinnedPeer& peer) override;
  // Held first, then passed on: the peer is gone from `pinnedPeers` even
  // when the store's removal throws (which is rethrown).
  void remove(PinnedPeer::Role role, std::string_view fingerprint) override;

  // The user's change of a peer's level: held first, then stored when
  // `record` (the peer as read) is given; the write's failure is rethrown.
  // Without a record (the store could not be read) only the hold is made,
  // with `reason`. A peer held as removed stays removed.
  void changePermission(PinnedPeer::Role role, const std::string& fingerprint, PermissionLevel level,
                        const std::optional<PinnedPeer>& record, const std::string& name, std::string reason = {});

  // The changes still held, oldest first.
  std::vector<HeldChange> held() const;
  // Writes every held change again: those stored end (a changed level
  // whose peer is no longer stored ends too); gives what is still held.
  std::vector<HeldChange> storeHeld();

 private:
  struct Entry {
    HeldChange change;
    std::uint64_t order = 0;
  };
  void holdLocked(HeldChange change);
  std::optional<std::string> storeOne(const HeldChange& change);

  const std::shared_ptr<IdentityStore> stored_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> held_;  // by peerAccount
  std::uint64_t next_ = 0;
};

}  // namespace pollwick
