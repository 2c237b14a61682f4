// Frames: layout and encoding, the type and flag tables, and the decoder's
// refusals, waits and buffer handling, fed whole and byte by byte.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/remote_wire/frame.hpp"

namespace pollwick::remote_wire_frame_test {

Bytes header(std::uint32_t length, std::uint8_t type, std::uint8_t flags) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), type, flags};
}

FrameError errorOf(FrameDecoder& decoder) {
  try {
    decoder.next();
  } catch (const FrameFailure& f) {
    return f.error;
  }
  ADD_FAILURE() << "next() did not throw";
  return {};
}

TEST(FrameTest, TypesRunFromOneToTwentyEightInOrder) {
  const auto& all = allFrameTypes();
  ASSERT_EQ(all.size(), 28u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(rawValue(all[i]), i + 1);
    EXPECT_EQ(frameTypeFromRaw(static_cast<std::uint8_t>(i + 1)), all[i]);
  }
  EXPECT_EQ(rawValue(FrameType::credit), 10);
  EXPECT_EQ(rawValue(FrameType::chunk), 26);
  EXPECT_EQ(name(FrameType::devicesDelta), "devicesDelta");
  EXPECT_EQ(name(FrameType::testRunResult), "testRunResult");
  for (const int raw : {0, 29, 255}) EXPECT_EQ(frameTypeFromRaw(static_cast<std::uint8_t>(raw)), std::nullopt);
}

TEST(FrameTest, FlagsAreASetOfBits) {
  EXPECT_EQ(FrameFlags::compressed.rawValue, 0x01);
  EXPECT_EQ(FrameFlags::known.rawValue, 0x01);
  const FrameFlags two(std::uint8_t{0x02});
  const FrameFlags both{FrameFlags::compressed, two};
  EXPECT_EQ(both.rawValue, 0x03);
  EXPECT_TRUE(both.contains(FrameFlags::compressed));
  EXPECT_FALSE(FrameFlags::known.contains(both));
  EXPECT_EQ(both.subtracting(FrameFlags::known), two);
  EXPECT_EQ((both & FrameFlags::compressed), FrameFlags::compressed);
  EXPECT_TRUE(FrameFlags{}.isEmpty());
}

TEST(FrameTest, EncodesHeaderThenPayload) {
  const Frame frame(FrameType::credit, {}, Bytes{'a', 'b', 'c'});
  EXPECT_EQ(frame.encoded(), (Bytes{0x00, 0x00, 0x00, 0x03, 0x0A, 0x00, 0x61, 0x62, 0x63}));
  EXPECT_EQ(Frame(FrameType::events, FrameFlags::compressed, {}).encoded(), (Bytes{0, 0, 0, 0, 9, 1}));
  // Any type byte is written as it is.
  EXPECT_EQ(Frame(std::uint8_t{200}, {}, {}).encoded(), (Bytes{0, 0, 0, 0, 200, 0}));
}

TEST(FrameTest, AppendsItsEncodingAfterWhatIsQueued) {
  Bytes queue{0xEE, 0xEE};
  Frame(FrameType::credit, {}, Bytes{'a', 'b', 'c'}).appendEncoded(queue);
  EXPECT_EQ(queue, (Bytes{0xEE, 0xEE, 0x00, 0x00, 0x00, 0x03, 0x0A, 0x00, 0x61, 0x62, 0x63}));
  // A refused frame leaves the queue as it was.
  EXPECT_THROW(Frame(FrameType::chunk, {}, Bytes(4'194'305, 0)).appendEncoded(queue), FrameFailure);
  EXPECT_EQ(queue.size(), 11u);
}

TEST(FrameTest, EncodesUpToFourMiB) {
  const Frame largest(FrameType::chunk, {}, Bytes(4'194'304, 0x5A));
  const Bytes encoded = largest.encoded();
  ASSERT_EQ(encoded.size(), 4'194'310u);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 6), header(4'194'304, 26, 0));

  const Frame over(FrameType::chunk, {}, Bytes(4'194'305, 0));
  try {
    (void)over.encoded();
    FAIL() << "encoded() did not throw";
  } catch (const FrameFailure& f) {
    EXPECT_EQ(f.error, FrameError::tooLarge(4'194'305));
    EXPECT_STREQ(f.what(), "Frame of 4194305 bytes is over the 4 MiB limit.");
  }
}

