// The discovery engine's heavy passes over synthetic captures:
//
//   BM_Compare           `CaptureDiffEngine::compare` of 250,000 against
//                        250,000 transfers with counter payloads (target
//                        under 1 s)
//   BM_LongestCommon     the 1,500 by 1,500 sequence table alone (target
//                        under 50 ms)
//   BM_ByteVariations    `findByteVariations` over 1,000,000 64-byte
//                        payloads in 4 groups, with observation windows
//                        (target under 1 s)
//   BM_RequestResponse   `findRequestResponses` over 250,000 transfers
//                        (target under 200 ms)
//   BM_AnalyzeCounters   `analyze` of a 100,000-transfer baseline and a
//                        150,000-transfer experiment with counter payloads,
//                        2 labels x 20 observations (target under 1 s)
//   BM_AnalyzeDistinct   `analyze` of 250,000 distinct payloads, 10 labels
//                        x 50 observations (target under 3 s)
//
// Counter `peak_MiB`: the peak resident memory of a probe process that
// builds the same input and runs the pass once (input included).
//
// POLLWICK_BENCH_SMOKE=1 shrinks every input a hundredfold.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.hpp"

#include "pollwick/discovery_engine/capture_diff_engine.hpp"
#include "pollwick/discovery_engine/discovery_engine.hpp"

namespace pollwick {
namespace {

const std::size_t compareCount = bench::sized<std::size_t>(250000, 2500);
const std::size_t variationCount = bench::sized<std::size_t>(1000000, 10000);
const std::size_t pairCount = bench::sized<std::size_t>(250000, 2500);
const std::size_t baselineCount = bench::sized<std::size_t>(100000, 1000);
const std::size_t experimentCount = bench::sized<std::size_t>(150000, 1500);
const std::size_t distinctCount = bench::sized<std::size_t>(250000, 2500);

const bool heapKept = bench::keepFreedMemory();

TransferPointer transfer(std::uint64_t id, double t, std::uint8_t endpoint, TransferDirection direction,
                         Bytes payload) {
  TransferEvent e;
  e.id = id;
  e.timestamp = t;
  e.deviceKey = "usb:1-2";
  e.endpointAddress = endpoint;
  e.direction = direction;
  e.transferType = TransferType::interrupt;
  e.actualLength = static_cast<std::int64_t>(payload.size());
  const auto size = static_cast<std::int64_t>(payload.size());
  e.payload = PayloadState::captured(std::move(payload), size);
  return std::make_shared<const TransferEvent>(std::move(e));
}

// Status polls whose third byte counts, and a command every 50 transfers.
std::vector<TransferPointer> counterSide(std::size_t count, std::uint8_t shift) {
  std::vector<TransferPointer> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto n = static_cast<std::uint8_t>(i + shift);
    if (i % 50 == 0) {
      out.push_back(transfer(i + 1, 0.004 * static_cast<double>(i), 0x01, TransferDirection::hostToDevice,
                             {0x20, static_cast<std::uint8_t>(i / 50 % 4), 0, 0, 0, 0, 0, 0}));
    } else {
      out.push_back(transfer(i + 1, 0.004 * static_cast<double>(i), 0x81, TransferDirection::deviceToHost,
                             {0x10, 0x00, n, 0x00, 0x7F, 0x00, 0x00, shift}));
    }
  }
  return out;
}

UUID numbered(std::uint8_t n) {
  UUID id;
  id.bytes[15] = n;
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  return id;
}

struct RunInput {
  DiscoverySession session = DiscoverySession::make(numbered(0xEE), "bench", "device", "", std::nullopt,
                                                    std::nullopt, "", "", {}, "", "", false, Date{0});
  DiscoveryWorkingSet set;
};

// One experiment capture of `transfers`, with an observation every 10 s
// alternating between two labels.
std::unique_ptr<RunInput> runInput(std::vector<TransferPointer> transfers, double seconds) {
  auto input = std::make_unique<RunInput>();
  SessionCapture capture;
  capture.id = numbered(1);
  capture.label = "Capture A";
  capture.role = SessionCaptureRole::experiment;
  input->session.captures.push_back(capture);
  for (double t = 5; t < seconds; t += 10) {
    const bool on = static_cast<long>(t / 10) % 2 == 0;
    input->session.events.push_back(ObservationEvent::make(UUID::random(), capture.id, ObservationKind::other,
                                                           std::string(on ? "LED On" : "LED Off"), t, 0, "",
                                                           Date{0}, std::nullopt));
  }
  std::unordered_map<UUID, std::vector<TransferPointer>> loaded;
  loaded[capture.id] = std::move(transfers);
  input->set = DiscoveryWorkingSet::make(input->session, loaded);
  return input;
}

// 64-byte payloads in 4 groups (2 endpoints, 2 directions), a counter, a
// label-dependent byte and noise.
std::unique_ptr<RunInput> variationInput() {
  std::vector<TransferPointer> transfers;
  transfers.reserve(variationCount);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < variationCount; ++i) {
    Bytes payload(64, 0x55);
    payload[0] = static_cast<std::uint8_t>(i / 4);
    noise = noise * 1664525u + 1013904223u;
    payload[5] = static_cast<std::uint8_t>(noise >> 24);
    const double t = 0.001 * static_cast<double>(i);
    payload[9] = static_cast<long>(t / 10) % 2 == 0 ? 1 : 0;
    const bool in = i % 2 == 1;
    transfers.push_back(transfer(i + 1, t, static_cast<std::uint8_t>((i % 4 < 2 ? 0x01 : 0x02) | (in ? 0x80 : 0)),
                                 in ? TransferDirection::deviceToHost : TransferDirection::hostToDevice,
                                 std::move(payload)));
  }
  return runInput(std::move(transfers), 0.001 * static_cast<double>(variationCount));
}

