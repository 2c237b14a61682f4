#pragma once

// Ed25519 signatures (RFC 8032, one-shot over the whole message) through
// OpenSSL, behind a small layer so nothing else names OpenSSL's types.

#include <memory>
#include <string>
#include <string_view>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/failure.hpp"

namespace pollwick::Ed25519 {

inline constexpr std::size_t publicKeySize = 32;
inline constexpr std::size_t privateKeySize = 32;  // the seed
inline constexpr std::size_t signatureSize = 64;

// A key or signature the crypto library refused.
struct Ed25519Error {
  std::string detail;  // what failed, and the library's reason when it gave one

  // "Ed25519 failed: <detail>."
  std::string message() const;
  bool operator==(const Ed25519Error&) const = default;
};

using Ed25519Failure = Failure<Ed25519Error>;

class PrivateKey {
 public:
  // A new random key.
  static PrivateKey generate();
  // The key of a 32-byte seed (RFC 8032's private key).
  static PrivateKey fromSeed(ByteSpan seed);
  // An Ed25519 private key in PEM (PKCS #8, as `openssl genpkey -algorithm
  // ed25519` writes it); any other key type is refused.
  static PrivateKey fromPEM(std::string_view pem);

  ~PrivateKey();
  PrivateKey(PrivateKey&&) noexcept;
  PrivateKey& operator=(PrivateKey&&) noexcept;
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;

  // The 32-byte raw public key.
  Bytes publicKey() const;
  // The 64-byte signature of `message`.
  Bytes sign(ByteSpan message) const;

 private:
  struct State;
  explicit PrivateKey(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whether `publicKey` is a raw Ed25519 public key the library accepts
// (32 bytes).
bool isValidPublicKey(ByteSpan publicKey);
// Whether `signature` is a valid signature of `message` by `publicKey`; false
// for a key or signature of the wrong size as well.
bool verify(ByteSpan publicKey, ByteSpan message, ByteSpan signature);

}  // namespace pollwick::Ed25519
