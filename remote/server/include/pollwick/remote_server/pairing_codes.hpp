#pragma once

// Pairing a client with the host: a six-digit code shown on the host, good
// for one pairing, 120 seconds and five failed attempts (`PairingOffer`,
// `PairingAuthority`, `PairingError`). The invitation a QR code carries
// (`PairingInvitation`) is the wire's, since the client reads it too. Codes and invitation URLs are secrets: no error or
// description here contains one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pollwick/core/date.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/remote_wire/pairing_invitation.hpp"

namespace pollwick {

// One issued code; constant once issued.
struct PairingOffer {
  static constexpr double lifetime = 120;  // seconds

  UUID id;
  std::string code;  // six decimal digits, leading zeros kept
  Date issuedAt;
  Date expiresAt;  // issuedAt + lifetime

  // Seconds left until expiresAt, never below 0.
  double remaining(Date now) const;
  friend bool operator==(const PairingOffer&, const PairingOffer&) = default;
};

std::size_t hashValue(const PairingOffer& offer);

// Why a code was not redeemed.
struct PairingError {
  enum class Kind { noActiveCode, expired, wrongCode, alreadyUsed, tooManyAttempts };
  Kind kind = Kind::noActiveCode;

  // "No pairing code is active on the Mac.", ...: the text the client is shown.
  std::string message() const;
  friend bool operator==(const PairingError&, const PairingError&) = default;
};

using PairingFailure = Failure<PairingError>;

std::size_t hashValue(const PairingError& error);

// The one-code state machine of the server. It has no clock of its own:
// expiry is judged by the times it is given.
class PairingAuthority {
 public:
  static constexpr int maxFailedAttempts = 5;

  // A new offer with a code drawn from OpenSSL's random generator, replacing
  // any earlier one. Throws HandshakeCryptoFailure (cryptoFailed) when the
  // generator refuses.
  PairingOffer issue(Date now);
  // The current offer while it can still be redeemed at `now`.
  std::optional<PairingOffer> active(Date now) const;
  // The last offer issued and not cancelled, whatever its state.
  const std::optional<PairingOffer>& current() const { return current_; }
  void cancel();
  // Accepts `code` or throws PairingFailure; a wrong code counts as a
  // failed attempt.
  void redeem(std::string_view code, Date now);
  // Counts a failed attempt against the current offer (not once used); the
  // fifth burns it.
  void recordFailure();
  // An attempt with the current offer's key begins (its TLS key exchange
  // names the pairing identity): it counts against the offer from now on,
  // so that attempts made at once cannot together try more codes than the
  // offer allows. Gives the offer's id, or nothing, refusing the attempt,
  // when no offer is active at `now` or its failures and the attempts
  // still running reach maxFailedAttempts.
  std::optional<UUID> beginAttempt(Date now);
  // The attempt begun under `offerID` ended; a failed one is a failed
  // attempt (recordFailure). Nothing when another offer replaced it.
  void endAttempt(const UUID& offerID, bool failed);
  int attemptsRunning() const { return running_; }

  // Six ASCII decimal digits, nothing else.
  static bool isWellFormed(std::string_view text);
  // Whether two codes are equal: texts of different lengths never are;
  // otherwise every byte is compared, without stopping at a difference.
  static bool codesMatch(std::string_view a, std::string_view b);

 private:
  std::optional<PairingOffer> current_;
  bool used_ = false;
  int failures_ = 0;
  bool burned_ = false;
  int running_ = 0;  // attempts begun and not yet ended
};

}  // namespace pollwick

template <>
struct std::hash<pollwick::PairingOffer> {
  std::size_t operator()(const pollwick::PairingOffer& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::PairingError> {
  std::size_t operator()(const pollwick::PairingError& v) const { return pollwick::hashValue(v); }
};