// Requests answered after 2 ms, some unanswered, with another device's
// traffic between them.
std::unique_ptr<RunInput> pairInput() {
  std::vector<TransferPointer> transfers;
  transfers.reserve(pairCount);
  for (std::size_t i = 0; i < pairCount; ++i) {
    const double t = 0.01 * static_cast<double>(i / 2) + (i % 2 == 1 ? 0.002 : 0);
    const bool answer = i % 2 == 1 && i % 14 != 1;
    TransferPointer p = transfer(i + 1, t, answer ? 0x81 : 0x01,
                                 answer ? TransferDirection::deviceToHost : TransferDirection::hostToDevice,
                                 {static_cast<std::uint8_t>(i % 3), 0, 0, 0});
    transfers.push_back(std::move(p));
  }
  return runInput(std::move(transfers), 0.005 * static_cast<double>(pairCount));
}

// A whole session for `analyze`: its captures and the transfers loaded.
struct AnalyzeInput {
  DiscoverySession session = DiscoverySession::make(numbered(0xEE), "bench", "device", "", std::nullopt,
                                                    std::nullopt, "", "", {}, "", "", false, Date{0});
  std::unordered_map<UUID, std::vector<TransferPointer>> loaded;

  UUID add(std::uint8_t n, SessionCaptureRole role, std::vector<TransferPointer> transfers) {
    SessionCapture capture;
    capture.id = numbered(n);
    capture.label = "Capture " + std::to_string(n);
    capture.role = role;
    session.captures.push_back(capture);
    loaded[capture.id] = std::move(transfers);
    return capture.id;
  }
  // `perLabel` observations of each of `labels` labels, spread evenly over
  // `seconds` and taking turns.
  void observe(const UUID& capture, int labels, int perLabel, double seconds) {
    const int count = labels * perLabel;
    for (int i = 0; i < count; ++i) {
      const double t = seconds * (i + 0.5) / count;
      session.events.push_back(ObservationEvent::make(UUID::random(), capture, ObservationKind::other,
                                                      "Label " + std::to_string(i % labels), t, 0, "", Date{0},
                                                      std::nullopt));
    }
  }
};

std::unique_ptr<AnalyzeInput> counterSession() {
  auto input = std::make_unique<AnalyzeInput>();
  input->add(1, SessionCaptureRole::baseline, counterSide(baselineCount, 0));
  const UUID exp = input->add(2, SessionCaptureRole::experiment, counterSide(experimentCount, 3));
  input->observe(exp, 2, 20, 0.004 * static_cast<double>(experimentCount));
  return input;
}

// Every transfer carries its own 8-byte payload.
std::unique_ptr<AnalyzeInput> distinctSession() {
  auto input = std::make_unique<AnalyzeInput>();
  std::vector<TransferPointer> transfers;
  transfers.reserve(distinctCount);
  for (std::size_t i = 0; i < distinctCount; ++i) {
    Bytes payload(8, 0);
    for (int b = 0; b < 4; ++b) payload[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
    const bool in = i % 3 == 2;
    transfers.push_back(transfer(i + 1, 0.004 * static_cast<double>(i), in ? 0x81 : 0x01,
                                 in ? TransferDirection::deviceToHost : TransferDirection::hostToDevice,
                                 std::move(payload)));
  }
  const UUID exp = input->add(1, SessionCaptureRole::experiment, std::move(transfers));
  input->observe(exp, 10, 50, 0.004 * static_cast<double>(distinctCount));
  return input;
}

template <class Work>
void measure(benchmark::State& state, Work&& work) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

double probePeakMiB(const char* mode) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  long peak = 0;
  std::sscanf(bench::runCommand("'" + self + "' " + mode).c_str(), "%ld", &peak);
  return static_cast<double>(peak) / 1024;
}

