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
// `doc_MiB` the document's size, `first_s` the first iteration.
//
// Like the other benchmarks that read and write large documents, the process
// keeps the memory it frees (this machine maps fresh memory slowly: a first
// touch of a page costs 10 to 30 µs), so later iterations run on a warm heap
// as a long-lived application does, and as Python's best of five does;
// `first_s` is the first iteration, on fresh memory.
//
//   BM_Export        a report of 300 candidates (50 references each) and 10
//                    comparisons: the export document, then its JSON, CSV,
//                    Markdown and HTML together (the target is under 100 ms)
//   BM_DirectEncode  a direct-analysis session of 50,000 transfers to text
//   BM_DirectDecode  and back, both beside Python as above
//
// POLLWICK_BENCH_SMOKE=1 makes the session 2 captures, 100 observations and
// 10 decisions, the export 10 candidates and the direct session 500
// transfers, and leaves Python out.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"

#include "pollwick/core/files.hpp"
#include "pollwick/discovery_sessions/direct_analysis_session.hpp"
#include "pollwick/discovery_sessions/discovery_export.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"

namespace pollwick {
namespace {

const bool heapKept = bench::keepFreedMemory();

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

// Python's best load and dump times of `text`; zeros in a smoke run or
// when Python cannot run.
std::pair<double, double> pythonTimes(const std::string& text) {
  double load = 0;
  double dump = 0;
  if (bench::smokeRun()) return {0, 0};
  const std::filesystem::path folder = makePrivateTemporaryFolder("pollwick-bench-");
  writeFileAtomically(folder / "session.json", text);
  writeFileAtomically(folder / "bench.py", std::string_view(pythonScript));
  const std::string command =
      "python3 '" + (folder / "bench.py").string() + "' '" + (folder / "session.json").string() + "'";
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf %lf", &load, &dump) != 2) load = dump = 0;
    ::pclose(pipe);
  }
  std::filesystem::remove_all(folder);
  return {load, dump};
}

struct Setup {
  DiscoverySession session = benchSession();
  std::string text = session.encoded();
  double pythonLoad = 0;
  double pythonDump = 0;

  Setup() { std::tie(pythonLoad, pythonDump) = pythonTimes(text); }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

template <class Work>
void measure(benchmark::State& state, double python, Work&& work, std::size_t documentBytes) {
  double total = 0;
  double first = -1;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += elapsed;
    if (first < 0) first = elapsed;
    state.SetIterationTime(elapsed);
  }
  const double mine = total / static_cast<double>(state.iterations());
  state.counters["doc_MiB"] = static_cast<double>(documentBytes) / (1024 * 1024);
  state.counters["first_s"] = first;
  if (!bench::smokeRun() && python > 0) {
    state.counters["python_s"] = python;
    state.counters["ratio"] = mine / python;
  }
}

void BM_Encode(benchmark::State& state) {
  const Setup& s = setup();
  measure(state, s.pythonDump, [&] { benchmark::DoNotOptimize(s.session.encoded().size()); }, s.text.size());
}

void BM_Decode(benchmark::State& state) {
  const Setup& s = setup();
  measure(
      state, s.pythonLoad, [&] { benchmark::DoNotOptimize(DiscoverySession::decode(s.text).events.size()); },
      s.text.size());
}

// MARK: - Export

struct ExportSetup {
  DiscoverySession session = benchSession();
  DiscoveryReport report;
  std::vector<CaptureDiff> comparisons;

