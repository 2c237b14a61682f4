#include "pollwick/core/platform_texts.hpp"
#include "pollwick/remote_wire/handshake_crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick {

namespace {

constexpr std::size_t p256PointLength = 65;
constexpr std::size_t p256ScalarLength = 32;

std::string opensslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return {};
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? std::string(reason) : fmt::format("code {}", ERR_GET_REASON(code));
}

[[noreturn]] void fail(HandshakeCryptoError::Kind kind) {
  throw HandshakeCryptoFailure(HandshakeCryptoError{kind, opensslReason()});
}

ByteSpan textBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct GroupFree {
  void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct KdfFree {
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// The curve, built once: OpenSSL builds a named group from its tables on
// every call, which cost more than the point checks it serves. The group is
// only ever read after this, which OpenSSL allows from several threads.
const EC_GROUP& p256Group() {
  static const std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!group) fail(HandshakeCryptoError::Kind::cryptoFailed);
  return *group;
}

// Reads a peer's key: exactly 65 bytes, 0x04 first, a point on the curve
// (EC_POINT_oct2point refuses points off it; the length rules out the
// compressed form and the point at infinity).
bool pointOnCurve(ByteSpan bytes) {
  if (bytes.size() != p256PointLength || bytes[0] != 0x04) return false;
  const EC_GROUP* group = &p256Group();
  std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group));
  if (!point) fail(HandshakeCryptoError::Kind::cryptoFailed);
  const bool ok = EC_POINT_oct2point(group, point.get(), bytes.data(), bytes.size(), nullptr) == 1 &&
                  EC_POINT_is_on_curve(group, point.get(), nullptr) == 1 &&
                  EC_POINT_is_at_infinity(group, point.get()) == 0;
  ERR_clear_error();
  return ok;
}

Pkey keyFromParams(EVP_PKEY_CTX* ctx, OSSL_PARAM_BLD* bld, int selection) {
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld));
  if (!params) fail(HandshakeCryptoError::Kind::cryptoFailed);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, selection, params.get()) != 1) {
    fail(HandshakeCryptoError::Kind::badPublicKey);
  }
  return Pkey(key);
}

Pkey peerKeyFrom(ByteSpan bytes) {
  if (!pointOnCurve(bytes)) throw HandshakeCryptoFailure(HandshakeCryptoError{HandshakeCryptoError::Kind::badPublicKey, {}});
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!ctx || !bld ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, bytes.data(), bytes.size()) != 1) {
    fail(HandshakeCryptoError::Kind::cryptoFailed);
  }
  return keyFromParams(ctx.get(), bld.get(), EVP_PKEY_PUBLIC_KEY);
}

// A software private key shared by the copies of one identity; OpenSSL's
// EVP_PKEY is safe to read from several threads (each derivation has its own
// context).
struct SoftwareKey {
  Pkey key;
};

SecretBytes derive(const SoftwareKey& own, ByteSpan peerBytes) {
  Pkey peer = peerKeyFrom(peerBytes);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.key.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) != 1) {
    fail(HandshakeCryptoError::Kind::agreementFailed);
  }
  std::array<std::uint8_t, p256ScalarLength> secret{};
  std::size_t length = secret.size();
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size()) {
    OPENSSL_cleanse(secret.data(), secret.size());
    fail(HandshakeCryptoError::Kind::agreementFailed);
  }
  SecretBytes result(secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  return result;
}

SecretBytes hkdf(ByteSpan ikm, ByteSpan salt, ByteSpan info) {
  // Fetched once: a fetch looks the algorithm up among the providers under
  // a lock. A fetched EVP_KDF may be shared by threads; each derivation has
  // its own context.
  static const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) fail(HandshakeCryptoError::Kind::cryptoFailed);
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) fail(HandshakeCryptoError::Kind::cryptoFailed);
  char digest[] = "SHA256";
  // Empty inputs are legal HKDF inputs; a non-null pointer keeps OpenSSL's
  // parameter reader from taking them as absent.
  static const std::uint8_t none = 0;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.empty() ? &none : ikm.data()),
                                        ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                        const_cast<std::uint8_t*>(salt.empty() ? &none : salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                        const_cast<std::uint8_t*>(info.empty() ? &none : info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  std::array<std::uint8_t, HandshakeCrypto::keyLength> out{};
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    fail(HandshakeCryptoError::Kind::cryptoFailed);
  }
  SecretBytes key(out);
  OPENSSL_cleanse(out.data(), out.size());
  return key;
}

Bytes sha256(ByteSpan data) {
  Bytes digest(32);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    fail(HandshakeCryptoError::Kind::cryptoFailed);
  }
  return digest;
}

