// Identity stores shared by several threads, as the host's main thread and
// the server's queue share one: the first identity is made once, whoever
// asks first, and pins, listings and removals from many threads leave
// exactly what was pinned and not removed.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pollwick/remote_server/key_files.hpp"
#include "../identity_store_support.hpp"
#include "scoped_environment.hpp"

namespace pollwick::identity_store_threads_test {

constexpr int threads = 8;
constexpr int peersPerThread = 6;

PinnedPeer peerOf(int thread, int index) {
  return identity_store_support::clientPeer(static_cast<std::uint8_t>(index + 1), thread * 100.0 + index,
                                            static_cast<std::uint8_t>(thread + 1));
}

// Every thread asks for the identity, then pins its peers, lists, and
// removes its odd ones. Gives the fingerprints the threads saw.
std::set<std::string> exercise(IdentityStore& store) {
  std::vector<std::string> seen(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&store, &seen, t] {
      seen[t] = store.identity().fingerprint();
      for (int i = 0; i < peersPerThread; ++i) {
        store.pin(peerOf(t, i));
        EXPECT_FALSE(store.pinnedPeers().empty());
      }
      for (int i = 1; i < peersPerThread; i += 2) store.remove(PinnedPeer::Role::client, peerOf(t, i).fingerprint);
    });
  }
  for (auto& w : workers) w.join();
  return std::set<std::string>(seen.begin(), seen.end());
}

std::vector<PinnedPeer> expectedPeers() {
  std::vector<PinnedPeer> out;
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < peersPerThread; i += 2) out.push_back(peerOf(t, i));
  }
  return out;  // already in pairing order
}

TEST(IdentityStoreThreads, KeyFilesMakeOneIdentityAndKeepEveryPin) {
  testing::TemporaryXDGFolders xdg;
  const auto store = KeychainIdentityStore::overKeyFiles();
  const std::set<std::string> fingerprints = exercise(*store);
  ASSERT_EQ(fingerprints.size(), 1u);
  EXPECT_EQ(KeychainIdentityStore::overKeyFiles()->identity().fingerprint(), *fingerprints.begin());
  EXPECT_EQ(store->pinnedPeers(), expectedPeers());
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(keyFilesFolder() / KeychainIdentityStore::hostService)) {
    ++files;
  }
  EXPECT_EQ(files, expectedPeers().size() + 1);  // no temporary file left behind
}

TEST(IdentityStoreThreads, InMemoryStoreKeepsEveryPin) {
  InMemoryIdentityStore store{identity_store_support::scalarOf(77)};
  EXPECT_EQ(exercise(store).size(), 1u);
  EXPECT_EQ(store.pinnedPeers(), expectedPeers());
}

}  // namespace pollwick::identity_store_threads_test
