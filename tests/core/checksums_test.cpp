#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/bytes/checksums.hpp"
#include "pollwick/core/bytes/integrity.hpp"

namespace pollwick {
namespace {

ByteSpan span(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Bit-at-a-time references, to check the table-driven forms at every length
// and alignment around their block sizes.
std::uint32_t referenceCrc32(ByteSpan bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

std::uint16_t referenceCrc16(ByteSpan bytes) {
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return static_cast<std::uint16_t>(crc ^ 0xFFFF);
}

TEST(Checksums, CheckValues) {
  const auto check = span("123456789");
  EXPECT_EQ(Checksums::crc32(check), 0xCBF43926u);
  EXPECT_EQ(Checksums::crc16(check), 0xB4C8u);
  EXPECT_EQ(Checksums::sum8(check), 0xDDu);
}

TEST(Checksums, NoBytesGiveZero) {
  EXPECT_EQ(Checksums::crc32({}), 0u);
  EXPECT_EQ(Checksums::crc16({}), 0u);
  EXPECT_EQ(Checksums::sum8({}), 0u);
}

TEST(Checksums, KnownValues) {
  EXPECT_EQ(Checksums::crc32(span("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
  EXPECT_EQ(Checksums::crc32(span("a")), 0xE8B7BE43u);
  const Bytes ff(4, 0xFF);
  EXPECT_EQ(Checksums::crc32(ff), 0xFFFFFFFFu);
  EXPECT_EQ(Checksums::sum8(Bytes{0xFF, 0x02}), 0x01u);  // wraps, no complement
}

TEST(Checksums, TableFormsMatchTheBitwiseDefinition) {
  Bytes data(5000);
  std::uint32_t x = 1;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 23);
  }
  for (std::size_t offset = 0; offset < 9; ++offset) {
    for (std::size_t length = 0; offset + length <= data.size(); length += (length < 200 ? 1 : 61)) {
      const ByteSpan s = ByteSpan(data).subspan(offset, length);
      ASSERT_EQ(Checksums::crc32(s), referenceCrc32(s)) << offset << " " << length;
      ASSERT_EQ(Checksums::crc16(s), referenceCrc16(s)) << offset << " " << length;
    }
  }
}

TEST(Integrity, Sha256Hex) {
  struct Case {
    std::string data;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Integrity::sha256Hex(span(c.data)), c.digest) << c.data.size();

    // The same digest fed in uneven pieces.
    Integrity::Sha256 hasher;
    std::size_t at = 0;
    for (std::size_t piece = 1; at < c.data.size(); piece = piece * 3 + 1) {
      const std::size_t n = std::min(piece, c.data.size() - at);
      hasher.update(span(c.data).subspan(at, n));
      at += n;
    }
    EXPECT_EQ(hasher.finalHex(), c.digest) << c.data.size();
  }
}

TEST(Integrity, HasherStartsOverAfterFinal) {
  Integrity::Sha256 hasher;
  hasher.update(span("ab"));
  hasher.update({});
  hasher.update(span("c"));
  EXPECT_EQ(hasher.finalHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hasher.finalHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Integrity::Sha256 moved = std::move(hasher);
  moved.update(span("abc"));
  EXPECT_EQ(moved.finalHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Integrity, HmacSha256MatchesPublishedVectors) {
  // Published HMAC-SHA-256 vectors (a short key, a key longer than a block)
  // and an empty key and message.
  const std::string longKey(131, '\xaa');
  struct Case {
    std::string key;
    std::string data;
    std::string_view mac;
  };
  const std::vector<Case> cases = {
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Case& c : cases) EXPECT_EQ(Integrity::hmacSha256Hex(span(c.key), span(c.data)), c.mac) << c.data;
}

TEST(Integrity, FailuresAreTheAreasOwnError) {
  Integrity::Sha256 hasher;
  const Integrity::Sha256 moved = std::move(hasher);
  const Integrity::IntegrityError expected{Integrity::IntegrityError::Kind::movedFrom, {}};
  try {
    hasher.update(span("abc"));
    ADD_FAILURE() << "a moved-from hasher took data";
  } catch (const Integrity::IntegrityFailure& f) {
    EXPECT_EQ(f.error, expected);
    EXPECT_STREQ(f.what(), "The SHA-256 digest could not be computed: the hasher was used after it was moved from.");
  }
  EXPECT_THROW(hasher.finalHex(), Integrity::IntegrityFailure);

  EXPECT_EQ(Integrity::IntegrityError{}.message(), "The SHA-256 digest could not be computed.");
  EXPECT_EQ((Integrity::IntegrityError{Integrity::IntegrityError::Kind::digestFailed, "unsupported"}.message()),
            "The SHA-256 digest could not be computed: unsupported.");
}

}  // namespace
}  // namespace pollwick