void append(Bytes& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void appendItem(Bytes& out, ByteSpan bytes) {
  const auto n = static_cast<std::uint32_t>(bytes.size());
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
  append(out, bytes);
}

std::string lowerHex(ByteSpan bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0F]);
  }
  return text;
}

}  // namespace

std::string HandshakeCryptoError::message() const {
  std::string text;
  switch (kind) {
    case Kind::badPublicKey: text = "The peer's public key is not a P-256 key"; break;
    case Kind::agreementFailed: text = "The key agreement failed"; break;
    case Kind::cryptoFailed: text = "A handshake key could not be derived"; break;
  }
  return reason.empty() ? text + "." : fmt::format("{}: {}.", text, reason);
}

// --- SecretBytes ---

SecretBytes::SecretBytes(ByteSpan bytes) : bytes_(bytes.begin(), bytes.end()) {}
SecretBytes::SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}
SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() noexcept {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
  if (a.bytes_.size() != b.bytes_.size()) return false;
  return a.bytes_.empty() || CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), a.bytes_.size()) == 0;
}

// --- KeyFingerprint ---

std::string KeyFingerprint::of(ByteSpan bytes) { return Integrity::sha256Hex(bytes).substr(0, 32); }

std::string KeyFingerprint::display(std::string_view fingerprint) {
  std::string text;
  std::string_view rest = fingerprint;
  while (!rest.empty()) {
    const std::string_view group = firstGraphemes(rest, 4);
    if (!text.empty()) text.push_back(' ');
    for (char c : group) text.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    rest.remove_prefix(group.size());
  }
  return text;
}

// --- LocalIdentity ---

bool isP256PublicKey(ByteSpan bytes) { return pointOnCurve(bytes); }

LocalIdentity::LocalIdentity(Bytes publicKey, bool isHardwareBacked, Agree agree)
    : publicKey_(std::move(publicKey)), hardware_(isHardwareBacked), agree_(std::move(agree)) {}

namespace {

LocalIdentity identityOf(Pkey key) {
  Bytes publicKey(p256PointLength);
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(), publicKey.size(),
                                      &length) != 1 ||
      length != p256PointLength) {
    fail(HandshakeCryptoError::Kind::cryptoFailed);
  }
  auto shared = std::make_shared<const SoftwareKey>(SoftwareKey{std::move(key)});
  return LocalIdentity(std::move(publicKey), false, [shared](ByteSpan peer) { return derive(*shared, peer); });
}

}  // namespace

LocalIdentity LocalIdentity::software(const SecretBytes& privateScalar) {
  using Kind = HandshakeCryptoError::Kind;
  if (privateScalar.size() != p256ScalarLength) throw HandshakeCryptoFailure(HandshakeCryptoError{Kind::badPublicKey, {}});
  const EC_GROUP* group = &p256Group();
  std::unique_ptr<BIGNUM, BnFree> scalar(BN_bin2bn(privateScalar.reveal().data(), p256ScalarLength, nullptr));
  if (!scalar) fail(Kind::cryptoFailed);
  BN_set_flags(scalar.get(), BN_FLG_CONSTTIME);
  // The scalar must lie in [1, n-1].
  if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group)) >= 0) {
    throw HandshakeCryptoFailure(HandshakeCryptoError{Kind::badPublicKey, {}});
  }
  std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group));
  std::array<std::uint8_t, p256PointLength> pub{};
  if (!point || EC_POINT_mul(group, point.get(), scalar.get(), nullptr, nullptr, nullptr) != 1 ||
      EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, pub.data(), pub.size(), nullptr) !=
          pub.size()) {
    fail(Kind::cryptoFailed);
  }
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!ctx || !bld ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()) != 1) {
    fail(Kind::cryptoFailed);
  }
  return identityOf(keyFromParams(ctx.get(), bld.get(), EVP_PKEY_KEYPAIR));
}

LocalIdentity LocalIdentity::generate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) fail(HandshakeCryptoError::Kind::cryptoFailed);
  return identityOf(Pkey(key));
}

SecretBytes LocalIdentity::sharedSecret(ByteSpan peerPublicKey) const {
  if (!pointOnCurve(peerPublicKey)) {
    throw HandshakeCryptoFailure(HandshakeCryptoError{HandshakeCryptoError::Kind::badPublicKey, {}});
  }
  return agree_(peerPublicKey);
}

// --- HandshakeCrypto ---

namespace HandshakeCrypto {

std::string_view rawValue(Role role) { return role == Role::client ? "client" : "server"; }

Bytes newNonce() {
  Bytes nonce(nonceLength);
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) fail(HandshakeCryptoError::Kind::cryptoFailed);
  return nonce;
}

