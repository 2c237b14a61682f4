#include "pollwick/remote_server/keychain_identity_store.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "identity_store_support.hpp"

namespace pollwick::keychain_store_test {

constexpr std::int32_t notFound = KeychainStatus::itemNotFound;
constexpr std::int32_t noEntitlement = KeychainStatus::missingEntitlement;

// An item store in memory for one service, whose answers a test may script
// request by request.
class FakeKeychain final : public KeychainItemBackend {
 public:
  struct Call {
    std::string request;
    std::string account;
    bool dataProtection = false;
    friend bool operator==(const Call&, const Call&) = default;
  };

  std::map<std::string, Bytes> items;
  std::vector<KeychainItem> oddItems;  // listed after the others
  std::map<std::string, std::deque<KeychainOutcome>> scripted;
  std::vector<Call> calls;

  KeychainOutcome read(const std::string&, const std::string& account, bool dp) override {
    if (auto s = next("read", account, dp)) return *s;
    const auto it = items.find(account);
    if (it == items.end()) return code(notFound);
    KeychainOutcome out;
    out.data = it->second;
    return out;
  }
  KeychainOutcome update(const std::string&, const std::string& account, ByteSpan data, bool dp) override {
    if (auto s = next("update", account, dp)) return *s;
    const auto it = items.find(account);
    if (it == items.end()) return code(notFound);
    it->second.assign(data.begin(), data.end());
    return {};
  }
  KeychainOutcome add(const std::string&, const std::string& account, ByteSpan data, bool dp) override {
    if (auto s = next("add", account, dp)) return *s;
    if (items.contains(account)) return code(KeychainStatus::duplicateItem);
    items[account] = Bytes(data.begin(), data.end());
    return {};
  }
  KeychainOutcome list(const std::string&, bool dp) override {
    if (auto s = next("list", "", dp)) return *s;
    if (items.empty() && oddItems.empty()) return code(notFound);
    KeychainOutcome out;
    out.items.emplace();
    for (const auto& [account, data] : items) out.items->push_back({account, data});
    out.items->insert(out.items->end(), oddItems.begin(), oddItems.end());
    return out;
  }
  KeychainOutcome remove(const std::string&, const std::string& account, bool dp) override {
    if (auto s = next("remove", account, dp)) return *s;
    return items.erase(account) == 1 ? KeychainOutcome{} : code(notFound);
  }

  static KeychainOutcome code(std::int32_t c) {
    KeychainOutcome out;
    out.code = c;
    return out;
  }
  void script(const std::string& request, std::vector<std::int32_t> codes) {
    for (std::int32_t c : codes) scripted[request].push_back(code(c));
  }
  std::size_t count(std::string_view request) const {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.request == request; }));
  }

 private:
  std::optional<KeychainOutcome> next(std::string request, const std::string& account, bool dp) {
    calls.push_back({request, account, dp});
    auto& queue = scripted[request];
    if (queue.empty()) return std::nullopt;
    KeychainOutcome out = queue.front();
    queue.pop_front();
    return out;
  }
};

using identity_store_support::storeErrorOf;

PinnedPeer peer(std::uint8_t seed, double pairedAt) { return identity_store_support::clientPeer(seed, pairedAt); }

TEST(KeychainIdentityStore, MakesTheIdentityOnceAndRestoresIt) {
  auto items = std::make_shared<FakeKeychain>();
  KeychainIdentityStore store("svc", items);
  EXPECT_TRUE(items->calls.empty());  // creating the store touches nothing
  const LocalIdentity first = store.identity();
  EXPECT_FALSE(first.isHardwareBacked());
  ASSERT_TRUE(items->items.contains("identity"));
  const Bytes record = items->items["identity"];
  ASSERT_EQ(record.size(), 33u);
  EXPECT_EQ(record[0], 0);  // a software key
  EXPECT_EQ(items->calls, (std::vector<FakeKeychain::Call>{
                              {"read", "identity", true}, {"update", "identity", true}, {"add", "identity", true}}));

  const std::size_t callsBefore = items->calls.size();
  EXPECT_EQ(store.identity().fingerprint(), first.fingerprint());
  EXPECT_EQ(items->calls.size(), callsBefore);  // served from the cache

  KeychainIdentityStore later("svc", items);
  EXPECT_EQ(later.identity().fingerprint(), first.fingerprint());
  EXPECT_EQ(items->items["identity"], record);  // never rewritten
}

TEST(KeychainIdentityStore, DamagedIdentitiesFailAndStayAsTheyAre) {
  struct Case {
    Bytes record;
    IdentityStoreError error;
  };
  for (const Case& k : {Case{{}, IdentityStoreError::corrupt("identity")},
                        Case{Bytes(33, 2), IdentityStoreError::corrupt("identity kind")},
                        Case{Bytes(33, 1), IdentityStoreError::corrupt("identity kind")}}) {
    auto items = std::make_shared<FakeKeychain>();
    items->items["identity"] = k.record;
    KeychainIdentityStore store("svc", items);
    EXPECT_EQ(storeErrorOf([&] { store.identity(); }), k.error);
    EXPECT_EQ(storeErrorOf([&] { store.identity(); }), k.error);  // nothing cached, the same again
    EXPECT_EQ(items->count("update") + items->count("add"), 0u);
    EXPECT_EQ(items->items["identity"], k.record);
  }
  // A software record whose key is no P-256 scalar, or of the wrong length.
  Bytes beyondOrder(33, 0xFF);  // a scalar above the curve's order
  beyondOrder[0] = 0;
  for (const Bytes& record : {Bytes(33, 0), beyondOrder, Bytes(20, 0)}) {
    auto items = std::make_shared<FakeKeychain>();
    items->items["identity"] = record;
    KeychainIdentityStore store("svc", items);
    EXPECT_EQ(storeErrorOf([&] { store.identity(); }), IdentityStoreError::corrupt("identity key"));
    EXPECT_EQ(items->items["identity"], record);
  }
}

