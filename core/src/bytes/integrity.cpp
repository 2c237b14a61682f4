#include "pollwick/core/bytes/integrity.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace pollwick::Integrity {
namespace {

// Fails with the reason of the latest error OpenSSL queued on this thread,
// and clears its queue so the error is not reported again elsewhere.
[[noreturn]] void failDigest() {
  IntegrityError error;
  if (const unsigned long code = ERR_peek_last_error(); code != 0) {
    if (const char* reason = ERR_reason_error_string(code)) error.reason = reason;
  }
  ERR_clear_error();
  fail(std::move(error));
}

[[noreturn]] void failMovedFromHasher() { fail(IntegrityError{IntegrityError::Kind::movedFrom, {}}); }

std::string lowerHex(const unsigned char* digest, unsigned int length) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0x0F]);
  }
  return out;
}

// Fetched once: the implicit fetch behind EVP_sha256() costs a lookup per use.
const EVP_MD* sha256() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) failDigest();
  return md;
}

}  // namespace

// Outside the anonymous namespace: Sha256::State holds one.
struct EVPContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string IntegrityError::message() const {
  constexpr std::string_view text = "The SHA-256 digest could not be computed";
  switch (kind) {
    case Kind::digestFailed:
      if (reason.empty()) break;
      return fmt::format("{}: {}.", text, reason);
    case Kind::movedFrom:
      return fmt::format("{}: the hasher was used after it was moved from.", text);
  }
  return fmt::format("{}.", text);
}

std::string sha256Hex(ByteSpan data) {
  // One context per thread, reinitialised for each digest: cheaper than a
  // fresh context for the many small items hashed one after another.
  thread_local const std::unique_ptr<EVP_MD_CTX, EVPContextFree> context(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), sha256(), nullptr) != 1 ||
      (!data.empty() && EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1) ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    failDigest();
  }
  return lowerHex(digest, length);
}

std::string hmacSha256Hex(ByteSpan key, ByteSpan data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // HMAC() takes a non-null key pointer even for an empty key.
  static constexpr unsigned char noKey = 0;
  const unsigned char* keyBytes = key.empty() ? &noKey : key.data();
  const unsigned char* dataBytes = data.empty() ? &noKey : data.data();
  if (HMAC(sha256(), keyBytes, static_cast<int>(key.size()), dataBytes, data.size(), digest, &length) == nullptr) {
    failDigest();
  }
  return lowerHex(digest, length);
}

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, EVPContextFree> context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context.reset(EVP_MD_CTX_new());
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), sha256(), nullptr) != 1) failDigest();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(ByteSpan piece) {
  if (!state_) failMovedFromHasher();
  if (piece.empty()) return;
  if (EVP_DigestUpdate(state_->context.get(), piece.data(), piece.size()) != 1) failDigest();
}

std::string Sha256::finalHex() {
  if (!state_) failMovedFromHasher();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), digest, &length) != 1) failDigest();
  if (EVP_DigestInit_ex(state_->context.get(), sha256(), nullptr) != 1) failDigest();
  return lowerHex(digest, length);
}

}  // namespace pollwick::Integrity
