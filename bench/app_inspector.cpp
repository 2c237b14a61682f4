// The inspector's Qt-free work over a full live store of 250,000 transfers
// (16 streams, payloads of 8 to 512 bytes):
// - a full rebuild of the filtered list (target: under 20 ms, the list's room
//   kept from one rebuild to the next), and of one over 2,000,000 transfers
//   (within 12 times the 250,000 figure);
// - a rebuild searching a 3-byte pattern, beside a bare
//   BytePattern::offsets pass (limit 1) over the same payloads (within 2x);
// - a drain's delta of 5,000 in and 5,000 out through the cache and the
//   grid's rows (under 1 ms);
// - a full reload of the grid's rows: intervals and id index (under 10 ms);
// - the related transfers of a lone transfer in the middle of the full store:
//   its partner within 0.25 s and both endpoint walks taken to their 20,000
//   candidates (under 2 ms).
// One run each.

#include <map>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "inspector_transfers.hpp"
#include "pollwick/app_inspector/inspector_cache.hpp"
#include "pollwick/app_inspector/related_transfers.hpp"
#include "pollwick/app_inspector/transfer_grid_rows.hpp"

namespace pollwick::bench_app_inspector {

const bool heapKept = bench::keepFreedMemory();

CaptureStore& fullStore(std::int64_t capacity) {
  static std::map<std::int64_t, std::unique_ptr<CaptureStore>> stores;
  auto& store = stores[capacity];
  if (!store) store = bench::InspectorTransfers().store(capacity);
  return *store;
}

std::int64_t sized(std::int64_t full) { return bench::sized<std::int64_t>(full, full / 50); }

// Each iteration filters the whole store again, turn by turn under two
// filters whose lists differ in every slot (all transfers; all but the
// oldest), so each rebuild lets go of every transfer it held and takes every
// new one. `same_list` alternates capture ids instead: the list comes out as
// it was (a bookmark toggled, a filter typed and taken back), and no slot
// changes hands.
void rebuild(benchmark::State& state, const TransferFilter& filter, bool sameList) {
  const CaptureStore& store = fullStore(sized(state.range(0)));
  TransferFilter other = filter;
  if (!sameList) other.range = std::pair{store[0].timestamp + 1e-9, store[store.count() - 1].timestamp};
  const TransferFilter filters[2] = {filter, other};
  const UUID ids[2] = {UUID::random(), UUID::random()};
  InspectorCache cache;
  cache.refresh(ids[1], store, filters[1], {});
  const auto room = cache.capacity();
  int turn = 0;
  for (auto _ : state) {
    const int which = turn++ % 2;
    cache.refresh(sameList ? ids[which] : ids[0], store, filters[sameList ? 0 : which], {});
    benchmark::DoNotOptimize(cache.events().data());
  }
  state.counters["shown"] = static_cast<double>(cache.events().size());
  state.counters["room_kept"] = cache.capacity() == room ? 1 : 0;
}

void BM_CacheFullRebuild(benchmark::State& state) { rebuild(state, {}, false); }
BENCHMARK(BM_CacheFullRebuild)->Arg(250000)->Arg(2000000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CacheFullRebuildSameList(benchmark::State& state) { rebuild(state, {}, true); }
BENCHMARK(BM_CacheFullRebuildSameList)->Arg(250000)->Unit(benchmark::kMillisecond)->Iterations(10);

TransferFilter threeBytes() {
  TransferFilter filter;
  filter.search = "5A ?? C3";
  return filter;
}

void BM_CacheFullRebuildSearching3Bytes(benchmark::State& state) { rebuild(state, threeBytes(), false); }
BENCHMARK(BM_CacheFullRebuildSearching3Bytes)->Arg(250000)->Unit(benchmark::kMillisecond)->Iterations(10);

// The bare search the filter's pass is held against.
void BM_BareOffsetsPass(benchmark::State& state) {
  const CaptureStore& store = fullStore(sized(state.range(0)));
  const BytePattern pattern = *threeBytes().searchPattern();
  std::int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (std::int64_t p = 0; p < store.count(); ++p) {
      if (const auto* captured = store[p].payload.capturedPayload()) {
        found += static_cast<std::int64_t>(pattern.offsets(captured->bytes, 1).size());
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_BareOffsetsPass)->Arg(250000)->Unit(benchmark::kMillisecond)->Iterations(10);

// A drain step into the full store (not timed), then the cache's delta and
// the grid rows following it. The 5,000 transfers the store let go of are
// freed in the step, by the grid's rows that held them last (as in the
// application); `BM_DeltaCacheAndGridRowsFreedElsewhere` keeps them alive
// until after the step, to show what freeing them costs.
void delta(benchmark::State& state, bool freedElsewhere) {
  const std::int64_t capacity = sized(250000);
  bench::InspectorTransfers transfers(7);
  auto store = transfers.store(capacity);
  InspectorCache cache;
  cache.refresh(std::nullopt, *store, {}, {});
  TransferGridRows rows;
  rows.reload(cache.events(), cache.stamp());
  const std::size_t step = static_cast<std::size_t>(capacity / 50);
  std::int64_t deltas = 0;
  const auto follow = [&] {
    const auto refresh = cache.refresh(std::nullopt, *store, {}, {});
    if (refresh.change == InspectorCache::Change::delta) ++deltas;
    const std::optional<ListDelta> delta = refresh.delta;
    if (rows.plan(cache.events(), cache.stamp(), delta) == TransferGridRows::Step::delta) {
      benchmark::DoNotOptimize(rows.removeFront(delta->removedFront));
      rows.append(cache.events().last(static_cast<std::size_t>(delta->appended)));
      rows.setRevision(cache.stamp());
    } else {
      rows.reload(cache.events(), cache.stamp());
    }
  };
  // A live capture that runs a while: the lists have reached their size.
  for (int i = 0; i < 60; ++i) {
    store->append(transfers.batch(step));
    follow();
  }
  deltas = 0;
  std::vector<TransferPointer> held;
  for (auto _ : state) {
    state.PauseTiming();
    held.clear();
    if (freedElsewhere) {
      for (std::size_t p = 0; p < step; ++p) held.push_back(store->pointer(static_cast<std::int64_t>(p)));
    }
    store->append(transfers.batch(step));
    state.ResumeTiming();
    follow();
  }
  state.counters["deltas"] = static_cast<double>(deltas);
  state.counters["in_out"] = static_cast<double>(step);
}

void BM_DeltaCacheAndGridRows(benchmark::State& state) { delta(state, false); }
BENCHMARK(BM_DeltaCacheAndGridRows)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_DeltaCacheAndGridRowsFreedElsewhere(benchmark::State& state) { delta(state, true); }
BENCHMARK(BM_DeltaCacheAndGridRowsFreedElsewhere)->Unit(benchmark::kMillisecond)->Iterations(50);

// Reloads turn by turn with all transfers and all but the oldest, so every
// row changes hands; `same_list` reloads the same list again.
void reload(benchmark::State& state, bool sameList) {
  const CaptureStore& store = fullStore(sized(250000));
  InspectorCache cache;
  cache.refresh(std::nullopt, store, {}, {});
  const std::span<const TransferPointer> lists[2] = {cache.events(), cache.events().subspan(sameList ? 0 : 1)};
  TransferGridRows rows;
  rows.reload(lists[1], 0);
  std::int64_t revision = 0;
  for (auto _ : state) {
    ++revision;
    rows.reload(lists[revision % 2], revision);
    benchmark::DoNotOptimize(rows.rowOf(store[store.count() / 2].id));
  }
  state.counters["rows"] = static_cast<double>(rows.count());
  state.counters["bisects"] = rows.bisects() ? 1 : 0;
}

void BM_GridRowsReload(benchmark::State& state) { reload(state, false); }
BENCHMARK(BM_GridRowsReload)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_GridRowsReloadSameList(benchmark::State& state) { reload(state, true); }
BENCHMARK(BM_GridRowsReloadSameList)->Unit(benchmark::kMillisecond)->Iterations(10);

// A transfer of the store's first device on an endpoint nobody else uses,
// at the middle of the store: nothing on its endpoint, so both walks run out.
void BM_RelatedOfALoneTransfer(benchmark::State& state) {
  const CaptureStore& store = fullStore(sized(250000));
  const TransferEvent& middle = store[store.count() / 2];
  TransferEvent lone = middle;
  lone.endpointAddress = std::uint8_t{0x8F};
  lone.direction = TransferDirection::deviceToHost;
  std::size_t found = 0;
  for (auto _ : state) {
    const auto items = Related::items(lone, store, Related::detailWindow);
    found = items.size();
    benchmark::DoNotOptimize(items.data());
  }
  state.counters["items"] = static_cast<double>(found);
}
BENCHMARK(BM_RelatedOfALoneTransfer)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_app_inspector