SecretBytes randomKey() {
  std::array<std::uint8_t, keyLength> bytes{};
  if (RAND_priv_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    fail(HandshakeCryptoError::Kind::cryptoFailed);
  }
  SecretBytes key(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

SecretBytes pairingPSK(std::string_view code) {
  return hkdf(textBytes(code), textBytes(pairingSaltLabel), textBytes(pskInfoLabel));
}

SecretBytes sessionPSK(const LocalIdentity& local, ByteSpan peerKey, bool localIsClient) {
  const SecretBytes secret = local.sharedSecret(peerKey);
  const ByteSpan own = local.publicKeyData();
  Bytes info;
  append(info, textBytes(pskInfoLabel));
  append(info, localIsClient ? own : peerKey);
  append(info, localIsClient ? peerKey : own);
  return hkdf(secret.reveal(), textBytes(sessionSaltLabel), info);
}

std::string sessionPSKIdentity(ByteSpan clientKey, ByteSpan serverKey) {
  Bytes data;
  append(data, textBytes(identityMixingLabel));
  append(data, clientKey);
  append(data, serverKey);
  const Bytes digest = sha256(data);
  return std::string(sessionPSKIdentityPrefix) + lowerHex(ByteSpan(digest).first(16));
}

Bytes transcript(HelloMode mode, const Hello& client, const Hello& server, ByteSpan exporter) {
  Bytes data;
  appendItem(data, textBytes(transcriptLabel));
  appendItem(data, textBytes(pollwick::rawValue(mode)));
  appendItem(data, client.nonce);
  appendItem(data, client.publicKey);
  appendItem(data, server.nonce);
  appendItem(data, server.publicKey);
  appendItem(data, exporter);
  return sha256(data);
}

SecretBytes confirmationKey(HelloMode mode, const std::optional<std::string>& code, const LocalIdentity& local,
                            ByteSpan peerKey, ByteSpan transcript) {
  const SecretBytes secret = local.sharedSecret(peerKey);
  Bytes info;
  append(info, textBytes(confirmationInfoLabel));
  append(info, textBytes(pollwick::rawValue(mode)));
  if (mode != HelloMode::pair) return hkdf(secret.reveal(), transcript, info);
  Bytes material;
  if (code) append(material, textBytes(*code));
  append(material, secret.reveal());
  SecretBytes key = hkdf(material, transcript, info);
  OPENSSL_cleanse(material.data(), material.size());
  return key;
}

Bytes mac(Role role, const SecretBytes& key, ByteSpan transcript) {
  Bytes data;
  append(data, textBytes(rawValue(role)));
  append(data, transcript);
  Bytes out(macLength);
  unsigned int length = 0;
  const ByteSpan k = key.reveal();
  static const std::uint8_t none = 0;
  if (HMAC(EVP_sha256(), k.empty() ? &none : k.data(), static_cast<int>(k.size()), data.data(), data.size(),
           out.data(), &length) == nullptr ||
      length != macLength) {
    fail(HandshakeCryptoError::Kind::cryptoFailed);
  }
  return out;
}

bool verify(ByteSpan proof, Role role, const SecretBytes& key, ByteSpan transcript) {
  const Bytes expected = mac(role, key, transcript);
  if (proof.size() != expected.size()) return false;
  return CRYPTO_memcmp(proof.data(), expected.data(), expected.size()) == 0;
}

std::optional<std::string> validate(const Hello& hello) {
  if (hello.protocolVersion != RemoteLab::protocolVersion) {
    return fmt::format("protocol version {} isn't supported", hello.protocolVersion);
  }
  if (hello.nonce.size() != nonceLength) return std::string("bad nonce");
  if (!pointOnCurve(hello.publicKey)) return std::string("bad public key");
  if (graphemeCount(hello.name) > 128 || graphemeCount(hello.appVersion) > 64 || graphemeCount(hello.platform) > 64 ||
      hello.capabilities.size() > 64) {
    return std::string("oversized hello");
  }
  return std::nullopt;
}

}  // namespace HandshakeCrypto

std::string RemoteLab::majorMismatch(std::int64_t peer, bool peerIsMac) {
  const bool peerOlder = peer < RemoteLab::protocolVersion;
  const bool namesMac = peerOlder ? peerIsMac : !peerIsMac;
  return fmt::format("Remote Lab protocol {} isn't supported here (this side speaks {}). Update Pollwick on the {}.",
                     peer, RemoteLab::protocolVersion,
                     namesMac ? PlatformTexts::text(PlatformTexts::Key::remoteHostRole) : "iPad");
}

}  // namespace pollwick
