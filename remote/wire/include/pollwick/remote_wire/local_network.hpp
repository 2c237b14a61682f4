#pragma once

// What the Remote Lab needs of the network itself: the TLS context of every
// connection (TLS 1.2 only, ECDHE-PSK-CHACHA20-POLY1305 alone, the groups
// X25519 then P-256 in the server's order, pre-shared keys, no certificate,
// no tickets, no session cache), the socket options
// (keepalive after 10 s idle, no-delay, SO_REUSEADDR for listeners), the
// TLS exporter value that binds the handshake to one connection, this
// machine's network addresses and the local-network address tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/remote_wire/handshake_crypto.hpp"

struct ssl_ctx_st;
struct ssl_st;
struct sockaddr;
struct ifaddrs;

namespace pollwick {

// A TLS context or socket option that could not be set up.
struct LocalNetworkError {
  std::string reason;  // OpenSSL's or the system's text
  // "The TLS setup failed: <reason>."
  std::string message() const;
  friend bool operator==(const LocalNetworkError&, const LocalNetworkError&) = default;
};
using LocalNetworkFailure = Failure<LocalNetworkError>;

struct PSKEntry {
  SecretBytes key;  // 32 bytes
  std::string identity;
};

struct AddressEntry {
  std::string interface;  // as the system names it ("eth0", "wlp2s0")
  std::string address;    // dotted decimal, or IPv6 text without brackets
  friend bool operator==(const AddressEntry&, const AddressEntry&) = default;
};

enum class TLSSide : std::uint8_t { client, server };

// An immutable OpenSSL context holding its PSK list. Its PSK callbacks read
// the list through the context, so whoever makes an SSL object from
// `native()` keeps these options alive as long as that object (a
// FramedConnection holds its own reference). The client offers its one entry (the first); the server
// accepts an offered identity only when it is in its list and then uses
// that entry's key; the placeholder identity
// (HandshakeCrypto::placeholderPSKIdentity) may stand in the list but is
// never accepted: its key exchange fails before the ECDH, as an unknown
// identity's does.
class TLSOptions {
 public:
  TLSOptions(const TLSOptions&) = delete;
  TLSOptions& operator=(const TLSOptions&) = delete;
  ~TLSOptions();

  TLSSide side() const { return side_; }
  ssl_ctx_st* native() const { return ctx_; }
  // The key of `identity`, when the list has it.
  const SecretBytes* keyFor(std::string_view identity) const;
  const PSKEntry* offered() const { return entries_.empty() ? nullptr : &entries_.front(); }

 private:
  friend std::shared_ptr<const TLSOptions> makeTLSOptions(TLSSide, std::vector<PSKEntry>);
  TLSOptions(TLSSide side, std::vector<PSKEntry> entries) : side_(side), entries_(std::move(entries)) {}
  TLSSide side_;
  std::vector<PSKEntry> entries_;
  ssl_ctx_st* ctx_ = nullptr;
};

// Throws LocalNetworkFailure.
std::shared_ptr<const TLSOptions> makeTLSOptions(TLSSide side, std::vector<PSKEntry> entries);

// The server side's look at an offered identity, per connection: called by
// the key exchange once the identity is in the list, before its key is
// used; false refuses the identity (the handshake fails as for an unknown
// one). `check` is not owned and must outlive `ssl`; nothing clears it.
using PSKIdentityCheck = std::function<bool(std::string_view identity)>;
void setPSKIdentityCheck(ssl_st* ssl, const PSKIdentityCheck* check);

namespace LocalNetwork {

inline constexpr int keepaliveIdleSeconds = 10;

// Keepalive (10 s idle before the first probe, other settings the system's)
// and no-delay on a connected TCP socket. Throws LocalNetworkFailure.
void applyConnectionOptions(int fd);
// SO_REUSEADDR on a listening socket; never SO_REUSEPORT, which would let
// another process of the same user take incoming connections.
void applyListenerOptions(int fd);

// The RFC 5705 exporter value of a finished TLS handshake (the exporter
// label, no context, 32 bytes), or nothing.
std::optional<Bytes> channelBinding(ssl_st* ssl);

// Every IPv4 and IPv6 address of an up, running, non-loopback interface
// other than loopback, link-local and unspecified addresses, except on
// docker*, veth* and virbr* interfaces (host-internal networks), in
// preference order: what a client on the network can dial. Never fails: an
// unreadable list gives no entries.
std::vector<AddressEntry> interfaceAddresses();
// The same choice over a given interface list (as getifaddrs gives it).
std::vector<AddressEntry> addressesOf(const ifaddrs* list);
// Stable sort: link-local last, bridges after others, then by interface
// number (the name from its first digit; none sorts last), then by name,
// then IPv4 before IPv6.
std::vector<AddressEntry> ordered(std::vector<AddressEntry> entries);

// 10/8, 127/8, 172.16/12, 192.168/16, 169.254/16; exactly four bytes.
bool isLocalIPv4(ByteSpan bytes);
// fe80::/10, ::1, fc00::/7, or IPv4-mapped local; exactly sixteen bytes.
bool isLocalIPv6(ByteSpan bytes);
// A numeric IPv4 or IPv6 host text; a name is never resolved and is not local.
bool isLocalHost(std::string_view host);
// A socket address (AF_INET or AF_INET6); any other family is not local.
bool isLocal(const sockaddr* address);

}  // namespace LocalNetwork

}  // namespace pollwick
