#include "pollwick/extensions/ed25519.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fmt/format.h>

#include <utility>

namespace pollwick::Ed25519 {
namespace ed25519_detail {

struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MDContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BIOFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

// Fails naming `what`, with the reason of the latest error OpenSSL queued on
// this thread; the queue is cleared so it is not reported again elsewhere.
[[noreturn]] void failWith(std::string_view what) {
  std::string detail(what);
  if (const unsigned long code = ERR_peek_last_error(); code != 0) {
    if (const char* reason = ERR_reason_error_string(code)) detail += fmt::format(" ({})", reason);
  }
  ERR_clear_error();
  fail(Ed25519Error{std::move(detail)});
}

PKey publicKeyOf(ByteSpan raw) {
  if (raw.size() != publicKeySize) return nullptr;
  PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  ERR_clear_error();
  return key;
}

}  // namespace ed25519_detail

namespace e25 = ed25519_detail;

struct PrivateKey::State {
  e25::PKey key;
};

std::string Ed25519Error::message() const { return fmt::format("Ed25519 failed: {}.", detail); }

PrivateKey::PrivateKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
PrivateKey::~PrivateKey() = default;
PrivateKey::PrivateKey(PrivateKey&&) noexcept = default;
PrivateKey& PrivateKey::operator=(PrivateKey&&) noexcept = default;

PrivateKey PrivateKey::generate() {
  EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (raw == nullptr) e25::failWith("a new key could not be made");
  return PrivateKey(std::make_unique<State>(State{e25::PKey(raw)}));
}

PrivateKey PrivateKey::fromSeed(ByteSpan seed) {
  if (seed.size() != privateKeySize) fail(Ed25519Error{fmt::format("a private key has 32 bytes, not {}", seed.size())});
  e25::PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) e25::failWith("the private key was refused");
  return PrivateKey(std::make_unique<State>(State{std::move(key)}));
}

PrivateKey PrivateKey::fromPEM(std::string_view pem) {
  std::unique_ptr<BIO, e25::BIOFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio || pem.size() > 1u << 20) fail(Ed25519Error{"the PEM text could not be read"});
  e25::PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) e25::failWith("the PEM text holds no private key");
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) fail(Ed25519Error{"the PEM key is not an Ed25519 key"});
  return PrivateKey(std::make_unique<State>(State{std::move(key)}));
}

Bytes PrivateKey::publicKey() const {
  Bytes out(publicKeySize);
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(state_->key.get(), out.data(), &length) != 1 || length != publicKeySize) {
    e25::failWith("the public key could not be read");
  }
  return out;
}

Bytes PrivateKey::sign(ByteSpan message) const {
  std::unique_ptr<EVP_MD_CTX, e25::MDContextFree> context(EVP_MD_CTX_new());
  Bytes out(signatureSize);
  std::size_t length = out.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, state_->key.get()) != 1 ||
      EVP_DigestSign(context.get(), out.data(), &length, message.data(), message.size()) != 1 ||
      length != signatureSize) {
    e25::failWith("the message could not be signed");
  }
  return out;
}

bool isValidPublicKey(ByteSpan publicKey) { return e25::publicKeyOf(publicKey) != nullptr; }

bool verify(ByteSpan publicKey, ByteSpan message, ByteSpan signature) {
  if (signature.size() != signatureSize) return false;
  const e25::PKey key = e25::publicKeyOf(publicKey);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, e25::MDContextFree> context(EVP_MD_CTX_new());
  const bool valid = context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                     EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                                      message.size()) == 1;
  ERR_clear_error();
  return valid;
}

}  // namespace pollwick::Ed25519
