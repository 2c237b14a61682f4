#include "pollwick/remote_client/remote_lab_client_error.hpp"

#include "pollwick/remote_wire/handshake_crypto.hpp"

namespace pollwick {

std::string RemoteLabClientError::message() const {
  switch (kind) {
    case Kind::fingerprintMismatch:
      return "The Mac's key doesn't match the QR code (expected " + KeyFingerprint::display(text) + ", got " +
             KeyFingerprint::display(other) + ").";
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
      return "The Mac's key changed since pairing. Pair again.";
    case Kind::timeout:
      return "The Mac didn't answer in time.";
    case Kind::busy:
      return "Another connection is in progress.";
  }
  return "The Mac didn't answer in time.";
}

}  // namespace pollwick
