#include "pollwick/remote_server/event_history.hpp"
#include "pollwick/remote_server/stats_accumulator.hpp"
#include "pollwick/remote_wire/gap_tracker.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "transfer_builders.hpp"

namespace pollwick::gap_tracker_test {

using Ranges = std::vector<EventIDRange>;

EventBatch liveBatch(std::uint64_t seq, std::uint64_t from, std::uint64_t through) {
  EventBatch b;
  b.kind = EventBatch::Kind::live;
  b.seq = seq;
  b.coverage = {from, through};
  return b;
}

EventBatch resyncBatch(std::uint64_t seq, std::uint64_t from, std::uint64_t through) {
  EventBatch b = liveBatch(seq, from, through);
  b.kind = EventBatch::Kind::resync;
  b.requestID = 3;
  return b;
}

TEST(GapTracker, LiveCoverageRevealsMissingRanges) {
  GapTracker fresh;
  EXPECT_EQ(fresh.resumePoint(), std::nullopt);
  fresh.reset(std::nullopt);
  EXPECT_EQ(fresh.accept(liveBatch(0, 500, 600)), Ranges{});  // no expectation yet
  EXPECT_EQ(fresh.coveredThrough(), 600u);
  EXPECT_EQ(fresh.resumePoint(), 601u);

  GapTracker resumed;
  resumed.reset(101);
  EXPECT_EQ(resumed.accept(liveBatch(0, 150, 200)), (Ranges{{101, 149}}));
  EXPECT_EQ(resumed.missing(), (Ranges{{101, 149}}));

  GapTracker t;
  EXPECT_EQ(t.accept(liveBatch(0, 1, 10)), Ranges{});
  EXPECT_EQ(t.accept(liveBatch(1, 11, 20)), Ranges{});
  EXPECT_EQ(t.accept(liveBatch(2, 25, 30)), (Ranges{{21, 24}}));
  EXPECT_EQ(t.resumePoint(), 31u);
  EXPECT_EQ(t.sequenceBreaks(), 0);

  // A resync batch takes its coverage out of the missing ranges and leaves
  // the live coverage alone.
  EXPECT_EQ(t.accept(resyncBatch(3, 21, 22)), Ranges{});
  EXPECT_EQ(t.missing(), (Ranges{{23, 24}}));
  EXPECT_EQ(t.coveredThrough(), 30u);
  EXPECT_EQ(t.missingCount(), 2u);

  // A reset with a resume point keeps the coverage; one without forgets it.
  t.reset(31);
  EXPECT_EQ(t.coveredThrough(), 30u);
  EXPECT_EQ(t.expectedSeq(), std::nullopt);
  t.reset(std::nullopt);
  EXPECT_EQ(t.resumePoint(), std::nullopt);
  EXPECT_EQ(t.missing(), (Ranges{{23, 24}}));
}

TEST(GapTracker, SequenceBreaksAreCountedAndFollowed) {
  GapTracker t;
  t.accept(liveBatch(0, 1, 1));
  t.accept(liveBatch(2, 2, 2));  // 1 skipped
  EXPECT_EQ(t.sequenceBreaks(), 1);
  EXPECT_EQ(t.expectedSeq(), 3u);
  t.accept(resyncBatch(3, 5, 5));  // one sequence for both kinds
  t.accept(liveBatch(4, 3, 3));
  EXPECT_EQ(t.sequenceBreaks(), 1);
}

TEST(GapTracker, GapNoticesMoveRangesToLost) {
  GapTracker t;
  t.addMissing(11, 14);
  t.accept(StreamGap{1, 20, 10, "reversed"});
  EXPECT_EQ(t.missing(), (Ranges{{11, 14}}));
  EXPECT_TRUE(t.lost().empty());
  t.accept(StreamGap{1, 11, 14, "gone"});
  EXPECT_TRUE(t.missing().empty());
  EXPECT_EQ(t.lost(), (Ranges{{11, 14}}));
  t.accept(StreamGap{2, 15, 15, "gone"});
  EXPECT_EQ(t.lost(), (Ranges{{11, 15}}));
  EXPECT_EQ(t.lostCount(), 5u);
}

TEST(GapTracker, MissingRangesStayMergedAndAtMost256) {
  GapTracker t;
  t.addMissing(5, 6);
  t.addMissing(7, 9);
  EXPECT_EQ(t.missing(), (Ranges{{5, 9}}));
  t.removeMissing(6, 7);
  EXPECT_EQ(t.missing(), (Ranges{{5, 5}, {8, 9}}));
  // Reversed ranges are empty, also in a resync batch's coverage: a range
  // around them is not split into two overlapping ones.
  t.removeMissing(9, 4);
  t.addMissing(20, 10);
  t.accept(resyncBatch(0, 9, 5));
  EXPECT_EQ(t.missing(), (Ranges{{5, 5}, {8, 9}}));

  GapTracker many;
  for (std::uint64_t i = 0; i < 256; ++i) many.addMissing(1000 + 10 * i, 1001 + 10 * i);
  EXPECT_EQ(many.missing().size(), 256u);
  EXPECT_TRUE(many.lost().empty());
  many.addMissing(1, 2);  // the 257th, and the lowest
  EXPECT_EQ(many.missing().size(), 256u);
  EXPECT_EQ(many.lost(), (Ranges{{1, 2}}));
  EXPECT_EQ(many.missing().front(), (EventIDRange{1000, 1001}));
  many.addMissing(99'999, 99'999);
  EXPECT_EQ(many.lost(), (Ranges{{1, 2}, {1000, 1001}}));
}

TEST(GapTracker, RangeHelpersAtTheLimits) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    Ranges in, out;
  };
  for (const Case& k : {Case{{}, {}}, Case{{{7, 9}, {1, 3}, {4, 5}}, {{1, 5}, {7, 9}}},
                        Case{{{1, 10}, {2, 3}, {11, 11}}, {{1, 11}}}, Case{{{5, max}, {max, max}, {1, 1}}, {{1, 1}, {5, max}}}}) {
    EXPECT_EQ(mergedRanges(k.in), k.out);
  }
  GapTracker t;
  t.addMissing(0, max);
  EXPECT_EQ(t.missingCount(), max);
  t.removeMissing(0, max);
  EXPECT_TRUE(t.missing().empty());
  t.accept(liveBatch(0, 1, max));
  EXPECT_EQ(t.resumePoint(), max);
  EXPECT_EQ(t.accept(liveBatch(1, max, max)), Ranges{});

  GapTracker a, b;
  a.addMissing(1, 2);
  EXPECT_NE(a, b);
  b.addMissing(1, 2);
  EXPECT_EQ(a, b);
  EXPECT_EQ(hashValue(a), hashValue(b));
}

