#include "pollwick/remote_wire/event_batch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../remote_lzfse/lzfse_streams.hpp"
#include "transfer_builders.hpp"

namespace pollwick::event_batch_test {

namespace codec = EventBatchCodec;

// Runs `f` and gives the WireError it throws (a failure when it throws none).
WireError wireErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const WireFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "no WireError thrown";
  return WireError::invalid("(none)");
}

// ------------------------------------------------------------------ reader

TEST(WireReader, ReadsLittleEndianAndLeavesThePositionOnFailure) {
  WireReader three(Bytes{0x01, 0x02, 0x03});
  EXPECT_EQ(wireErrorOf([&] { three.readUInt32(); }), WireError::truncated());
  EXPECT_EQ(three.position(), 0);
  EXPECT_EQ(three.readUInt16(), 0x0201);
  EXPECT_EQ(three.position(), 2);
  EXPECT_THROW(three.readUInt64(), WireFailure);
  EXPECT_EQ(three.readUInt8(), 0x03);
  EXPECT_THROW(three.readUInt8(), WireFailure);
  EXPECT_EQ(three.position(), 3);
  EXPECT_TRUE(three.readBytes(0).empty());
  EXPECT_EQ(wireErrorOf([&] { three.readBytes(-1); }), WireError::truncated());

  WireReader four(Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  EXPECT_EQ(four.readUInt32(), 0x04030201u);
  EXPECT_EQ(four.readBytes(4)[3], 0x08);
  WireReader eight(Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88});
  EXPECT_EQ(eight.readUInt64(), 0x8807060504030201ull);
  WireReader huge(Bytes{1, 2});
  EXPECT_THROW(huge.readBytes(std::numeric_limits<std::int64_t>::max()), WireFailure);
  EXPECT_EQ(huge.position(), 0);
}

TEST(WireError, Descriptions) {
  EXPECT_EQ(WireError::invalid("coverage").message(), "Malformed message: coverage.");
  EXPECT_EQ(WireError::truncated().message(), "Message ended early.");
  EXPECT_NE(WireError::invalid("a"), WireError::invalid("b"));
  EXPECT_NE(std::hash<WireError>{}(WireError::invalid("a")), std::hash<WireError>{}(WireError::truncated()));
}

// ------------------------------------------------------------------ records

TransferEvent fullEvent() {
  TransferEvent e;
  e.id = 5;
  e.timestamp = 1.5;
  e.wallClock = Date::fromUnixSeconds(2.0);
  e.interfaceNumber = 1;
  e.endpointAddress = std::uint8_t{0x81};
  e.direction = TransferDirection::deviceToHost;
  e.transferType = TransferType::control;
  e.setup = SetupPacket{0x80, 0x06, 0x0100, 0x0000, 0x0012};
  e.reportID = 7;
  e.requestedLength = 18;
  e.actualLength = Observed<std::int64_t>::notSupported();
  e.payload = PayloadState::captured({0xAA, 0xBB}, 4);
  e.status = CompletionStatus::stall;
  e.statusCode = -1;
  e.statusText = SharedText("ok");
  e.duration = 0.25;
  e.source = CaptureSourceKind::hidManager;
  e.deviceKey = "k";
  e.deviceLabel = "L";
  e.origin = "";
  return e;
}

// Where the fields of fullEvent() lie in its record.
namespace at {
constexpr std::size_t id = 0, timestamp = 8, presence = 16, wallClock = 17, interfaceTag = 25, endpointTag = 34,
                      direction = 36, typeTag = 37, type = 38, requestedTag = 48, actualTag = 57, payloadTag = 58,
                      original = 59, byteCount = 67, statusTag = 73, status = 74, statusText = 83, durationTag = 87,
                      duration = 88, source = 96, size = 105;
}  // namespace at

const Bytes fullRecord = {
    0x05, 0, 0, 0, 0, 0, 0, 0,                     // id
    0, 0, 0, 0, 0, 0, 0xF8, 0x3F,                  // timestamp 1.5
    0x1F,                                          // presence: all five
    0, 0, 0, 0, 0, 0, 0, 0x40,                     // wall clock 2.0
    0x00, 0x01, 0, 0, 0, 0, 0, 0, 0,               // interface 1
    0x00, 0x81,                                    // endpoint 0x81
    0x01,                                          // device to host
    0x00, 0x00,                                    // control
    0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00,  // setup
    0x07,                                          // report ID
    0x00, 0x12, 0, 0, 0, 0, 0, 0, 0,               // requested 18
    0x02,                                          // actual: not supported
    0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0xAA, 0xBB,  // captured 2 of 4
    0x00, 0x02,                                    // stall
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // status code -1
    0x02, 0x00, 'o', 'k',                          // status text
    0x00, 0, 0, 0, 0, 0, 0, 0xD0, 0x3F,            // duration 0.25
    0x01,                                          // HID manager
    0x01, 0x00, 'k', 0x01, 0x00, 'L', 0x00, 0x00,  // key, label, origin
};

