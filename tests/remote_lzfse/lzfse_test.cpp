#include "pollwick/remote_lzfse/lzfse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lzfse_streams.hpp"
#include "test_paths.hpp"

namespace pollwick::lzfse_test {

using lzfse::DecodeStatus;
using namespace lzfse_streams;

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path fixture(const std::string& name) { return testing::fixturesDir() / "lzfse" / name; }

const std::vector<std::string>& fixtureNames() {
  static const std::vector<std::string> names = {"empty",          "one-byte",  "short-text", "lzvn-range-3000",
                                                 "structured-64k", "text-300k", "random-20k", "mixed-1m"};
  return names;
}

constexpr std::size_t bigLimit = 4'194'304;

TEST(LZFSEDecode, FixturesDecodeToTheirInputs) {
  POLLWICK_REQUIRE_FIXTURES();
  for (const std::string& name : fixtureNames()) {
    SCOPED_TRACE(name);
    const Bytes stream = readFile(fixture(name + ".lzfse"));
    const Bytes expected = readFile(fixture(name + ".bin"));
    const auto result = lzfse::decode(stream, bigLimit);
    ASSERT_EQ(result.status, DecodeStatus::ok);
    EXPECT_TRUE(result.bytes == expected);
    // The output limit is inclusive: exactly the output's size decodes, one
    // byte less does not.
    EXPECT_EQ(lzfse::decode(stream, expected.size()).status, DecodeStatus::ok);
    if (!expected.empty()) {
      EXPECT_EQ(lzfse::decode(stream, expected.size() - 1).status, DecodeStatus::outputLimit);
    }
  }
}

TEST(LZFSEDecode, TruncatedFixturesAreRefused) {
  POLLWICK_REQUIRE_FIXTURES();
  for (const std::string& name : fixtureNames()) {
    SCOPED_TRACE(name);
    const Bytes stream = readFile(fixture(name + ".lzfse"));
    // Every cut of the small streams, a spread of cuts of the large ones.
    const std::size_t places = stream.size() > 100'000 ? 23 : 127;
    const std::size_t step = stream.size() < 4096 ? 1 : stream.size() / places;
    for (std::size_t cut = 0; cut < stream.size(); cut += step) {
      const auto result = lzfse::decode(ByteSpan(stream.data(), cut), bigLimit);
      ASSERT_EQ(result.status, DecodeStatus::malformed) << "cut at " << cut;
      EXPECT_TRUE(result.bytes.empty());
    }
  }
}

// Under the sanitizers: a flipped bit anywhere gives a refusal or some output
// within the limit, never a crash or a write past the buffer.
TEST(LZFSEDecode, FlippedBitsNeverOverrun) {
  POLLWICK_REQUIRE_FIXTURES();
  for (const std::string& name : fixtureNames()) {
    SCOPED_TRACE(name);
    Bytes stream = readFile(fixture(name + ".lzfse"));
    const Bytes expected = readFile(fixture(name + ".bin"));
    // About 4 MB of output per stream: the sanitizer build decodes slowly.
    const std::size_t places = std::clamp<std::size_t>(4'000'000 / (3 * expected.size() + 1), 4, 257);
    const std::size_t step = std::max<std::size_t>(1, stream.size() / places);
    for (std::size_t at = 0; at < stream.size(); at += step) {
      for (const std::uint8_t mask : {0x01, 0x10, 0x80}) {
        stream[at] ^= mask;
        const auto result = lzfse::decode(stream, expected.size() + 16);
        if (result.status == DecodeStatus::ok) {
          EXPECT_LE(result.bytes.size(), expected.size() + 16);
        } else {
          EXPECT_TRUE(result.bytes.empty());
        }
        stream[at] ^= mask;
      }
    }
  }
}

// No encoder writes `bvx1`: the first `bvx2` block of a fixture rewritten with
// its header in plain form decodes to the same bytes.
TEST(LZFSEDecode, PlainHeaderBlockDecodesLikeThePackedOne) {
  POLLWICK_REQUIRE_FIXTURES();
  for (const char* name : {"structured-64k", "text-300k", "random-20k"}) {
    SCOPED_TRACE(name);
    const Bytes stream = readFile(fixture(std::string(name) + ".lzfse"));
    const Bytes expected = readFile(fixture(std::string(name) + ".bin"));
    const Bytes plain = withPlainHeader(stream);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain[3], '1');
    const auto result = lzfse::decode(plain, bigLimit);
    ASSERT_EQ(result.status, DecodeStatus::ok);
    EXPECT_TRUE(result.bytes == expected);

    // A payload count that disagrees with the two payload counts is refused.
    Bytes wrong = plain;
    wrong[8] ^= 1;
    EXPECT_EQ(lzfse::decode(wrong, bigLimit).status, DecodeStatus::malformed);
  }
}

