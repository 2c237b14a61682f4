#pragma once

#include <memory>
#include <string>

#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick::Integrity {

// The SHA-256 digest of `data` as 64 lower-case hex digits.
std::string sha256Hex(ByteSpan data);

// SHA-256 fed piece by piece (a file read in chunks): update() with each
// piece, then finalHex() for the digest of everything fed since the start or
// the last finalHex(), after which the hasher starts over. Throws
// std::runtime_error if the digest cannot be computed.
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
