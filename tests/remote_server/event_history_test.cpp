#include "pollwick/remote_server/event_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pollwick/remote_server/remote_lab_data_source.hpp"
#include "pollwick/remote_server/stats_accumulator.hpp"
#include "transfer_builders.hpp"

namespace pollwick::event_history_test {

using testing::transferAt;

// Events of the devices named, one per letter, stamped 1, 2, ...
std::vector<TransferEvent> eventsOf(std::string_view devices) {
  std::vector<TransferEvent> out;
  for (char d : devices) out.push_back(transferAt(static_cast<double>(out.size() + 1), std::string(1, d)));
  return out;
}

std::vector<std::uint64_t> idsOf(const std::vector<TransferEvent>& events) {
  std::vector<std::uint64_t> out;
  for (const auto& e : events) out.push_back(e.id);
  return out;
}

// The message of kind M that `next` gave (a test failure when it gave none).
template <class M>
const M& messageIn(const std::optional<StreamMessage>& message) {
  static const M none{};
  if (!message || !std::holds_alternative<M>(*message)) {
    ADD_FAILURE() << "no message of the expected kind";
    return none;
  }
  return std::get<M>(*message);
}

const EventBatch& batchIn(const std::optional<StreamMessage>& message) { return messageIn<EventBatch>(message); }
const StreamGap& gapIn(const std::optional<StreamMessage>& message) { return messageIn<StreamGap>(message); }

StreamCursor cursorFor(std::set<std::string, std::less<>> devices = {}, std::uint64_t maxBacklog = 1'000'000,
                       bool payloads = true) {
  StreamCursor c(StreamFilter{std::move(devices), payloads}, true, maxBacklog, 1);
  return c;
}

TEST(EventHistory, NumbersKeepsAndOverwritesTheOldest) {
  EventHistory one(0);  // counts as 1
  EXPECT_EQ(one.capacity(), 1u);
  EXPECT_EQ(one.newestID(), 0u);
  EXPECT_EQ(one.append(eventsOf("abc")), (EventIDRange{1, 3}));
  EXPECT_EQ(one.append({}), std::nullopt);
  EXPECT_EQ(one.count(), 1u);
  EXPECT_EQ(one.event(1), nullptr);
  EXPECT_EQ(one.event(2), nullptr);
  ASSERT_NE(one.event(3), nullptr);
  EXPECT_EQ(std::string_view(one.event(3)->deviceKey), "c");

  EventHistory ring(4);
  ring.append(eventsOf("abc"));
  ring.append(eventsOf("defghij"));
  EXPECT_EQ(ring.count(), 4u);
  EXPECT_EQ(ring.oldestID(), 7u);
  EXPECT_EQ(ring.newestID(), 10u);
  EXPECT_EQ(ring.event(6), nullptr);
  EXPECT_EQ(ring.event(11), nullptr);
  EXPECT_EQ(ring.event(0), nullptr);
  std::string held;
  for (std::uint64_t id = 7; id <= 10; ++id) {
    ASSERT_NE(ring.event(id), nullptr);
    EXPECT_EQ(ring.event(id)->id, id);
    held += std::string_view(ring.event(id)->deviceKey);
  }
  EXPECT_EQ(held, "ghij");
}

TEST(EventHistory, KeepsSharedEventsAndCarriesItsOwnIDs) {
  // The host's store numbered these; the history holds the same objects and
  // numbers them beside them, and the stream carries the history's IDs.
  TransferEvent a = transferAt(1, "a");
  a.id = 77;
  a.payload = PayloadState::captured({1, 2}, 2);
  TransferEvent b = transferAt(2, "b");
  b.id = 78;
  const TransferPointer first = std::make_shared<const TransferEvent>(a);
  const TransferPointer second = std::make_shared<const TransferEvent>(b);
  const CaptureFeed feed({first, nullptr, second}, 4);
  EventHistory h(10);
  h.append(eventsOf("x"));
  StatsAccumulator stats(Date{0});
  stats.add(feed.events, feed.dropped);
  EXPECT_EQ(stats.transfers, 2);
  EXPECT_EQ(h.append(feed.events), (EventIDRange{2, 3}));
  EXPECT_EQ(h.event(2), first.get());
  EXPECT_EQ(h.event(3), second.get());
  EXPECT_EQ(h.event(2)->id, 77u);

  for (const bool shared : {true, false}) {
    StreamCursor copying(StreamFilter{{}, true}, shared, 100, 1);
    StreamCursor encoding = copying;
    copying.grant(1);
    encoding.grant(1);
    const EventBatch batch = batchIn(copying.next(h));
    EXPECT_EQ(idsOf(batch.events), (std::vector<std::uint64_t>{1, 2, 3}));
    const auto encoded = encoding.nextEncoded(h);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(std::get<EncodedBatch>(*encoded).payload, EventBatchCodec::frame(batch, false).payload);
  }
  // Transfers nobody shared yet become shared ones.
  const CaptureFeed unshared(std::vector<TransferEvent>{a, b}, 0);
  ASSERT_EQ(unshared.events.size(), 2u);
  EXPECT_EQ(*unshared.events[1], b);
}

TEST(StreamCursor, CreationCreditAndResyncLimits) {
  StreamCursor c(StreamFilter{}, false, 0, 0);
  EXPECT_EQ(c.coverageStart(), 1u);
  EXPECT_EQ(c.scanned(), 1u);
  EXPECT_EQ(c.maxBacklog(), 1u);
  EXPECT_EQ(c.credit(), 0);

  c.grant(5000);
  EXPECT_EQ(c.credit(), 1024);
  c.grant(1);
  EXPECT_EQ(c.credit(), 1024);
  StreamCursor d(StreamFilter{}, false, 1, 1);
  d.grant(1000);
  d.grant(1000);
  EXPECT_EQ(d.credit(), 1024);

  struct Case {
    std::uint64_t from, through;
    bool queued;
  };
  for (const Case& k : {Case{1, 1'000'000, true}, Case{1, 1'000'001, false}, Case{0, 10, false},
                        Case{5, 4, false}, Case{7, 7, true}}) {
    StreamCursor e(StreamFilter{}, false, 1, 1);
    EXPECT_EQ(e.requestResync({1, k.from, k.through}), k.queued) << k.from << "..." << k.through;
    EXPECT_EQ(e.pendingResyncs().size(), k.queued ? 1u : 0u);
  }
  StreamCursor full(StreamFilter{}, false, 1, 1);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_TRUE(full.requestResync({i, 1, 2}));
  EXPECT_FALSE(full.requestResync({16, 1, 2}));
  EXPECT_EQ(full.pendingResyncs().size(), 16u);
}

TEST(StreamCursor, LiveCoverageSpansFilteredEvents) {
  EventHistory h(100);
  h.append(eventsOf("ABAB"));
  StreamCursor c = cursorFor({"A"});
  EXPECT_EQ(c.next(h), std::nullopt);  // no credit yet
  c.grant(10);
  const EventBatch b = batchIn(c.next(h));
  EXPECT_EQ(b.kind, EventBatch::Kind::live);
  EXPECT_EQ(b.seq, 0u);
  EXPECT_EQ(b.requestID, 0u);
  EXPECT_EQ(b.coverage, (EventIDRange{1, 4}));
  EXPECT_EQ(idsOf(b.events), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(c.credit(), 9);
  EXPECT_EQ(c.next(h), std::nullopt);

  // New events of other devices only: nothing goes out, and the next batch's
  // coverage takes their IDs in.
  h.append(eventsOf("BB"));
  EXPECT_EQ(c.next(h), std::nullopt);
  EXPECT_EQ(c.coverageStart(), 5u);
  EXPECT_EQ(c.scanned(), 7u);
  EXPECT_EQ(c.backlog(h), 2);
  h.append(eventsOf("BA"));
  const EventBatch second = batchIn(c.next(h));
  EXPECT_EQ(second.seq, 1u);
  EXPECT_EQ(second.coverage, (EventIDRange{5, 8}));
  EXPECT_EQ(idsOf(second.events), (std::vector<std::uint64_t>{8}));
  EXPECT_EQ(c.backlog(h), 0);
  EXPECT_EQ(c.droppedEvents(), 0);
}

TEST(StreamCursor, PayloadsLeaveOnlyWhenSharedAndAskedFor) {
  EventHistory h(10);
  TransferEvent captured = transferAt(1);
  captured.payload = PayloadState::captured({1, 2, 3}, 8);
  captured.actualLength = 8;
  TransferEvent withheld = transferAt(2);
  withheld.payload = PayloadState::withheld("too large");
  TransferEvent unavailable = transferAt(3);
  h.append({captured, withheld, unavailable});

  struct Case {
    bool shared, asked, bytesLeave;
  };
  for (const Case& k : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false},
                        Case{false, false, false}}) {
    StreamCursor c(StreamFilter{{}, k.asked}, k.shared, 100, 1);
    c.grant(1);
    const EventBatch b = batchIn(c.next(h));
    ASSERT_EQ(b.events.size(), 3u);
    EXPECT_EQ(b.events[0].payload, k.bytesLeave ? captured.payload : PayloadState::withheld("not shared over Remote Lab"));
    EXPECT_EQ(b.events[0].actualLength, Observed<std::int64_t>(8));
    EXPECT_EQ(b.events[1].payload, withheld.payload);
    EXPECT_EQ(b.events[2].payload, PayloadState::unavailable());
  }
  // The setting changes for a running cursor.
  StreamCursor c(StreamFilter{{}, true}, false, 100, 1);
  c.setPayloadsShared(true);
  c.grant(1);
  EXPECT_EQ(batchIn(c.next(h)).events[0].payload, captured.payload);
}

