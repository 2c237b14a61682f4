#pragma once

// The persistent identity store of both ends of the Remote Lab. It keeps the
// device's own key pair (item "identity") and every pinned peer (items
// "peer.<role>:<fingerprint>", their JSON) as items of a protected item
// store, all under one service name, through a small backend that answers
// with the item store's result codes. The key pair is made on first use and
// kept for good: later calls, later runs and later store objects restore
// the same key, so the device's fingerprint stays the same. On Linux the
// backend is the key files of key_files.hpp, and there is no hardware key
// store: only software keys are made, and a stored hardware key is damaged
// data.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/remote_server/pinned_peers.hpp"

namespace pollwick {

// The item store's result codes the store acts on.
namespace KeychainStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t missingEntitlement = -34018;
inline constexpr std::int32_t decodeFailed = -26275;
}  // namespace KeychainStatus

// One listed item; either part may be missing.
struct KeychainItem {
  std::optional<std::string> account;
  std::optional<Bytes> data;
};

// What a backend request gave: its result code, a sentence on what is wrong
// when the backend can tell more than the code (the key files name the file
// and its fault), and the data or list of a successful read or listing.
struct KeychainOutcome {
  std::int32_t code = KeychainStatus::success;
  std::string problem;
  std::optional<Bytes> data;                       // read: absent when the result was no data
  std::optional<std::vector<KeychainItem>> items;  // list: absent when the result was no list
};

// The five requests of a generic-password item store. `dataProtection`
// asks for the data-protection variant of the store where a platform has two
// (a backend without one ignores it). Calls come from one thread at a time.
class KeychainItemBackend {
 public:
  virtual ~KeychainItemBackend();
  virtual KeychainOutcome read(const std::string& service, const std::string& account, bool dataProtection) = 0;
  // Replaces the data of an existing item; itemNotFound when there is none.
  virtual KeychainOutcome update(const std::string& service, const std::string& account, ByteSpan data,
                                 bool dataProtection) = 0;
  // Adds a new item, readable after the first unlock and never synchronised.
  virtual KeychainOutcome add(const std::string& service, const std::string& account, ByteSpan data,
                              bool dataProtection) = 0;
  // Every item of the service, accounts and data.
  virtual KeychainOutcome list(const std::string& service, bool dataProtection) = 0;
  virtual KeychainOutcome remove(const std::string& service, const std::string& account, bool dataProtection) = 0;
};

class KeychainIdentityStore final : public IdentityStore {
 public:
  // The service name of the host's store.
  static constexpr std::string_view hostService = "quillorypollwick.remote-lab";

  // Touches no item.
  KeychainIdentityStore(std::string service, std::shared_ptr<KeychainItemBackend> backend);
  // The store over the key files under the user's data folder.
  static std::shared_ptr<KeychainIdentityStore> overKeyFiles(std::string service = std::string(hostService));

  const std::string& service() const { return service_; }
  // True until a read or write is first refused for a missing entitlement;
  // then false for the rest of this object's life.
  bool usesDataProtection() const;

  LocalIdentity identity() override;
  std::vector<PinnedPeer> pinnedPeers() override;
  void pin(const PinnedPeer& peer) override;
  void remove(PinnedPeer::Role role, std::string_view fingerprint) override;

 private:
  LocalIdentity loadOrMakeIdentity();
  std::optional<Bytes> readItem(const std::string& account);
  void writeItem(const std::string& account, ByteSpan data);

  const std::string service_;
  const std::shared_ptr<KeychainItemBackend> backend_;
  mutable std::mutex mutex_;  // serialises the four operations
  std::optional<LocalIdentity> cached_;
  bool useDataProtection_ = true;
};

}  // namespace pollwick
