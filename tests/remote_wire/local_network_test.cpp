// TLS options (one PSK cipher suite over TLS 1.2, server-side identity
// look-up, the exporter) driven through a socket pair in one thread, the
// local-address tests and the choice of this machine's addresses.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/ssl.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/remote_wire/local_network.hpp"

namespace pollwick::remote_wire_network_test {

namespace hc = HandshakeCrypto;

// Both ends of one TLS connection over a non-blocking socket pair; the
// handshake is pumped from one thread. Remembers the alerts each side
// received.
struct Pair {
  int fds[2] = {-1, -1};
  SSL* client = nullptr;
  SSL* server = nullptr;
  std::shared_ptr<const TLSOptions> clientOptions;
  std::shared_ptr<const TLSOptions> serverOptions;
  int clientAlert = -1;  // the alert the client received
  int serverAlert = -1;

  static void record(const SSL* ssl, int where, int value) {
    if ((where & SSL_CB_READ_ALERT) != 0) *static_cast<int*>(SSL_get_app_data(ssl)) = value & 0xFF;
  }

  Pair(std::shared_ptr<const TLSOptions> c, std::shared_ptr<const TLSOptions> s)
      : clientOptions(std::move(c)), serverOptions(std::move(s)) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    client = SSL_new(clientOptions->native());
    server = SSL_new(serverOptions->native());
    SSL_set_fd(client, fds[0]);
    SSL_set_fd(server, fds[1]);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    SSL_set_app_data(client, &clientAlert);
    SSL_set_app_data(server, &serverAlert);
    SSL_set_info_callback(client, record);
    SSL_set_info_callback(server, record);
  }
  ~Pair() {
    SSL_free(client);
    SSL_free(server);
    close(fds[0]);
    close(fds[1]);
  }

  static bool pending(SSL* ssl, int result) {
    const int e = SSL_get_error(ssl, result);
    return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
  }

  // True when both ends finished the handshake.
  bool handshake() {
    bool clientDone = false, serverDone = false;
    for (int round = 0; round < 200 && !(clientDone && serverDone); ++round) {
      if (!clientDone) {
        const int r = SSL_do_handshake(client);
        if (r == 1) clientDone = true;
        else if (!pending(client, r)) return false;
      }
      if (!serverDone) {
        const int r = SSL_do_handshake(server);
        if (r == 1) serverDone = true;
        else if (!pending(server, r)) {
          // Let the client read the server's alert.
          (void)SSL_do_handshake(client);
          return false;
        }
      }
    }
    return clientDone && serverDone;
  }
};

std::vector<PSKEntry> serverList(const std::string& code) {
  std::vector<PSKEntry> list;
  list.push_back({hc::randomKey(), std::string(hc::placeholderPSKIdentity)});
  list.push_back({hc::pairingPSK(code), std::string(hc::pairingPSKIdentity)});
  return list;
}

std::shared_ptr<const TLSOptions> clientFor(SecretBytes key, std::string_view identity) {
  std::vector<PSKEntry> one;
  one.push_back({std::move(key), std::string(identity)});
  return makeTLSOptions(TLSSide::client, std::move(one));
}

TEST(LocalNetworkTest, EqualKeysConnectAndShareAnExporterPerConnection) {
  const auto server = makeTLSOptions(TLSSide::server, serverList("123456"));
  const auto client = clientFor(hc::pairingPSK("123456"), hc::pairingPSKIdentity);
  Pair first(client, server);
  ASSERT_TRUE(first.handshake());
  EXPECT_EQ(std::string(SSL_get_version(first.client)), "TLSv1.2");
  EXPECT_EQ(std::string(SSL_CIPHER_get_name(SSL_get_current_cipher(first.server))), "ECDHE-PSK-CHACHA20-POLY1305");
  EXPECT_EQ(SSL_session_reused(first.client), 0);
  const auto a = LocalNetwork::channelBinding(first.client);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a, LocalNetwork::channelBinding(first.server));

  Pair second(client, server);
  ASSERT_TRUE(second.handshake());
  EXPECT_NE(a, LocalNetwork::channelBinding(second.client));
  EXPECT_EQ(LocalNetwork::channelBinding(second.client), LocalNetwork::channelBinding(second.server));
  EXPECT_FALSE(LocalNetwork::channelBinding(nullptr).has_value());
}

