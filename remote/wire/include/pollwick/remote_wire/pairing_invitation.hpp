#pragma once

// The invitation URL a pairing QR code carries, with everything a client
// needs to pair without typing: the host's address and port, the host key's
// fingerprint and the six-digit code. Codes and invitation URLs are secrets:
// no error or description here contains one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pollwick {

// Six ASCII decimal digits, nothing else.
bool isWellFormedPairingCode(std::string_view text);

// What a pairing QR code carries.
struct PairingInvitation {
  static constexpr std::string_view scheme = "pollwick-lab";

  std::string host;  // the host's address as the client should dial it
  std::uint16_t port = 0;
  std::string fingerprint;  // 32 lower-case hex digits
  std::string code;         // six digits

  // "pollwick-lab://pair?v=1&h=…&p=…&fp=…&c=…", every value percent-encoded
  // beyond the unreserved characters.
  std::string url() const;
  // The invitation a URL carries, or nothing when it is not a valid one.
  static std::optional<PairingInvitation> parse(std::string_view url);

  friend bool operator==(const PairingInvitation&, const PairingInvitation&) = default;
};

std::size_t hashValue(const PairingInvitation& invitation);

}  // namespace pollwick

template <>
struct std::hash<pollwick::PairingInvitation> {
  std::size_t operator()(const pollwick::PairingInvitation& v) const { return pollwick::hashValue(v); }
};
