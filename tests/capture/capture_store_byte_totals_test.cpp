// The running byte totals a store keeps as it appends: always what the 1 s
// buckets sum to over the whole capture, evicted transfers included, and
// zero again after a reset.

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/capture/capture_store.hpp"
#include "transfer_builders.hpp"

namespace pollwick {
namespace {

using testing::IN;
using testing::OUT;
using testing::transferAt;

CaptureStore::ByteTotals bucketBytes(const CaptureStore& store) {
  const SignalTotals totals = store.totals(std::nullopt, SignalFilter{});
  return {totals.outBytes, totals.inBytes};
}

// Random transfers over a few devices and endpoints, partly out of time
// order, with lengths observed, captured only, or neither.
std::vector<TransferEvent> randomTransfers(std::mt19937& random, int count) {
  std::vector<TransferEvent> out;
  std::uniform_int_distribution<int> pick(0, 99);
  double t = 0;
  for (int i = 0; i < count; ++i) {
    t += pick(random) / 400.0;
    const double stamp = pick(random) < 10 ? t - pick(random) / 20.0 : t;
    TransferEvent e = transferAt(stamp, pick(random) < 50 ? "A" : "B");
    e.direction = pick(random) < 50 ? IN : OUT;
    e.endpointAddress = Observed<std::uint8_t>(static_cast<std::uint8_t>((e.direction == IN ? 0x80 : 0) | (pick(random) % 3)));
    const int kind = pick(random) % 3;
    if (kind == 0) e.actualLength = Observed<std::int64_t>(pick(random) * 37);
    if (kind == 1) e.payload = PayloadState::captured(Bytes(static_cast<std::size_t>(pick(random)), 0xAB), 200);
    out.push_back(std::move(e));
  }
  return out;
}

TEST(CaptureStoreByteTotals, EqualTheBucketSumsOnSeededRandomStoresAlsoAfterEviction) {
  for (const unsigned seed : {1u, 7u, 42u, 2026u}) {
    std::mt19937 random(seed);
    CaptureStore store(300);  // smaller than what arrives: the ring evicts
    for (int batch = 0; batch < 5; ++batch) {
      store.append(randomTransfers(random, 200));
      EXPECT_EQ(store.byteTotals(), bucketBytes(store)) << "seed " << seed << " batch " << batch;
    }
    EXPECT_GT(store.evictedCount(), 0);
    EXPECT_GT(store.byteTotals().in, 0);
    EXPECT_GT(store.byteTotals().out, 0);
  }
}

TEST(CaptureStoreByteTotals, CountEachDirectionAndStartAgainAtAReset) {
  CaptureStore store(2);
  TransferEvent out = transferAt(0.5);
  out.direction = OUT;
  out.actualLength = Observed<std::int64_t>(1000);
  TransferEvent in = transferAt(1.5);
  in.direction = IN;
  in.payload = PayloadState::captured(Bytes(24, 1), 24);
  TransferEvent late = transferAt(2.5);
  late.direction = OUT;
  late.actualLength = Observed<std::int64_t>(24);
  store.append(std::vector<TransferEvent>{out, in, late});
  EXPECT_EQ(store.evictedCount(), 1);
  EXPECT_EQ(store.byteTotals(), (CaptureStore::ByteTotals{1024, 24}));

  store.reset();
  EXPECT_EQ(store.byteTotals(), CaptureStore::ByteTotals{});
  EXPECT_EQ(bucketBytes(store), CaptureStore::ByteTotals{});
}

}  // namespace
}  // namespace pollwick
