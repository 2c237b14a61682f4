// Identities, fingerprints, the handshake's keys, transcript and MACs, and
// the acceptance test of a Hello. Expected values were computed outside
// OpenSSL (RFC 5869 and 2104 over Python's hashlib, and the published P-256
// base point and its double).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/remote_wire/handshake_crypto.hpp"

namespace pollwick::remote_wire_crypto_test {

namespace hc = HandshakeCrypto;

Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string toHex(ByteSpan bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (auto b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

SecretBytes scalar(std::uint8_t last) {
  Bytes b(32, 0);
  b[31] = last;
  return SecretBytes(b);
}

// The P-256 base point G (= 1·G) and the X coordinate of 2·G.
const Bytes& generator() {
  static const Bytes g = fromHex(
      "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
      "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
  return g;
}
const Bytes x2G = fromHex("7cf27b188d034f7e8a52380304b51ac3c08969e277f21b35a60b48fc47669978");

Hello hello(std::uint8_t fill) {
  Hello h;
  h.nonce.assign(32, fill);
  h.publicKey = LocalIdentity::generate().publicKeyData();
  return h;
}

TEST(KeyFingerprintTest, DigestAndDisplay) {
  const std::string abc = "abc";
  EXPECT_EQ(KeyFingerprint::of(ByteSpan(reinterpret_cast<const std::uint8_t*>(abc.data()), 3)),
            "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(KeyFingerprint::of({}), "e3b0c44298fc1c149afbf4c8996fb924");
  EXPECT_EQ(KeyFingerprint::display("ba7816bf8f01cfea414140de5dae2223"), "BA78 16BF 8F01 CFEA 4141 40DE 5DAE 2223");
  EXPECT_EQ(KeyFingerprint::display(""), "");
  EXPECT_EQ(KeyFingerprint::display("abcde"), "ABCD E");
  EXPECT_EQ(KeyFingerprint::display("abc\xC3\xA9"), "ABC\xC3\xA9");  // é is one character
}

TEST(LocalIdentityTest, SoftwareKeyAgreesWithKnownPoints) {
  const LocalIdentity one = LocalIdentity::software(scalar(1));
  EXPECT_EQ(one.publicKeyData(), generator());
  EXPECT_FALSE(one.isHardwareBacked());
  EXPECT_EQ(one.fingerprint(), KeyFingerprint::of(generator()));
  const LocalIdentity two = LocalIdentity::software(scalar(2));
  EXPECT_EQ(toHex(two.sharedSecret(generator()).reveal()), toHex(x2G));
  EXPECT_EQ(toHex(one.sharedSecret(two.publicKeyData()).reveal()), toHex(x2G));
  // Copies and a second identity of the same scalar agree alike.
  const LocalIdentity copy = two;
  EXPECT_TRUE(copy.sharedSecret(generator()) == LocalIdentity::software(scalar(2)).sharedSecret(generator()));
}

TEST(LocalIdentityTest, RefusesBadScalarsAndPeerKeys) {
  for (const Bytes& bad : {Bytes(32, 0), Bytes(31, 1), Bytes(32, 0xFF)}) {  // 0, short, above the order
    EXPECT_THROW(LocalIdentity::software(SecretBytes(bad)), HandshakeCryptoFailure);
  }
  Bytes offCurve = generator();
  offCurve[64] ^= 1;
  Bytes compressed(generator().begin(), generator().begin() + 33);
  compressed[0] = 0x03;
  Bytes hybrid = generator();
  hybrid[0] = 0x07;
  const LocalIdentity me = LocalIdentity::generate();
  for (const Bytes& bad : {offCurve, compressed, hybrid, Bytes(65, 0), Bytes{}}) {
    EXPECT_FALSE(isP256PublicKey(bad));
    try {
      (void)hc::sessionPSK(me, bad, true);
      ADD_FAILURE() << "accepted " << toHex(bad);
    } catch (const HandshakeCryptoFailure& f) {
      EXPECT_EQ(f.error.kind, HandshakeCryptoError::Kind::badPublicKey);
    }
    EXPECT_THROW((void)hc::confirmationKey(HelloMode::session, std::nullopt, me, bad, Bytes(32)),
                 HandshakeCryptoFailure);
  }
  // A hardware-style identity whose agreement fails passes its error on.
  const LocalIdentity failing(generator(), true, [](ByteSpan) -> SecretBytes {
    throw HandshakeCryptoFailure(HandshakeCryptoError{HandshakeCryptoError::Kind::agreementFailed, "enclave"});
  });
  try {
    (void)hc::sessionPSK(failing, me.publicKeyData(), false);
    ADD_FAILURE();
  } catch (const HandshakeCryptoFailure& f) {
    EXPECT_EQ(f.error, (HandshakeCryptoError{HandshakeCryptoError::Kind::agreementFailed, "enclave"}));
  }
}

TEST(HandshakeCryptoTest, PreSharedKeysAndIdentities) {
  EXPECT_EQ(toHex(hc::pairingPSK("123456").reveal()),
            "102806824d3ee7229eebb94758037fb871df919ad1be5b89e6e4c5c081738805");
  EXPECT_FALSE(hc::pairingPSK("123456") == hc::pairingPSK("123457"));

  const LocalIdentity a = LocalIdentity::generate();
  const LocalIdentity b = LocalIdentity::generate();
  const SecretBytes fromA = hc::sessionPSK(a, b.publicKeyData(), true);
  EXPECT_TRUE(fromA == hc::sessionPSK(b, a.publicKeyData(), false));
  EXPECT_FALSE(fromA == hc::sessionPSK(b, a.publicKeyData(), true));
  EXPECT_EQ(fromA.size(), 32u);

  const std::string id = hc::sessionPSKIdentity(a.publicKeyData(), b.publicKeyData());
  ASSERT_EQ(id.size(), 53u);
  EXPECT_EQ(id.substr(0, 21), "pollwick-lab-peer-v1:");
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 21), std::string::npos);
  EXPECT_NE(id, hc::sessionPSKIdentity(b.publicKeyData(), a.publicKeyData()));
  EXPECT_FALSE(hc::randomKey() == hc::randomKey());
  EXPECT_NE(hc::newNonce(), hc::newNonce());
  EXPECT_EQ(hc::newNonce().size(), 32u);
}

TEST(HandshakeCryptoTest, TranscriptBindsEveryItem) {
  Hello client;
  client.nonce.assign(32, 1);
  client.publicKey.assign(65, 2);
  Hello server;
  server.nonce.assign(32, 3);
  server.publicKey.assign(65, 4);
  const Bytes exporter(32, 5);
  const Bytes t = hc::transcript(HelloMode::pair, client, server, exporter);
  EXPECT_EQ(toHex(t), "229a578358cdadfddebf1b23220ed814da9db245f25505f8ee734410ef47df46");

  auto changed = [&](auto edit) {
    Hello c = client, s = server;
    Bytes e = exporter;
    HelloMode m = HelloMode::pair;
    edit(c, s, e, m);
    return hc::transcript(m, c, s, e) != t;
  };
  EXPECT_TRUE(changed([](Hello& c, Hello&, Bytes&, HelloMode&) { c.nonce[0] ^= 1; }));
  EXPECT_TRUE(changed([](Hello& c, Hello&, Bytes&, HelloMode&) { c.publicKey[64] ^= 1; }));
  EXPECT_TRUE(changed([](Hello&, Hello& s, Bytes&, HelloMode&) { s.nonce[31] ^= 1; }));
  EXPECT_TRUE(changed([](Hello&, Hello& s, Bytes&, HelloMode&) { s.publicKey[0] ^= 1; }));
  EXPECT_TRUE(changed([](Hello&, Hello&, Bytes& e, HelloMode&) { e[17] ^= 1; }));
  EXPECT_TRUE(changed([](Hello&, Hello&, Bytes&, HelloMode& m) { m = HelloMode::session; }));
  // Lengths are part of each item: moving a byte between neighbours shows.
  EXPECT_TRUE(changed([](Hello& c, Hello&, Bytes&, HelloMode&) {
    c.publicKey.insert(c.publicKey.begin(), c.nonce.back());
    c.nonce.pop_back();
  }));
}

TEST(HandshakeCryptoTest, ConfirmationKeyAndMacs) {
  const LocalIdentity two = LocalIdentity::software(scalar(2));
  const Bytes salt(32, 0x11);
  EXPECT_EQ(toHex(hc::confirmationKey(HelloMode::pair, "123456", two, generator(), salt).reveal()),
            "183f7fc60a8dea0660734e89b7ce38aa68535d2125fd4df324f2c66993991697");
  EXPECT_TRUE(hc::confirmationKey(HelloMode::pair, std::nullopt, two, generator(), salt) ==
              hc::confirmationKey(HelloMode::pair, "", two, generator(), salt));
  EXPECT_TRUE(hc::confirmationKey(HelloMode::session, "123456", two, generator(), salt) ==
              hc::confirmationKey(HelloMode::session, std::nullopt, two, generator(), salt));
  EXPECT_FALSE(hc::confirmationKey(HelloMode::session, std::nullopt, two, generator(), salt) ==
               hc::confirmationKey(HelloMode::pair, std::nullopt, two, generator(), salt));
  // Both sides derive the same key from their own private key.
  const LocalIdentity one = LocalIdentity::software(scalar(1));
  EXPECT_TRUE(hc::confirmationKey(HelloMode::pair, "1", one, two.publicKeyData(), salt) ==
              hc::confirmationKey(HelloMode::pair, "1", two, one.publicKeyData(), salt));

  Bytes keyBytes;
  for (int i = 0; i < 32; ++i) keyBytes.push_back(static_cast<std::uint8_t>(i));
  const SecretBytes key(keyBytes);
  const Bytes t(32, 0x22);
  const Bytes clientMac = hc::mac(hc::Role::client, key, t);
  EXPECT_EQ(toHex(clientMac), "b124a0eb006bb34e8eabfc2838fcc0661dfd02b0d960b23ce7d04968c7759552");
  EXPECT_NE(clientMac, hc::mac(hc::Role::server, key, t));
  EXPECT_TRUE(hc::verify(clientMac, hc::Role::client, key, t));
  EXPECT_FALSE(hc::verify(clientMac, hc::Role::server, key, t));
  Bytes flipped = clientMac;
  flipped[31] ^= 0x80;
  EXPECT_FALSE(hc::verify(flipped, hc::Role::client, key, t));
  EXPECT_FALSE(hc::verify(ByteSpan(clientMac).first(31), hc::Role::client, key, t));
  Bytes longer = clientMac;
  longer.push_back(0);
  EXPECT_FALSE(hc::verify(longer, hc::Role::client, key, t));
  EXPECT_FALSE(hc::verify({}, hc::Role::client, key, t));
}

TEST(HandshakeCryptoTest, ValidateGivesTheFirstProblem) {
  const std::string name128(128, 'n');
  std::string flags128;  // 128 flags: 256 code points, 128 characters
  for (int i = 0; i < 128; ++i) flags128 += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  struct Case {
    const char* what;
    std::function<void(Hello&)> edit;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"valid", [](Hello&) {}, std::nullopt},
      {"version 2", [](Hello& h) { h.protocolVersion = 2; }, "protocol version 2 isn't supported"},
      {"version 0 and bad nonce", [](Hello& h) { h.protocolVersion = 0; h.nonce.clear(); },
       "protocol version 0 isn't supported"},
      {"31-byte nonce", [](Hello& h) { h.nonce.pop_back(); }, "bad nonce"},
      {"off-curve key", [](Hello& h) { h.publicKey[40] ^= 1; }, "bad public key"},
      {"name 128", [&](Hello& h) { h.name = name128; }, std::nullopt},
      {"name 128 flags", [&](Hello& h) { h.name = flags128; }, std::nullopt},
      {"name 129", [&](Hello& h) { h.name = name128 + "x"; }, "oversized hello"},
      {"appVersion 65", [](Hello& h) { h.appVersion.assign(65, '1'); }, "oversized hello"},
      {"platform 65", [](Hello& h) { h.platform.assign(65, 'p'); }, "oversized hello"},
      {"64 capabilities", [](Hello& h) { h.capabilities.assign(64, "x"); }, std::nullopt},
      {"65 capabilities", [](Hello& h) { h.capabilities.assign(65, "x"); }, "oversized hello"},
      {"bad nonce and oversized name", [&](Hello& h) { h.nonce.resize(33); h.name = name128 + "x"; }, "bad nonce"},
  };
  for (const Case& c : cases) {
    Hello h = hello(7);
    c.edit(h);
    EXPECT_EQ(hc::validate(h), c.expected) << c.what;
  }
}

TEST(HandshakeCryptoTest, MajorMismatchNamesTheOlderSide) {
  const std::string prefix2 = "Remote Lab protocol 2 isn't supported here (this side speaks 1). Update Pollwick on the ";
  const std::string prefix0 = "Remote Lab protocol 0 isn't supported here (this side speaks 1). Update Pollwick on the ";
  EXPECT_EQ(RemoteLab::majorMismatch(2, false), prefix2 + "computer.");
  EXPECT_EQ(RemoteLab::majorMismatch(0, false), prefix0 + "iPad.");
  EXPECT_EQ(RemoteLab::majorMismatch(2, true), prefix2 + "iPad.");
  EXPECT_EQ(RemoteLab::majorMismatch(0, true), prefix0 + "computer.");
}

TEST(SecretBytesTest, ComparesByValueAndEmptiesWhenMoved) {
  SecretBytes a(Bytes{1, 2, 3});
  const SecretBytes b(Bytes{1, 2, 3});
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == SecretBytes(Bytes{1, 2, 4}));
  EXPECT_FALSE(a == SecretBytes(Bytes{1, 2}));
  SecretBytes moved = std::move(a);
  EXPECT_TRUE(moved == b);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract
}

}  // namespace pollwick::remote_wire_crypto_test
