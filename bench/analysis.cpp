// The signal analysis over a baseline and an action capture of 250,000
// transfers each, as a device polled every 10 ms produces them: every reply
// carries an incrementing 32-bit counter, so no two payloads are equal and
// clustering opens one cluster per transfer. The action capture also holds
// an LED command 0.3 s before each of 1,000 markers (one every 2.5 s, so the
// marker windows of 2.5 s cover the whole capture and every cluster is
// scored against them).
//
// BM_ClusterCounters: the clustering stage over both captures, by
// tolerance (0 is the default; 1 and 2 take the indexed near-payload
// search). BM_Correlate: 1,000 markers against the clusters of the action
// capture, under two labels or each under its own. BM_Analyze: the whole
// analysis. The first run of each meets fresh memory; later runs reuse it.
// POLLWICK_BENCH_SMOKE=1 shrinks the captures to 2,500 transfers and 10
// markers.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "pollwick/analysis/signal_analyzer.hpp"

namespace pollwick {
namespace {

// This machine maps fresh memory slowly: the process keeps the memory a
// run's result frees, as a long-lived application does, so each run after
// the first measures the analysis rather than the kernel.
const bool heapKept = bench::keepFreedMemory();

const int transfersPerCapture = bench::sized(250000, 2500);
const int markerCount = bench::sized(1000, 10);
constexpr double markerSpacing = 2.5;
constexpr double pollInterval = 0.01;

TransferPointer transfer(std::uint64_t id, double t, TransferDirection direction, std::uint8_t endpoint,
                         Bytes payload) {
  auto e = std::make_shared<TransferEvent>();
  e->id = id;
  e->timestamp = t;
  e->deviceKey = "1A2B:3C4D@14100000";
  e->deviceLabel = "Bench device (1A2B:3C4D)";
  e->direction = direction;
  e->endpointAddress = endpoint;
  e->transferType = TransferType::interrupt;
  e->actualLength = static_cast<std::int64_t>(payload.size());
  const auto size = static_cast<std::int64_t>(payload.size());
  e->payload = PayloadState::captured(std::move(payload), size);
  return e;
}

Bytes statusReply(std::uint32_t counter) {
  Bytes p(16, 0x00);
  p[0] = 0x10;
  p[1] = static_cast<std::uint8_t>(counter);
  p[2] = static_cast<std::uint8_t>(counter >> 8);
  p[3] = static_cast<std::uint8_t>(counter >> 16);
  p[4] = static_cast<std::uint8_t>(counter >> 24);
  p[15] = 0x5A;
  return p;
}

struct Captures {
  std::vector<TransferPointer> baseline;
  std::vector<TransferPointer> action;
  std::vector<CaptureMarker> markers;
  double baselineDuration = 0;
  double actionDuration = 0;
};

const Captures& captures() {
  static const Captures made = [] {
    Captures c;
    std::uint64_t id = 1;
    std::uint32_t counter = 0;
    for (int i = 0; i < transfersPerCapture; ++i) {
      c.baseline.push_back(transfer(id++, i * pollInterval, TransferDirection::deviceToHost, 0x81, statusReply(counter++)));
    }
    c.baselineDuration = c.baseline.back()->timestamp;
    const int polls = transfersPerCapture - markerCount;
    const double span = markerCount * markerSpacing;
    for (int i = 0, k = 0; i < polls || k < markerCount;) {
      const double pollTime = i * (span / polls);
      const double commandTime = (k + 1) * markerSpacing - 0.3;
      if (k < markerCount && (i >= polls || commandTime < pollTime)) {
        c.action.push_back(transfer(id++, commandTime, TransferDirection::hostToDevice, 0x02, {0x01, 0xFF, 0x00, 0x00}));
        CaptureMarker m;
        m.id = UUID::random();
        m.timestamp = (k + 1) * markerSpacing;
        m.label = k % 2 == 0 ? "LED ON" : "LED OFF";
        c.markers.push_back(m);
        ++k;
      } else {
        c.action.push_back(transfer(id++, pollTime, TransferDirection::deviceToHost, 0x81, statusReply(counter++)));
        ++i;
      }
    }
    c.actionDuration = span;
    return c;
  }();
  return made;
}

void BM_ClusterCounters(benchmark::State& state) {
  const Captures& c = captures();
  std::vector<SignalAnalyzer::TaggedTransfer> list;
  for (const auto& e : c.baseline) list.push_back({false, e.get()});
  for (const auto& e : c.action) list.push_back({true, e.get()});
  benchmark::DoNotOptimize(heapKept);
  benchmark::DoNotOptimize(SignalAnalyzer::clusterPayloads(list, state.range(0)));  // warms the heap
  std::size_t clusters = 0;
  for (auto _ : state) {
    auto result = SignalAnalyzer::clusterPayloads(list, state.range(0));
    clusters = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["clusters"] = static_cast<double>(clusters);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(list.size()));
}
BENCHMARK(BM_ClusterCounters)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument 0: the markers labelled LED ON and LED OFF in turn; 1: each
// marker a label of its own.
void BM_Correlate(benchmark::State& state) {
  const Captures& c = captures();
  std::vector<SignalAnalyzer::TaggedTransfer> list;
  for (const auto& e : c.action) list.push_back({true, e.get()});
  const auto clusters = SignalAnalyzer::clusterPayloads(list, 0);
  std::vector<CaptureMarker> markers = c.markers;
  std::vector<std::string> labels{"LED OFF", "LED ON"};
  if (state.range(0) == 1) {
    labels.clear();
    for (std::size_t i = 0; i < markers.size(); ++i) {
      markers[i].label = "Marker " + std::to_string(1000 + i);
      labels.push_back(markers[i].label);
    }
  }
  const auto run = [&] {
    return SignalAnalyzer::correlate(clusters, markers, labels, 2.0, 0.5, c.baselineDuration, c.actionDuration);
  };
  benchmark::DoNotOptimize(run());
  std::size_t results = 0;
  for (auto _ : state) {
    auto r = run();
    results = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["clusters"] = static_cast<double>(clusters.size());
  state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(BM_Correlate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Analyze(benchmark::State& state) {
  const Captures& c = captures();
  const auto run = [&] {
    return SignalAnalyzer::analyze(c.baseline, c.baselineDuration, c.action, c.actionDuration, c.markers, {});
  };
  benchmark::DoNotOptimize(run());
  for (auto _ : state) {
    auto report = run();
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_Analyze)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pollwick
