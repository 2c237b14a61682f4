#include "pollwick/core/platform_texts.hpp"
#include "pollwick/remote_client/remote_lab_client_error.hpp"

#include "pollwick/remote_wire/handshake_crypto.hpp"

namespace pollwick {

std::string RemoteLabClientError::message() const {
  switch (kind) {
    case Kind::fingerprintMismatch:
      return PlatformTexts::fill(PlatformTexts::Key::remoteKeyMismatch,
                                 {{"expected", KeyFingerprint::display(text)}, {"got", KeyFingerprint::display(other)}});
    case Kind::refused:
      return refusal.reason;
    case Kind::disconnected:
      return "Disconnected: " + text;
    case Kind::protocolError:
      return "Protocol error: " + text;
    case Kind::featureUnavailable:
      return updateMacMessage(feature);
    case Kind::transferFailed:
      return text;
    case Kind::invalidCode:
      return "A pairing code is 6 digits.";
    case Kind::serverKeyChanged:
      return std::string(PlatformTexts::text(PlatformTexts::Key::remoteKeyChanged));
    case Kind::timeout:
      break;
    case Kind::busy:
      return "Another connection is in progress.";
  }
  return std::string(PlatformTexts::text(PlatformTexts::Key::remoteNoAnswer));
}

}  // namespace pollwick