  ExportSetup() {
    const int candidates = bench::sized(300, 10);
    for (int i = 0; i < candidates; ++i) {
      CommandCandidate c;
      c.id = candidateID(i + 1);
      c.key = TransferKey{0x02, i % 2 == 0 ? TransferDirection::hostToDevice : TransferDirection::deviceToHost,
                          TransferType::interrupt, std::nullopt, 8, fmt::format("01000000000000{:02X}", i % 256)};
      c.payload = Bytes{1, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(i)};
      c.relatedEvent = "LED On Observed";
      c.fingerprint = candidateFingerprint(c.relatedEvent, c.key);
      c.confidence = i % 3 == 0 ? ConfidenceLevel::strong : ConfidenceLevel::low;
      c.evidence.facts = {EvidenceFact{EvidenceFact::MatchedEvents{4, 5, "LED On Observed"}}};
      for (int r = 0; r < 50; ++r) {
        EvidenceReference ref;
        ref.id = numbered(5000000 + static_cast<std::uint64_t>(i * 50 + r));
        ref.captureLabel = "Capture B";
        ref.sourceFileName = "capture-1.pcapng";
        ref.transferID = static_cast<std::uint64_t>(r * 17);
        ref.timestamp = 0.25 * r;
        c.references.push_back(ref);
      }
      report.candidates.push_back(std::move(c));
    }
    for (int i = 0; i < 10; ++i) {
      CaptureDiff d;
      d.labelA = "Capture A";
      d.labelB = fmt::format("Capture {}", static_cast<char>('B' + i));
      for (int r = 0; r < 40; ++r) {
        DiffRow row;
        row.change = static_cast<DiffChange>(r % 4);
        d.rows.push_back(row);
      }
      PayloadDiff p;
      p.shape = "EP 0x02 Interrupt OUT · 64 B";
      for (int o = 0; o < 64; ++o) p.changedOffsets.push_back(o);
      d.payloadDiffs = {p};
      d.sequenceSimilarity = 0.87;
      comparisons.push_back(std::move(d));
    }
  }
};

void BM_Export(benchmark::State& state) {
  static const ExportSetup s;
  const DiscoveryReportText text;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto document = DiscoveryExporter::makeDocument(s.session, s.report, s.comparisons,
                                                          PayloadExportPolicy::hostToDeviceOnly, "Pollwick bench", text);
    bytes = DiscoveryExporter::json(document).size() + DiscoveryExporter::csv(document, text).size() +
            DiscoveryExporter::markdown(document, text).size() + DiscoveryExporter::html(document, text).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["out_MiB"] = static_cast<double>(bytes) / (1024 * 1024);
}

// MARK: - Direct-analysis session

struct DirectSetup {
  DirectAnalysisSession session;
  std::string text;
  double pythonLoad = 0;
  double pythonDump = 0;

  DirectSetup() {
    const Date created = Date::fromUnixSeconds(1767225600);
    session = DirectAnalysisSession::make(numbered(7), "Direct Analysis", 0x1234, 0x5678, "Bench device", false,
                                          created);
    const int transfers = bench::sized(50000, 500);
    const int perRun = 5000;
    for (int first = 0; first < transfers; first += perRun) {
      DirectProbeRun run(numbered(8000 + static_cast<std::uint64_t>(first)), created, {}, {});
      for (int i = first; i < std::min(transfers, first + perRun); ++i) {
        TransferEvent t;
        t.id = static_cast<std::uint64_t>(i + 1);
        t.timestamp = 0.001 * i;
        t.wallClock = Date{created.sinceReferenceDate + 0.001 * i};
        t.deviceKey = "usb:1-2";
        t.deviceLabel = "Bench device";
        t.direction = TransferDirection::deviceToHost;
        t.payload = PayloadState::captured(Bytes(18, 0x12), 18);
        t.source = CaptureSourceKind::pollwickRequest;
        t.origin = "Direct Analysis: GET_DESCRIPTOR";
        run.transfers.push_back(std::move(t));
      }
      session.runs.push_back(std::move(run));
    }
    text = session.encoded();
    std::tie(pythonLoad, pythonDump) = pythonTimes(text);
  }
};

DirectSetup& directSetup() {
  static DirectSetup instance;
  return instance;
}

void BM_DirectEncode(benchmark::State& state) {
  const DirectSetup& s = directSetup();
  measure(state, s.pythonDump, [&] { benchmark::DoNotOptimize(s.session.encoded().size()); }, s.text.size());
}

void BM_DirectDecode(benchmark::State& state) {
  const DirectSetup& s = directSetup();
  measure(
      state, s.pythonLoad, [&] { benchmark::DoNotOptimize(DirectAnalysisSession::decode(s.text).runs.size()); },
      s.text.size());
}

BENCHMARK(BM_Encode)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DirectEncode)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DirectDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Decode)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace pollwick