const Bytes smallestRecord = {
    0, 0, 0, 0, 0, 0, 0, 0,  // id
    0, 0, 0, 0, 0, 0, 0, 0,  // timestamp
    0x00,                    // presence
    0x01, 0x01, 0x00, 0x01,  // interface, endpoint, direction, type
    0x01, 0x01, 0x02,        // requested, actual, payload unavailable
    0x01, 0x01, 0x00,        // status, duration, source
    0, 0, 0, 0, 0, 0,        // three empty strings
};

Bytes recordOf(const TransferEvent& e) {
  Bytes out;
  codec::appendEvent(e, out);
  return out;
}

TEST(EventRecord, GoldenBytes) {
  ASSERT_EQ(fullRecord.size(), at::size);
  EXPECT_EQ(recordOf(fullEvent()), fullRecord);
  EXPECT_EQ(recordOf(TransferEvent{}), smallestRecord);
  EXPECT_EQ(smallestRecord.size(), codec::smallestEventSize);

  for (const Bytes& record : {fullRecord, smallestRecord}) {
    WireReader reader{record};
    const TransferEvent e = codec::readEvent(reader);
    EXPECT_EQ(reader.remaining(), 0);
    EXPECT_EQ(recordOf(e), record);
  }
  WireReader reader{fullRecord};
  EXPECT_EQ(codec::readEvent(reader), fullEvent());
}

TEST(EventRecord, NumbersOutsideTheWireFormAreMended) {
  TransferEvent e;
  e.timestamp = std::numeric_limits<double>::infinity();
  e.wallClock = Date{std::numeric_limits<double>::quiet_NaN()};
  e.duration = -std::numeric_limits<double>::infinity();
  WireReader reader{recordOf(e)};
  const TransferEvent back = codec::readEvent(reader);
  EXPECT_EQ(back.timestamp, 0.0);
  ASSERT_TRUE(back.wallClock);
  EXPECT_EQ(back.wallClock->unixSeconds(), 0.0);
  EXPECT_EQ(back.duration, Observed<double>(0.0));

  // A captured payload shorter than its bytes claims its byte count.
  e.payload = PayloadState::captured({1, 2, 3, 4, 5}, 3);
  WireReader short_{recordOf(e)};
  EXPECT_EQ(codec::readEvent(short_).payload, PayloadState::captured({1, 2, 3, 4, 5}, 5));
}

TEST(EventRecord, LargePayloadIsCutKeepingItsLength) {
  TransferEvent e;
  Bytes big(2'097'152);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  e.payload = PayloadState::captured(big, 0);
  WireReader reader{recordOf(e)};
  const TransferEvent back = codec::readEvent(reader);
  const CapturedPayload* p = back.payload.capturedPayload();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->originalLength, 2'097'152);
  ASSERT_EQ(p->bytes.size(), 1'048'576u);
  EXPECT_TRUE(std::equal(p->bytes.begin(), p->bytes.end(), big.begin()));
}

std::string writtenString(std::string_view text) {
  Bytes out;
  codec::appendString(text, out);
  WireReader reader{out};
  return codec::readString(reader);
}

