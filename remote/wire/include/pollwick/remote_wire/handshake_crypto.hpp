#pragma once

// Everything cryptographic about the trust between two Remote Lab peers:
// the device's key-agreement identity and its fingerprint, the pre-shared
// keys and identities of TLS, the transcript that binds both Hello messages
// to the TLS connection, the confirmation key and the role MACs, and the
// acceptance test of a received Hello. Pure functions over OpenSSL; safe on
// any thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/remote_wire/handshake.hpp"

namespace pollwick {

// A key agreement or derivation that could not be done.
struct HandshakeCryptoError {
  enum class Kind {
    badPublicKey,     // bytes that are no uncompressed P-256 point on the curve
    agreementFailed,  // the local identity's ECDH refused
    cryptoFailed,     // OpenSSL refused a digest, MAC, KDF or random draw
  };
  Kind kind = Kind::cryptoFailed;
  std::string reason;  // OpenSSL's reason text when it gave one; never key bytes

  // "The peer's public key is not a P-256 key.", "The key agreement failed."
  // or "A handshake key could not be derived.", with the reason after a colon.
  std::string message() const;
  friend bool operator==(const HandshakeCryptoError&, const HandshakeCryptoError&) = default;
};

using HandshakeCryptoFailure = Failure<HandshakeCryptoError>;

// Secret bytes (keys, shared secrets): wiped when dropped, compared in
// constant time, never printed. The bytes are reachable only through
// `reveal()`, so every use of them is visible at its call site.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(ByteSpan bytes);
  SecretBytes(const SecretBytes& other);
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  ByteSpan reveal() const { return {bytes_.data(), bytes_.size()}; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  // Constant time over the bytes (the sizes are not secret).
  friend bool operator==(const SecretBytes& a, const SecretBytes& b);

 private:
  void wipe() noexcept;
  Bytes bytes_;
};

// Fingerprints: the first 16 bytes of a SHA-256 digest as 32 lower-case hex
// digits, and their grouped display form.
namespace KeyFingerprint {
std::string of(ByteSpan bytes);
// Groups of four user-perceived characters in upper case (ASCII letters),
// one space between groups; "" stays "".
std::string display(std::string_view fingerprint);
}  // namespace KeyFingerprint

// This device's P-256 key-agreement identity. Immutable; copies share the
// private key, which is only read, so `sharedSecret` may run on any thread.
class LocalIdentity {
 public:
  // Performs ECDH with the identity's private key on a peer's 65-byte
  // uncompressed public key; throws HandshakeCryptoFailure.
  using Agree = std::function<SecretBytes(ByteSpan peerPublicKey)>;

  LocalIdentity(Bytes publicKey, bool isHardwareBacked, Agree agree);

  // A software identity from a 32-byte big-endian private scalar (a private
  // copy is kept). Throws HandshakeCryptoFailure (badPublicKey) for a scalar
  // that is no P-256 private key.
  static LocalIdentity software(const SecretBytes& privateScalar);
  // A software identity with a freshly drawn key.
  static LocalIdentity generate();

  const Bytes& publicKeyData() const { return publicKey_; }
  bool isHardwareBacked() const { return hardware_; }
  std::string fingerprint() const { return KeyFingerprint::of(publicKey_); }

  // The 32-byte X coordinate of the agreement with `peerPublicKey`, which is
  // checked on the curve first. Throws HandshakeCryptoFailure.
  SecretBytes sharedSecret(ByteSpan peerPublicKey) const;

 private:
  Bytes publicKey_;
  bool hardware_ = false;
  Agree agree_;
};

// Whether `bytes` is a 65-byte uncompressed P-256 point on the curve.
bool isP256PublicKey(ByteSpan bytes);

namespace HandshakeCrypto {

inline constexpr std::string_view pairingPSKIdentity = "zivgcqol-xxj-qfhx-d9";
inline constexpr std::string_view placeholderPSKIdentity = "vgnphvds-qbn-bhzfat";
inline constexpr std::string_view sessionPSKIdentityPrefix = "pollwick-lab-peer-v1:";
inline constexpr std::string_view exporterLabel = "EXPORTER-pollwick-lab-v1-binder";
inline constexpr std::size_t exporterLength = 32;
inline constexpr std::size_t nonceLength = 32;
inline constexpr std::size_t keyLength = 32;
inline constexpr std::size_t macLength = 32;

// The fixed labels inside the derivations.
inline constexpr std::string_view pairingSaltLabel = "pollwick-remote-lab-v1-pairing";
inline constexpr std::string_view sessionSaltLabel = "pollwick-remote-lab-v1-session";
inline constexpr std::string_view pskInfoLabel = "tls-psk";
inline constexpr std::string_view confirmationInfoLabel = "pollwick-remote-lab-v1-confirm ";
inline constexpr std::string_view transcriptLabel = "pollwick-remote-lab-v1";
inline constexpr std::string_view identityMixingLabel = "psk-id";

static_assert(exporterLabel.size() == 31);
static_assert(pairingSaltLabel.size() == 30 && sessionSaltLabel.size() == 30);
static_assert(pskInfoLabel.size() == 7 && confirmationInfoLabel.size() == 31);
static_assert(transcriptLabel.size() == 22 && identityMixingLabel.size() == 6);

enum class Role : std::uint8_t { client, server };
std::string_view rawValue(Role role);

// 32 bytes from OpenSSL's CSPRNG. Throws HandshakeCryptoFailure.
Bytes newNonce();
// A fresh random 256-bit key (the server's placeholder entry).
SecretBytes randomKey();

// HKDF-SHA256(code, pairing salt, PSK info label), 32 bytes.
SecretBytes pairingPSK(std::string_view code);
// HKDF-SHA256 over the ECDH secret with both public keys in the info; both
// sides build the same key (the client passes true, the server false).
// Throws HandshakeCryptoFailure.
SecretBytes sessionPSK(const LocalIdentity& local, ByteSpan peerKey, bool localIsClient);
// "pollwick-lab-peer-v1:" and 32 lower-case hex digits.
std::string sessionPSKIdentity(ByteSpan clientKey, ByteSpan serverKey);

// SHA-256 over the length-prefixed label, mode, both nonces and public keys
// (client first) and the TLS exporter value.
Bytes transcript(HelloMode mode, const Hello& client, const Hello& server, ByteSpan exporter);
// Throws HandshakeCryptoFailure.
SecretBytes confirmationKey(HelloMode mode, const std::optional<std::string>& code,
                            const LocalIdentity& local, ByteSpan peerKey, ByteSpan transcript);
// HMAC-SHA256 under `key` over the role's raw value and the transcript.
Bytes mac(Role role, const SecretBytes& key, ByteSpan transcript);
// Constant-time check of `proof` (any length; a wrong length is false).
bool verify(ByteSpan proof, Role role, const SecretBytes& key, ByteSpan transcript);
// The first problem of a received Hello, or nothing.
std::optional<std::string> validate(const Hello& hello);

}  // namespace HandshakeCrypto

namespace RemoteLab {
// "Remote Lab protocol <peer> isn't supported here (this side speaks 1).
// Update Pollwick on the <device>." naming the side with the older protocol.
std::string majorMismatch(std::int64_t peer, bool peerIsMac);
}  // namespace RemoteLab

}  // namespace pollwick