TEST(LZFSEDecode, HandMadeStreams) {
  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  struct Case {
    const char* what;
    Bytes stream;
    DecodeStatus status;
    Bytes output;
  };
  const std::vector<Case> cases = {
      {"end marker alone", endMarker(), DecodeStatus::ok, {}},
      {"one raw block", concat({rawBlock(hello), endMarker()}), DecodeStatus::ok, hello},
      {"two raw blocks", concat({rawBlock(hello), rawBlock({'!'}), endMarker()}), DecodeStatus::ok,
       {'h', 'e', 'l', 'l', 'o', '!'}},
      {"empty raw block", concat({rawBlock({}), endMarker()}), DecodeStatus::ok, {}},
      {"nothing", {}, DecodeStatus::malformed, {}},
      {"no end marker", rawBlock(hello), DecodeStatus::malformed, {}},
      {"bytes after the end marker", concat({endMarker(), Bytes{0}}), DecodeStatus::malformed, {}},
      {"unknown magic", Bytes{'b', 'v', 'x', '3', 0, 0, 0, 0}, DecodeStatus::malformed, {}},
      {"raw block longer than the stream", concat({Bytes{'b', 'v', 'x', '-', 9, 0, 0, 0}, hello, endMarker()}),
       DecodeStatus::malformed, {}},
      {"raw count near 2^32", concat({Bytes{'b', 'v', 'x', '-', 0xFF, 0xFF, 0xFF, 0xFF}, hello}),
       DecodeStatus::malformed, {}},
      // LZVN: two literals "ab", then a match of 10 at distance 2 (overlapping).
      {"lzvn literals and overlapping match", concat({lzvnBlock(12, {0xB1, 0x0B, 0x00, 'a', 'b', 0x06, 0, 0, 0, 0, 0, 0, 0}),
                                                       endMarker()}),
       DecodeStatus::ok, Bytes{'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b'}},
      // A match may reach into the previous block.
      {"lzvn match into an earlier block",
       concat({rawBlock(hello), lzvnBlock(3, {0x00, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0}), endMarker()}),
       DecodeStatus::ok, Bytes{'h', 'e', 'l', 'l', 'o', 'h', 'e', 'l'}},
      {"lzvn distance before the output", concat({lzvnBlock(5, {0x41, 0x02, 'a', 0x06, 0, 0, 0, 0, 0, 0, 0}),
                                                  endMarker()}),
       DecodeStatus::malformed, {}},
      {"lzvn distance 0", concat({lzvnBlock(4, {0x40, 0x00, 'a', 0x06, 0, 0, 0, 0, 0, 0, 0}), endMarker()}),
       DecodeStatus::malformed, {}},
      {"lzvn repeat with no distance yet", concat({lzvnBlock(1, {0xE1, 'a', 0xF3, 0x06, 0, 0, 0, 0, 0, 0, 0}),
                                                   endMarker()}),
       DecodeStatus::malformed, {}},
      {"lzvn undefined opcode", concat({lzvnBlock(1, {0x70, 0x06, 0, 0, 0, 0, 0, 0, 0}), endMarker()}),
       DecodeStatus::malformed, {}},
      {"lzvn output short of its count", concat({lzvnBlock(2, {0xE1, 'a', 0x06, 0, 0, 0, 0, 0, 0, 0}), endMarker()}),
       DecodeStatus::malformed, {}},
      {"lzvn output over its count", concat({lzvnBlock(1, {0xE2, 'a', 'b', 0x06, 0, 0, 0, 0, 0, 0, 0}), endMarker()}),
       DecodeStatus::malformed, {}},
      {"lzvn without its end", concat({lzvnBlock(1, {0xE1, 'a'}), endMarker()}), DecodeStatus::malformed, {}},
      {"lzvn end cut short", concat({lzvnBlock(1, {0xE1, 'a', 0x06, 0, 0}), endMarker()}), DecodeStatus::malformed, {}},
      {"lzvn literals past the payload", concat({lzvnBlock(3, {0xE3, 'a'}), endMarker()}), DecodeStatus::malformed,
       {}},
      {"lzvn nop", concat({lzvnBlock(1, {0x0E, 0xE1, 'a', 0x16, 0x06, 0, 0, 0, 0, 0, 0, 0}), endMarker()}),
       DecodeStatus::ok, Bytes{'a'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = lzfse::decode(c.stream, bigLimit);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.bytes == c.output);
  }
}

TEST(LZFSEDecode, NothingIsWrittenPastTheLimit) {
  // A raw block of 5 bytes with a limit of 4, and the limit counted over
  // every block.
  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(lzfse::decode(concat({rawBlock(hello), endMarker()}), 4).status, DecodeStatus::outputLimit);
  EXPECT_EQ(lzfse::decode(concat({rawBlock(hello), rawBlock(hello), endMarker()}), 9).status,
            DecodeStatus::outputLimit);
  EXPECT_EQ(lzfse::decode(concat({rawBlock(hello), rawBlock(hello), endMarker()}), 10).status, DecodeStatus::ok);
  // An LZVN block announcing more than the limit is refused before it runs.
  EXPECT_EQ(lzfse::decode(concat({lzvnBlock(0xFFFF'FFFF, {0x06, 0, 0, 0, 0, 0, 0, 0}), endMarker()}), 1 << 20).status,
            DecodeStatus::outputLimit);
}

}  // namespace pollwick::lzfse_test