TEST(StatsAccumulator, CountsBytesTransfersAndFailures) {
  StatsAccumulator s(Date{100});
  TransferEvent out = testing::transferAt(1);
  out.direction = TransferDirection::hostToDevice;
  out.actualLength = 64;
  TransferEvent in = testing::transferAt(2);
  in.direction = TransferDirection::deviceToHost;
  in.payload = PayloadState::captured(Bytes(8, 0), 8);
  in.status = CompletionStatus::stall;
  s.add({out, in}, 3);
  EXPECT_EQ(s.txBytes, 64);
  EXPECT_EQ(s.rxBytes, 8);
  EXPECT_EQ(s.transfers, 2);
  EXPECT_EQ(s.errors, 1);
  EXPECT_EQ(s.captureDrops, 3);

  for (CompletionStatus status : {CompletionStatus::timeout, CompletionStatus::overrun, CompletionStatus::error,
                                  CompletionStatus::cancelled, CompletionStatus::pending, CompletionStatus::success}) {
    TransferEvent e = testing::transferAt(3);
    e.status = status;
    StatsAccumulator one(Date{0});
    one.add({e}, 0);
    const bool failure = status == CompletionStatus::timeout || status == CompletionStatus::overrun ||
                         status == CompletionStatus::error;
    EXPECT_EQ(one.errors, failure ? 1 : 0) << rawValue(status);
  }

  const StatsAccumulator period = s.take(Date{101});
  EXPECT_EQ(period.transfers, 2);
  EXPECT_EQ(period.since, Date{100});
  EXPECT_EQ(s, StatsAccumulator(Date{101}));
}

}  // namespace pollwick::gap_tracker_test
