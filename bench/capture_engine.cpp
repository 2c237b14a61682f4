// The capture engine's hot path: submitting from the sources, draining into
// the store, appending, and drawing signal frames.
// POLLWICK_BENCH_SMOKE=1 makes every count about a hundred times smaller
// (the live store 2,500 transfers, the one-hour capture 36 seconds).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/capture/capture_store.hpp"

namespace pollwick {
namespace {

// The live store's capacity, and the batches that fill it.
const int liveCapacity = bench::sized(250000, 2500);
const int fillBatch = bench::sized(5000, 500);

TransferEvent sampleTransfer(int stream = 0) {
  TransferEvent e;
  e.deviceKey = stream % 2 == 0 ? "@01230000" : "@01240000";
  e.deviceLabel = "Keyboard";
  e.interfaceNumber = std::int64_t{0};
  e.direction = stream % 3 == 0 ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
  e.endpointAddress = static_cast<std::uint8_t>(e.direction == TransferDirection::deviceToHost ? 0x81 : 0x02);
  e.transferType = TransferType::interrupt;
  e.requestedLength = std::int64_t{64};
  e.actualLength = std::int64_t{64};
  e.payload = PayloadState::captured(Bytes(64, 0xA5), 64);
  e.status = CompletionStatus::success;
  e.duration = 0.001;
  e.source = CaptureSourceKind::interfaceMonitor;
  return e;
}

// This machine maps fresh memory slowly (a first touch of a page costs about
// 11 µs here), so the process keeps the memory it frees, as a long capture's
// steady state does, and each measuring thread warms its heap arena first.
const bool heapKept = bench::keepFreedMemory();

void warmHeap(std::size_t bytes) {
  constexpr std::size_t block = 480;
  std::vector<void*> blocks;
  blocks.reserve(bytes / block);
  for (std::size_t used = 0; used < bytes; used += block) {
    auto* p = static_cast<volatile char*>(std::malloc(block));
    for (std::size_t i = 0; i < block; i += 64) p[i] = 1;
    blocks.push_back(const_cast<char*>(p));
  }
  for (void* p : blocks) std::free(p);
}

// --- submit ---

std::unique_ptr<CapturePipeline> sharedPipeline;
std::atomic<bool> consuming{false};
std::thread consumer;
const std::int64_t submitsPerThread = bench::sized<std::int64_t>(250000, 2500);
const std::int64_t consumerPending = bench::sized<std::int64_t>(200000, 20000);

// Each submission builds its transfer as a source does (a copy of a template
// with its own 64-byte payload). The pipeline alone: the transfers are drained
// after the measured loop.
void BM_Submit(benchmark::State& state) {
  if (state.thread_index() == 0) {
    sharedPipeline = std::make_unique<CapturePipeline>(CaptureClock::startingNow(), 0.0, 8 * submitsPerThread,
                                                       std::make_shared<ManualExecutor>());
    // Steady state: the pending list's memory has been used before.
    const TransferEvent sample = sampleTransfer();
    for (std::int64_t i = 0; i < state.threads() * submitsPerThread; ++i) sharedPipeline->submit(sample);
    sharedPipeline->drain(true);
  }
  const TransferEvent sample = sampleTransfer(state.thread_index());
  warmHeap(submitsPerThread * 640);
  double t = 0;
  for (auto _ : state) {
    TransferEvent e = sample;
    e.timestamp = t;
    t += 1e-6;
    sharedPipeline->submit(std::move(e));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    DrainResult left = sharedPipeline->drain(true);
    std::int64_t dropped = 0;
    for (const auto& d : left.drops) dropped += d.count;
    state.counters["dropped"] = static_cast<double>(dropped);
    sharedPipeline.reset();
  }
}
BENCHMARK(BM_Submit)->Threads(1)->Threads(8)->Iterations(submitsPerThread)->UseRealTime();

// The whole road: a consumer drains every 2 ms meanwhile and frees what it
// receives (as the store does with the transfers it evicts).
void BM_SubmitWithConsumer(benchmark::State& state) {
  if (state.thread_index() == 0) {
    sharedPipeline = std::make_unique<CapturePipeline>(CaptureClock::startingNow(), 0.0, consumerPending,
                                                       std::make_shared<ManualExecutor>());
    consuming = true;
    consumer = std::thread([] {
      DrainResult r;
      while (consuming) {
        sharedPipeline->drain(true, r);
        r.events.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  const TransferEvent sample = sampleTransfer(state.thread_index());
  warmHeap(static_cast<std::size_t>(consumerPending) * 640);
  double t = 0;
  for (auto _ : state) {
    TransferEvent e = sample;
    e.timestamp = t;
    t += 1e-6;
    sharedPipeline->submit(std::move(e));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    consuming = false;
    consumer.join();
    DrainResult left = sharedPipeline->drain(true);
    std::int64_t dropped = 0;
    for (const auto& d : left.drops) dropped += d.count;
    state.counters["dropped"] = static_cast<double>(dropped);
    sharedPipeline.reset();
  }
}
BENCHMARK(BM_SubmitWithConsumer)->Threads(1)->Threads(8)->UseRealTime();

// --- drain ---

// 200,000 pending transfers from 8 sources, each in order but interleaved with
// jitter (arg 1), or already in order (arg 0).
void BM_Drain(benchmark::State& state) {
  const int pending = bench::sized(200000, 2000);
  auto uptime = std::make_shared<SettableUptimeSource>(1'000'000'000'000);
  CapturePipeline pipeline(CaptureClock(0, uptime), 0.05, pending, std::make_shared<ManualExecutor>());
  const bool interleaved = state.range(0) != 0;
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> jitter(0, 0.02);
  const TransferEvent sample = sampleTransfer();
  warmHeap(static_cast<std::size_t>(pending) * 640);
  double lockHold = 0;
  double lockHoldMax = 0;
  DrainResult r;  // reused, as the workspace's drain loop does
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < pending; ++i) {
      TransferEvent e = sample;
      e.timestamp = 100.0 + i * 1e-5 + (interleaved ? jitter(random) : 0.0);
      pipeline.submit(std::move(e));
    }
    state.ResumeTiming();
    pipeline.drain(false, r);
    state.PauseTiming();
    if (r.events.size() != static_cast<std::size_t>(pending)) state.SkipWithError("not everything was released");
    const double hold = std::chrono::duration<double, std::milli>(pipeline.lastDrainLockHold()).count();
    lockHold += hold;
    lockHoldMax = std::max(lockHoldMax, hold);
    r.events.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * pending);
  state.counters["lockHoldMs"] = lockHold / static_cast<double>(state.iterations());
  state.counters["lockHoldMaxMs"] = lockHoldMax;
}
BENCHMARK(BM_Drain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- CaptureStore.append ---

// Transfers as the pipeline drains them: the transfers of a device share its
// texts, so each is a copy of its stream's template with its own payload.
std::vector<std::shared_ptr<TransferEvent>> drainedBatch(int size, double& t) {
  static const std::array<TransferEvent, 4> templates = [] {
    std::array<TransferEvent, 4> made{sampleTransfer(0), sampleTransfer(1), sampleTransfer(2), sampleTransfer(3)};
    TextInterner texts;
    for (TransferEvent& e : made) {
      texts.intern(e.deviceKey);
      texts.intern(e.deviceLabel);
    }
    return made;
  }();
  std::vector<std::shared_ptr<TransferEvent>> batch;
  batch.reserve(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) {
    auto e = std::make_shared<TransferEvent>(templates[static_cast<std::size_t>(i % 4)]);
    e->timestamp = t;
    t += 1e-4;
    batch.push_back(std::move(e));
  }
  return batch;
}

// Batches of 4000 transfers (a 40 ms drain at 100,000 transfers per second)
// into the live store of 250,000; once full, every append also evicts.
void BM_StoreAppend(benchmark::State& state) {
  warmHeap(static_cast<std::size_t>(bench::sized(300000, 3000)) * 640);
  CaptureStore store(liveCapacity);
  double t = 0;
  const int batchSize = bench::sized(4000, 400);
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = drainedBatch(batchSize, t);
    state.ResumeTiming();
    store.append(std::move(batch));
  }
  state.SetItemsProcessed(state.iterations() * batchSize);
  state.counters["retained"] = static_cast<double>(store.count());
}
BENCHMARK(BM_StoreAppend)->UseRealTime();

// Heap bytes per stored transfer (64-byte payload), all included: the shared
// record, its payload, the ring slot and the metric buckets.
void BM_StoreMemory(benchmark::State& state) {
  for (auto _ : state) {
    malloc_trim(0);
    const std::size_t before = mallinfo2().uordblks;
    auto store = std::make_unique<CaptureStore>(liveCapacity);
    double t = 0;
    for (int i = 0; i < liveCapacity; i += fillBatch) store->append(drainedBatch(fillBatch, t));
    const std::size_t after = mallinfo2().uordblks;
    state.counters["bytesPerTransfer"] = static_cast<double>(after - before) / static_cast<double>(liveCapacity);
    state.counters["metricBytes"] = static_cast<double>(store->metricMemoryBytes());
    state.counters["sizeofTransferEvent"] = sizeof(TransferEvent);
  }
}
BENCHMARK(BM_StoreMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The metric buckets of a one-hour capture at 1,000 transfers per second, on
// one stream (arg 1) or spread over four (arg 4).
void BM_MetricMemoryOneHour(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  const int seconds = bench::sized(3600, 36);
  for (auto _ : state) {
    CaptureStore store(1000);
    double t = 0;
    for (int second = 0; second < seconds; ++second) {
      std::vector<std::shared_ptr<TransferEvent>> batch;
      batch.reserve(1000);
      for (int i = 0; i < 1000; ++i) {
        auto e = std::make_shared<TransferEvent>(sampleTransfer(i % streams));
        e->payload = PayloadState::unavailable();
        e->timestamp = t;
        t += 1e-3;
        batch.push_back(std::move(e));
      }
      store.append(std::move(batch));
    }
    state.counters["entries"] = static_cast<double>(store.metricEntryCount());
    state.counters["MiB"] = static_cast<double>(store.metricMemoryBytes()) / 1048576.0;
  }
}
BENCHMARK(BM_MetricMemoryOneHour)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- searches ---

// A full live store (250,000 transfers, 10,000 per second) in which the given
// number of transfers arrived 1 s late, evenly spread (0, one, or 1%). Each
// iteration is one pair of searches, as a view makes them: the transfers of a
// 1 ms window, then one transfer by id.
void BM_StoreSearchPair(benchmark::State& state) {
  const int retained = liveCapacity;
  const auto late = static_cast<int>(state.range(0));
  const int every = late == 0 ? 0 : retained / late;
  CaptureStore store(retained);
  double t = 0;
  for (int i = 0; i < retained; i += fillBatch) {
    auto batch = drainedBatch(fillBatch, t);
    for (int k = 0; k < fillBatch; ++k) {
      if (every != 0 && (i + k) % every == every / 2) batch[static_cast<std::size_t>(k)]->timestamp -= 1.0;
    }
    store.append(std::move(batch));
  }
  std::mt19937_64 random(5);
  // The windows keep clear of the capture's ends (the smoke run's store
  // spans a quarter of a second).
  const double margin = bench::sized(1.0, 0.05);
  std::uniform_real_distribution<double> when(margin, t - margin);
  std::uniform_int_distribution<std::uint64_t> which(1, static_cast<std::uint64_t>(retained));
  std::size_t found = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const double from = when(random);
    auto window = store.events(from, from + 0.001);
    auto one = store.event(which(random));
    found += window.size() + (one ? 1 : 0);
    benchmark::DoNotOptimize(window);
    benchmark::DoNotOptimize(one);
  }
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  state.counters["usPerPair"] = spent.count() / static_cast<double>(state.iterations());
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StoreSearchPair)->Arg(0)->Arg(1)->Arg(bench::sized(2500, 25))->Unit(benchmark::kMicrosecond);

// --- signalFrame ---

// A full live store (250,000 transfers over 250 s, four streams), one minute
// drawn in 600 buckets.
void BM_SignalFrame(benchmark::State& state) {
  CaptureStore store(liveCapacity);
  double t = 0;
  // 1,000 transfers per second; the smoke run's 2,500 spread over 250 s too.
  const double stretch = bench::sized(10.0, 1000.0);
  for (int i = 0; i < liveCapacity; i += fillBatch) {
    auto batch = drainedBatch(fillBatch, t);
    for (auto& e : batch) e->timestamp *= stretch;
    store.append(std::move(batch));
  }
  store.recordDrops({{120.0, 5}, {150.5, 2}});
  const double from = state.range(0) == 0 ? 150.0 : 0.0;
  const double to = state.range(0) == 0 ? 210.0 : 250.0;
  for (auto _ : state) {
    SignalFrame frame = store.signalFrame(from, to, 600, {});
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignalFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pollwick
