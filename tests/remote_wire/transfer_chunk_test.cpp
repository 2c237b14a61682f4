// The binary chunk: its 28-byte big-endian header, its bounds on both sides,
// and a round trip.

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/remote_wire/frame.hpp"
#include "pollwick/remote_wire/json_payload.hpp"
#include "pollwick/remote_wire/transfer_chunk.hpp"
#include "pollwick/remote_wire/transfer_manifest.hpp"

namespace pollwick::remote_wire_transfer_chunk_test {

const UUID id = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

TEST(TransferChunkTest, HeaderBytes) {
  const TransferChunk chunk{id, 258, 262'144, Bytes{0xAA, 0xBB}};
  const Bytes expected = {0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E,
                          0x6E, 0x5F,                                            // UUID in text order
                          0x00, 0x00, 0x01, 0x02,                                // file index 258
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,        // offset 262,144
                          0xAA, 0xBB};
  EXPECT_EQ(chunk.encoded(), expected);
  EXPECT_EQ(TransferChunk::decode(expected), chunk);
  EXPECT_EQ(TransferChunk::maxData, static_cast<std::size_t>(TransferLimits::maxChunk));
}

TEST(TransferChunkTest, RoundTripsEveryFieldAtItsExtremes) {
  std::vector<TransferChunk> chunks = {
      {id, 0, 0, {}},
      {id, 0xFFFF'FFFFu, 0xFFFF'FFFF'FFFF'FFFFull, Bytes{1}},
      {UUID{}, 1, 0x8000'0000'0000'0000ull, Bytes(1000, 0x5A)},  // top bit: not negative
      {id, 0x0102'0304u, 0x0102'0304'0506'0708ull, Bytes(TransferChunk::maxData, 0xC3)},
  };
  std::unordered_set<TransferChunk> set;
  for (const TransferChunk& c : chunks) {
    const Bytes payload = c.encoded();
    EXPECT_EQ(payload.size(), 28 + c.data.size());
    EXPECT_EQ(payload.capacity(), payload.size());  // one buffer of the final size
    const TransferChunk back = TransferChunk::decode(payload);
    EXPECT_EQ(back, c);
    EXPECT_EQ(hashValue(back), hashValue(c));
    set.insert(c);
  }
  EXPECT_EQ(set.size(), chunks.size());
  EXPECT_EQ(TransferChunk::decode(chunks[2].encoded()).offset, 9'223'372'036'854'775'808ull);
}

TEST(TransferChunkTest, SizesAtAndOverTheirEdges) {
  struct Case {
    std::size_t payloadSize;
    const char* error;  // nothing: reads
  };
  const Case cases[] = {
      {0, "chunk header"},
      {27, "chunk header"},
      {28, nullptr},
      {1'048'604, nullptr},
      {1'048'605, "chunk too large"},
      {4'194'304, "chunk too large"},
  };
  for (const Case& c : cases) {
    const Bytes payload(c.payloadSize, 0x11);
    try {
      const TransferChunk chunk = TransferChunk::decode(payload);
      EXPECT_EQ(c.error, nullptr) << c.payloadSize;
      EXPECT_EQ(chunk.data.size(), c.payloadSize - 28);
    } catch (const MessageFailure& f) {
      ASSERT_NE(c.error, nullptr) << c.payloadSize;
      EXPECT_EQ(f.error, MessageError::malformed(c.error));
      EXPECT_EQ(f.error.message(), std::string("Malformed message: ") + c.error);
    }
  }
  EXPECT_EQ(TransferChunk({id, 0, 0, Bytes(1'048'576)}).encoded().size(), 1'048'604u);
  try {
    TransferChunk{id, 0, 0, Bytes(1'048'577)}.encoded();
    ADD_FAILURE();
  } catch (const FrameFailure& f) {
    EXPECT_EQ(f.error, FrameError::tooLarge(1'048'577));
  }
}

}  // namespace pollwick::remote_wire_transfer_chunk_test