TEST(LocalNetworkTest, DifferentCodesAndUnknownIdentitiesFail) {
  const auto server = makeTLSOptions(TLSSide::server, serverList("123456"));
  {
    Pair p(clientFor(hc::pairingPSK("654321"), hc::pairingPSKIdentity), server);
    EXPECT_FALSE(p.handshake());
    EXPECT_EQ(p.clientAlert, SSL_AD_BAD_RECORD_MAC);  // 20
    EXPECT_FALSE(LocalNetwork::channelBinding(p.client).has_value());
  }
  {
    // The placeholder is never matched, and an identity not in the list is
    // refused: both in the key exchange's preamble, before the server's ECDH
    // (a failure after it would be a bad record MAC).
    Pair p(clientFor(hc::pairingPSK("123456"), hc::placeholderPSKIdentity), server);
    EXPECT_FALSE(p.handshake());
    EXPECT_EQ(p.clientAlert, SSL_AD_UNKNOWN_PSK_IDENTITY);
    Pair q(clientFor(hc::pairingPSK("123456"), "someone-else"), server);
    EXPECT_FALSE(q.handshake());
    EXPECT_EQ(q.clientAlert, SSL_AD_UNKNOWN_PSK_IDENTITY);
  }
  // A client that offers another suite or only TLS 1.3 is refused.
  const auto client = clientFor(hc::pairingPSK("123456"), hc::pairingPSKIdentity);
  {
    Pair p(client, server);
    ASSERT_EQ(SSL_set_cipher_list(p.client, "PSK-AES128-CBC-SHA256"), 1);
    EXPECT_FALSE(p.handshake());
  }
  {
    Pair p(client, server);
    ASSERT_EQ(SSL_set_max_proto_version(p.client, TLS1_3_VERSION), 1);
    ASSERT_EQ(SSL_set_min_proto_version(p.client, TLS1_3_VERSION), 1);
    EXPECT_FALSE(p.handshake());
  }
}

// The server picks the key-exchange group by its own order, X25519 then
// P-256, whatever the client lists first; a client with neither is refused.
TEST(LocalNetworkTest, TheServerChoosesTheGroupByItsOwnOrder) {
  const auto server = makeTLSOptions(TLSSide::server, serverList("123456"));
  const auto client = clientFor(hc::pairingPSK("123456"), hc::pairingPSKIdentity);
  const struct {
    const char* offered;
    const char* chosen;  // nothing: refused
  } cases[] = {
      {"P-384:P-256:X25519", "X25519"},
      {"P-521:X25519", "X25519"},
      {"P-384:P-256", "prime256v1"},
      {"P-384:P-521", nullptr},
  };
  for (const auto& c : cases) {
    Pair p(client, server);
    ASSERT_EQ(SSL_set1_groups_list(p.client, c.offered), 1) << c.offered;
    const bool done = p.handshake();
    EXPECT_EQ(done, c.chosen != nullptr) << c.offered;
    if (!done || c.chosen == nullptr) continue;
    EVP_PKEY* key = nullptr;
    ASSERT_EQ(SSL_get_peer_tmp_key(p.client, &key), 1) << c.offered;
    char name[64] = {};
    if (EVP_PKEY_is_a(key, "X25519") == 1) {
      std::snprintf(name, sizeof name, "X25519");
    } else {
      EXPECT_EQ(EVP_PKEY_get_group_name(key, name, sizeof name, nullptr), 1);
    }
    EVP_PKEY_free(key);
    EXPECT_STREQ(name, c.chosen) << c.offered;
  }
  // Our own client offers the same two.
  Pair p(client, server);
  ASSERT_TRUE(p.handshake());
  EXPECT_EQ(SSL_get_shared_group(p.server, 0), NID_X25519);
  EXPECT_EQ(SSL_get_shared_group(p.server, 1), NID_X9_62_prime256v1);
  EXPECT_EQ(SSL_get_shared_group(p.server, 2), 0);
}

TEST(LocalNetworkTest, AddressTests) {
  using LocalNetwork::isLocalHost;
  for (const char* local : {"10.1.2.3", "127.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.0.9", "169.254.1.1",
                            "::1", "fe80::1", "febf::1", "fd00::1", "fc00::5", "::ffff:192.168.1.5"}) {
    EXPECT_TRUE(isLocalHost(local)) << local;
  }
  for (const char* other : {"172.15.0.1", "172.32.0.1", "100.64.0.1", "8.8.8.8", "::", "fec0::1", "2001:db8::1",
                            "::ffff:8.8.8.8", "::2", "localhost", "lab-mac.local", ""}) {
    EXPECT_FALSE(isLocalHost(other)) << other;
  }
  const std::array<std::uint8_t, 3> three{192, 168, 1};
  EXPECT_FALSE(LocalNetwork::isLocalIPv4(three));
}

