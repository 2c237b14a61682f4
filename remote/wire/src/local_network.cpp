#include "pollwick/remote_wire/local_network.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>

namespace pollwick {

namespace {

constexpr char cipher[] = "ECDHE-PSK-CHACHA20-POLY1305";
// The key-exchange groups, in the server's order of preference: X25519 is
// the cheapest key exchange a peer can make the server do, P-256 serves a
// peer without it. Nothing costlier is offered or accepted, whatever the
// system's default list puts first.
constexpr char groups[] = "X25519:P-256";

std::string sslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? std::string(reason) : fmt::format("code {}", ERR_GET_REASON(code));
}

[[noreturn]] void failWith(std::string reason) { throw LocalNetworkFailure(LocalNetworkError{std::move(reason)}); }

int optionsIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

const TLSOptions* optionsOf(SSL* ssl) {
  return static_cast<const TLSOptions*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), optionsIndex()));
}

unsigned int clientPSK(SSL* ssl, const char* /*hint*/, char* identity, unsigned int maxIdentity, unsigned char* psk,
                       unsigned int maxPSK) {
  const TLSOptions* options = optionsOf(ssl);
  const PSKEntry* entry = options != nullptr ? options->offered() : nullptr;
  if (entry == nullptr || entry->identity.size() + 1 > maxIdentity || entry->key.size() > maxPSK) return 0;
  std::memcpy(identity, entry->identity.c_str(), entry->identity.size() + 1);
  std::memcpy(psk, entry->key.reveal().data(), entry->key.size());
  return static_cast<unsigned int>(entry->key.size());
}

int checkIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

unsigned int serverPSK(SSL* ssl, const char* identity, unsigned char* psk, unsigned int maxPSK) {
  const TLSOptions* options = optionsOf(ssl);
  if (options == nullptr || identity == nullptr) return 0;
  // The placeholder's key is one nobody holds: a key exchange naming it
  // fails here, before the server's ECDH, as one naming an unknown identity
  // does, so a client without a key never costs the server more than a
  // ClientHello.
  if (std::string_view(identity) == HandshakeCrypto::placeholderPSKIdentity) return 0;
  const SecretBytes* key = options->keyFor(identity);
  if (key == nullptr || key->size() > maxPSK) return 0;
  const auto* check = static_cast<const PSKIdentityCheck*>(SSL_get_ex_data(ssl, checkIndex()));
  if (check != nullptr && *check && !(*check)(identity)) return 0;
  std::memcpy(psk, key->reveal().data(), key->size());
  return static_cast<unsigned int>(key->size());
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::uint64_t interfaceNumber(std::string_view name) {
  const auto first = name.find_first_of("0123456789");
  if (first == std::string_view::npos) return std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : name.substr(first)) {
    if (c < '0' || c > '9') return std::numeric_limits<std::uint64_t>::max();
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::string LocalNetworkError::message() const { return fmt::format("The TLS setup failed: {}.", reason); }

TLSOptions::~TLSOptions() { SSL_CTX_free(ctx_); }

const SecretBytes* TLSOptions::keyFor(std::string_view identity) const {
  for (const PSKEntry& entry : entries_) {
    if (entry.identity == identity) return &entry.key;
  }
  return nullptr;
}

void setPSKIdentityCheck(SSL* ssl, const PSKIdentityCheck* check) {
  SSL_set_ex_data(ssl, checkIndex(), const_cast<PSKIdentityCheck*>(check));
}

std::shared_ptr<const TLSOptions> makeTLSOptions(TLSSide side, std::vector<PSKEntry> entries) {
  std::shared_ptr<TLSOptions> options(new TLSOptions(side, std::move(entries)));
  SSL_CTX* ctx = SSL_CTX_new(side == TLSSide::client ? TLS_client_method() : TLS_server_method());
  if (ctx == nullptr) failWith(sslReason());
  options->ctx_ = ctx;
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx, cipher) != 1 || SSL_CTX_set1_groups_list(ctx, groups) != 1 ||
      SSL_CTX_set_ex_data(ctx, optionsIndex(), options.get()) != 1) {
    failWith(sslReason());
  }
  // The server picks the group by its own order, not the client's.
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                               SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(ctx, 0);
  if (side == TLSSide::client) {
    SSL_CTX_set_psk_client_callback(ctx, clientPSK);
  } else {
    SSL_CTX_set_psk_server_callback(ctx, serverPSK);
  }
  return options;
}