TEST(StreamCursor, ResyncsComeFirstAndReportWhatIsGone) {
  EventHistory h(5);
  h.append(eventsOf("AAAAAAAAAA"));  // holds 6 to 10
  StreamCursor c = cursorFor({}, 1'000'000);
  c.enforceBacklog(h);  // the live stream skips 1 to 5, overwritten
  EXPECT_EQ(c.droppedEvents(), 5);
  ASSERT_TRUE(c.requestResync({7, 3, 8}));
  ASSERT_TRUE(c.requestResync({8, 11, 20}));
  ASSERT_TRUE(c.requestResync({9, 1, 2}));

  // Without credit, only gap notices go out.
  const StreamGap lost = gapIn(c.next(h));
  EXPECT_EQ(lost, (StreamGap{7, 3, 5, "The computer no longer holds these events (history limit)."}));
  EXPECT_EQ(c.next(h), std::nullopt);
  c.grant(3);
  const EventBatch resent = batchIn(c.next(h));
  EXPECT_EQ(resent.kind, EventBatch::Kind::resync);
  EXPECT_EQ(resent.requestID, 7u);
  EXPECT_EQ(resent.seq, 0u);
  EXPECT_EQ(resent.coverage, (EventIDRange{6, 8}));
  EXPECT_EQ(idsOf(resent.events), (std::vector<std::uint64_t>{6, 7, 8}));
  EXPECT_EQ(gapIn(c.next(h)), (StreamGap{8, 11, 20, "The range is beyond the newest event."}));
  EXPECT_EQ(gapIn(c.next(h)), (StreamGap{9, 1, 2, "The computer no longer holds these events (history limit)."}));
  EXPECT_TRUE(c.pendingResyncs().empty());
  const EventBatch live = batchIn(c.next(h));  // live and resync batches share seq
  EXPECT_EQ(live.kind, EventBatch::Kind::live);
  EXPECT_EQ(live.seq, 1u);
  EXPECT_EQ(live.coverage, (EventIDRange{6, 10}));
  EXPECT_EQ(c.credit(), 1);

  // A resync range without matching events still gets one empty batch.
  StreamCursor only = cursorFor({"B"});
  only.grant(1);
  ASSERT_TRUE(only.requestResync({4, 7, 9}));
  const EventBatch empty = batchIn(only.next(h));
  EXPECT_TRUE(empty.events.empty());
  EXPECT_EQ(empty.coverage, (EventIDRange{7, 9}));
  EXPECT_TRUE(only.pendingResyncs().empty());
}