TEST(KeychainIdentityStore, ResultCodesOfReadsAndWrites) {
  // A read refused for a missing entitlement is tried once more without
  // data protection, and the flag stays off.
  auto items = std::make_shared<FakeKeychain>();
  items->script("read", {noEntitlement});
  KeychainIdentityStore store("svc", items);
  store.identity();
  EXPECT_FALSE(store.usesDataProtection());
  EXPECT_EQ(items->calls[0], (FakeKeychain::Call{"read", "identity", true}));
  EXPECT_EQ(items->calls[1], (FakeKeychain::Call{"read", "identity", false}));
  EXPECT_FALSE(items->calls.back().dataProtection);

  // Refused twice: the second refusal is the answer, nothing is cached.
  auto twice = std::make_shared<FakeKeychain>();
  twice->script("read", {noEntitlement, noEntitlement});
  KeychainIdentityStore refused("svc", twice);
  const IdentityStoreError error = storeErrorOf([&] { refused.identity(); });
  EXPECT_EQ(error, IdentityStoreError::keychain(noEntitlement, "read"));
  EXPECT_EQ(error.message(), "Key file error -34018 (read).");
  EXPECT_FALSE(refused.usesDataProtection());
  EXPECT_TRUE(twice->items.empty());
  refused.identity();  // the next call tries again
  EXPECT_EQ(twice->count("read"), 3u);

  // A success without data is a decoding failure; other codes pass on.
  auto odd = std::make_shared<FakeKeychain>();
  odd->scripted["read"].push_back({});
  odd->script("read", {-25293});
  KeychainIdentityStore oddStore("svc", odd);
  EXPECT_EQ(storeErrorOf([&] { oddStore.identity(); }), IdentityStoreError::keychain(-26275, "read"));
  EXPECT_EQ(storeErrorOf([&] { oddStore.identity(); }), IdentityStoreError::keychain(-25293, "read"));
  EXPECT_TRUE(oddStore.usesDataProtection());

  // Writes: a refused update for the entitlement repeats the whole write;
  // a refused add fails with its own code, and the key is not used.
  auto writes = std::make_shared<FakeKeychain>();
  writes->script("update", {noEntitlement});
  KeychainIdentityStore writer("svc", writes);
  writer.pin(peer(1, 0));
  EXPECT_FALSE(writer.usesDataProtection());
  EXPECT_EQ(writes->count("update"), 2u);
  EXPECT_EQ(writes->items.size(), 1u);
  writes->script("add", {-61});
  EXPECT_EQ(storeErrorOf([&] { writer.identity(); }), IdentityStoreError::keychain(-61, "write"));
  EXPECT_FALSE(writes->items.contains("identity"));
  writes->script("update", {-25308});
  EXPECT_EQ(storeErrorOf([&] { writer.pin(peer(1, 0)); }), IdentityStoreError::keychain(-25308, "write"));
}

TEST(KeychainIdentityStore, ListsPinsAndRemovesPeers) {
  auto items = std::make_shared<FakeKeychain>();
  KeychainIdentityStore store("svc", items);
  EXPECT_TRUE(store.pinnedPeers().empty());  // no item of the service at all

  store.identity();
  const PinnedPeer newer = peer(1, 200);
  const PinnedPeer older = peer(2, 100);
  store.pin(newer);
  store.pin(older);
  items->items["peer.client:broken"] = Bytes{'{'};
  items->oddItems.push_back({std::nullopt, Bytes{'{', '}'}});
  items->oddItems.push_back({"peer.client:nodata", std::nullopt});
  EXPECT_EQ(store.pinnedPeers(), (std::vector<PinnedPeer>{older, newer}));
  EXPECT_TRUE(items->items.contains("peer.client:broken"));  // left in place

  PinnedPeer renamed = newer;
  renamed.name = "again";
  store.pin(renamed);
  EXPECT_EQ(items->items.size(), 4u);
  EXPECT_EQ(PinnedPeer::fromJSONData(items->items[peerAccount(newer.role, newer.fingerprint)]), renamed);

  store.remove(PinnedPeer::Role::client, older.fingerprint);
  store.remove(PinnedPeer::Role::client, older.fingerprint);  // gone already: fine
  store.remove(PinnedPeer::Role::server, newer.fingerprint);
  EXPECT_EQ(store.pinnedPeers(), std::vector<PinnedPeer>{renamed});
  items->script("remove", {noEntitlement});
  EXPECT_EQ(storeErrorOf([&] { store.remove(PinnedPeer::Role::client, newer.fingerprint); }),
            IdentityStoreError::keychain(noEntitlement, "remove peer"));

  // Listing does not fall back: -34018 is an error and the flag stays on.
  items->script("list", {noEntitlement});
  EXPECT_EQ(storeErrorOf([&] { store.pinnedPeers(); }), IdentityStoreError::keychain(noEntitlement, "list peers"));
  EXPECT_TRUE(store.usesDataProtection());
  items->scripted["list"].push_back({});  // success without a list
  EXPECT_EQ(storeErrorOf([&] { store.pinnedPeers(); }), IdentityStoreError::keychain(0, "list peers"));
}

}  // namespace pollwick::keychain_store_test
