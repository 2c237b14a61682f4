#pragma once

// Keys, peers and error capture for the identity store tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/remote_server/pinned_peers.hpp"

namespace pollwick {
// Failures print the error's description.
inline void PrintTo(const IdentityStoreError& error, std::ostream* out) { *out << error.message(); }
}  // namespace pollwick

namespace pollwick::identity_store_support {

// The P-256 private scalar `high` * 256 + `low` (never 0 unless both are).
inline SecretBytes scalarOf(std::uint8_t low, std::uint8_t high = 0) {
  Bytes scalar(32, 0);
  scalar[30] = high;
  scalar[31] = low;
  return SecretBytes(scalar);
}

inline Bytes publicKeyOf(std::uint8_t low, std::uint8_t high = 0) {
  return LocalIdentity::software(scalarOf(low, high)).publicKeyData();
}

// A client paired at `pairedAt`, with the key of scalar `seed`.
inline PinnedPeer clientPeer(std::uint8_t seed, double pairedAt, std::uint8_t high = 0) {
  return PinnedPeer::make(publicKeyOf(seed, high), "iPad " + std::to_string(seed), PinnedPeer::Role::client,
                          PermissionLevel::captureControl, Date{pairedAt});
}

// An in-memory store whose writes (pin, remove) or reads of the peers fail,
// as a full or read-only key folder would, while the test says so.
struct RefusingStore final : IdentityStore {
  explicit RefusingStore(std::uint8_t seed = 77) : inner(std::make_shared<InMemoryIdentityStore>(scalarOf(seed))) {}
  [[noreturn]] static void refuse(const char* operation) {
    throw IdentityStoreFailure(IdentityStoreError::keychain(28, operation, "No space left on device."));
  }
  LocalIdentity identity() override { return inner->identity(); }
  std::vector<PinnedPeer> pinnedPeers() override {
    if (refuseReads) refuse("list peers");
    return inner->pinnedPeers();
  }
  void pin(const PinnedPeer& peer) override {
    if (refuseWrites) refuse("write");
    inner->pin(peer);
  }
  void remove(PinnedPeer::Role role, std::string_view fingerprint) override {
    if (refuseWrites) refuse("remove peer");
    inner->remove(role, fingerprint);
  }
  std::shared_ptr<InMemoryIdentityStore> inner;  // what is on "disk"
  std::atomic<bool> refuseWrites{false};
  std::atomic<bool> refuseReads{false};
};

// The store's error, or a test failure when it threw none.
inline IdentityStoreError storeErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const IdentityStoreFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "no IdentityStoreError thrown";
  return {};
}

}  // namespace pollwick::identity_store_support