TEST(StreamCursor, LaggingStreamSkipsAheadAndCountsMatchingEvents) {
  EventHistory h(100);
  h.append(eventsOf("ABABABABAB"));  // A at odd IDs
  StreamCursor c = cursorFor({"A"}, 3);
  ASSERT_TRUE(c.requestResync({1, 50, 60}));
  EXPECT_EQ(gapIn(c.next(h)).reason, "The range is beyond the newest event.");
  EXPECT_EQ(c.next(h), std::nullopt);  // no credit: the bound is still kept
  EXPECT_EQ(c.droppedEvents(), 4);     // A at 1, 3, 5, 7
  EXPECT_EQ(c.coverageStart(), 8u);
  c.grant(1);
  const EventBatch b = batchIn(c.next(h));
  EXPECT_EQ(b.coverage, (EventIDRange{8, 10}));
  EXPECT_EQ(idsOf(b.events), (std::vector<std::uint64_t>{9}));

  // Overwritten events count whatever their device.
  EventHistory small(4);
  small.append(eventsOf("ABABABABAB"));
  StreamCursor d = cursorFor({"A"}, 100);
  EXPECT_EQ(d.backlog(small), 10);
  d.enforceBacklog(small);
  EXPECT_EQ(d.droppedEvents(), 6);
  EXPECT_EQ(d.coverageStart(), 7u);
  EXPECT_EQ(d.backlog(small), 4);
}

