#include "pollwick/discovery_engine/capture_diff_engine.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_support.hpp"
#include "pollwick/capture_files/capture_import_service.hpp"
#include "test_paths.hpp"

namespace pollwick::capture_diff_engine_test {

using namespace pollwick::discovery_engine_testing;
namespace CDE = CaptureDiffEngine;

DiffSide side(std::string label, std::vector<TransferPointer> events) { return DiffSide(std::move(label), events); }

std::vector<DiffChange> changes(const CaptureDiff& d) {
  std::vector<DiffChange> out;
  for (const DiffRow& r : d.rows) out.push_back(r.change);
  return out;
}

TEST(CaptureDiff, EmptySides) {
  const CaptureDiff both = CDE::compare(side("A", {}), side("B", {}));
  EXPECT_EQ(both.labelA, "A");
  EXPECT_EQ(both.labelB, "B");
  EXPECT_TRUE(both.rows.empty() && both.payloadDiffs.empty() && both.endpoints.empty());
  EXPECT_EQ(both.commonSequenceLength, 0);
  EXPECT_EQ(both.sequenceSimilarity, 1.0);
  EXPECT_EQ(both.durationA, 0);

  const CaptureDiff onlyB = CDE::compare(side("A", {}), side("B", {xfer(1, outR, Bytes{1}, "A", 7), xfer(2), xfer(4)}));
  ASSERT_EQ(onlyB.rows.size(), 1u);
  const DiffRow& row = onlyB.rows[0];
  EXPECT_EQ(row.change, DiffChange::appeared);
  EXPECT_EQ(row.countA, 0);
  EXPECT_EQ(row.countB, 3);
  EXPECT_FALSE(row.firstA || row.meanIntervalA);
  EXPECT_EQ(row.firstB, 7u);
  EXPECT_DOUBLE_EQ(*row.meanIntervalB, 1.5);
  EXPECT_EQ(row.payload, (Bytes{1}));
  EXPECT_EQ(onlyB.sequenceSimilarity, 0.0);
  EXPECT_EQ(onlyB.appearedRows().size(), 1u);
  EXPECT_TRUE(onlyB.disappearedRows().empty());
  EXPECT_DOUBLE_EQ(onlyB.durationB, 3.0);
}

TEST(CaptureDiff, RowsChangesOrderAndPayloadSource) {
  const Shape in00{0x00, IN, TransferType::control};
  const Shape out00{0x00, OUT, TransferType::control};
  TransferEvent withheld = *xfer(0, inS, Bytes{9});
  withheld.payload = PayloadState::withheld("policy");
  const auto w = std::make_shared<const TransferEvent>(withheld);
  const CaptureDiff d = CDE::compare(
      side("A", {xfer(0, outR, Bytes{1}), xfer(1, outR, Bytes{1}), xfer(2, outR, Bytes{1}), xfer(3, outR, Bytes{1}),
                 xfer(0, out00, Bytes{2}), xfer(0, in00, Bytes{2}, "A", 11), xfer(0, inS, Bytes{3}), w}),
      side("B", {xfer(0, outR, Bytes{1}), xfer(1, outR, Bytes{1}), xfer(2, outR, Bytes{1}), xfer(3, outR, Bytes{1}),
                 xfer(0, in00, Bytes{2}, "A", 12), xfer(1, in00, Bytes{2}), xfer(5, outR, Bytes{4}), w}));
  EXPECT_EQ(changes(d), (std::vector<DiffChange>{DiffChange::appeared, DiffChange::disappeared,
                                                 DiffChange::disappeared, DiffChange::countChanged, DiffChange::same,
                                                 DiffChange::same}));
  EXPECT_EQ(d.rows[0].payload, (Bytes{4}));  // only in B: B's payload
  EXPECT_EQ(d.rows[1].key.endpoint, 0x00);   // 0x00 OUT before 0x81 IN
  EXPECT_EQ(d.rows[2].key.endpoint, 0x81);
  EXPECT_EQ(d.rows[3].firstA, 11u);
  EXPECT_EQ(d.rows[3].firstB, 12u);
  EXPECT_EQ(d.rows[4].key.endpoint, 0x01);  // 0x01 before 0x81
  EXPECT_FALSE(d.rows[5].payload);          // withheld
  EXPECT_DOUBLE_EQ(*d.rows[4].meanIntervalA, 1.0);
  EXPECT_FALSE(d.rows[5].meanIntervalA);
}

struct PayloadCase {
  const char* name;
  std::vector<Bytes> a;
  std::vector<Bytes> b;
  bool differs;
  Bytes pa;
  Bytes pb;
  std::vector<std::int64_t> changed;
};

TEST(CaptureDiff, PayloadDifferencesTable) {
  const Bytes X{1, 2, 3, 4};
  const Bytes Y{1, 2, 3, 5};
  const Bytes Z{0, 2, 3, 4};
  const std::vector<PayloadCase> cases = {
      {"same set, other frequencies", {X, X, Y}, {Y, X}, false, {}, {}, {}},
      {"same most frequent", {X, X, Y}, {X, X, Z}, true, X, X, {}},
      {"tie takes the smallest", {Y, X}, {Z}, true, X, Z, {0}},
      {"changed offsets", {{1, 2, 3, 4}}, {{1, 0xFF, 3, 0}}, true, {1, 2, 3, 4}, {1, 0xFF, 3, 0}, {1, 3}},
      {"other lengths are other shapes", {Bytes(8, 1)}, {Bytes(9, 1)}, false, {}, {}, {}},
  };
  for (const PayloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TransferPointer> a;
    std::vector<TransferPointer> b;
    for (const Bytes& p : c.a) a.push_back(xfer(0, inS, p));
    for (const Bytes& p : c.b) b.push_back(xfer(0, inS, p));
    const CaptureDiff d = CDE::compare(side("A", a), side("B", b));
    ASSERT_EQ(d.payloadDiffs.size(), c.differs ? 1u : 0u);
    if (!c.differs) continue;
    const PayloadDiff& pd = d.payloadDiffs[0];
    EXPECT_EQ(pd.a, c.pa);
    EXPECT_EQ(pd.b, c.pb);
    EXPECT_EQ(pd.changedOffsets, c.changed);
    EXPECT_EQ(pd.changedOffsets.size() + pd.commonOffsets.size(), static_cast<std::size_t>(pd.length));
    EXPECT_EQ(pd.shape, "EP 0x81 Interrupt IN · 4 B");
  }
  const CaptureDiff counts = CDE::compare(side("A", {xfer(0, inS, X), xfer(0, inS, X), xfer(0, inS, Y)}),
                                          side("B", {xfer(0, inS, X), xfer(0, inS, X), xfer(0, inS, Z)}));
  EXPECT_EQ(counts.payloadDiffs[0].distinctA, 2);
  EXPECT_EQ(counts.payloadDiffs[0].distinctB, 2);
}

TEST(CaptureDiff, UnseenEndpointsAndTallies) {
  TransferEvent noEndpoint = *xfer(0, Shape{std::nullopt, IN, std::nullopt}, Bytes{1, 2});
  TransferEvent noLength = *xfer(1, Shape{std::nullopt, OUT, TransferType::bulk}, Bytes{1});
  noLength.actualLength = Observed<std::int64_t>::unavailable();
  noLength.payload = PayloadState::withheld("policy");
  TransferEvent other = noEndpoint;
  other.payload = PayloadState::captured({1, 3}, 2);
  const CaptureDiff d = CDE::compare(
      side("A", {std::make_shared<const TransferEvent>(noEndpoint), std::make_shared<const TransferEvent>(noLength),
                 xfer(0, inS, Bytes(10, 0)), xfer(0, Shape{0x81, IN, TransferType::bulk}, Bytes{})}),
      side("B", {std::make_shared<const TransferEvent>(other), xfer(0, inS, Bytes(5, 0))}));
  ASSERT_EQ(d.payloadDiffs.size(), 1u);
  EXPECT_EQ(d.payloadDiffs[0].endpoint, 0x1FF);
  EXPECT_EQ(d.payloadDiffs[0].shape, "EP ? ? IN · 2 B");
  ASSERT_EQ(d.endpoints.size(), 4u);
  EXPECT_EQ(d.endpoints[0].id(), "129-in-bulk");
  EXPECT_EQ(d.endpoints[1].id(), "129-in-interrupt");
  EXPECT_EQ(d.endpoints[1].bytesA, 10);
  EXPECT_EQ(d.endpoints[1].bytesB, 5);
  EXPECT_EQ(d.endpoints[1].sizesB, (std::set<std::int64_t>{5}));
  EXPECT_EQ(d.endpoints[2].id(), "383-out-bulk");
  EXPECT_EQ(d.endpoints[2].countA, 1);
  EXPECT_EQ(d.endpoints[2].bytesA, 0);
  EXPECT_EQ(d.endpoints[2].sizesA, (std::set<std::int64_t>{0}));
  EXPECT_EQ(d.endpoints[3].id(), "511-in-?");
}

TEST(CaptureDiff, SequencesAreCappedWhileRowsCountEverything) {
  std::vector<TransferPointer> a;
  std::vector<TransferPointer> b;
  for (int i = 0; i < 2000; ++i) {
    a.push_back(xfer(i, outR, Bytes{static_cast<std::uint8_t>(i % 7)}));
    b.push_back(xfer(i, outR, Bytes{static_cast<std::uint8_t>(i % 5)}));
  }
  const CaptureDiff d = CDE::compare(side("A", a), side("B", b));
  EXPECT_EQ(d.sequenceLengthA, 1500);
  EXPECT_EQ(d.sequenceLengthB, 1500);
  std::int64_t total = 0;
  for (const DiffRow& r : d.rows) total += r.countA;
  EXPECT_EQ(total, 2000);
  EXPECT_GT(d.commonSequenceLength, 0);
}

TEST(CaptureDiff, LongestCommonSubsequenceAndSimilarity) {
  EXPECT_EQ(CDE::longestCommonSubsequence(std::vector<std::uint32_t>{1, 2}, std::vector<std::uint32_t>{2, 1}),
            (std::vector<std::uint32_t>{2}));
  EXPECT_TRUE(CDE::longestCommonSubsequence(std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{1}).empty());
  const TransferKey p = TransferKey::from(*xfer(0, outR, Bytes{1}));
  const TransferKey q = TransferKey::from(*xfer(0, outR, Bytes{2}));
  const TransferKey r = TransferKey::from(*xfer(0, outR, Bytes{3}));
  EXPECT_EQ(CDE::longestCommonSubsequence(std::vector<TransferKey>{p, q}, std::vector<TransferKey>{q, p}),
            (std::vector<TransferKey>{q}));
  const CaptureDiff d =
      CDE::compare(side("A", {xfer(0, outR, Bytes{1}), xfer(1, outR, Bytes{2}), xfer(2, outR, Bytes{3})}),
                   side("B", {xfer(0, outR, Bytes{1}), xfer(1, outR, Bytes{3})}));
  EXPECT_EQ(d.commonSequenceLength, 2);
  EXPECT_DOUBLE_EQ(d.sequenceSimilarity, 2.0 / 3.0);
  (void)r;
}

TEST(DiffSide, InclusiveRangeAndDurationInListOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<TransferPointer> events = {xfer(1.9), xfer(2.0), xfer(nan), xfer(3.5), xfer(5.0), xfer(5.1)};
  const DiffSide ranged("A", events, DiffSide::TimeRange{2.0, 5.0});
  ASSERT_EQ(ranged.events.size(), 3u);
  EXPECT_EQ(ranged.events.front()->timestamp, 2.0);
  EXPECT_EQ(ranged.events.back()->timestamp, 5.0);
  EXPECT_EQ(DiffSide("A", events).events.size(), 6u);
  EXPECT_DOUBLE_EQ(CDE::duration(ranged.events), 3.0);
  EXPECT_EQ(CDE::duration(std::vector<TransferPointer>{xfer(5), xfer(2)}), 0.0);
  EXPECT_EQ(CDE::duration(std::vector<TransferPointer>{xfer(0), xfer(nan)}), 0.0);
  // Null transfers are left out by the side and passed over by the comparison.
  EXPECT_EQ(DiffSide("A", std::vector<TransferPointer>{nullptr, xfer(1)}).events.size(), 1u);
  DiffSide withNull;
  withNull.events = {nullptr, xfer(1), nullptr, xfer(3), nullptr};
  const CaptureDiff nulls = CDE::compare(withNull, withNull);
  EXPECT_EQ(nulls.rows.size(), 1u);
  EXPECT_EQ(nulls.durationA, 2.0);
  // A row whose timestamps are not finite has no mean interval.
  const CaptureDiff d = CDE::compare(side("A", {xfer(0), xfer(nan)}), side("B", {}));
  EXPECT_FALSE(d.rows[0].meanIntervalA);
}

TEST(DiffChange, RawValues) {
  for (DiffChange c : allDiffChanges()) EXPECT_EQ(diffChangeFromRaw(rawValue(c)), c);
  EXPECT_EQ(rawValue(DiffChange::countChanged), "countChanged");
  EXPECT_EQ(diffChangeFromRaw("Same"), std::nullopt);
}

TEST(CaptureDiffRealData, ACaptureComparedWithItselfIsAllSameAndStable) {
  POLLWICK_REQUIRE_FIXTURES();
  const std::vector<TransferPointer> events =
      CaptureImportService::importFileNow(testing::fixturesDir() / "captures" / "usbpcap-vendor-bulk.pcapng",
                                          CaptureImportLimits::standard())
          .events;
  ASSERT_FALSE(events.empty());
  const CaptureDiff d = CDE::compare(DiffSide("A", events), DiffSide("B", events));
  ASSERT_FALSE(d.rows.empty());
  for (const DiffRow& row : d.rows) EXPECT_EQ(row.change, DiffChange::same);
  EXPECT_EQ(d.sequenceSimilarity, 1.0);
  EXPECT_TRUE(d.payloadDiffs.empty());
  const CaptureDiff again = CDE::compare(DiffSide("A", events), DiffSide("B", events));
  EXPECT_EQ(again.rows, d.rows);
  EXPECT_EQ(again.endpoints, d.endpoints);

  // The findings of a session over the capture are the same on every run.
  SessionBuilder b;
  const UUID base = b.addCapture("Base", SessionCaptureRole::baseline, events);
  const UUID exp = b.addCapture("Exp", SessionCaptureRole::experiment, events);
  (void)base;
  const double mid = (events.front()->timestamp + events.back()->timestamp) / 2;
  b.observe(exp, "On", events.front()->timestamp);
  b.observe(exp, "On", mid);
  const auto run = [&] {
    const DiscoveryWorkingSet set = b.make();
    return std::make_tuple(DiscoveryEngine::findRepeatedPatterns(set, b.session).ordered(set.keys),
                           DiscoveryEngine::findByteVariations(set), DiscoveryEngine::findSequences(set),
                           DiscoveryEngine::findRequestResponses(set, 0.25));
  };
  EXPECT_EQ(run(), run());
}

}  // namespace pollwick::capture_diff_engine_test
