#include "pollwick/core/bytes/integrity.hpp"

#include <stdexcept>

#include <openssl/evp.h>

namespace pollwick::Integrity {
namespace {

[[noreturn]] void digestFailed() { throw std::runtime_error("The SHA-256 digest could not be computed."); }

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
  if (md == nullptr) digestFailed();
  return md;
}

struct ContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string sha256Hex(ByteSpan data) {
  // One context per thread, reinitialised for each digest: cheaper than a
  // fresh context for the many small items hashed one after another.
  thread_local const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), sha256(), nullptr) != 1 ||
      (!data.empty() && EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1) ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    digestFailed();
  }
  return lowerHex(digest, length);
}

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, ContextFree> context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context.reset(EVP_MD_CTX_new());
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), sha256(), nullptr) != 1) digestFailed();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(ByteSpan piece) {
  if (!state_) digestFailed();  // moved from
  if (piece.empty()) return;
  if (EVP_DigestUpdate(state_->context.get(), piece.data(), piece.size()) != 1) digestFailed();
}

std::string Sha256::finalHex() {
  if (!state_) digestFailed();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), digest, &length) != 1) digestFailed();
  if (EVP_DigestInit_ex(state_->context.get(), sha256(), nullptr) != 1) digestFailed();
  return lowerHex(digest, length);
}

}  // namespace pollwick::Integrity