TEST(StreamCursor, BatchesStopAtTheirCountAndByteLimits) {
  EventHistory h(10'000);
  h.append(std::vector<TransferEvent>(5000, transferAt(1)));
  StreamCursor c = cursorFor();
  c.grant(5);
  const EventBatch first = batchIn(c.next(h));
  EXPECT_EQ(first.events.size(), 4096u);
  EXPECT_EQ(first.coverage, (EventIDRange{1, 4096}));
  const EventBatch second = batchIn(c.next(h));
  EXPECT_EQ(second.events.size(), 904u);
  EXPECT_EQ(second.coverage, (EventIDRange{4097, 5000}));

  // Payloads of 1 MiB: three fit in the 4 MiB budget, not four.
  TransferEvent mib = transferAt(1);
  mib.payload = PayloadState::captured(Bytes(1'048'576, 7), 1'048'576);
  EventHistory big(10);
  big.append(std::vector<TransferEvent>(5, mib));
  StreamCursor d = cursorFor();
  d.grant(5);
  const EventBatch three = batchIn(d.next(big));
  EXPECT_EQ(three.coverage, (EventIDRange{1, 3}));
  EXPECT_EQ(three.events.size(), 3u);
  EXPECT_LE(EventBatchCodec::frame(three, false).payload.size(),
            static_cast<std::size_t>(EventBatchCodec::maxBatchBytes));
  EXPECT_EQ(batchIn(d.next(big)).coverage, (EventIDRange{4, 5}));

  // Withheld, the same payloads leave only their lengths: all five fit.
  for (const bool shared : {false, true}) {
    StreamCursor w(StreamFilter{{}, true}, shared, 1'000'000, 1);
    w.grant(1);
    const EventBatch b = batchIn(w.next(big));
    EXPECT_EQ(b.events.size(), shared ? 3u : 5u);
    EXPECT_EQ(b.coverage, (EventIDRange{1, shared ? 3u : 5u}));
  }
}

TEST(StreamCursor, AHugePayloadIsCutOnTheWireAndLaterEventsFollow) {
  TransferEvent huge = transferAt(1);
  huge.payload = PayloadState::captured(Bytes(5 * 1'048'576, 9), 5 * 1'048'576);
  EventHistory h(10);
  h.append({huge, transferAt(2), transferAt(3)});
  StreamCursor c = cursorFor();
  c.grant(1);
  const EventBatch b = batchIn(c.next(h));
  EXPECT_EQ(b.coverage, (EventIDRange{1, 3}));
  ASSERT_EQ(b.events.size(), 3u);
  const EventBatch decoded = EventBatchCodec::decode(EventBatchCodec::frame(b, false));
  const CapturedPayload* p = decoded.events[0].payload.capturedPayload();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->bytes.size(), 1'048'576u);
  EXPECT_EQ(p->originalLength, 5 * 1'048'576);
  EXPECT_EQ(decoded.events[2].id, 3u);
}

