#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pollwick/capture/capture_store.hpp"
#include "transfer_builders.hpp"

namespace pollwick {
namespace {

using testing::IN;
using testing::OUT;

TransferEvent storedTransfer(double t, std::uint64_t id = 0) {
  TransferEvent e = testing::transferAt(t);
  e.id = id;
  e.actualLength = std::int64_t{10};
  e.status = CompletionStatus::success;
  return e;
}

std::vector<double> retainedTimes(const CaptureStore& store) {
  std::vector<double> out;
  for (std::int64_t p = 0; p < store.count(); ++p) out.push_back(store[p].timestamp);
  return out;
}

std::vector<std::uint64_t> ids(const std::vector<TransferPointer>& events) {
  std::vector<std::uint64_t> out;
  for (const auto& e : events) out.push_back(e->id);
  return out;
}

TEST(RingBuffer, OverwritesTheOldestOnceFull) {
  RingBuffer<char> ring(3);
  EXPECT_FALSE(ring.append('a').has_value());
  EXPECT_FALSE(ring.append('b').has_value());
  EXPECT_FALSE(ring.append('c').has_value());
  EXPECT_EQ(ring.head(), 0);
  EXPECT_EQ(ring.append('d'), 'a');
  EXPECT_EQ(ring.count(), 3);
  EXPECT_EQ(ring.head(), 1);
  EXPECT_EQ(std::string(ring.begin(), ring.end()), "bcd");
  EXPECT_EQ(ring.append('e'), 'b');
  EXPECT_EQ(ring.append('f'), 'c');
  EXPECT_EQ(ring.head(), 0);
  EXPECT_EQ(std::string(ring.begin(), ring.end()), "def");

  ring.removeAll();
  EXPECT_EQ(ring.count(), 0);
  EXPECT_EQ(ring.head(), 0);
  EXPECT_EQ(ring.capacity(), 3);
  EXPECT_FALSE(ring.append('g').has_value());
  EXPECT_EQ(ring[0], 'g');

  RingBuffer<int> one(0);  // taken as 1
  EXPECT_EQ(one.capacity(), 1);
  EXPECT_FALSE(one.append(1).has_value());
  EXPECT_EQ(one.append(2), 1);
}

TEST(CaptureStore, EvictionKeepsTheMetrics) {
  CaptureStore store(2);
  store.append({storedTransfer(0.001), storedTransfer(0.002), storedTransfer(1.5)});
  EXPECT_EQ(store.count(), 2);
  EXPECT_EQ(store.evictedCount(), 1);
  EXPECT_EQ(store.totalCount(), 3);
  EXPECT_EQ(retainedTimes(store), (std::vector<double>{0.002, 1.5}));
  const StreamKey key{0, 0x17F, OUT};
  EXPECT_EQ(store.fineAggregate(0, key)->count, 2);
  EXPECT_EQ(store.coarseAggregate(0, key)->count, 2);
  EXPECT_EQ(store.coarseAggregate(1, key)->count, 1);
  EXPECT_FALSE(store.fineAggregate(1, key).has_value());
}

TEST(CaptureStore, NumbersTransfersWithoutAnID) {
  CaptureStore store(10);
  store.append({storedTransfer(1, 0), storedTransfer(2, 0), storedTransfer(3, 7), storedTransfer(4, 0)});
  EXPECT_EQ(ids(store.retainedEvents()), (std::vector<std::uint64_t>{1, 2, 7, 8}));
  EXPECT_EQ(store.nextID(), 9u);
  store.append({storedTransfer(5, 3)});
  EXPECT_EQ(store[store.count() - 1].id, 3u);
  EXPECT_EQ(store.nextID(), 9u);

  // The largest id leaves no next id: numbering stays where it was.
  store.append({storedTransfer(6, std::numeric_limits<std::uint64_t>::max()), storedTransfer(7, 0)});
  EXPECT_EQ(store[store.count() - 1].id, 9u);
  EXPECT_EQ(store.nextID(), 10u);
  store.append({storedTransfer(8, std::numeric_limits<std::uint64_t>::max() - 1), storedTransfer(9, 0)});
  EXPECT_EQ(store[store.count() - 1].id, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(store.nextID(), std::numeric_limits<std::uint64_t>::max());
}

TEST(CaptureStore, SharesTransfersAndNumbersACopyOnlyWhenOthersHoldIt) {
  CaptureStore store(10);
  auto owned = std::make_shared<TransferEvent>(storedTransfer(1));
  const TransferEvent* address = owned.get();
  auto held = std::make_shared<TransferEvent>(storedTransfer(2));
  const auto keep = held;
  std::vector<std::shared_ptr<TransferEvent>> batch;
  batch.push_back(std::move(owned));
  batch.push_back(nullptr);
  batch.push_back(held);
  store.append(std::move(batch));
  EXPECT_EQ(store.count(), 2);
  EXPECT_EQ(store.pointer(0).get(), address);
  EXPECT_EQ(store[0].id, 1u);
  EXPECT_NE(store.pointer(1).get(), keep.get());
  EXPECT_EQ(store[1].id, 2u);
  EXPECT_EQ(keep->id, 0u);
}

TEST(CaptureStore, RevisionCountsCallsNotTransfers) {
  CaptureStore store(1000);
  store.append(std::vector<TransferEvent>{});
  store.recordDrops({});
  EXPECT_EQ(store.revision(), 0);
  std::vector<TransferEvent> batch;
  for (int i = 0; i < 500; ++i) batch.push_back(storedTransfer(i * 0.001));
  store.append(std::move(batch));
  EXPECT_EQ(store.revision(), 1);
  EXPECT_EQ(store.totalCount(), 500);
}

TEST(CaptureStore, StreamsDevicesAndSources) {
  CaptureStore store(10);
  auto inNoEndpoint = storedTransfer(0.1);
  inNoEndpoint.direction = IN;
  auto outNoEndpoint = storedTransfer(0.2);
  auto onEndpoint = storedTransfer(0.3);
  onEndpoint.direction = IN;
  onEndpoint.endpointAddress = std::uint8_t{0x81};
  onEndpoint.deviceLabel = "Renamed";
  onEndpoint.source = CaptureSourceKind::interfaceMonitor;
  auto other = storedTransfer(0.4);
  other.deviceKey = "B";
  other.deviceLabel = "Device B";
  other.endpointAddress = std::uint8_t{0x02};
  store.append({inNoEndpoint, outNoEndpoint, onEndpoint, other});

  EXPECT_EQ(store.streams(), (std::set<StreamKey>{{0, 0x81, IN}, {0, 0x17F, OUT}, {0, 0x1FF, IN}, {1, 0x02, OUT}}));
  EXPECT_EQ(store.deviceKeys(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(store.deviceLabels(), (std::vector<std::string>{"Device A", "Device B"}));
  EXPECT_EQ(store.indexOfDevice("B"), 1);
  EXPECT_FALSE(store.indexOfDevice("C").has_value());
  EXPECT_EQ(store.eventCount(CaptureSourceKind::pollwickRequest), 3);
  EXPECT_EQ(store.eventCount(CaptureSourceKind::interfaceMonitor), 1);
  EXPECT_EQ(store.countBySource(), (std::map<CaptureSourceKind, std::int64_t>{
                                       {CaptureSourceKind::pollwickRequest, 3}, {CaptureSourceKind::interfaceMonitor, 1}}));
}

TEST(CaptureStore, BucketsFloorTheTimestamp) {
  CaptureStore store(10);
  store.append({storedTransfer(0.015), storedTransfer(-0.005)});
  const StreamKey key{0, 0x17F, OUT};
  EXPECT_EQ(store.fineAggregate(1, key)->count, 1);
  EXPECT_EQ(store.coarseAggregate(0, key)->count, 1);
  EXPECT_EQ(store.fineAggregate(-1, key)->count, 1);
  EXPECT_EQ(store.coarseAggregate(-1, key)->count, 1);
  EXPECT_EQ(store.fineBucket(1), (std::vector<std::pair<StreamKey, MetricAggregate>>{
                                     {key, {.count = 1, .bytes = 10, .sizeMax = 10, .successes = 1, .statusKnown = 1}}}));
}

TEST(CaptureStore, FirstAndLastTimestamps) {
  CaptureStore store(10);
  EXPECT_FALSE(store.firstTimestamp().has_value());
  store.append({storedTransfer(-3), storedTransfer(-5), storedTransfer(-1)});
  EXPECT_EQ(store.lastTimestamp(), 0.0);
  EXPECT_EQ(store.firstTimestamp(), -3.0);
  store.append({storedTransfer(2), storedTransfer(1)});
  EXPECT_EQ(store.lastTimestamp(), 2.0);
}

TEST(CaptureStore, DropRecordsFillTheDropBuckets) {
  CaptureStore store(10);
  store.recordDrops({{1.234, 2}});
  EXPECT_EQ(store.droppedCount(), 2);
  EXPECT_EQ(store.fineDrops(123), 2);
  EXPECT_EQ(store.coarseDrops(1), 2);
  EXPECT_FALSE(store.fineDrops(124).has_value());
  EXPECT_EQ(store.revision(), 1);
  EXPECT_FALSE(store.isEmpty());
  store.recordDrops({{1.239, 1}, {0.5, 1}});
  EXPECT_EQ(store.fineDrops(123), 3);
  EXPECT_EQ(store.coarseDrops(0), 1);
  EXPECT_EQ(store.revision(), 2);
}

TEST(CaptureStore, MarkersStaySortedAndEditsCountAsChanges) {
  CaptureStore store(10);
  const CaptureMarker a{UUID::random(), 5.0, "first five", ""};
  const CaptureMarker b{UUID::random(), 2.0, "two", ""};
  const CaptureMarker c{UUID::random(), 5.0, "second five", ""};
  store.addMarker(a);
  store.addMarker(b);
  store.addMarker(c);
  EXPECT_EQ(store.markers(), (std::vector<CaptureMarker>{b, a, c}));
  EXPECT_EQ(store.revision(), 3);

  store.removeMarker(UUID::random());
  EXPECT_EQ(store.revision(), 4);
  store.updateMarker(CaptureMarker{UUID::random(), 1.0, "nobody", ""});
  EXPECT_EQ(store.revision(), 4);

  CaptureMarker moved = c;
  moved.timestamp = 0.5;
  store.updateMarker(moved);  // in place, not re-sorted
  EXPECT_EQ(store.markers(), (std::vector<CaptureMarker>{b, a, moved}));
  EXPECT_EQ(store.revision(), 5);
  store.removeMarker(a.id);
  EXPECT_EQ(store.markers(), (std::vector<CaptureMarker>{b, moved}));
  EXPECT_TRUE(store.isEmpty());  // markers do not count
}

TEST(CaptureStore, AddingAMarkerSortsAgainAfterAnUpdateMovedOne) {
  CaptureStore store(10);
  std::vector<CaptureMarker> m;
  for (double t : {1.0, 2.0, 3.0}) {
    m.push_back({UUID::random(), t, "", ""});
    store.addMarker(m.back());
  }
  CaptureMarker first = m[0];
  first.timestamp = 5.0;
  store.updateMarker(first);
  const CaptureMarker four{UUID::random(), 4.0, "", ""};
  store.addMarker(four);
  std::vector<double> times;
  for (const auto& marker : store.markers()) times.push_back(marker.timestamp);
  EXPECT_EQ(times, (std::vector<double>{2.0, 3.0, 4.0, 5.0}));
  EXPECT_EQ(store.markers().back().id, first.id);
}

TEST(CaptureStore, ResetEmptiesAllButCapacityAndRevision) {
  CaptureStore store(3);
  store.append({storedTransfer(1), storedTransfer(2), storedTransfer(3), storedTransfer(4)});
  store.recordDrops({{1, 1}});
  store.addMarker({UUID::random(), 1, "m", ""});
  const auto revision = store.revision();
  store.reset();
  EXPECT_TRUE(store.isEmpty());
  EXPECT_EQ(store.nextID(), 1u);
  EXPECT_EQ(store.capacity(), 3);
  EXPECT_EQ(store.count(), 0);
  EXPECT_EQ(store.revision(), revision + 1);
  EXPECT_EQ(store.evictedCount(), 0);
  EXPECT_TRUE(store.markers().empty());
  EXPECT_TRUE(store.streams().empty());
  EXPECT_TRUE(store.deviceKeys().empty());
  EXPECT_FALSE(store.fineDrops(100).has_value());
  EXPECT_FALSE(store.firstTimestamp().has_value());
  store.append({storedTransfer(9)});
  EXPECT_EQ(store[0].id, 1u);
  EXPECT_EQ(store.streams(), (std::set<StreamKey>{{0, 0x17F, OUT}}));
}

// A cache keyed by (generation, revision) must never mistake one contents
// for another: a store emptied and refilled to the same revision, or a store
// taking another's place, is a new generation.
TEST(CaptureStore, GenerationNamesTheContentsLineage) {
  CaptureStore a(2);
  CaptureStore b(2);
  EXPECT_NE(a.generation(), b.generation());
  a.append({storedTransfer(1), storedTransfer(2), storedTransfer(3)});
  EXPECT_EQ(a.stamp(), (StoreStamp{a.generation(), a.revision()}));
  EXPECT_EQ(a.sequenceAt(0), 1u);  // the first transfer was evicted
  EXPECT_EQ(a.sequenceAt(1), 2u);

  const auto before = a.stamp();
  a.reset();
  a.append({storedTransfer(1)});
  EXPECT_NE(a.generation(), before.generation);
  EXPECT_EQ(a.sequenceAt(0), 0u);

  const auto carried = a.generation();
  CaptureStore moved(std::move(a));
  EXPECT_EQ(moved.generation(), carried);
  EXPECT_NE(a.generation(), carried);  // NOLINT(bugprone-use-after-move): the source stays usable
  b = std::move(moved);
  EXPECT_EQ(b.generation(), carried);
  EXPECT_NE(moved.generation(), carried);  // NOLINT(bugprone-use-after-move)
  EXPECT_NE(moved.generation(), a.generation());
}

TEST(CaptureStore, SearchesByTimeAndID) {
  CaptureStore store(10);
  store.append({storedTransfer(1, 1), storedTransfer(2, 2), storedTransfer(2, 7), storedTransfer(3, 8)});
  EXPECT_EQ(store.firstIndex(2), 1);
  EXPECT_EQ(store.firstIndex(2.5), 3);
  EXPECT_EQ(store.firstIndex(4), 4);
  EXPECT_EQ(store.firstIndex(0), 0);
  EXPECT_EQ(ids(store.events(2, 2)), (std::vector<std::uint64_t>{2, 7}));
  EXPECT_TRUE(store.events(3, 1).empty());
  EXPECT_EQ(ids(store.events(0, 10)), (std::vector<std::uint64_t>{1, 2, 7, 8}));
  ASSERT_NE(store.event(7), nullptr);
  EXPECT_EQ(store.event(7)->timestamp, 2.0);
  EXPECT_EQ(store.event(5), nullptr);
  EXPECT_EQ(CaptureStore(5).firstIndex(1), 0);
}

TEST(CaptureStore, SearchesFindTransfersOutOfOrder) {
  CaptureStore store(4);
  store.append({storedTransfer(1, 10), storedTransfer(2, 11), storedTransfer(3, 12)});
  store.append({storedTransfer(1.5, 0)});  // a late transfer: id 13, stamped 1.5
  EXPECT_EQ(ids(store.events(1.4, 1.6)), (std::vector<std::uint64_t>{13}));
  EXPECT_EQ(ids(store.events(1.0, 2.0)), (std::vector<std::uint64_t>{10, 11, 13}));
  EXPECT_EQ(store.firstIndex(1.5), 1);
  EXPECT_EQ(store.firstIndex(3.5), 4);

  // A document with ids out of order.
  store.append({storedTransfer(4, 5)});  // evicts id 10
  EXPECT_EQ(store.event(5)->timestamp, 4.0);
  EXPECT_EQ(store.event(13)->timestamp, 1.5);
  EXPECT_EQ(store.event(10), nullptr);

  // Once the disorder is evicted, the halving searches answer again.
  store.append({storedTransfer(5, 20), storedTransfer(6, 21), storedTransfer(7, 22)});
  EXPECT_EQ(ids(store.events(4, 6)), (std::vector<std::uint64_t>{5, 20, 21}));
  EXPECT_EQ(store.event(21)->timestamp, 6.0);
  EXPECT_EQ(store.firstIndex(5.5), 2);
}

// The searches against a walk over every retained transfer, on rings with late
// transfers, ids out of order, equal keys, times that are not a number, and
// eviction.
TEST(CaptureStore, SearchesAgreeWithAWalkWhateverTheOrder) {
  struct Case {
    const char* name;
    int lateEvery;       // 0: none
    bool shuffledIDs;    // ids given, in random order (a document)
    bool shuffledTimes;  // timestamps in random order
  };
  const Case cases[] = {
      {"in order", 0, false, false},
      {"one late in a hundred", 100, false, false},
      {"many late", 3, false, false},
      {"document out of order", 0, true, true},
      {"ids out of order only", 0, true, false},
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(17);
    CaptureStore store(300);
    double t = 0;
    for (int batch = 0; batch < 40; ++batch) {
      std::vector<TransferEvent> events;
      for (int i = 0; i < 25; ++i) {
        t += (random() % 4) * 0.001;  // equal timestamps now and then
        double stamp = t;
        if (c.lateEvery != 0 && random() % static_cast<unsigned>(c.lateEvery) == 0) stamp -= (random() % 1000) * 0.001;
        if (c.shuffledTimes) stamp = static_cast<double>(random() % 2000) * 0.001;
        if (random() % 400 == 0) stamp = nan;
        events.push_back(storedTransfer(stamp, c.shuffledIDs ? 1 + random() % 1500 : 0));
      }
      store.append(std::move(events));
    }
    ASSERT_EQ(store.count(), 300);
    std::vector<double> times;
    std::vector<std::uint64_t> retainedIDs;
    for (std::int64_t p = 0; p < store.count(); ++p) {
      times.push_back(store[p].timestamp);
      retainedIDs.push_back(store[p].id);
    }
    auto walkFirst = [&](double at) {
      if (std::isnan(at)) at = -inf;
      std::int64_t p = 0;
      while (p < store.count() && !(times[static_cast<std::size_t>(p)] >= at)) ++p;
      return p;
    };
    auto walkEvents = [&](double from, double to) {
      if (std::isnan(from)) from = -inf;
      std::vector<const TransferEvent*> out;
      for (std::int64_t p = 0; p < store.count(); ++p) {
        const double x = times[static_cast<std::size_t>(p)];
        if (x >= from && x <= to) out.push_back(&store[p]);
      }
      return out;
    };
    auto found = [](const std::vector<TransferPointer>& events) {
      std::vector<const TransferEvent*> out;
      for (const auto& e : events) out.push_back(e.get());
      return out;
    };
    std::vector<double> probes = {nan, -inf, inf, 0, t, t + 1};
    for (int i = 0; i < 60; ++i) probes.push_back(times[random() % times.size()]);
    for (int i = 0; i < 60; ++i) probes.push_back(static_cast<double>(random() % 2100) * 0.001);
    for (double a : probes) {
      ASSERT_EQ(store.firstIndex(a), walkFirst(a)) << a;
      for (double width : {0.0, 0.002, 0.05, 0.7, -0.01, inf, nan}) {
        ASSERT_EQ(found(store.events(a, a + width)), walkEvents(a, a + width)) << a << " " << width;
      }
    }
    for (std::uint64_t id = 0; id <= 1600; ++id) {
      const auto at = std::find(retainedIDs.begin(), retainedIDs.end(), id);
      const TransferEvent* expected = at == retainedIDs.end() ? nullptr : &store[at - retainedIDs.begin()];
      ASSERT_EQ(store.event(id).get(), expected) << id;
    }
  }
}

TEST(CaptureStore, LateAndShuffledTransfersGiveTheSameBuckets) {
  // Durations and sizes whose sums are exact in any order.
  std::vector<TransferEvent> sorted;
  std::mt19937_64 random(11);
  for (int i = 0; i < 6000; ++i) {
    auto e = storedTransfer(i * 0.0037);
    e.direction = i % 3 == 0 ? IN : OUT;
    e.endpointAddress = std::uint8_t(e.direction == IN ? 0x81 : 0x01);
    e.actualLength = std::int64_t(i % 50);
    e.duration = (i % 8) / 8.0;
    e.deviceKey = i % 5 == 0 ? "B" : "A";
    sorted.push_back(e);
  }
  CaptureStore inOrder(100);
  inOrder.append(std::vector(sorted));

  auto shuffled = sorted;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  CaptureStore oneBatch(100);
  // Same device order as the sorted store.
  oneBatch.deviceIndex("B", "Device A");
  oneBatch.deviceIndex("A", "Device A");
  oneBatch.append(std::move(shuffled));

  // Nearly sorted: small batches, each a little late.
  auto jittered = sorted;
  for (std::size_t i = 0; i + 8 < jittered.size(); i += 8) std::reverse(jittered.begin() + i, jittered.begin() + i + 8);
  CaptureStore batches(100);
  batches.deviceIndex("B", "Device A");
  for (std::size_t i = 0; i < jittered.size(); i += 100) {
    batches.append(std::vector<TransferEvent>(jittered.begin() + i, jittered.begin() + std::min(i + 100, jittered.size())));
  }

  for (const CaptureStore* other : {&oneBatch, &batches}) {
    EXPECT_EQ(other->metricEntryCount(), inOrder.metricEntryCount());
    for (std::int64_t b = -1; b <= 2300; ++b) {
      ASSERT_EQ(other->fineBucket(b), inOrder.fineBucket(b)) << b;
    }
    for (std::int64_t b = -1; b <= 23; ++b) ASSERT_EQ(other->coarseBucket(b), inOrder.coarseBucket(b)) << b;
  }

  // Drops recorded out of order land in the same buckets.
  CaptureStore drops(1);
  drops.recordDrops({{5.0, 1}, {1.0, 2}, {3.0, 1}, {1.0, 1}});
  EXPECT_EQ(drops.fineDrops(100), 3);
  EXPECT_EQ(drops.coarseDrops(3), 1);
  EXPECT_EQ(drops.coarseDrops(5), 1);
}

TEST(CaptureStore, TimestampsFarOutOfRangeAreHeldAtTheEdgeBuckets) {
  CaptureStore store(10);
  store.append({storedTransfer(1e300), storedTransfer(-1e300)});
  store.recordDrops({{1e300, 1}});
  const StreamKey key{0, 0x17F, OUT};
  EXPECT_EQ(store.fineAggregate(maxBucketNumber, key)->count, 1);
  EXPECT_EQ(store.coarseAggregate(-maxBucketNumber, key)->count, 1);
  EXPECT_EQ(store.fineDrops(maxBucketNumber), 1);
  EXPECT_EQ(store.lastTimestamp(), 1e300);
}

}  // namespace
}  // namespace pollwick
