#pragma once

#include <memory>
#include <string>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/failure.hpp"

namespace pollwick::Integrity {

// A digest that could not be computed.
struct IntegrityError {
  enum class Kind {
    digestFailed,  // the crypto library refused; `reason` says why when it told
    movedFrom,     // a Sha256 used after it was moved from
  };
  Kind kind = Kind::digestFailed;
  std::string reason;  // the crypto library's reason text; may be empty

  // "The SHA-256 digest could not be computed." with the reason, when there
  // is one, after a colon.
  std::string message() const;
  bool operator==(const IntegrityError&) const = default;
};

using IntegrityFailure = Failure<IntegrityError>;

// The SHA-256 digest of `data` as 64 lower-case hex digits. Throws
// IntegrityFailure if the digest cannot be computed.
std::string sha256Hex(ByteSpan data);

// Lower-case hexadecimal HMAC-SHA-256 of `data` under `key`. Unlike a plain
// digest it cannot be reversed by hashing guesses without the key, so a
// short secret can be replaced by it when the key is never disclosed.
std::string hmacSha256Hex(ByteSpan key, ByteSpan data);

// SHA-256 fed piece by piece (a file read in chunks): update() with each
// piece, then finalHex() for the digest of everything fed since the start or
// the last finalHex(), after which the hasher starts over. Throws
// IntegrityFailure if the digest cannot be computed.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(ByteSpan piece);
  std::string finalHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pollwick::Integrity