TEST(StreamCursor, EncodedMessagesAreTheCodecsFramesOfTheCopiedOnes) {
  // Two cursors driven alike: one copies events out, the other writes them
  // straight from the history. Filtered, withheld, resynced, gapped, over
  // the byte budget and overwritten in the ring.
  TransferEvent mib = transferAt(1, "a");
  mib.payload = PayloadState::captured(Bytes(1'048'576, 7), 1'048'576);
  TransferEvent small = transferAt(2, "b");
  small.payload = PayloadState::captured({1, 2, 3}, 3);
  for (const bool shared : {false, true}) {
    EventHistory h(40);
    StreamCursor copying(StreamFilter{{"a", "b"}, true}, shared, 30, 1);
    StreamCursor encoding = copying;
    copying.grant(6);
    encoding.grant(6);
    std::size_t compared = 0;
    const auto drain = [&] {
      while (true) {
        std::optional<StreamMessage> copied = copying.next(h);
        std::optional<EncodedStreamMessage> encoded = encoding.nextEncoded(h);
        ASSERT_EQ(copied.has_value(), encoded.has_value());
        if (!copied) return;
        ++compared;
        if (const auto* gap = std::get_if<StreamGap>(&*copied)) {
          EXPECT_EQ(std::get<StreamGap>(*encoded), *gap);
          continue;
        }
        const auto& batch = std::get<EventBatch>(*copied);
        const auto& written = std::get<EncodedBatch>(*encoded);
        EXPECT_EQ(written.eventCount, batch.events.size());
        EXPECT_EQ(written.payload, EventBatchCodec::frame(batch, false).payload);
        EXPECT_EQ(EventBatchCodec::frameOfPayload(written.payload, false), EventBatchCodec::frame(batch, false));
      }
    };
    h.append({mib, small, transferAt(3, "c"), mib, mib, mib, small});
    drain();
    for (auto* c : {&copying, &encoding}) {
      ASSERT_TRUE(c->requestResync({9, 2, 6}));
      ASSERT_TRUE(c->requestResync({10, 500, 600}));
      c->grant(3);
    }
    drain();
    std::vector<TransferEvent> more(50, small);
    h.append(std::move(more));
    for (auto* c : {&copying, &encoding}) {
      ASSERT_TRUE(c->requestResync({11, 1, 20}));
      c->grant(10);
    }
    drain();
    EXPECT_GE(compared, 6u);
    EXPECT_EQ(copying.credit(), encoding.credit());
    EXPECT_EQ(copying.droppedEvents(), encoding.droppedEvents());
  }
}

TEST(StreamFilter, MatchesAndHashes) {
  const StreamFilter all;
  const StreamFilter a{{"A"}, false};
  EXPECT_TRUE(all.matches(transferAt(1, "B")));
  EXPECT_TRUE(a.matches(transferAt(1, "A")));
  EXPECT_FALSE(a.matches(transferAt(1, "a")));
  EXPECT_NE(a, (StreamFilter{{"A"}, true}));
  EXPECT_EQ(std::hash<StreamFilter>{}(a), std::hash<StreamFilter>{}(StreamFilter{{"A"}, false}));
  EXPECT_NE(std::hash<StreamFilter>{}(a), std::hash<StreamFilter>{}(StreamFilter{{"A"}, true}));
}

}  // namespace pollwick::event_history_test