TEST(EventRecord, StringsAreCutBetweenCharacters) {
  EXPECT_EQ(writtenString(std::string(5000, 'x')), std::string(4096, 'x'));
  std::string accents;
  for (int i = 0; i < 2049; ++i) accents += "\xC3\xA9";  // é, two bytes
  EXPECT_EQ(writtenString(accents), accents.substr(0, 4096));
  // A family emoji (25 bytes) that would cross the limit is dropped whole.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
                             "\xF0\x9F\x91\xA6";
  EXPECT_EQ(writtenString(std::string(4090, 'a') + family), std::string(4090, 'a'));
  // A letter and its combining mark stay together.
  EXPECT_EQ(writtenString(std::string(4095, 'a') + "e\xCC\x81"), std::string(4095, 'a'));
  // Ill-formed bytes are repaired, so the peer can read what was written.
  EXPECT_EQ(writtenString("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(EventRecord, EncodedSizeIsTheRecordsLength) {
  std::vector<TransferEvent> events{TransferEvent{}, fullEvent()};
  TransferEvent big = fullEvent();
  big.payload = PayloadState::captured(Bytes(1'048'577, 1), 0);  // cut to 1 MiB
  big.interfaceNumber = Observed<std::int64_t>::unavailable();
  big.endpointAddress = Observed<std::uint8_t>::notSupported();
  events.push_back(big);
  TransferEvent texts;
  texts.payload = PayloadState::withheld(std::string(4100, 'w'));
  texts.statusText = SharedText(std::string(4095, 'a') + "e\xCC\x81");
  texts.deviceKey = "k\xFF";  // repaired to three bytes and a replacement character
  texts.deviceLabel = std::string(5000, 'x');
  texts.origin = std::string(4094, 'o') + "\xFF\xFF";
  events.push_back(texts);
  for (const TransferEvent& e : events) EXPECT_EQ(codec::encodedEventSize(e), recordOf(e).size());
  EXPECT_EQ(codec::encodedEventSize(TransferEvent{}), codec::smallestEventSize);
}

TEST(EventRecord, SizerOverARunGivesEachRecordsLength) {
  // Texts repeated in the same storage, equal texts in other storage, short
  // and shared texts, texts that need repair or cutting, and changes back.
  const SharedText longKey(std::string(300, 'k'));
  const SharedText otherLongKey(std::string(300, 'k'));
  const SharedText cutLabel(std::string(4094, 'l') + "\xFF\xFF");
  std::vector<TransferEvent> events;
  for (const SharedText& key : {longKey, longKey, otherLongKey, SharedText("k\xFF"), SharedText("k\xFF"),
                                SharedText(), SharedText(std::string(301, 'k')), longKey}) {
    TransferEvent e = fullEvent();
    e.deviceKey = key;
    events.push_back(e);
  }
  events[2].deviceLabel = cutLabel;
  events[3].deviceLabel = cutLabel;
  events[4].origin = std::string(5000, 'o');
  events[5] = TransferEvent{};
  events[6].payload = PayloadState::withheld("not shared");
  codec::EventSizer sizer;
  for (const TransferEvent& e : events) {
    EXPECT_EQ(sizer(e), codec::encodedEventSize(e));
    EXPECT_EQ(sizer(e), recordOf(e).size());
  }
}

// ------------------------------------------------------------------ batches

EventBatch batchOf(std::vector<TransferEvent> events, std::uint64_t lower, std::uint64_t upper) {
  EventBatch b;
  b.kind = EventBatch::Kind::resync;
  b.seq = 0x1122334455667788;
  b.requestID = 0xA1B2C3D4;
  b.coverage = {lower, upper};
  b.events = std::move(events);
  return b;
}

Bytes payloadOf(const EventBatch& b) { return codec::frame(b, false).payload; }

EventBatch decoded(Bytes payload, FrameFlags flags = {}) {
  return codec::decode(Frame(FrameType::events, flags, std::move(payload)));
}

TEST(EventBatch, HeaderGoldenBytesAndRoundTrip) {
  const EventBatch empty = batchOf({}, 7, 7);
  const Frame f = codec::frame(empty, true);
  EXPECT_EQ(f.rawType, 9);
  EXPECT_EQ(f.flags, FrameFlags());
  const Bytes header = {0x01, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xD4, 0xC3,
                        0xB2, 0xA1, 7, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(f.payload, header);
  EXPECT_EQ(codec::decode(f), empty);
  EXPECT_EQ(empty.firstEventID(), 0u);

  TransferEvent second = fullEvent();
  second.id = 9;
  const EventBatch two = batchOf({fullEvent(), second}, 5, 9);
  EXPECT_EQ(decoded(payloadOf(two)), two);
  EXPECT_EQ(two.firstEventID(), 5u);
  EXPECT_EQ(std::hash<EventBatch>{}(decoded(payloadOf(two))), std::hash<EventBatch>{}(two));
  EXPECT_EQ(eventBatchKindFromRaw(2), std::nullopt);
}

// One event (fullEvent, ID 5) in coverage 5...5, with one byte changed.
Bytes mutated(std::size_t offset, std::uint8_t value) {
  Bytes p = payloadOf(batchOf({fullEvent()}, 5, 5));
  p.at(offset) = value;
  return p;
}
constexpr std::size_t rec = codec::headerSize;  // where the record starts

TEST(EventBatch, EveryRefusalNamesItsField) {
  struct Case {
    const char* detail;
    Bytes payload;
  };
  Bytes nanDuration = mutated(rec + at::duration + 7, 0x7F);
  nanDuration[rec + at::duration + 6] = 0xF8;
  Bytes hugePayload = mutated(rec + at::byteCount, 0x01);
  hugePayload[rec + at::byteCount + 2] = 0x10;  // 1,048,577
  Bytes longText = mutated(rec + at::statusText, 0x01);
  longText[rec + at::statusText + 1] = 0x10;  // 4,097
  Bytes negative = mutated(rec + at::original + 7, 0x80);
  Bytes timestamp = mutated(rec + at::timestamp + 7, 0x7F);
  timestamp[rec + at::timestamp + 6] = 0xF0;
  Bytes wallClock = mutated(rec + at::wallClock + 7, 0xFF);
  wallClock[rec + at::wallClock + 6] = 0xF0;
  Bytes count = mutated(30, 0x01);
  count[31] = 0x10;  // 4,097
  Bytes trailing = payloadOf(batchOf({fullEvent()}, 5, 5));
  trailing.push_back(0);
  TransferEvent twin = fullEvent();
  const Bytes sameID = payloadOf(batchOf({fullEvent(), twin}, 5, 5));
  TransferEvent nine = fullEvent();
  nine.id = 9;
  const Bytes outside = payloadOf(batchOf({nine}, 1, 8));

  const std::vector<Case> cases = {
      {"unknown batch version", mutated(0, 2)},
      {"batch kind", mutated(1, 2)},
      {"coverage", mutated(14, 6)},
      {"event count", count},
      {"non-finite number", timestamp},
      {"presence bits", mutated(rec + at::presence, 32)},
      {"non-finite number", wallClock},
      {"observed tag", mutated(rec + at::interfaceTag, 3)},
      {"endpoint tag", mutated(rec + at::endpointTag, 3)},
      {"direction", mutated(rec + at::direction, 2)},
      {"transfer type tag", mutated(rec + at::typeTag, 3)},
      {"transfer type", mutated(rec + at::type, 4)},
      {"observed tag", mutated(rec + at::requestedTag, 3)},
      {"observed tag", mutated(rec + at::actualTag, 3)},
      {"payload tag", mutated(rec + at::payloadTag, 3)},
      {"payload length", hugePayload},
      {"original length", mutated(rec + at::original, 1)},
      {"original length", negative},
      {"status tag", mutated(rec + at::statusTag, 3)},
      {"status", mutated(rec + at::status, 7)},
      {"string length", longText},
      {"string encoding", mutated(rec + at::statusText + 2, 0xFF)},
      {"duration tag", mutated(rec + at::durationTag, 3)},
      {"non-finite number", nanDuration},
      {"source", mutated(rec + at::source, 5)},
      {"event outside coverage", mutated(rec + at::id, 6)},
      {"event outside coverage", outside},
      {"event IDs out of order", sameID},
      {"trailing bytes", trailing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    const WireError error = wireErrorOf([&] { decoded(c.payload); });
    EXPECT_EQ(error, WireError::invalid(c.detail));
    EXPECT_EQ(error.message(), std::string("Malformed message: ") + c.detail + ".");
  }
  EXPECT_EQ(wireErrorOf([] { codec::decode(Frame(FrameType::credit, {}, payloadOf(batchOf({}, 1, 1)))); }),
            WireError::invalid("not an event batch"));
  // A huge original length alone is fine: the bytes sent were cut.
  EXPECT_NO_THROW(decoded(mutated(rec + at::original + 6, 0x7F)));
}

TEST(EventBatch, CutPayloadsEndEarly) {
  TransferEvent second = fullEvent();
  second.id = 6;
  const Bytes full = payloadOf(batchOf({fullEvent(), second, TransferEvent{.id = 7}}, 5, 7));
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(wireErrorOf([&] { decoded(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut))); }),
              WireError::truncated());
  }
  // 100 events announced with 2,000 bytes left: refused before any is read,
  // even though the bytes would hold a refused first record.
  Bytes announced = payloadOf(batchOf({}, 0, 200));
  announced[30] = 100;
  announced.resize(announced.size() + 2000, 0xFF);
  EXPECT_EQ(wireErrorOf([&] { decoded(announced); }), WireError::truncated());
}

TEST(EventBatch, EncoderLimits) {
  std::vector<TransferEvent> many(4097);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].id = i + 1;
  EXPECT_EQ(wireErrorOf([&] { codec::frame(batchOf(many, 1, 4097), true); }),
            WireError::invalid("more than 4096 events"));
  many.pop_back();
  EXPECT_EQ(decoded(codec::frame(batchOf(many, 1, 4096), false).payload).events.size(), 4096u);

  // A payload of exactly 4 MiB: the header and four events whose captured
  // bytes fill the rest (each at most 1 MiB).
  const std::int64_t room = Frame::maxPayload - static_cast<std::int64_t>(codec::headerSize);
  std::vector<TransferEvent> fill;
  std::int64_t used = 0;
  for (std::uint64_t id = 1; id <= 4; ++id) {
    TransferEvent e;
    e.id = id;
    e.payload = PayloadState::captured({}, 0);
    const auto empty = static_cast<std::int64_t>(recordOf(e).size());
    const std::int64_t bytes = std::min<std::int64_t>(codec::maxEventPayload, room - used - empty);
    e.payload = PayloadState::captured(Bytes(static_cast<std::size_t>(bytes), 0x5A), bytes);
    used += empty + bytes;
    fill.push_back(std::move(e));
  }
  const Frame exact = codec::frame(batchOf(fill, 1, 4), true);
  EXPECT_EQ(exact.payload.size(), static_cast<std::size_t>(Frame::maxPayload));
  EXPECT_EQ(exact.flags, FrameFlags());  // compressing declines
  EXPECT_EQ(decoded(exact.payload), batchOf(fill, 1, 4));
  const std::size_t lastCount = fill.back().payload.capturedPayload()->bytes.size();
  fill.back().payload = PayloadState::captured(Bytes(lastCount + 1, 0x5A), 0);
  try {
    codec::frame(batchOf(fill, 1, 4), true);
    ADD_FAILURE() << "a payload over 4 MiB was framed";
  } catch (const FrameFailure& failure) {
    EXPECT_EQ(failure.error, FrameError::tooLarge(Frame::maxPayload + 1));
  }
}