TEST(FrameTest, ErrorTextsAndEquality) {
  EXPECT_EQ(FrameError::tooLarge(65'537).message(), "Frame of 65537 bytes is over the 4 MiB limit.");
  EXPECT_EQ(FrameError::unknownFlags(0x02).message(), "Frame has unknown flag bits 0x02.");
  EXPECT_EQ(FrameError::unknownFlags(0xFE).message(), "Frame has unknown flag bits 0xFE.");
  EXPECT_EQ(FrameError::bufferLimit().message(), "Receive buffer limit reached.");
  EXPECT_NE(FrameError::tooLarge(1), FrameError::tooLarge(2));
  EXPECT_NE(FrameError::unknownFlags(2), FrameError::unknownFlags(4));
  EXPECT_EQ(hashValue(FrameError::tooLarge(7)), hashValue(FrameError::tooLarge(7)));
}

TEST(FrameTest, FramesCompareAndHashByAllThreeFields) {
  const Frame a(FrameType::hello, {}, Bytes{1, 2});
  EXPECT_EQ(a, Frame(std::uint8_t{1}, {}, Bytes{1, 2}));
  EXPECT_EQ(a.type(), FrameType::hello);
  EXPECT_EQ(Frame(std::uint8_t{0}, {}, {}).type(), std::nullopt);
  const std::unordered_set<Frame> set{a, Frame(std::uint8_t{1}, {}, Bytes{1, 2}), Frame(FrameType::auth, {}, Bytes{1, 2}),
                                      Frame(FrameType::hello, FrameFlags::compressed, Bytes{1, 2}),
                                      Frame(FrameType::hello, {}, Bytes{1, 3})};
  EXPECT_EQ(set.size(), 4u);
}

TEST(FrameDecoderTest, LimitIsHeldToFourMiBAtCreationOnly) {
  EXPECT_EQ(FrameDecoder(10'000'000).maxPayload(), 4'194'304);
  EXPECT_EQ(FrameDecoder(65'536).maxPayload(), 65'536);
  FrameDecoder decoder(65'536);
  decoder.setMaxPayload(10'000'000);
  EXPECT_EQ(decoder.maxPayload(), 10'000'000);

  // A connection raises its limit once the peer is authenticated: the new
  // limit holds from the next header on.
  FrameDecoder connection(65'536);
  connection.append(header(0, 2, 0));
  ASSERT_TRUE(connection.next().has_value());
  connection.setMaxPayload(Frame::maxPayload);
  connection.append(header(100'000, 9, 0x01));
  EXPECT_EQ(connection.next(), std::nullopt);
  connection.setMaxPayload(65'536);
  EXPECT_EQ(errorOf(connection), FrameError::tooLarge(100'000));
}

TEST(FrameDecoderTest, WaitsForAWholeHeaderAndPayload) {
  FrameDecoder decoder;
  const Bytes frame = header(0, 10, 0);
  decoder.append(ByteSpan(frame).first(5));
  EXPECT_EQ(decoder.next(), std::nullopt);
  decoder.append(ByteSpan(frame).subspan(5));
  EXPECT_EQ(decoder.next(), Frame(FrameType::credit, {}, {}));
  EXPECT_EQ(decoder.bufferedCount(), 0);
}

TEST(FrameDecoderTest, RefusesFromTheHeaderAlone) {
  struct Case {
    std::string name;
    std::uint32_t length;
    std::uint8_t flags;
    std::optional<FrameError> error;  // nothing: the decoder waits for the payload
  };
  const std::vector<Case> cases = {
      {"at the limit waits", 65'536, 0x00, std::nullopt},
      {"one over the limit", 65'537, 0x00, FrameError::tooLarge(65'537)},
      {"largest declarable length", 0xFFFF'FFFF, 0x00, FrameError::tooLarge(4'294'967'295)},
      {"undefined flag bit 1", 10, 0x02, FrameError::unknownFlags(0x02)},
      {"every flag bit", 10, 0xFF, FrameError::unknownFlags(0xFF)},
      {"compressed passes", 10, 0x01, std::nullopt},
      {"too large before unknown flags", 65'537, 0x02, FrameError::tooLarge(65'537)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameDecoder decoder(65'536);
    decoder.append(header(c.length, 4, c.flags));
    if (!c.error) {
      EXPECT_EQ(decoder.next(), std::nullopt);
      continue;
    }
    EXPECT_EQ(errorOf(decoder), *c.error);
    // The throw left everything in place: the same header fails again.
    EXPECT_EQ(decoder.bufferedCount(), 6);
    EXPECT_EQ(errorOf(decoder), *c.error);
  }
}

TEST(FrameDecoderTest, PassesEveryTypeByte) {
  FrameDecoder decoder;
  for (const int type : {0, 1, 28, 29, 255}) {
    decoder.append(header(1, static_cast<std::uint8_t>(type), 0x01));
    decoder.append(Bytes{0x42});
    const auto frame = decoder.next();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->rawType, type);
    EXPECT_EQ(frame->flags, FrameFlags::compressed);
    EXPECT_EQ(frame->payload, Bytes{0x42});
    EXPECT_EQ(frame->type().has_value(), type >= 1 && type <= 28);
  }
}

TEST(FrameDecoderTest, TwoFramesInOneAppend) {
  FrameDecoder decoder;
  Bytes stream = Frame(FrameType::hello, {}, Bytes{1, 2, 3}).encoded();
  const Bytes second = Frame(FrameType::auth, {}, Bytes{4}).encoded();
  stream.insert(stream.end(), second.begin(), second.end());
  decoder.append(stream);
  EXPECT_EQ(decoder.next(), Frame(FrameType::hello, {}, Bytes{1, 2, 3}));
  EXPECT_EQ(decoder.bufferedCount(), 7);
  EXPECT_EQ(decoder.next(), Frame(FrameType::auth, {}, Bytes{4}));
  EXPECT_EQ(decoder.next(), std::nullopt);
  EXPECT_EQ(decoder.bufferedCount(), 0);
}

TEST(FrameDecoderTest, BufferedCountAfterTakingAFrame) {
  FrameDecoder decoder;
  Bytes bytes = header(0, 3, 0);
  bytes.insert(bytes.end(), {0, 0, 0, 9});
  decoder.append(bytes);
  ASSERT_TRUE(decoder.next().has_value());
  EXPECT_EQ(decoder.bufferedCount(), 4);
}

// A stream of frames of many sizes, whole and cut at every kind of boundary,
// comes out the same; also across the point where consumed bytes are moved
// out (65,536).
TEST(FrameDecoderTest, SameFramesHoweverTheStreamIsCut) {
  std::vector<Frame> frames;
  Bytes stream;
  std::uint32_t seed = 7;
  for (int i = 0; i < 300; ++i) {
    seed = seed * 1'103'515'245u + 12'345u;
    const std::size_t size = i % 50 == 0 ? 40'000 + seed % 30'000 : seed % 700;
    Bytes payload(size);
    for (std::size_t j = 0; j < size; ++j) payload[j] = static_cast<std::uint8_t>(j * 31 + i);
    frames.emplace_back(static_cast<std::uint8_t>(seed >> 24), FrameFlags(static_cast<std::uint8_t>(i % 2)),
                        std::move(payload));
    const Bytes encoded = frames.back().encoded();
    stream.insert(stream.end(), encoded.begin(), encoded.end());
  }
  for (const std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{5}, std::size_t{4'099}, std::size_t{65'537}}) {
    SCOPED_TRACE(piece);
    FrameDecoder decoder;
    std::vector<Frame> out;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      decoder.append(ByteSpan(stream).subspan(at, std::min(piece, stream.size() - at)));
      while (auto frame = decoder.next()) out.push_back(std::move(*frame));
    }
    EXPECT_EQ(out, frames);
    EXPECT_EQ(decoder.bufferedCount(), 0);
  }
  // Received in place, as a TLS reader does: room for a record each time,
  // only part of it written (sometimes none), the rest given back.
  for (const std::size_t piece : {std::size_t{16'384}, std::size_t{5}, std::size_t{4'099}, std::size_t{65'537}}) {
    SCOPED_TRACE(piece);
    FrameDecoder decoder;
    std::vector<Frame> out;
    int turn = 0;
    for (std::size_t at = 0; at < stream.size();) {
      const std::span<std::uint8_t> room = decoder.prepare(16'384);
      ASSERT_EQ(room.size(), 16'384u);
      const std::size_t n = ++turn % 7 == 0 ? 0 : std::min({piece, room.size(), stream.size() - at});
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), n, room.begin());
      decoder.commit(n);
      at += n;
      while (auto frame = decoder.next()) out.push_back(std::move(*frame));
    }
    EXPECT_EQ(out, frames);
    EXPECT_EQ(decoder.bufferedCount(), 0);
  }
}

TEST(FrameDecoderTest, AFrameFedByteByByteComesOutOnceAtItsLastByte) {
  const Bytes encoded = Frame(FrameType::stats, {}, Bytes{9, 8, 7, 6}).encoded();
  FrameDecoder decoder;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    decoder.append(ByteSpan(encoded).subspan(i, 1));
    const auto frame = decoder.next();
    EXPECT_EQ(frame.has_value(), i + 1 == encoded.size()) << i;
  }
  EXPECT_EQ(decoder.next(), std::nullopt);
}

}  // namespace pollwick::remote_wire_frame_test