TEST(LocalNetworkTest, PreferenceOrder) {
  const std::vector<AddressEntry> in = {
      {"bridge100", "192.168.2.1"}, {"en1", "10.0.0.5"}, {"en0", "169.254.3.4"}, {"en0", "192.168.1.20"},
      {"wlan", "10.9.9.9"},         {"eth0x", "10.8.8.8"}, {"eth0", "10.0.0.7"}, {"eth0", "10.0.0.6"}};
  const std::vector<AddressEntry> expected = {
      {"en0", "192.168.1.20"}, {"eth0", "10.0.0.7"}, {"eth0", "10.0.0.6"}, {"en1", "10.0.0.5"},
      {"eth0x", "10.8.8.8"},   {"wlan", "10.9.9.9"}, {"bridge100", "192.168.2.1"}, {"en0", "169.254.3.4"}};
  EXPECT_EQ(LocalNetwork::ordered(in), expected);
}

// An interface list as getifaddrs gives it, built from (name, flags, address).
class InterfaceList {
 public:
  struct Row {
    const char* name;
    unsigned int flags;
    const char* address;  // numeric IPv4 or IPv6, or nullptr for a link-layer entry
  };
  explicit InterfaceList(const std::vector<Row>& rows) : nodes_(rows.size()), addresses_(rows.size()) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ifaddrs& node = nodes_[i];
      node.ifa_name = const_cast<char*>(rows[i].name);
      node.ifa_flags = rows[i].flags;
      node.ifa_next = i + 1 < rows.size() ? &nodes_[i + 1] : nullptr;
      sockaddr_storage& storage = addresses_[i];
      if (rows[i].address == nullptr) {
        storage.ss_family = AF_PACKET;
      } else if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
                 inet_pton(AF_INET, rows[i].address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
      } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        EXPECT_EQ(inet_pton(AF_INET6, rows[i].address, &v6->sin6_addr), 1) << rows[i].address;
        v6->sin6_family = AF_INET6;
      }
      node.ifa_addr = reinterpret_cast<sockaddr*>(&storage);
    }
  }
  const ifaddrs* head() const { return nodes_.empty() ? nullptr : nodes_.data(); }

 private:
  std::vector<ifaddrs> nodes_;
  std::vector<sockaddr_storage> addresses_;
};

TEST(LocalNetworkTest, EveryAddressOfAnUpInterfaceButLoopbackAndLinkLocal) {
  constexpr unsigned int up = IFF_UP | IFF_RUNNING;
  const InterfaceList list({
      {"lo", up | IFF_LOOPBACK, "127.0.0.1"},
      {"lo", up | IFF_LOOPBACK, "::1"},
      {"eth0", up, nullptr},
      {"eth0", up, "fe80::2"},
      {"eth0", up, "fd00::2"},
      {"eth0", up, "192.0.2.2"},
      {"eth0", up, "169.254.7.7"},
      {"wlan0", up, "2001:db8::5"},
      {"wlan0", up, "192.168.1.20"},
      {"eth1", IFF_UP, "10.0.0.9"},         // no carrier
      {"eth2", IFF_RUNNING, "10.0.0.8"},    // down
      {"docker0", up, "172.17.0.1"},
      {"tun0", up, "100.64.0.3"},
      {"tun0", up, "0.0.0.0"},
      {"tun0", up, "::"},
  });
  const std::vector<AddressEntry> expected = {
      {"eth0", "192.0.2.2"},       {"eth0", "fd00::2"}, {"tun0", "100.64.0.3"},
      {"wlan0", "192.168.1.20"},   {"wlan0", "2001:db8::5"},
  };
  EXPECT_EQ(LocalNetwork::addressesOf(list.head()), expected);
  EXPECT_TRUE(LocalNetwork::addressesOf(InterfaceList({{"lo", up | IFF_LOOPBACK, "127.0.0.1"}}).head()).empty());
  EXPECT_TRUE(LocalNetwork::addressesOf(nullptr).empty());

  // This machine's own list follows the same rules.
  for (const AddressEntry& e : LocalNetwork::interfaceAddresses()) {
    EXPECT_NE(e.interface, "lo");
    for (const char* prefix : {"docker", "veth", "virbr"}) EXPECT_NE(e.interface.rfind(prefix, 0), 0u) << e.interface;
    for (const char* prefix : {"127.", "169.254.", "fe80:", "::1"}) EXPECT_NE(e.address.rfind(prefix, 0), 0u);
  }
}

}  // namespace pollwick::remote_wire_network_test
