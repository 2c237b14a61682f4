#include "pollwick/remote_server/key_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pollwick/core/files.hpp"
#include "identity_store_support.hpp"
#include "scoped_environment.hpp"

namespace pollwick::key_files_test {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

Bytes contentsOf(const fs::path& path) { return readFileLimited(path, 1 << 20); }

void writeFile(const fs::path& path, std::string_view text, unsigned mode) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

using identity_store_support::clientPeer;
constexpr auto keyFileErrorOf = identity_store_support::storeErrorOf;

class KeyFiles : public ::testing::Test {
 protected:
  testing::TemporaryXDGFolders xdg;
  fs::path keys() const { return xdg.data() / "Pollwick" / "RemoteLab" / "keys"; }
  fs::path service() const { return keys() / "quillorypollwick.remote-lab"; }
};

TEST_F(KeyFiles, KeepsTheIdentityInPrivateFiles) {
  EXPECT_EQ(keyFilesFolder(), keys());
  const auto store = KeychainIdentityStore::overKeyFiles();
  EXPECT_TRUE(store->pinnedPeers().empty());
  EXPECT_FALSE(fs::exists(keys()));  // reading makes nothing

  const mode_t umask = ::umask(022);  // the usual one: folders and files still private
  const std::string fingerprint = store->identity().fingerprint();
  ::umask(umask);
  EXPECT_EQ(modeOf(keys()), 0700u);
  EXPECT_EQ(modeOf(service()), 0700u);
  EXPECT_EQ(modeOf(service() / "identity"), 0600u);
  const Bytes record = contentsOf(service() / "identity");
  ASSERT_EQ(record.size(), 33u);
  EXPECT_EQ(record[0], 0);

  // A new object, as after a restart, restores the same key.
  EXPECT_EQ(KeychainIdentityStore::overKeyFiles()->identity().fingerprint(), fingerprint);
  EXPECT_EQ(contentsOf(service() / "identity"), record);

  const PinnedPeer a = clientPeer(2, 2);
  const PinnedPeer b = clientPeer(1, 1);
  store->pin(a);
  store->pin(b);
  const fs::path peerFile = service() / ("peer.client:" + a.fingerprint);
  EXPECT_EQ(modeOf(peerFile), 0600u);
  EXPECT_EQ(PinnedPeer::fromJSONData(contentsOf(peerFile)), a);
  EXPECT_EQ(store->pinnedPeers(), (std::vector<PinnedPeer>{b, a}));
  writeFile(service() / "peer.client:damaged", "{", 0600);
  writeFile(service() / ".tmp-leftover", "x", 0644);  // a write's temporary file is no item
  EXPECT_EQ(store->pinnedPeers(), (std::vector<PinnedPeer>{b, a}));
  store->remove(PinnedPeer::Role::client, a.fingerprint);
  store->remove(PinnedPeer::Role::client, a.fingerprint);
  EXPECT_FALSE(fs::exists(peerFile));
  EXPECT_TRUE(fs::exists(service() / "peer.client:damaged"));
  EXPECT_EQ(store->pinnedPeers(), std::vector<PinnedPeer>{b});
}

TEST_F(KeyFiles, RefusesFilesOthersCouldReadOrChange) {
  const std::string fingerprint = KeychainIdentityStore::overKeyFiles()->identity().fingerprint();
  const fs::path identity = service() / "identity";
  const Bytes record = contentsOf(identity);

  ::chmod(identity.c_str(), 0644);
  const IdentityStoreError open = keyFileErrorOf([] { KeychainIdentityStore::overKeyFiles()->identity(); });
  EXPECT_EQ(open.code, EACCES);
  EXPECT_EQ(open.operation, "read");
  EXPECT_EQ(open.message(), "Key file error 13 (read). “" + identity.string() +
                                "” is open to other users (mode 0644); Pollwick keeps key files at mode 0600 and left "
                                "it unchanged.");
  EXPECT_EQ(modeOf(identity), 0644u);
  EXPECT_EQ(contentsOf(identity), record);
  // The listing reads every item, and refuses the same way.
  EXPECT_EQ(keyFileErrorOf([] { KeychainIdentityStore::overKeyFiles()->pinnedPeers(); }).code, EACCES);
  ::chmod(identity.c_str(), 0600);

  // A pinned peer's file open to others is not written over either.
  const auto store = KeychainIdentityStore::overKeyFiles();
  const PinnedPeer peer = clientPeer(3, 3);
  const fs::path peerFile = service() / ("peer.client:" + peer.fingerprint);
  writeFile(peerFile, "{}", 0664);
  const IdentityStoreError write = keyFileErrorOf([&] { store->pin(peer); });
  EXPECT_EQ(write.code, EACCES);
  EXPECT_EQ(write.operation, "write");
  EXPECT_EQ(contentsOf(peerFile), (Bytes{'{', '}'}));
  fs::remove(peerFile);

  // A folder open to others.
  ::chmod(service().c_str(), 0755);
  const IdentityStoreError folder = keyFileErrorOf([] { KeychainIdentityStore::overKeyFiles()->identity(); });
  EXPECT_EQ(folder.code, EACCES);
  EXPECT_NE(folder.problem.find("key folders at mode 0700"), std::string::npos) << folder.problem;
  EXPECT_EQ(modeOf(service()), 0755u);
  ::chmod(service().c_str(), 0700);

  // Another user's files: every file here is foreign to a store that expects
  // a different owner.
  KeychainIdentityStore foreign("quillorypollwick.remote-lab", std::make_shared<KeyFileItems>(keys(), ::geteuid() + 1));
  const IdentityStoreError owner = keyFileErrorOf([&] { foreign.identity(); });
  EXPECT_EQ(owner.code, EPERM);
  EXPECT_NE(owner.problem.find("belongs to another user"), std::string::npos) << owner.problem;

  // A symbolic link in the identity's place, even to a sound file, is refused.
  const fs::path elsewhere = xdg.root() / "identity-copy";
  fs::copy_file(identity, elsewhere);
  fs::rename(identity, service() / "identity-moved");
  fs::create_symlink(elsewhere, identity);
  EXPECT_EQ(keyFileErrorOf([] { KeychainIdentityStore::overKeyFiles()->identity(); }).code, ELOOP);
  EXPECT_TRUE(fs::is_symlink(identity));
  fs::remove(identity);
  fs::rename(service() / "identity-moved", identity);
  EXPECT_EQ(KeychainIdentityStore::overKeyFiles()->identity().fingerprint(), fingerprint);
}

TEST_F(KeyFiles, ABadRecordIsAnErrorNotANewKey) {
  fs::create_directories(service());
  fs::permissions(keys(), fs::perms::owner_all);
  fs::permissions(service(), fs::perms::owner_all);
  writeFile(service() / "identity", std::string(33, '\x02'), 0600);
  EXPECT_EQ(keyFileErrorOf([] { KeychainIdentityStore::overKeyFiles()->identity(); }),
            IdentityStoreError::corrupt("identity kind"));
  writeFile(service() / "identity", "", 0600);
  EXPECT_EQ(keyFileErrorOf([] { KeychainIdentityStore::overKeyFiles()->identity(); }),
            IdentityStoreError::corrupt("identity"));
  EXPECT_TRUE(contentsOf(service() / "identity").empty());

  // A name that cannot be a file name is never a path.
  KeyFileItems items(keys());
  EXPECT_EQ(items.read("quillorypollwick.remote-lab", "../identity", true).code, KeychainStatus::itemNotFound);
  EXPECT_EQ(items.add("quillorypollwick.remote-lab", "peer.client:../../x", Bytes{1}, true).code, EINVAL);
  EXPECT_EQ(items.remove("..", "identity", true).code, KeychainStatus::itemNotFound);
  EXPECT_TRUE(fs::exists(service() / "identity"));
}

}  // namespace pollwick::key_files_test
