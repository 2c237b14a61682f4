// Encoding and decoding a discovery session of 20 captures, 10,000
// observations and 1,000 decisions, beside Python's json.dumps and json.loads
// of the same text in the same run (the session document's form: sorted
// keys, two-space indentation).
//
//   BM_Encode  `encoded()`: the session to its text
//   BM_Decode  `decode()`: the text to a session
//
// Counters: `python_s` is Python's time for the same direction (the best of
// five), `ratio` this run's time over Python's (the target is at most 1.5),
// `doc_MiB` the document's size.
//
// POLLWICK_BENCH_SMOKE=1 makes the session 2 captures, 100 observations and
// 10 decisions and leaves Python out.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench_support.hpp"

#include "pollwick/core/files.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"

namespace pollwick {
namespace {

const int captureCount = bench::sized(20, 2);
const int observationCount = bench::sized(10000, 100);
const int decisionCount = bench::sized(1000, 10);

UUID numbered(std::uint64_t n) {
  UUID id;
  for (int i = 0; i < 8; ++i) id.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  return id;
}

DiscoverySession benchSession() {
  const Date created = Date::fromUnixSeconds(1767225600);
  DiscoverySession s = DiscoverySession::make(numbered(1), "Bench session", "Bench device", "ACME", 0x1234, 0x5678,
                                              "2.00", "High Speed", {}, "Find the LED command", "", false, created);
  for (int i = 0; i < captureCount; ++i) {
    SessionCapture c;
    c.id = numbered(1000 + static_cast<std::uint64_t>(i));
    c.label = s.nextCaptureLabel();
    c.condition = "LED toggled every second";
    c.role = i == 0 ? SessionCaptureRole::baseline : SessionCaptureRole::experiment;
    c.provenance = SessionCaptureProvenance::recordedFromDevice;
    c.sourceFileName = fmt::format("capture-{}.pcapng", i);
    c.sourceFormat = "PCAP/PCAPNG";
    c.importedAt = created;
    c.transferCount = 25000;
    c.deviceKeys = {"usb:1-2.3"};
    s.captures.push_back(c);
  }
  for (int i = 0; i < observationCount; ++i) {
    const ObservationKind kind = i % 2 == 0 ? ObservationKind::ledOnObserved : ObservationKind::ledOffObserved;
    s.events.push_back(ObservationEvent::make(numbered(100000 + static_cast<std::uint64_t>(i)),
                                              s.captures[static_cast<std::size_t>(i % captureCount)].id, kind,
                                              std::nullopt, 0.731 * i, -0.125, i % 10 == 0 ? "late mark" : "", created,
                                              ObservationCause::afterHostCommand));
  }
  for (int i = 0; i < decisionCount; ++i) {
    const std::string fingerprint =
        fmt::format("LED On Observed|EP 0x02 Interrupt OUT · 8 B · 0{} 00 00 00 00 00 00 {:02X}", i % 10, i % 256);
    s.setDecision(fmt::format("{} #{}", fingerprint, i), i % 3 == 0 ? CandidateStatus::manuallyVerified
                                                                    : CandidateStatus::rejected,
                  "Sent it with the vendor tool and watched the LED.", VerificationBasis::manualObservation,
                  "notes/run-3.txt", created);
    s.candidateNumbers[fmt::format("{} #{}", fingerprint, i)] = i + 1;
  }
  return s;
}

constexpr const char* pythonScript = R"(import json, sys, time
text = open(sys.argv[1], encoding='utf-8').read()
best_load = best_dump = float('inf')
for _ in range(5):
    t = time.perf_counter(); doc = json.loads(text); best_load = min(best_load, time.perf_counter() - t)
    t = time.perf_counter(); out = json.dumps(doc, sort_keys=True, indent=2, ensure_ascii=False); best_dump = min(best_dump, time.perf_counter() - t)
print(f'{best_load:.6f} {best_dump:.6f}')
)";

struct Setup {
  DiscoverySession session = benchSession();
  std::string text = session.encoded();
  double pythonLoad = 0;
  double pythonDump = 0;

  Setup() {
    if (bench::smokeRun()) return;
    const std::filesystem::path folder = makePrivateTemporaryFolder("pollwick-bench-");
    writeFileAtomically(folder / "session.json", text);
    writeFileAtomically(folder / "bench.py", std::string_view(pythonScript));
    const std::string command =
        "python3 '" + (folder / "bench.py").string() + "' '" + (folder / "session.json").string() + "'";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      if (std::fscanf(pipe, "%lf %lf", &pythonLoad, &pythonDump) != 2) pythonLoad = pythonDump = 0;
      ::pclose(pipe);
    }
    std::filesystem::remove_all(folder);
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

template <class Work>
void measure(benchmark::State& state, double python, Work&& work) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += elapsed;
    state.SetIterationTime(elapsed);
  }
  const double mine = total / static_cast<double>(state.iterations());
  state.counters["doc_MiB"] = static_cast<double>(setup().text.size()) / (1024 * 1024);
  if (!bench::smokeRun() && python > 0) {
    state.counters["python_s"] = python;
    state.counters["ratio"] = mine / python;
  }
}

void BM_Encode(benchmark::State& state) {
  const Setup& s = setup();
  measure(state, s.pythonDump, [&] { benchmark::DoNotOptimize(s.session.encoded().size()); });
}

void BM_Decode(benchmark::State& state) {
  const Setup& s = setup();
  measure(state, s.pythonLoad, [&] { benchmark::DoNotOptimize(DiscoverySession::decode(s.text).events.size()); });
}

BENCHMARK(BM_Encode)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Decode)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace pollwick
