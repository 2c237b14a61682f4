// The outside inputs of the Remote Lab server's pairing and peer store,
// chosen by the first byte: a pairing invitation URL (even) or a stored
// pinned peer's JSON (odd). An invitation that reads must build a URL that
// reads back to itself, with its fields in range; a peer that reads must
// write, read back equal and hash alike.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pollwick/remote_server/pairing_codes.hpp"
#include "pollwick/remote_server/pinned_peers.hpp"
#include "pollwick/remote_wire/json_payload.hpp"

namespace {

using namespace pollwick;

void checkInvitation(std::string_view url) {
  const auto invitation = PairingInvitation::parse(url);
  if (!invitation) return;
  if (invitation->host.empty() || invitation->port == 0 || invitation->fingerprint.size() != 32 ||
      !PairingAuthority::isWellFormed(invitation->code)) {
    std::abort();
  }
  for (const char c : invitation->fingerprint) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
  }
  const auto again = PairingInvitation::parse(invitation->url());
  if (!again || !(*again == *invitation) || hashValue(*again) != hashValue(*invitation)) std::abort();
}

void checkPeer(ByteSpan data) {
  PinnedPeer peer;
  try {
    peer = PinnedPeer::fromJSONData(data);
  } catch (const MessageFailure& f) {
    if (!(f.error == MessageError::malformed(std::string(malformedJSONDetail)))) std::abort();
    return;
  }
  const Bytes written = peer.jsonData();
  const PinnedPeer again = PinnedPeer::fromJSONData(written);
  if (!(again == peer) || hashValue(again) != hashValue(peer) || !(again.jsonData() == written)) std::abort();
  (void)peer.id();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteSpan rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    checkInvitation(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
  } else {
    checkPeer(rest);
  }
  return 0;
}
