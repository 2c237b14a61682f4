#include "pollwick/remote_server/pinned_peers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identity_store_support.hpp"
#include "pollwick/remote_wire/json_payload.hpp"

namespace pollwick::pinned_peers_test {

using identity_store_support::scalarOf;

PinnedPeer peerAt(double pairedAt, std::uint8_t seed = 1, PinnedPeer::Role role = PinnedPeer::Role::client) {
  PinnedPeer peer = identity_store_support::clientPeer(seed, pairedAt);
  peer.role = role;
  return peer;
}

std::string textOf(const Bytes& data) { return std::string(data.begin(), data.end()); }
Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(PinnedPeer, FingerprintIdAndKey) {
  const PinnedPeer peer = peerAt(10);
  EXPECT_EQ(peer.fingerprint, LocalIdentity::software(scalarOf(1)).fingerprint());
  EXPECT_EQ(peer.id(), "client:" + peer.fingerprint);
  EXPECT_EQ(peerAccount(PinnedPeer::Role::server, "ab"), "peer.server:ab");
  EXPECT_EQ(peer.key(), peer.publicKey);
  PinnedPeer shortKey = peer;
  shortKey.publicKey.resize(64);
  EXPECT_THROW(shortKey.key(), HandshakeCryptoFailure);
  EXPECT_EQ(pinnedPeerRoleFromRaw("server"), PinnedPeer::Role::server);
  EXPECT_EQ(pinnedPeerRoleFromRaw("Server"), std::nullopt);
}

TEST(PinnedPeer, StoredJSONForm) {
  PinnedPeer peer = PinnedPeer::make(Bytes{1, 2, 3}, "Lab \"iPad\"", PinnedPeer::Role::server,
                                     PermissionLevel::testAutomation, Date{1.5});
  peer.fingerprint = "f";
  EXPECT_EQ(textOf(peer.jsonData()),
            R"({"fingerprint":"f","name":"Lab \"iPad\"","pairedAt":1.5,"permission":4,"publicKey":"AQID","role":"server"})");
  EXPECT_EQ(PinnedPeer::fromJSONData(peer.jsonData()), peer);

  peer.lastHost = "192.168.1.4";
  peer.lastPort = 65535;
  EXPECT_EQ(textOf(peer.jsonData()),
            R"({"fingerprint":"f","lastHost":"192.168.1.4","lastPort":65535,"name":"Lab \"iPad\"","pairedAt":1.5,)"
            R"("permission":4,"publicKey":"AQID","role":"server"})");
  EXPECT_EQ(PinnedPeer::fromJSONData(peer.jsonData()), peer);
  EXPECT_EQ(std::hash<PinnedPeer>{}(PinnedPeer::fromJSONData(peer.jsonData())), std::hash<PinnedPeer>{}(peer));

  // The stored fingerprint is kept even when it is not the key's; keys the
  // reader does not know, and the optional ones as null, are ignored.
  const PinnedPeer read = PinnedPeer::fromJSONData(textBytes(
      R"({"role":"client","publicKey":"AQID","permission":0,"pairedAt":-3,"name":"n","fingerprint":"00",)"
      R"("lastHost":null,"colour":"red"})"));
  EXPECT_EQ(read.fingerprint, "00");
  EXPECT_EQ(read.role, PinnedPeer::Role::client);
  EXPECT_EQ(read.pairedAt, Date{-3});
  EXPECT_EQ(read.lastHost, std::nullopt);
}

TEST(PinnedPeer, RefusedJSON) {
  const std::string good =
      R"({"fingerprint":"f","name":"n","pairedAt":1,"permission":1,"publicKey":"AQID","role":"client"})";
  ASSERT_NO_THROW(PinnedPeer::fromJSONData(textBytes(good)));
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  for (const std::string& text : std::vector<std::string>{
           with(R"("role":"client")", R"("role":"Server")"),
           with(R"("permission":1)", R"("permission":5)"),
           with(R"("permission":1)", R"("permission":-1)"),
           with(R"("permission":1)", R"("permission":1.5)"),
           with(R"("publicKey":"AQID")", R"("publicKey":"AQI")"),
           with(R"("publicKey":"AQID")", R"("publicKey":3)"),
           with(R"("fingerprint":"f",)", ""),
           with(R"("name":"n",)", ""),
           with(R"("name":"n",)", R"("name":null,)"),
           with(R"("pairedAt":1,)", ""),
           with(R"("pairedAt":1,)", R"("pairedAt":"2001-01-01T00:00:00Z",)"),
           with(R"("fingerprint":"f",)", R"("fingerprint":"f","lastPort":65536,)"),
           with(R"("fingerprint":"f",)", R"("fingerprint":"f","lastHost":7,)"),
           "[]",
           "not json",
       }) {
    EXPECT_THROW(PinnedPeer::fromJSONData(textBytes(text)), MessageFailure) << text;
  }
}

TEST(IdentityStoreError, Descriptions) {
  EXPECT_EQ(IdentityStoreError::keychain(-34018, "list peers").message(), "Key file error -34018 (list peers).");
  EXPECT_EQ(IdentityStoreError::keychain(13, "read", "“/k/identity” is open to other users.").message(),
            "Key file error 13 (read). “/k/identity” is open to other users.");
  EXPECT_EQ(IdentityStoreError::corrupt("identity kind").message(), "Stored Remote Lab data is damaged: identity kind.");
}

TEST(InMemoryIdentityStore, KeepsOnePeerPerRoleAndFingerprint) {
  InMemoryIdentityStore store(scalarOf(9));
  EXPECT_EQ(store.identity().fingerprint(), LocalIdentity::software(scalarOf(9)).fingerprint());
  EXPECT_FALSE(store.identity().isHardwareBacked());
  EXPECT_THROW(InMemoryIdentityStore(SecretBytes(Bytes(32, 0))), HandshakeCryptoFailure);

  const PinnedPeer ten = peerAt(10 * 3600, 1);
  PinnedPeer renamed = ten;
  renamed.name = "Renamed";
  renamed.permission = PermissionLevel::viewOnly;
  store.pin(ten);
  store.pin(renamed);
  EXPECT_EQ(store.pinnedPeers(), std::vector<PinnedPeer>{renamed});

  const PinnedPeer asServer = peerAt(10 * 3600, 1, PinnedPeer::Role::server);
  store.pin(asServer);
  const auto both = store.pinnedPeers();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[0].id(), both[1].id());

  store.remove(PinnedPeer::Role::client, "0000");  // not pinned
  store.remove(PinnedPeer::Role::server, ten.fingerprint);
  EXPECT_EQ(store.pinnedPeers(), std::vector<PinnedPeer>{renamed});

  // Oldest pairing first.
  store.pin(peerAt(9 * 3600, 2));
  store.pin(peerAt(11 * 3600, 3));
  std::vector<double> order;
  for (const PinnedPeer& p : store.pinnedPeers()) order.push_back(p.pairedAt.sinceReferenceDate / 3600);
  EXPECT_EQ(order, (std::vector<double>{9, 10, 11}));
}

}  // namespace pollwick::pinned_peers_test