TEST(EventBatch, CompressedPayloads) {
  using namespace lzfse_streams;
  TransferEvent second = fullEvent();
  second.id = 6;
  const EventBatch batch = batchOf({fullEvent(), second}, 5, 6);
  const Bytes plain = payloadOf(batch);
  const Bytes stream = rawStream(plain, 50);
  EXPECT_EQ(decoded(stream, FrameFlags::compressed), batch);

  const std::vector<std::pair<const char*, Bytes>> bad = {
      {"empty payload", {}},
      {"not a stream", plain},
      {"cut stream", Bytes(stream.begin(), stream.end() - 1)},
      {"empty output", endMarker()},
      {"over 4 MiB", rawStream(Bytes(4'194'305, 0), 1 << 20)},
  };
  for (const auto& item : bad) {
    SCOPED_TRACE(item.first);
    const Bytes& payload = item.second;
    EXPECT_EQ(wireErrorOf([&] { decoded(payload, FrameFlags::compressed); }),
              WireError::invalid("bad compressed data"));
  }
  // Exactly 4 MiB of output is accepted by the decompression (and then read).
  EXPECT_EQ(wireErrorOf([] { decoded(rawStream(Bytes(4'194'304, 0), 1 << 20), FrameFlags::compressed); }),
            WireError::invalid("unknown batch version"));

  EXPECT_EQ(codec::lzfse(plain, false, static_cast<std::int64_t>(plain.size())), std::nullopt);
  EXPECT_EQ(codec::lzfse({}, true, 100), std::nullopt);
  EXPECT_EQ(codec::lzfse(rawStream(plain, 50), true, 0), std::nullopt);
  EXPECT_EQ(codec::lzfse(rawStream(plain, 50), true, static_cast<std::int64_t>(plain.size())), plain);
  EXPECT_EQ(codec::lzfse(rawStream(plain, 50), true, static_cast<std::int64_t>(plain.size()) - 1), std::nullopt);
}

TEST(EventBatch, DecodedTextsOfOneDeviceShareStorage) {
  std::vector<TransferEvent> events;
  for (std::uint64_t id = 1; id <= 3; ++id) {
    TransferEvent e = testing::transferAt(0, "usb:0001:0002:long-device-key", "A label longer than inline");
    e.id = id;
    events.push_back(std::move(e));
  }
  const EventBatch back = decoded(payloadOf(batchOf(events, 1, 3)));
  EXPECT_TRUE(back.events[0].deviceKey.sharesStorageWith(back.events[2].deviceKey));
  EXPECT_TRUE(back.events[0].deviceLabel.sharesStorageWith(back.events[1].deviceLabel));
}

}  // namespace pollwick::event_batch_test