void BM_Compare(benchmark::State& state) {
  const DiffSide a("A", counterSide(compareCount, 0));
  const DiffSide b("B", counterSide(compareCount, 3));
  std::int64_t rows = 0;
  measure(state, [&] { rows = static_cast<std::int64_t>(CaptureDiffEngine::compare(a, b).rows.size()); });
  state.counters["transfers_per_side"] = static_cast<double>(compareCount);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_MiB"] = probePeakMiB("--probe-compare");
}

void BM_LongestCommon(benchmark::State& state) {
  std::vector<std::uint32_t> x(CaptureDiffEngine::maxSequenceLength);
  std::vector<std::uint32_t> y(CaptureDiffEngine::maxSequenceLength);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<std::uint32_t>(i % 97);
    y[i] = static_cast<std::uint32_t>((i * 7) % 89);
  }
  measure(state, [&] { benchmark::DoNotOptimize(CaptureDiffEngine::longestCommonSubsequence(x, y).size()); });
}

void BM_ByteVariations(benchmark::State& state) {
  const auto input = variationInput();
  measure(state, [&] { benchmark::DoNotOptimize(DiscoveryEngine::findByteVariations(input->set).size()); });
  state.counters["payloads"] = static_cast<double>(variationCount);
  state.counters["peak_MiB"] = probePeakMiB("--probe-bytes");
}

void BM_RequestResponse(benchmark::State& state) {
  const auto input = pairInput();
  measure(state,
          [&] { benchmark::DoNotOptimize(DiscoveryEngine::findRequestResponses(input->set, 0.25).size()); });
  state.counters["transfers"] = static_cast<double>(pairCount);
  state.counters["peak_MiB"] = probePeakMiB("--probe-pairs");
}

void BM_AnalyzeCounters(benchmark::State& state) {
  const auto input = counterSession();
  std::size_t candidates = 0;
  measure(state, [&] { candidates = DiscoveryEngine::analyze(input->session, input->loaded).candidates.size(); });
  state.counters["transfers"] = static_cast<double>(baselineCount + experimentCount);
  state.counters["candidates"] = static_cast<double>(candidates);
  state.counters["peak_MiB"] = probePeakMiB("--probe-analyze-counters");
}

void BM_AnalyzeDistinct(benchmark::State& state) {
  const auto input = distinctSession();
  std::size_t candidates = 0;
  measure(state, [&] { candidates = DiscoveryEngine::analyze(input->session, input->loaded).candidates.size(); });
  state.counters["transfers"] = static_cast<double>(distinctCount);
  state.counters["candidates"] = static_cast<double>(candidates);
  state.counters["peak_MiB"] = probePeakMiB("--probe-analyze-distinct");
}

BENCHMARK(BM_Compare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LongestCommon)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ByteVariations)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RequestResponse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AnalyzeCounters)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AnalyzeDistinct)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A probe process: builds one benchmark's input, runs its pass once and
// prints its peak resident memory (KiB).
int probe(const std::string& mode) {
  if (mode == "--probe-compare") {
    const DiffSide a("A", counterSide(compareCount, 0));
    const DiffSide b("B", counterSide(compareCount, 3));
    benchmark::DoNotOptimize(CaptureDiffEngine::compare(a, b).rows.size());
  } else if (mode == "--probe-bytes") {
    benchmark::DoNotOptimize(DiscoveryEngine::findByteVariations(variationInput()->set).size());
  } else if (mode == "--probe-pairs") {
    benchmark::DoNotOptimize(DiscoveryEngine::findRequestResponses(pairInput()->set, 0.25).size());
  } else if (mode == "--probe-analyze-counters") {
    const auto input = counterSession();
    benchmark::DoNotOptimize(DiscoveryEngine::analyze(input->session, input->loaded).candidates.size());
  } else if (mode == "--probe-analyze-distinct") {
    const auto input = distinctSession();
    benchmark::DoNotOptimize(DiscoveryEngine::analyze(input->session, input->loaded).candidates.size());
  } else {
    return 2;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}

}  // namespace
}  // namespace pollwick

int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], "--probe-", 8) == 0) return pollwick::probe(argv[1]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