namespace LocalNetwork {

void applyConnectionOptions(int fd) {
  const int on = 1;
  const int idle = keepaliveIdleSeconds;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    failWith(std::strerror(errno));
  }
}

void applyListenerOptions(int fd) {
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) failWith(std::strerror(errno));
}

std::optional<Bytes> channelBinding(ssl_st* ssl) {
  if (ssl == nullptr || SSL_is_init_finished(ssl) != 1) return std::nullopt;
  Bytes out(HandshakeCrypto::exporterLength);
  if (SSL_export_keying_material(ssl, out.data(), out.size(), HandshakeCrypto::exporterLabel.data(),
                                 HandshakeCrypto::exporterLabel.size(), nullptr, 0, 0) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return out;
}

std::vector<AddressEntry> interfaceAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0 || list == nullptr) return {};
  std::vector<AddressEntry> kept = addressesOf(list);
  freeifaddrs(list);
  return kept;
}

std::vector<AddressEntry> addressesOf(const ifaddrs* list) {
  std::vector<AddressEntry> kept;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_name == nullptr) continue;
    const unsigned int flags = it->ifa_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 || (flags & IFF_LOOPBACK) != 0) continue;
    const std::string_view name = it->ifa_name;
    if (startsWith(name, "docker") || startsWith(name, "veth") || startsWith(name, "virbr")) continue;
    char host[INET6_ADDRSTRLEN] = {};
    if (it->ifa_addr->sa_family == AF_INET) {
      sockaddr_in v4{};
      std::memcpy(&v4, it->ifa_addr, sizeof v4);
      const auto* b = reinterpret_cast<const std::uint8_t*>(&v4.sin_addr.s_addr);
      // Loopback, link-local and the unspecified address reach no other machine.
      if (b[0] == 127 || (b[0] == 169 && b[1] == 254) || v4.sin_addr.s_addr == INADDR_ANY) continue;
      if (inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host) == nullptr) continue;
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      sockaddr_in6 v6{};
      std::memcpy(&v6, it->ifa_addr, sizeof v6);
      const in6_addr& a = v6.sin6_addr;
      if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_UNSPECIFIED(&a) ||
          IN6_IS_ADDR_MULTICAST(&a)) {
        continue;
      }
      if (inet_ntop(AF_INET6, &a, host, sizeof host) == nullptr) continue;
    } else {
      continue;
    }
    kept.push_back({std::string(name), host});
  }
  return ordered(std::move(kept));
}

std::vector<AddressEntry> ordered(std::vector<AddressEntry> entries) {
  auto key = [](const AddressEntry& e) {
    return std::make_tuple(startsWith(e.address, "169.254."), startsWith(e.interface, "bridge"),
                           interfaceNumber(e.interface), std::string_view(e.interface),
                           e.address.find(':') != std::string::npos);
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const AddressEntry& a, const AddressEntry& b) { return key(a) < key(b); });
  return entries;
}

bool isLocalIPv4(ByteSpan b) {
  if (b.size() != 4) return false;
  return b[0] == 10 || b[0] == 127 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 169 && b[1] == 254);
}

bool isLocalIPv6(ByteSpan b) {
  if (b.size() != 16) return false;
  if (b[0] == 0xFE && b[1] >= 0x80 && b[1] <= 0xBF) return true;
  if (b[0] == 0xFC || b[0] == 0xFD) return true;
  const bool zeroTen = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; });
  if (zeroTen && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 1) return true;
  if (zeroTen && b[10] == 0xFF && b[11] == 0xFF) return isLocalIPv4(b.subspan(12));
  return false;
}

bool isLocalHost(std::string_view host) {
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return isLocalIPv4(ByteSpan(reinterpret_cast<const std::uint8_t*>(&v4.s_addr), 4));
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return isLocalIPv6(ByteSpan(v6.s6_addr, 16));
  return false;
}

bool isLocal(const sockaddr* address) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, address, sizeof v4);
    return isLocalIPv4(ByteSpan(reinterpret_cast<const std::uint8_t*>(&v4.sin_addr.s_addr), 4));
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, address, sizeof v6);
    return isLocalIPv6(ByteSpan(v6.sin6_addr.s6_addr, 16));
  }
  return false;
}

}  // namespace LocalNetwork

}  // namespace pollwick
