#include "pollwick/core/platform_texts.hpp"
#include "pollwick/remote_server/pairing_codes.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "pollwick/core/hasher.hpp"
#include "pollwick/remote_wire/handshake_crypto.hpp"

namespace pollwick {

namespace {

constexpr std::uint32_t codeRange = 1'000'000;
// The largest multiple of the code range that fits in 32 bits: draws at or
// above it are thrown away, so every code is equally likely.
constexpr std::uint64_t unbiasedLimit = (std::uint64_t{1} << 32) - (std::uint64_t{1} << 32) % codeRange;

std::uint32_t uniformCodeNumber() {
  for (;;) {
    std::array<unsigned char, 4> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
      throw HandshakeCryptoFailure(HandshakeCryptoError{HandshakeCryptoError::Kind::cryptoFailed, "random draw"});
    }
    const std::uint32_t draw = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (draw < unbiasedLimit) return draw % codeRange;
  }
}

}  // namespace

// PairingOffer.

double PairingOffer::remaining(Date now) const {
  return std::max(0.0, expiresAt.sinceReferenceDate - now.sinceReferenceDate);
}

std::size_t hashValue(const PairingOffer& offer) {
  Hasher h;
  h.add(hashValue(offer.id));
  h.addText(offer.code);
  h.addDouble(offer.issuedAt.sinceReferenceDate);
  h.addDouble(offer.expiresAt.sinceReferenceDate);
  return h.value();
}

// PairingError.

std::string PairingError::message() const {
  switch (kind) {
    case Kind::noActiveCode: return std::string(PlatformTexts::text(PlatformTexts::Key::remoteNoActiveCode));
    case Kind::expired: return "The pairing code expired.";
    case Kind::wrongCode: return "The pairing code is wrong.";
    case Kind::alreadyUsed: return "The pairing code was already used.";
    case Kind::tooManyAttempts: return std::string(PlatformTexts::text(PlatformTexts::Key::remoteTooManyAttempts));
  }
  return {};
}

std::size_t hashValue(const PairingError& error) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(error.kind));
  return h.value();
}

// PairingAuthority.

PairingOffer PairingAuthority::issue(Date now) {
  PairingOffer offer;
  offer.code = fmt::format("{:06}", uniformCodeNumber());
  offer.id = UUID::random();
  offer.issuedAt = now;
  offer.expiresAt = Date{now.sinceReferenceDate + PairingOffer::lifetime};
  current_ = offer;
  used_ = false;
  failures_ = 0;
  burned_ = false;
  running_ = 0;
  return offer;
}

std::optional<PairingOffer> PairingAuthority::active(Date now) const {
  if (!current_ || used_ || burned_ || !(now < current_->expiresAt)) return std::nullopt;
  return current_;
}

void PairingAuthority::cancel() {
  current_.reset();
  used_ = false;
  failures_ = 0;
  burned_ = false;
  running_ = 0;
}

void PairingAuthority::redeem(std::string_view code, Date now) {
  using Kind = PairingError::Kind;
  if (!current_) fail(PairingError{Kind::noActiveCode});
  if (used_) fail(PairingError{Kind::alreadyUsed});
  if (burned_) fail(PairingError{Kind::tooManyAttempts});
  if (!(now < current_->expiresAt)) fail(PairingError{Kind::expired});
  if (codesMatch(code, current_->code)) {
    used_ = true;
    return;
  }
  recordFailure();
  fail(PairingError{burned_ ? Kind::tooManyAttempts : Kind::wrongCode});
}

void PairingAuthority::recordFailure() {
  if (!current_ || used_) return;
  ++failures_;
  if (failures_ >= maxFailedAttempts) burned_ = true;
}

std::optional<UUID> PairingAuthority::beginAttempt(Date now) {
  if (!active(now) || failures_ + running_ >= maxFailedAttempts) return std::nullopt;
  ++running_;
  return current_->id;
}

void PairingAuthority::endAttempt(const UUID& offerID, bool failed) {
  if (!current_ || current_->id != offerID) return;
  if (running_ > 0) --running_;
  if (failed) recordFailure();
}

bool PairingAuthority::isWellFormed(std::string_view text) { return isWellFormedPairingCode(text); }

bool PairingAuthority::codesMatch(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace pollwick
